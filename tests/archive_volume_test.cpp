// An archive's entries as a volume: the folders their paths make, the
// order, the DOS names and aliases, sizes and attributes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "formats/archive/archive_volume.h"

namespace quennet {
namespace {

TEST(ArchiveNames, DosNamesAsTheyStand) {
  const struct {
    const char* name;
    bool utf8;
    const char* dos;  // null: no DOS name as it stands
  } cases[] = {
      {"keen4.exe", false, "KEEN4.EXE"},
      {"README", false, "README"},
      {"A.B", false, "A.B"},
      {"longfilename.txt", false, nullptr},
      {"a.text", false, nullptr},
      {"two.dots.x", false, nullptr},
      {".hidden", false, nullptr},
      {"trail.", false, nullptr},
      {"with space", false, nullptr},
      {"a+b", false, nullptr},
      {"tab\tname", false, nullptr},
      // Code page 437 bytes stand as they are; small letters with a capital there are upper-cased.
      {"caf\x82.txt", false, "CAF\x90.TXT"},
      {"\x8E\xE1", false, "\x8E\xE1"},
      // UTF-8 (a 7z's names, a zip entry flagged so) made into code page 437 first.
      {"caf\xC3\xA9.txt", true, "CAF\x90.TXT"},
      {"\xCE\xB1\xC3\x9F", true, "\xE0\xE1"},
      {"\xE2\x82\xAC.txt", true, nullptr},            // the euro sign: none in code page 437
      {"caf\xC3\xA9.txt", false, "CAF\xC3\xA9.TXT"},  // the same bytes taken as code page 437
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DosName dos;
    const bool valid = ArchiveDosName(c.name, c.utf8, dos);
    if (c.dos == nullptr) {
      EXPECT_FALSE(valid) << std::string(dos.View());
    } else {
      ASSERT_TRUE(valid);
      EXPECT_EQ(dos.View(), c.dos);
    }
  }
}

TEST(ArchiveNames, PathsNeverLeadOutsideTheRoot) {
  const struct {
    const char* path;
    std::vector<std::string> parts;
  } cases[] = {
      {"KEEN/DATA/LEVEL1.CK4", {"KEEN", "DATA", "LEVEL1.CK4"}},
      {"KEEN\\DATA\\", {"KEEN", "DATA"}},
      {"/abs/file", {"abs", "file"}},
      {"C:\\GAMES\\X", {"GAMES", "X"}},
      {"c:rel", {"rel"}},
      {"./a//b/./c", {"a", "b", "c"}},
      {"../../etc/passwd", {"etc", "passwd"}},
      {"a/../../b", {"b"}},
      {"a/b/..", {"a"}},
      {"..", {}},
      {"/", {}},
      {"", {}},
  };
  std::vector<std::string_view> parts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts(c.path, parts);
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), c.parts);
  }
}

// An entry as an archive gives it: its path and what it records.
struct Given {
  std::string name;
  ArchiveEntry entry;
};

// An archive whose entries are given.
class GivenArchive : public Archive {
 public:
  explicit GivenArchive(const std::vector<Given>& entries) {
    kind_ = "zip";
    for (const Given& g : entries) EXPECT_TRUE(entries_.Add(g.name, g.entry));
  }
  Opening OpenEntry(std::size_t, const ContainerLimits&) const override { return {}; }
};

Given File(std::string name, std::uint64_t size, std::uint8_t attributes = 0, bool utf8 = false) {
  Given g{std::move(name), {}};
  g.entry.size = size;
  g.entry.attributes = attributes;
  g.entry.utf8 = utf8;
  return g;
}
Given Folder(std::string name) {
  Given g{std::move(name), {}};
  g.entry.folder = true;
  return g;
}

// The tree of entries; null, with problem set, when it cannot be made.
std::unique_ptr<ArchiveVolume> Tree(const std::vector<Given>& entries, std::string& problem,
                                    const ContainerLimits& limits = {}) {
  auto tree = ArchiveVolume::Open(std::make_unique<GivenArchive>(entries), limits);
  problem = tree.Error().reason;
  return tree ? std::move(*tree) : nullptr;
}

struct Shown {
  std::string name;
  std::uint8_t attribute;
  std::int64_t size;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.name << " " << int{s.attribute} << " " << s.size;
}

std::vector<Shown> Shows(const VolumeListing& listing) {
  std::vector<Shown> shown;
  for (const DirEntry& e : listing.entries) shown.push_back({std::string(e.Name()), e.attribute, e.size});
  return shown;
}

