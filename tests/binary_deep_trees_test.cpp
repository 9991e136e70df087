// The built quennet run on deep trees: paths too long for DOS, and trees
// deeper than the stack at every stack limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DeepChain;
using quennet::testing::DriveVar;
using quennet::testing::ExpectBodyAndFreeLine;
using quennet::testing::ExpectRefusal;
using quennet::testing::Head;
using quennet::testing::kAddressSanitizer;
using quennet::testing::kThreadSanitizer;
using quennet::testing::Launch;
using quennet::testing::Outcome;
using quennet::testing::Repeated;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// Deep trees

// 30 levels of 8-character names, far beyond 79 characters of DOS path.
class ThirtyLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path;
    for (int level = 1; level <= 30; ++level) {
      path += Name(level, false) + "/";
      t_.MakeFolder(path);
      t_.MakeFile(path + "f.dat", level);
    }
  }

  static std::string Name(int level, bool dos) {
    char name[16];
    std::snprintf(name, sizeof name, dos ? "LEVEL%03d" : "level%03d", level);
    return name;
  }

  // The host folder of the given level.
  std::string Folder(int level) const {
    std::string path = t_.Path();
    for (int i = 1; i <= level; ++i) path.append("/").append(Name(i, false));
    return path;
  }

  // The lines of the levels from first down, the first at the given depth.
  static std::string Tree(int first, int depth) {
    std::string tree;
    for (int level = first; level <= 30; ++level) {
      tree +=
          Row(static_cast<std::size_t>(level - first + depth), Name(level, true), 1, static_cast<std::uint64_t>(level));
    }
    return tree;
  }

  static std::int64_t Sum(int first) { return (first + 30) * (31 - first) / 2; }

  Outcome RunIn(const std::string& cwd, std::vector<std::string> args) const {
    Launch launch;
    launch.env = {DriveVar('C', t_.Path())};
    launch.args = std::move(args);
    launch.cwd = cwd;
    return RunQuennet(launch);
  }

  TempFolder t_;
};

TEST_F(ThirtyLevels, EveryLevelIsListed) {
  const std::string whole = Row(0, "Root Dir", 0, 0) + Tree(1, 1);
  ASSERT_EQ(Sum(1), 465);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"c:"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args[0]);
    ExpectBodyAndFreeLine(RunIn(Folder(30), args), Head("drive C:") + whole + Tail(465), 'C');
  }
  // From LEVEL020, sixteen levels up: the joined text is long, its result short.
  const std::string up = ".." + Repeated("\\..", 15);
  ExpectBodyAndFreeLine(RunIn(Folder(20), {up}),
                        Head("directory C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004") + Tree(4, 0) + Tail(Sum(4)), 'C');
  // The DOS path of LEVEL008 takes 74 characters.
  ExpectBodyAndFreeLine(RunIn(t_.Path(), {Folder(8)}),
                        Head("directory C:\\LEVEL001\\LEVEL002\\LEVEL003\\LEVEL004\\LEVEL005\\"
                             "LEVEL006\\LEVEL007\\LEVEL008") +
                            Tree(8, 0) + Tail(Sum(8)),
                        'C');
}

TEST_F(ThirtyLevels, ADirectoryWhosePathDoesNotFitIsNotFound) {
  // The working directory's own DOS path is beyond 79 characters.
  ExpectRefusal(RunIn(Folder(20), {"."}), "Path not found");
  ExpectRefusal(RunIn(Folder(30), {"..\\.."}), "Path not found");
  // LEVEL009 would take 83 characters.
  ExpectRefusal(RunIn(t_.Path(), {Folder(9)}), "Path not found");
}

TEST(DeepTrees, AThousandLevels) {
  constexpr int kLevels = 1000;
  const DeepChain chain(kLevels);
  const TempFolder& t = chain.Folder();

  std::string tree = Row(0, "Root Dir", 0, 0);
  char name[16];
  for (int level = 1; level <= kLevels; ++level) {
    std::snprintf(name, sizeof name, "LVL%05d", level);
    tree += Row(static_cast<std::size_t>(level), name, 1, static_cast<std::uint64_t>(level));
  }
  // Under a tight descriptor limit the walk closes the shallowest folders
  // it holds open and opens them again when it comes back to them.
  for (const rlim_t fileLimit : {rlim_t{0}, rlim_t{24}}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(fileLimit));
    Launch launch;
    launch.env = {DriveVar('C', t.Path())};
    launch.args = {"c:"};
    launch.fileLimit = fileLimit;
    ExpectBodyAndFreeLine(RunQuennet(launch), Head("drive C:") + tree + Tail(500500), 'C');
  }
}

