// The built quennet's read-ahead threads: the same bytes with any number
// of threads, under any limit of descriptors, stack or memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DeepChain;
using quennet::testing::DriveVar;
using quennet::testing::ExpectRefusal;
using quennet::testing::Generate;
using quennet::testing::Head;
using quennet::testing::kAddressSanitizer;
using quennet::testing::kThreadSanitizer;
using quennet::testing::Launch;
using quennet::testing::Outcome;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// Read-ahead threads

// The listing of launch with QUENNET_THREADS=threads (0: the default), but
// its free-space line, which another process may change between runs.
Outcome WithThreads(Launch launch, int threads) {
  if (threads > 0) launch.env.push_back("QUENNET_THREADS=" + std::to_string(threads));
  Outcome r = RunQuennet(launch);
  const std::size_t freeLine = r.out.rfind("Free on drive ");
  if (freeLine != std::string::npos) r.out.erase(freeLine);
  return r;
}

// Whatever the number of threads, the same bytes and the same status: on
// a generated tree, a deep chain under a low descriptor limit, one wide
// folder, and a tree with an unreadable folder in it.
TEST(ReadAhead, ListsTheSameBytesWithAnyNumberOfThreads) {
  TempFolder generated;
  std::mt19937 rng(2026);
  int dirsLeft = 400;
  int serial = 0;
  while (dirsLeft > 0) Generate(generated.Path(), 0, rng, dirsLeft, serial);
  const DeepChain chain(600);
  TempFolder wide;
  for (int i = 0; i < 3000; ++i) wide.MakeFile("file" + std::to_string(i * 7919 % 3001) + ".dat", i);
  wide.MakeFolder("sub/inner");
  TempFolder locked;
  locked.MakeFolder("a/b");
  locked.MakeFolder("m/no/deeper");
  locked.MakeFolder("z");
  locked.MakeFile("z/f", 5);
  ::chmod(locked.Path().c_str(), 0755);
  ::chmod((locked / "m/no").c_str(), 0);

  struct Case {
    const char* tree;
    std::string folder;
    rlim_t fileLimit;
    bool unprivileged;
    int status;
  };
  for (const Case& c :
       {Case{"generated", generated.Path(), 0, false, 0}, Case{"deep chain", chain.Folder().Path(), 24, false, 0},
        Case{"wide folder", wide.Path(), 0, false, 0}, Case{"unreadable folder", locked.Path(), 0, true, 1}}) {
    SCOPED_TRACE(c.tree);
    Launch launch;
    launch.env = {DriveVar('C', c.folder)};
    launch.args = {"c:"};
    launch.fileLimit = c.fileLimit;
    launch.unprivileged = c.unprivileged;
    const Outcome one = WithThreads(launch, 1);
    ASSERT_EQ(one.status, c.status) << one.err;
    ASSERT_TRUE(one.out.starts_with(Head("drive C:")));
    for (int threads : {2, 3, 8, 16}) {
      const Outcome many = WithThreads(launch, threads);
      EXPECT_EQ(many.status, one.status) << threads;
      EXPECT_EQ(many.err, one.err) << threads;
      EXPECT_EQ(many.out, one.out) << threads;
    }
  }
  ::chmod((locked / "m/no").c_str(), 0755);
}

// A path 19 folders deep with a fan of four at every level (one going on,
// three with two levels of two below them), five small files in each:
// while the walk is deep down, the workers have many folders to read
// beside it, and each holds what it opens.
void MakeFannedPath(const TempFolder& t, const std::string& path, int level) {
  const auto folder = [&](const std::string& at) {
    t.MakeFolder(at);
    for (int k = 0; k < 5; ++k) t.MakeFile(at + "/f" + std::to_string(k) + ".txt", k + 1);
  };
  const std::function<void(const std::string&, int)> side = [&](const std::string& at, int below) {
    folder(at);
    for (int j = 0; below > 0 && j < 2; ++j) side(at + "/s" + std::to_string(j), below - 1);
  };
  folder(path);
  if (level == 19) return;
  for (int j = 0; j < 4; ++j) {
    const std::string at = path + "/d" + std::to_string(j);
    if (j == 1) {
      MakeFannedPath(t, at, level + 1);
    } else {
      side(at, 2);
    }
  }
}