TEST(ArchiveVolume, FoldersInOrderOfFirstAppearance) {
  std::string problem;
  const auto tree = Tree(
      {
          File("KEEN/DATA/LEVEL1.CK4", 300), File("readme.txt", 12, kReadOnly | kHidden | kArchive),
          Folder("keen/"),  // the folder KEEN already made, in another case
          File("Keen/KEEN4.EXE", 1000), Folder("EMPTY/"), File("KEEN/longfilename.dat", 5),
          File("KEEN/longfilename.doc", 6), File("KEEN/KEEN4.EXE", 7),  // a second entry of one name
          File("../../up.txt", 1), File("/", 0), File("KEEN/DATA", 9),  // a file named as a folder beside it
      },
      problem);
  ASSERT_NE(tree, nullptr) << problem;
  ArchiveVolume& volume = *tree;
  VolumeListing root;
  ASSERT_EQ(volume.ReadRoot(root), kDosSuccess);
  EXPECT_EQ(Shows(root), (std::vector<Shown>{{"KEEN", kDirectory, 0},
                                             {"README.TXT", kReadOnly | kHidden | kArchive, 12},
                                             {"EMPTY", kDirectory, 0},
                                             {"UP.TXT", 0, 1}}));
  VolumeListing keen;
  ASSERT_EQ(volume.ReadDirectory(root.starts[0], keen), kDosSuccess);
  EXPECT_EQ(Shows(keen), (std::vector<Shown>{{".", kDirectory, 0},
                                             {"..", kDirectory, 0},
                                             {"DATA", kDirectory, 0},
                                             {"KEEN4.EXE", 0, 1000},
                                             {"LONGFI~1.DAT", 0, 5},
                                             {"LONGFI~1.DOC", 0, 6},
                                             {"KEEN4~1.EXE", 0, 7},
                                             {"DATA~1", 0, 9}}));
  VolumeListing data;
  ASSERT_EQ(volume.ReadDirectory(keen.starts[2], data), kDosSuccess);
  EXPECT_EQ(Shows(data), (std::vector<Shown>{{".", kDirectory, 0}, {"..", kDirectory, 0}, {"LEVEL1.CK4", 0, 300}}));
  VolumeListing empty;
  ASSERT_EQ(volume.ReadDirectory(root.starts[2], empty), kDosSuccess);
  EXPECT_EQ(empty.entries.size(), 2u);
  // A file's place is no folder.
  VolumeListing none;
  EXPECT_EQ(volume.ReadDirectory(root.starts[1], none), kSectorNotFound);
  EXPECT_EQ(volume.ReadDirectory(1u << 30, none), kSectorNotFound);
  EXPECT_EQ(volume.FreeBytes(), 0);
}

TEST(ArchiveVolume, NamesOutsideAsciiAsDosShowsThem) {
  std::string problem;
  const auto tree = Tree(
      {
          File("caf\x82.txt", 1),                     // code page 437, as a zip made on DOS keeps it
          File("\xC3\xA9t\xC3\xA9.txt", 2, 0, true),  // UTF-8
          File("\xE2\x82\xAC uro.txt", 3, 0, true),   // no code page 437 form: an alias
          File("ctl\x01.txt", 4),                     // a control byte never reaches a name
      },
      problem);
  ASSERT_NE(tree, nullptr) << problem;
  VolumeListing root;
  ASSERT_EQ(tree->ReadRoot(root), kDosSuccess);
  EXPECT_EQ(
      Shows(root),
      (std::vector<Shown>{{"CAF\x90.TXT", 0, 1}, {"\x90T\x90.TXT", 0, 2}, {"_URO~1.TXT", 0, 3}, {"CTL_~1.TXT", 0, 4}}));
}

// Names kept in chunks of a MiB come back whole, at a chunk's edge, longer
// than a chunk and empty too, each with its own record.
TEST(ArchiveEntries, NamesComeBackWholeAcrossTheirChunks) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t sizes[] = {10, kChunk - 15, 5, 1, 2 * kChunk + 3, 0, 7};
  ArchiveEntries table;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    names.push_back(std::string(sizes[i], static_cast<char>('a' + i)));
    ArchiveEntry e;
    e.size = 1000 + i;
    e.folder = i % 2 == 1;
    ASSERT_TRUE(table.Add(names.back(), e));
  }
  ASSERT_EQ(table.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(table.Name(i) == names[i]);
    EXPECT_EQ(table[i].size, 1000 + i);
    EXPECT_EQ(table[i].folder, i % 2 == 1);
  }
}

// The folders that paths imply count against the entry limit as entries do;
// those the archive records as entries are entries already.
TEST(ArchiveVolume, FoldersThePathsImplyCountAgainstTheEntryLimit) {
  const struct {
    const char* what;
    std::vector<Given> entries;
    std::uint64_t limit;
    const char* problem;
  } cases[] = {
      {"three folders implied", {File("A/B/C/F", 1)}, 3, ""},
      {"four folders implied", {File("A/B/C/D/F", 1)}, 3, "archive of more than 3 entries is not supported"},
      {"folders met again, in any case",
       {File("A/B/F", 1), File("a/b/G", 1), File("A/c/H", 1), File("a/C/I", 1)},
       4,
       ""},
      {"one more folder",
       {File("A/B/F", 1), File("a/b/G", 1), File("A/c/H", 1), File("D/I", 1)},
       3,
       "archive of more than 3 entries is not supported"},
      {"folders recorded", {Folder("A/"), Folder("A/B/"), Folder("A/B/C/"), File("A/B/C/F", 1)}, 4, ""},
      {"each entry its own deep path",
       {File("1/a/a/a/F", 1), File("2/a/a/a/F", 1), File("3/a/a/a/F", 1)},
       11,
       "archive of more than 11 entries is not supported"},
      {"paths that lead nowhere", {File("/", 0), File("..", 0), File("A/../B/F", 1)}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerLimits limits;
    limits.maxArchiveEntries = c.limit;
    std::string problem;
    const auto tree = Tree(c.entries, problem, limits);
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(tree == nullptr, *c.problem != '\0');
  }
  // Ctrl-C stops the making of the tree.
  ContainerLimits interrupted;
  interrupted.interrupted = [] { return true; };
  std::string problem;
  EXPECT_EQ(Tree({File("A/F", 1)}, problem, interrupted), nullptr);
  EXPECT_EQ(problem, "opening was interrupted");
}

}  // namespace
}  // namespace quennet