// The export stops the same way, never with a whole-looking document.
TEST(DeepTrees, AnExportDeeperThanTheStackIsRuntimeError202) {
  const DeepChain chain(4000);
  Launch launch;
  launch.env = {DriveVar('C', chain.Folder().Path())};
  launch.args = {"--json", "c:"};
  launch.stackLimit = rlim_t{256} << 10;  // a level of the export takes less than one of the listing
  const Outcome r = RunQuennet(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
  EXPECT_TRUE(r.out.starts_with("[1,2,{\"progname\":\"quennet\"")) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("[{\"name\":\"LVL00001\",\"asize\":0,"), std::string::npos);
  EXPECT_FALSE(r.out.ends_with("]\n"));
}

// A tree deeper than the stack holds ends with runtime error 202, after
// writing out the lines listed so far; it never crashes.
TEST(DeepTrees, DeeperThanTheStackIsRuntimeError202) {
  const DeepChain chain(4000);
  const TempFolder& t = chain.Folder();
  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  launch.stackLimit = rlim_t{1} << 20;
  const Outcome r = RunQuennet(launch);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
  ASSERT_TRUE(r.out.starts_with(Head("drive C:") + Row(0, "Root Dir", 0, 0) + Row(1, "LVL00001", 1, 1)));
  EXPECT_TRUE(r.out.ends_with("\r\n"));
  EXPECT_EQ(r.out.find("Total bytes used"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The stack guard at every limit

// The guard counts the whole stack mapping, with what lies above main (the
// environment, a random gap): at every limit a tree too deep ends with
// runtime error 202, every run, after the lines of the levels it reached,
// never with a crash.
TEST(DeepTrees, EveryStackLimitEndsInRuntimeError202) {
  const DeepChain chain(5000);
  // AddressSanitizer's larger frames, and ThreadSanitizer's interceptors
  // (sscanf's, reading the mount table), need more than 24 KiB to set up.
  constexpr rlim_t kSmallest = kAddressSanitizer || kThreadSanitizer ? 48 << 10 : 24 << 10;
  // True when out is the head and whole rows of the levels from the root
  // down, each level holding one file of its depth in bytes.
  const auto isChainListedSoFar = [](const std::string& out) {
    const std::string head = Head("drive C:");
    if (!out.starts_with(head)) return false;
    char name[16];
    std::size_t at = head.size();
    for (int level = 0; at < out.size(); ++level) {
      std::snprintf(name, sizeof name, "LVL%05d", level);
      const std::string row =
          level == 0 ? Row(0, "Root Dir", 0, 0) : Row(static_cast<std::size_t>(level), name, 1, level);
      if (out.compare(at, row.size(), row) != 0) return false;
      at += row.size();
    }
    return true;
  };
  struct Case {
    rlim_t limit;
    std::size_t environment;  // bytes of one more variable
    int runs;                 // many where the room is least: the stack's top lies at random
  };
  for (const Case& c : {Case{kSmallest, 0, 20}, Case{kSmallest, 4 << 10, 15}, Case{64 << 10, 0, 5},
                        Case{256 << 10, 0, 5}, Case{1 << 20, 0, 5}, Case{192 << 10, 112 << 10, 5}}) {
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE("stack limit " + std::to_string(c.limit >> 10) + " KiB, environment " +
                   std::to_string(c.environment >> 10) + " KiB, run " + std::to_string(run));
      Launch launch;
      launch.env = {DriveVar('C', chain.Folder().Path())};
      if (c.environment > 0) launch.env.push_back("PAD=" + std::string(c.environment, 'x'));
      launch.args = {"c:"};
      launch.stackLimit = c.limit;
      const Outcome r = RunQuennet(launch);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 202);
      EXPECT_EQ(r.err, "Runtime error 202 at 0003:0016.\r\n");
      EXPECT_TRUE(isChainListedSoFar(r.out)) << r.out.substr(0, 300);
    }
  }
}

}  // namespace
