#include "dispatch/container_opening.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/byte_window.h"
#include "media/file_source.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::TempFolder;

// A container made up for these tests: "BOX" and a line holding the name
// of its backing file (empty for none); then its disk's bytes. A boxed
// box is a box inside a box.
bool LooksLikeBox(const ByteSource& file) {
  char magic[3];
  return file.Size() >= 4 && file.ReadAt(0, magic, 3) && std::string(magic, 3) == "BOX";
}

Opening OpenBox(std::shared_ptr<const ByteSource> file, BackingFiles& backing, const ContainerLimits&) {
  Opening box;
  box.layers = {"box"};
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(file->Size(), 256)), '\0');
  file->ReadAt(0, head.data(), head.size());
  const std::size_t end = head.find('\n');
  if (end == std::string::npos) {
    box.failure.reason = "box without its line";
    return box;
  }
  const std::string name = head.substr(3, end - 3);
  if (name.empty()) {
    box.image = std::make_shared<ByteWindow>(file, end + 1);
  } else {
    DiskResult disk = backing.Open(name);
    if (disk) {
      box.image = std::move(*disk);
    } else {
      box.failure = disk.TakeError();
    }
  }
  return box;
}

constexpr FormatRow kBox[] = {{"box", FormatRole::kContainer, LooksLikeBox,
                               [](const OpeningRequest& q) { return OpenBox(q.file, *q.backing, q.limits); }}};

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Bytes(const ByteSource& source) {
  std::string out(static_cast<std::size_t>(source.Size()), '\0');
  EXPECT_TRUE(source.ReadAt(0, out.data(), out.size()));
  return out;
}

class ContainerOpening : public ::testing::Test {
 protected:
  // The disk in folder/name, its backing files looked up from folder.
  Opening Open(const std::string& name, const ContainerLimits& limits = {}) {
    const Descriptor folder(OpenFolder(kWorkingFolder, t_.Path().c_str()));
    auto file = std::make_shared<FileSource>(OpenForReading(kWorkingFolder, (t_ / name).c_str()));
    return OpenDisk(file, folder.Get(), limits, kBox);
  }
  TempFolder t_;
};

TEST_F(ContainerOpening, AFileInNoContainerIsItsOwnDisk) {
  Write(t_ / "raw.img", "plain bytes");
  const Opening disk = Open("raw.img");
  ASSERT_TRUE(disk.image);
  EXPECT_EQ(Bytes(*disk.image), "plain bytes");
  EXPECT_TRUE(disk.layers.empty());
}

TEST_F(ContainerOpening, ContainersInsideContainersAreUnwrapped) {
  Write(t_ / "two.box", "BOX\nBOX\ninner bytes");
  const Opening disk = Open("two.box");
  ASSERT_TRUE(disk.image) << disk.failure.reason;
  EXPECT_EQ(Bytes(*disk.image), "inner bytes");
  EXPECT_EQ(disk.layers, (std::vector<std::string>{"box", "box"}));
  std::string nested;
  for (int i = 0; i < 5; ++i) nested += "BOX\n";
  Write(t_ / "deep.box", nested + "x");
  EXPECT_EQ(Open("deep.box", {.maxChain = 4}).failure.reason, "containers nested more than 4 deep");
  EXPECT_TRUE(Open("deep.box", {.maxChain = 5}).image);
}

TEST_F(ContainerOpening, BackingFilesAreFoundFromTheImagesFolderFirst) {
  t_.MakeFolder("sub");
  Write(t_ / "base.img", "base bytes");
  Write(t_ / "child.box", "BOXbase.img\n");
  // Recorded with a folder: relative to the child, and its own backing
  // files relative to it.
  Write(t_ / "sub/deeper.img", "deeper bytes");
  Write(t_ / "sub/mid.box", "BOXdeeper.img\n");
  Write(t_ / "top.box", "BOXsub/mid.box\n");
  // Recorded as an absolute path of another machine: found by its last
  // part beside the child.
  Write(t_ / "moved.box", "BOX/home/someone/vms/base.img\n");
  for (const auto& [name, bytes] : {std::pair{"child.box", "base bytes"}, std::pair{"top.box", "deeper bytes"},
                                    std::pair{"moved.box", "base bytes"}}) {
    SCOPED_TRACE(name);
    const Opening disk = Open(name);
    ASSERT_TRUE(disk.image) << disk.failure.reason;
    EXPECT_EQ(Bytes(*disk.image), bytes);
  }
  // An absolute name not beside the child is opened as recorded.
  Write(t_ / "sub/far.img", "far bytes");
  Write(t_ / "absolute.box", "BOX" + (t_ / "sub/far.img") + "\n");
  const Opening far = Open("absolute.box");
  ASSERT_TRUE(far.image) << far.failure.reason;
  EXPECT_EQ(Bytes(*far.image), "far bytes");
}

TEST_F(ContainerOpening, ChainsThatBreakLoopOrRunLongAreRefused) {
  Write(t_ / "orphan.box", "BOXgone.img\n");
  Write(t_ / "a.box", "BOXb.box\n");
  Write(t_ / "b.box", "BOXa.box\n");
  Write(t_ / "self.box", "BOXself.box\n");
  Write(t_ / "folder.box", "BOXsub\n");
  t_.MakeFolder("sub");
  for (int i = 0; i < 5; ++i) Write(t_ / ("c" + std::to_string(i) + ".box"), "BOXc" + std::to_string(i + 1) + ".box\n");
  Write(t_ / "c5.box", "BOX\nend");
  EXPECT_EQ(Open("orphan.box").failure.reason, "backing file gone.img not found");
  EXPECT_EQ(Open("a.box").failure.reason,
            "backing file b.box: backing file a.box comes round to an image already in its chain");
  EXPECT_EQ(Open("self.box").failure.reason, "backing file self.box comes round to an image already in its chain");
  EXPECT_EQ(Open("folder.box").failure.reason, "backing file sub is not a regular file or block device");
  // Six images: c0 to c5.
  EXPECT_TRUE(Open("c0.box", {.maxChain = 6}).image);
  EXPECT_EQ(Open("c0.box", {.maxChain = 5}).failure.reason,
            "backing file c1.box: backing file c2.box: backing file c3.box: backing file c4.box: "
            "a chain of backing files longer than 5 images");
}

int asks = 0;
int yesAt = 0;
bool CountedInterrupt() { return ++asks >= yesAt; }

// Before each container and each backing file the opening asks whether
// to stop, and stops at the first yes.
TEST_F(ContainerOpening, StopsBetweenContainersOnceInterrupted) {
  for (int i = 0; i < 5; ++i) Write(t_ / ("c" + std::to_string(i) + ".box"), "BOXc" + std::to_string(i + 1) + ".box\n");
  Write(t_ / "c5.box", "BOX\nend");
  for (const int yes : {1, 2, 5, 11}) {
    SCOPED_TRACE(yes);
    asks = 0;
    yesAt = yes;
    const Opening disk = Open("c0.box", {.interrupted = CountedInterrupt});
    EXPECT_EQ(disk.image, nullptr);
    EXPECT_TRUE(disk.failure.reason.ends_with("opening was interrupted")) << disk.failure.reason;
    EXPECT_EQ(asks, yes);
  }
  asks = 0;
  yesAt = 1000;
  EXPECT_TRUE(Open("c0.box", {.interrupted = CountedInterrupt}).image);
  EXPECT_GE(asks, 12);  // six images, each a file and a box in it
}

}  // namespace
}  // namespace quennet
