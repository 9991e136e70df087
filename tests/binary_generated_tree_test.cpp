// The built quennet on a generated tree, checked against figures taken
// from the same tree independently.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/host_runs.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DriveVar;
using quennet::testing::Generate;
using quennet::testing::Head;
using quennet::testing::Launch;
using quennet::testing::Outcome;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// A generated tree, figured out independently

struct Figures {
  std::size_t depth;
  std::optional<std::string> dosName;  // known only for names that are 8.3 already
  // Both figures leave out what lies in subfolders, so the bytes of all entries can be added up
  // without counting a file twice.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Relies on Generate starting a name with V or w only when it is 8.3 already, so that its DOS name
// is just the upper-case form. For other names the alias is left unknown and the test checks only
// its shape and uniqueness.
std::optional<std::string> KnownDosName(const std::string& host) {
  std::string upper;
  for (char c : host) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (host.starts_with('V') || host.starts_with('w')) return upper;
  return std::nullopt;
}

// Pre-order figures of every directory, children in byte order of their
// host names, links and other non-directories counted at their lstat size.
void Figure(const std::string& folder, std::size_t depth, std::optional<std::string> dosName,
            std::vector<Figures>& out) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order. std::string compares its bytes as unsigned, so names
  // with bytes above 0x7F come after the ASCII ones.
  std::sort(names.begin(), names.end());
  // This folder's entry goes in before the recursion adds any child's, which puts parents ahead of
  // their subfolders as in the listing.
  const std::size_t mine = out.size();
  out.push_back({depth, std::move(dosName)});
  std::vector<std::string> subdirectories;
  for (const std::string& name : names) {
    struct stat st;
    // With stat, a link to a directory would be walked as a directory, and a link pointing upwards
    // could keep the recursion going.
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) throw std::runtime_error("lstat failed");
    if (S_ISDIR(st.st_mode)) {
      subdirectories.push_back(name);
    } else {
      ++out[mine].files;
      out[mine].bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  for (const std::string& name : subdirectories) {
    Figure(folder + "/" + name, depth + 1, KnownDosName(name), out);
  }
}

TEST(CrossCheck, AGeneratedTreeMatchesFiguresTakenIndependently) {
  TempFolder t;
  std::mt19937 rng(1991);
  // Generate takes this by reference and is called again at the top folder until none are left;
  // with the root that makes the 301 entries expected below.
  int dirsLeft = 300;
  int serial = 0;
  while (dirsLeft > 0) Generate(t.Path(), 0, rng, dirsLeft, serial);

  std::vector<Figures> expected;
  Figure(t.Path(), 0, "Root Dir", expected);
  ASSERT_EQ(expected.size(), 301u);
  std::uint64_t total = 0;
  for (const Figures& f : expected) total += f.bytes;

  Launch launch;
  launch.env = {DriveVar('C', t.Path())};
  launch.args = {"c:"};
  const Outcome r = RunQuennet(launch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string head = Head("drive C:");
  ASSERT_TRUE(r.out.starts_with(head)) << r.out.substr(0, 200);
  // The match starts at the blank line after the last row, so the loop below, stepping past each
  // row's line end, lands exactly on end.
  const std::size_t end = r.out.rfind("\r\nTotal bytes used ");
  ASSERT_NE(end, std::string::npos);
  const std::string footer = r.out.substr(end);
  EXPECT_TRUE(footer.starts_with(Tail(static_cast<std::int64_t>(total)) + "Free on drive C: ")) << footer;

  std::vector<std::string> lines;
  for (std::size_t at = head.size(); at < end;) {
    const std::size_t next = r.out.find("\r\n", at);
    lines.push_back(r.out.substr(at, next - at));
    at = next + 2;
  }
  ASSERT_EQ(lines.size(), expected.size());

  // Indexed by depth: eight sets cover depths 0 to 7, and a deeper generated tree would need more.
  std::vector<std::set<std::string>> siblings(8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Figures& f = expected[i];
    const std::string& line = lines[i];
    SCOPED_TRACE("line " + std::to_string(i) + ": \"" + line + "\"");
    const std::size_t indent = 3 * f.depth;
    // The name column is 20 wide and the figures follow it, so a shorter line would make the
    // substr below cut into nothing or throw.
    ASSERT_GT(line.size(), indent + 20);
    EXPECT_EQ(line.find_first_not_of(' '), indent);
    std::string name = line.substr(indent, 20);
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_LE(name.size(), 12u);
    // Only the top row, "Root Dir", may hold a space.
    if (f.depth > 0) {
      EXPECT_EQ(name.find(' '), std::string::npos);
    }
    if (f.dosName) {
      EXPECT_EQ(name, *f.dosName);
    }
    // Two directories of one parent never show the same name.
    for (std::size_t d = f.depth + 1; d < siblings.size(); ++d) siblings[d].clear();
    // The deeper sets were just emptied, so each set holds the children of one parent: for rows at
    // depths 1, 2, 2, 1, 2 the second 1 clears set 2 before the last row is added.
    EXPECT_TRUE(siblings[f.depth].insert(name).second) << name << " shown twice";
    // Rebuilding the row from the name as shown checks the counts, sizes and spacing even where
    // the alias is not known beforehand.
    EXPECT_EQ(Row(f.depth, name, f.files, f.bytes), line + "\r\n");
  }
}

}  // namespace