// Under any descriptor limit, the same bytes and status with any number
// of threads as with one: the workers leave the walk the descriptors it
// needs, and a folder a worker could not open is the walk's to read.
TEST(ReadAhead, ListsTheSameBytesUnderAnyDescriptorLimit) {
  TempFolder t;
  MakeFannedPath(t, "top", 0);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  for (const rlim_t fileLimit : {16, 24, 32, 48, 64, 96, 128}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(fileLimit));
    launch.fileLimit = fileLimit;
    const Outcome one = WithThreads(launch, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_TRUE(one.out.ends_with("\r\nTotal bytes used 6285.\r\n")) << one.out;
    for (int threads : {2, 4, 8, 16, 0}) {  // 0: the default
      for (int run = 0; run < 3; ++run) {
        const Outcome many = WithThreads(launch, threads);
        EXPECT_EQ(many.status, one.status) << threads << " threads, run " << run;
        EXPECT_EQ(many.err, one.err) << threads << " threads, run " << run;
        EXPECT_EQ(many.out, one.out) << threads << " threads, run " << run;
      }
    }
  }
}

// Workers' stacks are of their own size, whatever the stack limit: under
// one of 2 GiB, sixteen threads do not each reserve it (which the address
// space limit would refuse), and the listing is the one thread's.
TEST(ReadAhead, WorkersStacksAreTheirOwnWhateverTheStackLimit) {
  TempFolder t;
  MakeFannedPath(t, "top", 0);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  const Outcome one = WithThreads(launch, 1);
  ASSERT_EQ(one.status, 0) << one.err;
  // The sanitizers reserve far more address space than any limit here.
  if constexpr (!kAddressSanitizer && !kThreadSanitizer) {
    launch.stackLimit = rlim_t{2} << 30;
    launch.memoryLimit = rlim_t{4} << 30;
    const Outcome many = WithThreads(launch, 16);
    EXPECT_EQ(many.signal, 0);
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, one.out);
  }
}

// A folder too large for the memory the run may take ends the run with
// "Not enough memory" and status 1 at any thread count, never an abort,
// whether a worker or the walk runs out while reading it.
TEST(ReadAhead, AFolderTooLargeForTheMemoryLeftEndsWithAMessage) {
  TempFolder t;
  const std::string padding(200, 'x');
  t.MakeFolder("big");
  for (int i = 0; i < 60000; ++i) t.MakeFile("big/f" + std::to_string(i) + padding);
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  // The sanitizers reserve far more address space than the limit here.
  if constexpr (!kAddressSanitizer && !kThreadSanitizer) launch.memoryLimit = rlim_t{32} << 20;
  for (int threads : {1, 4, 16}) {
    const Outcome r = WithThreads(launch, threads);
    EXPECT_EQ(r.signal, 0) << threads;
    if (launch.memoryLimit == 0) {
      EXPECT_EQ(r.status, 0) << threads;  // no limit to run out of
      continue;
    }
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.err, "Not enough memory\r\n") << threads;
  }
}

// Folders that come and go while the workers read ahead: every run lists
// the whole tree. A folder that went between its parent's reading and its
// own ends the run with "Path not found", as it does with one thread.
TEST(ReadAhead, FoldersChangingUnderneathNeverBreakTheListing) {
  TempFolder t;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 10; ++j) {
      const std::string folder = "d" + std::to_string(i) + "/e" + std::to_string(j);
      t.MakeFolder(folder);
      t.MakeFile(folder + "/f", j);
    }
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      const std::string folder = t / ("d" + std::to_string(round % 40) + "/new");
      std::filesystem::create_directories(folder);
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  });
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  for (int run = 0; run < 20; ++run) {
    const Outcome r = WithThreads(launch, 8);
    EXPECT_TRUE((r.status == 0 && r.err.empty()) || (r.status == 1 && r.err == "Path not found\r\n"))
        << run << ": " << r.status << " " << r.err;
    EXPECT_TRUE(r.out.starts_with(Head("drive C:") + Row(0, "Root Dir", 0, 0))) << run;
    EXPECT_TRUE(r.out.ends_with("\r\nTotal bytes used 1800.\r\n")) << run;
  }
  done = true;
  churn.join();
}

TEST(ReadAhead, AThreadCountThatIsNoWholeNumberInRangeIsRefused) {
  TempFolder t;
  for (const char* value : {"0", "65", "-1", "4x", " 4", "1.5", "99999999999", "abc"}) {
    SCOPED_TRACE(value);
    Launch launch;
    launch.env = {DriveVar('C', t.Path()), std::string("QUENNET_THREADS=") + value};
    launch.args = {"c:"};
    ExpectRefusal(RunQuennet(launch), "QUENNET_THREADS must be a whole number from 1 to 64");
  }
  for (const char* value : {"1", "64", ""}) {
    SCOPED_TRACE(value);
    Launch launch;
    launch.env = {DriveVar('C', t.Path()), std::string("QUENNET_THREADS=") + value};
    launch.args = {"c:"};
    EXPECT_EQ(RunQuennet(launch).status, 0);
  }
}

}  // namespace
