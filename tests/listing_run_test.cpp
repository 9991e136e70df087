/*
 * Runs the whole listing in process and checks its exit status and standard output. The fixture
 * mounts a drive in memory and installs a hook that throws where the run would end, so control
 * comes back to the test with the status. The hook must be set before the run starts and is
 * removed before the drives are unmounted.
 */
#include "listing/listing_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dos/drive_table.h"
#include "runtime/runtime.h"
#include "support/expected_listing.h"
#include "support/memory_drive.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Head;
using testing::Row;

struct RunEnded {
  int status;
};

[[noreturn]] void ThrowRunEnded(int status) { throw RunEnded{status}; }

// C:\AAAAAAAA\...\HHHHHHHH is 74 characters: DIR4 in it is a path of 79.
constexpr std::string_view kDeep = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";

// Runs the listing on argument in process: the end of the run comes back
// as its status, the standard output as written.
class ListingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<MemoryDrive>();
    // Each name is eight characters and a backslash, hence the step of 9. The prefixes grow by one
    // name at a time, so a parent is added before its child.
    for (std::size_t at = 0; at < kDeep.size(); at += 9) c->AddDirectory(kDeep.substr(0, at + 8));
    const std::string deep(kDeep);
    c->AddDirectory(deep + "\\DIR4");
    c->AddFile(deep + "\\DIR4\\INNER", 5);
    c->AddFile(deep + "\\DIR4X", 6);  // what DIR4*.* would find in the parent
    c->AddDirectory("WORK");
    c->SetFreeBytes(1000);
    MountDrive('C', std::move(c), {"WORK"});
    SetCurrentDrive('C');
    SetEndRunHook(ThrowRunEnded);
  }
  void TearDown() override {
    SetEndRunHook(nullptr);
    UnmountAllDrives();
  }

  int Run(const std::string& argument, std::string& output) {
    // argv_ points into this string, so it is a member and outlives the call.
    argument_ = argument;
    static char program[] = "quennet";
    argv_[0] = program;
    argv_[1] = argument_.data();
    StartRuntime(2, argv_);
    testing::OutputCapture capture;
    // Stays -1 if ListingRun returns without ending the run through the hook, which no test
    // accepts.
    int status = -1;
    try {
      ListingRun();
    } catch (const RunEnded& end) {
      status = end.status;
    }
    output = capture.Take();
    return status;
  }

  std::string argument_;
  char* argv_[3] = {};
};

TEST_F(ListingRunTest, ListsATargetOfAllSeventyNineCharactersItself) {
  const std::string target = "C:\\" + std::string(kDeep) + "\\DIR4";
  // 3 + 71 + 5 = 79 characters fill a PathText, leaving no room to append a search pattern to the
  // target.
  ASSERT_EQ(target.size(), PathText::Capacity());
  std::string output;
  EXPECT_EQ(Run(target, output), 0);
  EXPECT_EQ(output, Head("directory " + target) + Row(0, "DIR4", 1, 5) +
                        "\r\nTotal bytes used 5.\r\nFree on drive C: 1000 bytes.\r\n");
}

TEST_F(ListingRunTest, ANameEndingInAColonIsNoDirectory) {
  // WORK does exist in the root, so the colon alone makes the second name fail.
  for (const char* target : {":", "WORK:"}) {
    std::string output;
    EXPECT_EQ(Run(target, output), 1) << target;
    EXPECT_EQ(output, "") << target;
  }
}

}  // namespace
}  // namespace quennet
