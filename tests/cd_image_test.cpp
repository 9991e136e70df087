// The built quennet run on CD images made here by genisoimage and xorriso.
// What a sound disc should list is read from the same image by isoinfo;
// what the DOS view changes (names cut to 8.3, damaged discs) is written
// out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/image_opening.h"
#include "support/cd_images.h"
#include "support/child_process.h"
#include "support/disc_images.h"
#include "support/expected_listing.h"
#include "support/high_sierra.h"
#include "support/image_tools.h"
#include "support/sanitizer_build.h"
#include "support/test_support.h"

namespace {

using quennet::testing::At;
using quennet::testing::Dir;
using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::Head;
using quennet::testing::kNotAccessible;
using quennet::testing::Lines;
using quennet::testing::Listing;
using quennet::testing::Outcome;
using quennet::testing::ReadBytes;
using quennet::testing::ReadWhole;
using quennet::testing::Row;
using quennet::testing::RunQuennet;
using quennet::testing::Tail;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::ULe;
using quennet::testing::WriteBytes;

constexpr std::uint64_t kSector = 2048;

// ---------------------------------------------------------------------------
// What isoinfo reads

struct IsoinfoEntry {
  std::string id;  // the file identifier, version and all
  bool isDir = false;
  std::int64_t size = 0;
  std::uint64_t extent = 0;
  unsigned flags = 0;
};

// isoinfo -l: per directory path, its records in disc order.
// session is where the image's first sector lies on the disc, volume
// where the session whose volume is read begins.
std::map<std::string, std::vector<IsoinfoEntry>> IsoinfoListing(const std::string& image, std::uint32_t session = 0,
                                                                std::uint32_t volume = 0) {
  const std::string text =
      Tool({"isoinfo", "-l", "-i", image, "-N", std::to_string(session), "-T", std::to_string(volume)});
  const std::regex entry(R"(^(.)\S+\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*(\d+) ([0-9a-f]{2})\]  (.*?) ?$)");
  std::map<std::string, std::vector<IsoinfoEntry>> blocks;
  std::vector<IsoinfoEntry>* block = nullptr;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    std::smatch m;
    if (line.starts_with("Directory listing of ")) {
      block = &blocks[line.substr(21)];
    } else if (block != nullptr && std::regex_match(line, m, entry)) {
      block->push_back({m[5], m[1] == "d", std::stoll(m[2]), std::stoull(m[3]),
                        static_cast<unsigned>(std::stoul(m[4], nullptr, 16))});
    }
  }
  return blocks;
}

// An identifier as the name DOS saw, for discs whose names are 8.3 already.
std::string StoredName(std::string id) {
  id = id.substr(0, id.find(';'));
  while (!id.empty() && id.back() == '.') id.pop_back();
  return id;
}

Dir BuildDir(const std::map<std::string, std::vector<IsoinfoEntry>>& blocks, const std::string& path,
             const std::string& name) {
  const auto it = blocks.find(path);
  if (it == blocks.end()) throw std::runtime_error("isoinfo did not list " + path);
  Dir dir;
  dir.name = name;
  for (const IsoinfoEntry& e : it->second) {
    if (e.flags & 0x04) continue;  // an associated file: not for DOS
    if (!e.isDir) {
      ++dir.files;
      dir.bytes += e.size;
    } else if (e.id != "." && e.id != "..") {
      dir.children.push_back(BuildDir(blocks, path + e.id + "/", StoredName(e.id)));
    }
  }
  return dir;
}

// The disc's tree as isoinfo reads it.
Dir ReadWithIsoinfo(const std::string& image, std::uint32_t session = 0, std::uint32_t volume = 0) {
  return BuildDir(IsoinfoListing(image, session, volume), "/", "");
}

// The DOS names of one directory's records, in their order: each cut to
// 8.3 and upper-cased; one that an earlier record, or any record as it is,
// already has becomes its base's first six characters, "~N" and its
// extension's first three, N the first free from 1 (enough for the small
// discs here).
std::vector<std::string> DosNamesOf(const std::vector<IsoinfoEntry>& records) {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> cut, stems;
  for (const IsoinfoEntry& e : records) {
    std::string id = StoredName(e.id);
    stems.push_back(id);
    const std::size_t dot = id.find('.');
    std::string name = id.substr(0, std::min<std::size_t>(dot, 8));
    if (dot != std::string::npos) name += "." + id.substr(dot + 1, std::min(id.find('.', dot + 1), dot + 4) - dot - 1);
    cut.push_back(upper(name));
  }
  std::vector<std::string> names(records.size());
  std::set<std::string> taken{".", ".."};
  std::vector<std::size_t> aliased;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (taken.insert(cut[i]).second) {
      names[i] = cut[i];
    } else {
      aliased.push_back(i);
    }
  }
  for (std::size_t i : aliased) {
    const std::size_t dot = stems[i].rfind('.');
    const bool ext = dot != std::string::npos && dot > 0;
    std::string base = upper(stems[i].substr(0, ext ? dot : std::string::npos));
    base.erase(std::remove(base.begin(), base.end(), '.'), base.end());
    const std::string suffix = ext ? "." + upper(stems[i].substr(dot + 1, 3)) : "";
    for (int n = 1; names[i].empty(); ++n) {
      const std::string candidate = base.substr(0, 6) + "~" + std::to_string(n) + suffix;
      if (taken.insert(candidate).second) names[i] = candidate;
    }
  }
  return names;
}

// The disc's tree as isoinfo reads it, with the DOS names of a disc of
// long names.
Dir BuildDosDir(const std::map<std::string, std::vector<IsoinfoEntry>>& blocks, const std::string& path,
                const std::string& name) {
  const auto it = blocks.find(path);
  if (it == blocks.end()) throw std::runtime_error("isoinfo did not list " + path);
  std::vector<IsoinfoEntry> records;
  for (const IsoinfoEntry& e : it->second) {
    if (e.id != "." && e.id != ".." && !(e.flags & 0x04)) records.push_back(e);
  }
  const std::vector<std::string> names = DosNamesOf(records);
  Dir dir;
  dir.name = name;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].isDir) {
      ++dir.files;
      dir.bytes += records[i].size;
    } else {
      dir.children.push_back(BuildDosDir(blocks, path + records[i].id + "/", names[i]));
    }
  }
  return dir;
}

// ---------------------------------------------------------------------------
// Discs

// A file of size bytes at relative, its folders made first.
void Put(const TempFolder& t, const std::string& relative, std::int64_t size) {
  t.MakeFolder(relative.substr(0, relative.rfind('/')));
  t.MakeFile(relative, size);
}

// A deep tree, hidden files and folders, an empty folder, a file of no
// bytes, names of eight characters and extensions of three, a long name.
void MakeTree(const TempFolder& t, const std::string& folder) {
  Put(t, folder + "/README.TXT", 6);
  Put(t, folder + "/SETUP.EXE", 54'645);
  Put(t, folder + "/HIDDEN.SYS", 40);
  Put(t, folder + "/EMPTY.DAT", 0);
  Put(t, folder + "/GAMES/DOOM/DOOM.WAD", 12'345'678);
  Put(t, folder + "/GAMES/DOOM/DOOM.EXE", 700);
  t.MakeFolder(folder + "/GAMES/NOTHING");
  Put(t, folder + "/GAMES/KEEN/KEEN4.EXE", 1234);
  Put(t, folder + "/DEEP/L2/L3/L4/L5/L6/L7/L8.TXT", 88);
  Put(t, folder + "/DEEP/L2/L3/L4/ONE.TXT", 1);
  Put(t, folder + "/HIDDIR/SECRET.DAT", 8);
  Put(t, folder + "/ABCDEFGH.IJK", 3);
  // Joliet and Rock Ridge keep this name; the primary volume has its own.
  Put(t, folder + "/Long Folder Name/Some file.text", 11);
}

struct Mastering {
  const char* name;
  std::vector<std::string> tool;  // the command, before -o image folder
  bool hides;                     // HIDDEN.SYS and HIDDIR are hidden files
};

void PrintTo(const Mastering& m, std::ostream* os) { *os << m.name; }

std::vector<Mastering> Masterings() {
  const std::vector<std::string> hidden{"-hidden", "HIDDEN.SYS", "-hidden", "HIDDIR"};
  auto with = [&](std::vector<std::string> tool) {
    tool.insert(tool.end(), hidden.begin(), hidden.end());
    return tool;
  };
  // xorriso sets no hidden flag. Rock Ridge moves a directory deeper than
  // eight levels into RR_MOVED, where DOS saw it; -D keeps it in place.
  return {
      {"GenisoimageLevel1", with({"genisoimage", "-quiet", "-V", "QUENNET CD", "-D"}), true},
      {"GenisoimageJolietRockRidge", with({"genisoimage", "-quiet", "-V", "QUENNET CD", "-J", "-R"}), true},
      {"Xorriso", {"xorriso", "-as", "mkisofs", "-quiet", "-V", "QUENNET CD"}, false},
      {"XorrisoJolietRockRidge", {"xorriso", "-as", "mkisofs", "-quiet", "-V", "QUENNET CD", "-J", "-R"}, false},
  };
}

std::string Master(const TempFolder& t, std::vector<std::string> tool, const std::string& folder,
                   const std::string& name) {
  const std::string image = t / name;
  tool.insert(tool.end(), {"-o", image, t / folder});
  Tool(tool);
  return image;
}

class MasteredDisc : public ::testing::TestWithParam<Mastering> {};

TEST_P(MasteredDisc, ListsWhatIsoinfoReads) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string image = Master(t, GetParam().tool, "src", "disc.iso");
  const Dir disc = ReadWithIsoinfo(image);
  // The tree is what the cases below are about.
  ASSERT_EQ(disc.files, 5);
  ASSERT_EQ(At(disc, {"DEEP", "L2", "L3", "L4"}).files, 1);
  const auto root = IsoinfoListing(image).at("/");
  ASSERT_EQ(
      std::any_of(root.begin(), root.end(), [](const IsoinfoEntry& e) { return e.id == "HIDDIR" && e.flags == 0x03; }),
      GetParam().hides);

  const std::vector<std::string> env{DriveVar('D', image)};
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> path;
    std::string topName;
  };
  const std::vector<Case> cases = {
      {{"d:"}, "drive D:", {}, "Root Dir"},
      {{}, "drive D:", {}, "Root Dir"},
      {{"D:\\GAMES\\DOOM"}, "directory D:\\GAMES\\DOOM", {"GAMES", "DOOM"}, "DOOM"},
      {{"d:deep\\l2\\l3"}, "directory D:\\DEEP\\L2\\L3", {"DEEP", "L2", "L3"}, "L3"},
      {{"D:\\HIDDIR"}, "directory D:\\HIDDIR", {"HIDDIR"}, "HIDDIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    ExpectListed(RunQuennet(c.args, env), Listing(At(disc, c.path), c.topName, c.target, 'D', 0));
  }
  for (const char* target : {"D:\\README.TXT", "d:nothing", "D:\\GAMES\\DOOM\\DOOM"}) {
    SCOPED_TRACE(target);
    quennet::testing::ExpectRefusal(RunQuennet({target}, env), "Path not found");
  }
}

INSTANTIATE_TEST_SUITE_P(CdImage, MasteredDisc, ::testing::ValuesIn(Masterings()),
                         [](const auto& info) { return std::string(info.param.name); });

// Names beyond 8.3 are cut as DOS's CD-ROM extensions cut them.
TEST(CdImageNames, LongNamesAreCutTo83) {
  TempFolder t;
  Put(t, "src/LONGFILENAME.TEXT", 10);
  Put(t, "src/A_LONG_FOLDER_NAME/INSIDE_IT.HTML", 20);
  Put(t, "src/NOEXTENSION", 30);
  Put(t, "src/SHORT.C", 40);
  Put(t, "src/DATA.FOLDER/X", 50);
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    const std::string image =
        Master(t, {"genisoimage", "-quiet", "-iso-level", level}, "src", std::string("level") + level + ".iso");
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', image)}), Head("drive D:") + Lines(R"(
Root Dir            3      80
   A_LONG_F            1      20
   DATA.FOL            1      50
)") + Tail(150, 'D', 0));
    ExpectListed(RunQuennet({"d:\\data.fol"}, {DriveVar('D', image)}),
                 Head("directory D:\\DATA.FOL") + Row(0, "DATA.FOL", 1, 50) + Tail(50, 'D', 0));
  }
}

// Discs mastered with long names from a tree whose names come out alike
// when cut, in capitals and small letters: every directory lists its own
// files, the ones aliased too, and the disc lists with status 0.
struct LongNames {
  const char* name;
  std::vector<std::string> tool;  // the command, its image and tree given by the two placeholders
};

void PrintTo(const LongNames& m, std::ostream* os) { *os << m.name; }

class LongNamedDisc : public ::testing::TestWithParam<LongNames> {};

TEST_P(LongNamedDisc, ListsEachFolderAsItself) {
  TempFolder t;
  Put(t, "src/LONGDIRNAME1/FIRST.TXT", 11);
  Put(t, "src/LONGDIRNAME2/SECOND.TXT", 22);
  Put(t, "src/LONGDIRNAME2/DEEPERFOLDER1/x.txt", 44);
  Put(t, "src/LONGDIRNAME2/DEEPERFOLDER2/y.txt", 55);
  Put(t, "src/LONGDIRNAME2/DEEPERFOLDER2/z.txt", 66);
  Put(t, "src/longdirname3/third.txt", 33);
  Put(t, "src/longfilename.text", 5);
  Put(t, "src/longfilename.texture", 6);
  Put(t, "src/MixedCase.Txt", 7);
  Put(t, "src/readme.txt", 8);
  Put(t, "src/README.TXT", 9);
  const std::string image = t / "long.iso";
  std::vector<std::string> tool = GetParam().tool;
  for (std::string& word : tool) word = word == "IMAGE" ? image : word == "TREE" ? t / "src" : word;
  Tool(tool);
  const Dir disc = BuildDosDir(IsoinfoListing(image), "/", "");
  // The names the cases are about: three folders cut alike, each with its own files.
  ASSERT_EQ(At(disc, {"LONGDIRN"}).bytes, 11);
  ASSERT_EQ(At(disc, {"LONGDI~1"}).bytes, 22);
  ASSERT_EQ(At(disc, {"LONGDI~1", "DEEPER~1"}).bytes, 121);
  ASSERT_EQ(At(disc, {"LONGDI~2"}).bytes, 33);

  const std::vector<std::string> env{DriveVar('D', image)};
  ExpectListed(RunQuennet({"d:"}, env), Listing(disc, "Root Dir", "drive D:", 'D', 0));
  ExpectListed(RunQuennet({"d:\\longdi~1"}, env),
               Listing(At(disc, {"LONGDI~1"}), "LONGDI~1", "directory D:\\LONGDI~1", 'D', 0));
  ExpectListed(RunQuennet({"D:\\LONGDI~1\\DEEPER~1"}, env),
               Listing(At(disc, {"LONGDI~1", "DEEPER~1"}), "DEEPER~1", "directory D:\\LONGDI~1\\DEEPER~1", 'D', 0));
}

INSTANTIATE_TEST_SUITE_P(
    CdImage, LongNamedDisc,
    ::testing::Values(
        LongNames{"GenisoimageLevel3", {"genisoimage", "-quiet", "-iso-level", "3", "-o", "IMAGE", "TREE"}},
        LongNames{"GenisoimageLevel4", {"genisoimage", "-quiet", "-iso-level", "4", "-o", "IMAGE", "TREE"}},
        LongNames{"GenisoimageRelaxed", {"genisoimage", "-quiet", "-l", "-o", "IMAGE", "TREE"}},
        LongNames{"GenisoimageUntranslated", {"genisoimage", "-quiet", "-U", "-o", "IMAGE", "TREE"}},
        LongNames{"XorrisoLevel3", {"xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "3", "-o", "IMAGE", "TREE"}},
        LongNames{"XorrisoUntranslated",
                  {"xorriso", "-report_about", "SORRY", "-outdev", "IMAGE", "-compliance", "untranslated_names", "-map",
                   "TREE", "/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CdImage, FolderOfTenThousandFiles) {
  TempFolder t;
  for (int i = 0; i < 10'000; ++i) Put(t, "src/MANY/F" + std::to_string(i) + ".DAT", i % 97);
  Put(t, "src/MANY/SUB/LAST.TXT", 5);
  const std::string image = Master(t, {"genisoimage", "-quiet"}, "src", "many.iso");
  const Dir disc = ReadWithIsoinfo(image);
  ASSERT_EQ(At(disc, {"MANY"}).files, 10'000);
  ExpectListed(RunQuennet({"d:"}, {DriveVar('D', image)}), Listing(disc, "Root Dir", "drive D:", 'D', 0));
}

// ---------------------------------------------------------------------------
// Discs patched here

// Where each record of directory extent begins.
std::vector<std::uint64_t> RecordsOf(const std::string& image, std::uint64_t extent, std::uint64_t length) {
  std::vector<std::uint64_t> records;
  const std::string data = ReadBytes(image, extent * kSector, length);
  for (std::uint64_t at = 0; at < length;) {
    const auto size = static_cast<unsigned char>(data[at]);
    if (size == 0) {
      at = (at / kSector + 1) * kSector;
      continue;
    }
    records.push_back(extent * kSector + at);
    at += size;
  }
  return records;
}

// The records of every directory, from isoinfo's "." records.
std::vector<std::uint64_t> AllRecords(const std::string& image) {
  std::vector<std::uint64_t> records;
  for (const auto& [path, entries] : IsoinfoListing(image)) {
    for (const IsoinfoEntry& e : entries) {
      if (e.id != ".") continue;
      for (std::uint64_t r : RecordsOf(image, e.extent, static_cast<std::uint64_t>(e.size))) records.push_back(r);
    }
  }
  return records;
}

// Where the record named id begins (the first of that name).
std::uint64_t RecordNamed(const std::string& image, std::string_view id) {
  for (std::uint64_t r : AllRecords(image)) {
    const std::string head = ReadBytes(image, r, 33);
    const std::size_t length = static_cast<unsigned char>(head[32]);
    if (ReadBytes(image, r + 33, length) == id) return r;
  }
  throw std::runtime_error("no record " + std::string(id));
}

TEST(CdImage, HighSierraDiscListsAsItsIsoTwin) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string iso = Master(t, {"genisoimage", "-quiet", "-V", "OLD DISC", "-hidden", "HIDDIR"}, "src", "iso.iso");
  const std::string hs = Master(t, {"genisoimage", "-quiet", "-V", "OLD DISC", "-hidden", "HIDDIR"}, "src", "hs.iso");
  WriteBytes(hs, 0, quennet::testing::HighSierraOf(ReadWhole(hs)));
  ASSERT_NE(ReadWhole(hs), ReadWhole(iso));
  ASSERT_EQ(ReadBytes(hs, 16 * kSector + 9, 5), "CDROM");
  const Dir disc = ReadWithIsoinfo(iso);
  struct Case {
    const char* target;
    std::vector<std::string> path;
    const char* topName;
    const char* line;
  };
  for (const Case& c :
       {Case{"d:", {}, "Root Dir", "drive D:"}, Case{"D:\\GAMES", {"GAMES"}, "GAMES", "directory D:\\GAMES"}}) {
    SCOPED_TRACE(c.target);
    const Outcome twin = RunQuennet({c.target}, {DriveVar('D', iso)});
    ExpectListed(twin, Listing(At(disc, c.path), c.topName, c.line, 'D', 0));
    ExpectListed(RunQuennet({c.target}, {DriveVar('D', hs)}), twin.out);
  }
}

TEST(CdImage, AssociatedFilesAreNotListed) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string image = Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso");
  // SETUP.EXE and DOOM.EXE become associated files (resource forks of a Mac disc).
  for (const char* id : {"SETUP.EXE;1", "DOOM.EXE;1"}) WriteBytes(image, RecordNamed(image, id) + 25, "\x04");
  const Dir disc = ReadWithIsoinfo(image);
  ASSERT_EQ(disc.files, 4);
  ASSERT_EQ(disc.bytes, 6 + 40 + 0 + 3);
  ExpectListed(RunQuennet({"d:"}, {DriveVar('D', image)}), Listing(disc, "Root Dir", "drive D:", 'D', 0));
}

TEST(CdImage, HybridDiscIsTheDiscAndItsPartitionByNumber) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string fat = t / "fat.img";
  Tool({"mkfs.fat", "-C", fat, "1440"});
  Tool({"mcopy", "-i", fat, t / "src/README.TXT", "::FATFILE.TXT"});
  const std::string image =
      Master(t, {"xorriso", "-as", "mkisofs", "-quiet", "-append_partition", "2", "0x0c", fat}, "src", "hybrid.iso");
  // The partition table is there, and partition 2 holds the FAT volume.
  ASSERT_EQ(ReadBytes(image, 510, 2), "\x55\xAA");
  ASSERT_EQ(static_cast<unsigned char>(ReadBytes(image, 446 + 16 + 4, 1)[0]), 0x0C);
  const std::uint64_t start = ULe(ReadBytes(image, 446 + 16 + 8, 4));
  ASSERT_EQ(ReadBytes(image, start * 512, 512), ReadBytes(fat, 0, 512));

  ExpectListed(RunQuennet({"d:"}, {DriveVar('D', image)}),
               Listing(ReadWithIsoinfo(image), "Root Dir", "drive D:", 'D', 0));
  const Outcome partition = RunQuennet({"d:"}, {DriveVar('D', image + ":2")});
  EXPECT_EQ(partition.status, 0);
  EXPECT_TRUE(partition.out.starts_with(Head("drive D:") + Row(0, "Root Dir", 1, 6) + Tail(6))) << partition.out;

  // The same disc in raw sectors, bare or behind a cue sheet: the table
  // and the partitions are in the sectors' user data.
  const std::string bytes = ReadWhole(image);
  WriteBytes(t / "mode1.bin", 0, quennet::testing::RawSectorsOf(bytes, 1));
  WriteBytes(t / "mode2.bin", 0, quennet::testing::RawSectorsOf(bytes, 2));
  WriteBytes(t / "disc.cue", 0, quennet::testing::CueSheetFor("mode1.bin", "MODE1/2352"));
  const std::string disc = Listing(ReadWithIsoinfo(image), "Root Dir", "drive D:", 'D', 0);
  for (const char* name : {"hybrid.iso", "mode1.bin", "mode2.bin", "disc.cue"}) {
    SCOPED_TRACE(name);
    const std::string path = t / name;
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', path)}), disc);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', path + ":2")}), partition.out);
    const std::string what = "image " + path + (path.ends_with(".cue") ? ", cue sheet" : "");
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('D', path + ":2"), DriveVar('E', path + ":3")});
    EXPECT_EQ(report.out, "D: " + what + ", MBR partition 2 (type 0x0C, 1440 KiB), FAT12 file system\r\n" +
                              "E: cannot be used: no partition 3 (" + what + ", MBR)\r\n");
    EXPECT_EQ(report.status, 1);
  }
}

TEST(CdImage, MixedWithFoldersAndFloppiesInOneRun) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string image = Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso");
  const std::string floppy = t / "floppy.img";
  Tool({"mkfs.fat", "-C", floppy, "1440"});
  Tool({"mcopy", "-i", floppy, t / "src/README.TXT", "::A.TXT"});
  Put(t, "c/HELLO.TXT", 5);
  const std::vector<std::string> env{DriveVar('A', floppy), DriveVar('C', t / "c"), DriveVar('D', image)};
  const Dir disc = ReadWithIsoinfo(image);
  ExpectListed(RunQuennet({"d:"}, env, t / "c"), Listing(disc, "Root Dir", "drive D:", 'D', 0));
  ExpectListed(RunQuennet({"d:\\games"}, env, t / "c"),
               Listing(At(disc, {"GAMES"}), "GAMES", "directory D:\\GAMES", 'D', 0));
  const Outcome a = RunQuennet({"a:"}, env, t / "c");
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.out.starts_with(Head("drive A:") + Row(0, "Root Dir", 1, 6) + Tail(6))) << a.out;
  const Outcome c = RunQuennet({}, env, t / "c");
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(c.out.starts_with(Head("drive C:") + Row(0, "Root Dir", 1, 5) + Tail(5))) << c.out;
}

// ---------------------------------------------------------------------------
// Raw sectors and cue sheets

TEST(CdImage, RawSectorsAndCueSheetsListAsTheirIso) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string iso = Master(t, {"genisoimage", "-quiet", "-V", "RAW"}, "src", "disc.iso");
  const std::string bytes = ReadWhole(iso);
  const std::string expected = Listing(ReadWithIsoinfo(iso), "Root Dir", "drive D:", 'D', 0);
  ExpectListed(RunQuennet({"d:"}, {DriveVar('D', iso)}), expected);

  using quennet::testing::CueSheetFor;
  using quennet::testing::RawSectorsOf;
  WriteBytes(t / "mode1.bin", 0, RawSectorsOf(bytes, 1));
  WriteBytes(t / "mode2.bin", 0, RawSectorsOf(bytes, 2));
  t.MakeFolder("cues");
  WriteBytes(t / "cues/Game Disc.bin", 0, RawSectorsOf(bytes, 1));
  WriteBytes(t / "cues/cooked.iso", 0, bytes);
  WriteBytes(t / "cues/audio.bin", 0, std::string(300 * 2352, '\x55'));
  WriteBytes(t / "cues/data.bin", 0, std::string(2 * 2352, '\0') + RawSectorsOf(bytes, 2));
  struct Case {
    const char* name;
    std::string file;   // the file mapped
    std::string sheet;  // written there first, when not empty
  };
  const std::vector<Case> cases = {
      {"bare mode 1 sectors", t / "mode1.bin", ""},
      {"bare mode 2 sectors", t / "mode2.bin", ""},
      {"cue sheet, mode 1", t / "mode1.cue", CueSheetFor("mode1.bin", "MODE1/2352")},
      {"cue sheet, mode 2", t / "mode2.cue", CueSheetFor("mode2.bin", "MODE2/2352")},
      {"cue sheet of 2048-byte sectors", t / "cues/cooked.cue", CueSheetFor("cooked.iso", "MODE1/2048")},
      // Made on DOS: a folder in the name, another case, CR LF.
      {"cue sheet naming a DOS path", t / "cues/dos.cue",
       "FILE \"D:\\GAMES\\GAME DISC.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"},
      // The data track after an audio track of another file, two sectors in.
      {"data after audio", t / "cues/mixed.cue",
       "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"data.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.sheet.empty()) WriteBytes(c.file, 0, c.sheet);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', c.file)}), expected);
  }

  // bchunk reads the same sectors back into the disc they came from.
  Tool({"bchunk", t / "mode1.bin", t / "mode1.cue", t / "back"});
  EXPECT_EQ(ReadWhole(t / "back01.iso"), bytes);
  ExpectListed(RunQuennet({"d:"}, {DriveVar('D', t / "back01.iso")}), expected);
}

// A CD-Extra disc: 300 sectors of audio, then in a second session a data
// track at the disc's sector 11,700, whose volume counts from the disc's
// start. Its place comes from the sectors' headers, else from the sheet's
// sessions and files, else from the volume itself.
TEST(CdImage, SecondSessionDataTrackListsAsItsVolume) {
  TempFolder t;
  MakeTree(t, "src");
  constexpr std::uint32_t kAudio = 300, kData = 11'700;
  for (const char* tool : {"genisoimage", "xorriso"}) {
    SCOPED_TRACE(tool);
    std::vector<std::string> command{tool};
    if (std::string_view(tool) == "xorriso") command = {"xorriso", "-as", "mkisofs"};
    command.insert(command.end(), {"-quiet", "-V", "EXTRA", "-C", "0," + std::to_string(kData)});
    const std::string iso = Master(t, command, "src", std::string(tool) + ".iso");
    const std::string bytes = ReadWhole(iso);
    const std::string expected = Listing(ReadWithIsoinfo(iso, kData), "Root Dir", "drive D:", 'D', 0);
    using quennet::testing::RawSectorsOf;
    const std::string audio(kAudio * 2352, '\x55');
    const std::string raw = RawSectorsOf(bytes, 1, kData);
    const std::string pregap(150 * 2048, '\0');
    WriteBytes(t / "one.bin", 0, audio + raw);
    WriteBytes(t / "cooked.bin", 0, audio + bytes);
    WriteBytes(t / "gap.bin", 0, audio + pregap + bytes);
    WriteBytes(t / "AUDIO.BIN", 0, audio);
    WriteBytes(t / "data.bin", 0, raw);
    WriteBytes(t / "data.iso", 0, bytes);
    WriteBytes(t / "audio.flac", 0, std::string(12'345, 'f'));
    const std::string track1 = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const std::string session2 = "REM SESSION 02\n";
    const struct {
      const char* what;
      std::string sheet;
    } cases[] = {
        {"one file, raw",
         "FILE \"one.bin\" BINARY\n" + track1 + session2 + "  TRACK 02 MODE1/2352\n    INDEX 01 00:04:00\n"},
        {"one file, cooked data",
         "FILE \"cooked.bin\" BINARY\n" + track1 + session2 + "  TRACK 02 MODE1/2048\n    INDEX 01 00:04:00\n"},
        {"one file, the pregap in it", "FILE \"gap.bin\" BINARY\n" + track1 + session2 +
                                           "  TRACK 02 MODE1/2048\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"},
        {"split files, raw", "REM SESSION 01\nFILE \"audio.bin\" BINARY\n" + track1 + session2 +
                                 "FILE \"data.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 01 00:00:00\n"},
        {"split files, cooked, a PREGAP", "FILE \"audio.bin\" BINARY\n" + track1 + session2 +
                                              "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n"
                                              "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"},
        {"compressed audio", "FILE \"audio.flac\" FLAC\n" + track1 + session2 +
                                 "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string sheet = t / "extra.cue";
      ::unlink(sheet.c_str());
      WriteBytes(sheet, 0, c.sheet);
      ExpectListed(RunQuennet({"d:"}, {DriveVar('D', sheet)}), expected);
      EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', sheet)}).out,
                "D: image " + sheet + ", cue sheet, ISO 9660 file system\r\n");
    }
    // The same discs in CHD files, whose track metadata counts no gap
    // between sessions: a raw track's headers place it, a cooked one's
    // volume does.
    const std::string cookedSplit = "FILE \"AUDIO.BIN\" BINARY\n" + track1 + session2 +
                                    "FILE \"data.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n";
    for (const auto& [sheet, chd] : {std::pair{cases[0].sheet, "raw.chd"}, std::pair{cookedSplit, "cooked.chd"}}) {
      SCOPED_TRACE(chd);
      ::unlink((t / "for-chd.cue").c_str());
      WriteBytes(t / "for-chd.cue", 0, sheet);
      Tool({"chdman", "createcd", "-f", "-i", t / "for-chd.cue", "-o", t / chd});
      ExpectListed(RunQuennet({"d:"}, {DriveVar('D', t / chd)}), expected);
      EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', t / chd)}).out,
                "D: image " + (t / chd) + ", CHD 5, CD-ROM, track 2 of 2, ISO 9660 file system\r\n");
    }
    // After compressed audio the volume's root is looked for only as far
    // as the limit: past sector 17 here.
    quennet::ContainerLimits near;
    near.maxVolumeSearchSectors = 17;
    EXPECT_EQ(quennet::OpenImageDrive(t / "extra.cue", 0, nullptr, near)->Status(), quennet::kUnknownMedia);
    EXPECT_EQ(quennet::OpenImageDrive(t / "extra.cue", 0)->Status(), quennet::kDosSuccess);
  }
}

// CloneCD, Alcohol and Nero images built around a mastered disc list as
// the disc, and as what Debian's converters make of them.
TEST(CdImage, CloneCdAlcoholAndNeroImagesListAsTheirDisc) {
  TempFolder t;
  MakeTree(t, "src");
  const std::string iso = Master(t, {"genisoimage", "-quiet", "-V", "DESCR"}, "src", "disc.iso");
  const std::string bytes = ReadWhole(iso);
  const std::string expected = Listing(ReadWithIsoinfo(iso), "Root Dir", "drive D:", 'D', 0);
  using quennet::testing::RawSectorsOf;
  using quennet::testing::TrackOf;
  const std::string raw = RawSectorsOf(bytes, 1);
  const TrackOf cooked{bytes, 2048}, raw1{raw, 2352}, withSubcode{RawSectorsOf(bytes, 1, 0, 96), 2448};
  const TrackOf raw2{RawSectorsOf(bytes, 2), 2352};
  t.MakeFolder("ccd");
  WriteBytes(t / "ccd/Game.ccd", 0, quennet::testing::CcdFor({raw1}));
  WriteBytes(t / "ccd/GAME.IMG", 0, raw);
  WriteBytes(t / "ccd/game.sub", 0, std::string(96 * (raw.size() / 2352), '\0'));
  t.MakeFolder("mds");
  for (const auto& [name, track] :
       {std::pair{"cooked", cooked}, std::pair{"raw", raw1}, std::pair{"sub", withSubcode}, std::pair{"mode2", raw2}}) {
    WriteBytes(t / "mds/" + name + ".mds", 0, quennet::testing::MdsFor({track}));
    WriteBytes(t / "mds/" + name + ".mdf", 0, track.sectors);
  }
  WriteBytes(t / "mds/named.mds", 0, quennet::testing::MdsFor({raw1}, "D:\\RIPS\\Raw.MDF"));
  t.MakeFolder("nrg");
  WriteBytes(t / "nrg/v2.nrg", 0, quennet::testing::NrgOf({cooked}, 2));
  WriteBytes(t / "nrg/v1.nrg", 0, quennet::testing::NrgOf({cooked}, 1));
  WriteBytes(t / "nrg/raw.nrg", 0, quennet::testing::NrgOf({raw1}, 2, 150 * 2352));
  const struct {
    std::string file, layer;
  } cases[] = {
      {t / "ccd/Game.ccd", "CloneCD, track 1 of 1"},  {t / "mds/cooked.mds", "Alcohol, track 1 of 1"},
      {t / "mds/raw.mds", "Alcohol, track 1 of 1"},   {t / "mds/sub.mds", "Alcohol, track 1 of 1"},
      {t / "mds/mode2.mds", "Alcohol, track 1 of 1"}, {t / "mds/named.mds", "Alcohol, track 1 of 1"},
      {t / "nrg/v2.nrg", "Nero 2, track 1 of 1"},     {t / "nrg/v1.nrg", "Nero 1, track 1 of 1"},
      {t / "nrg/raw.nrg", "Nero 2, track 1 of 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', c.file)}), expected);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', c.file)}).out,
              "D: image " + c.file + ", " + c.layer + ", ISO 9660 file system\r\n");
  }
  // What Debian's converters make of them lists the same.
  Tool({"ccd2iso", t / "ccd/GAME.IMG", t / "ccd.iso"});
  Tool({"mdf2iso", t / "mds/raw.mdf", t / "mdf.iso"});
  Tool({"nrg2iso", t / "nrg/v2.nrg", t / "nrg.iso"});
  for (const char* back : {"ccd.iso", "mdf.iso", "nrg.iso"}) {
    SCOPED_TRACE(back);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', t / back)}), expected);
  }
}

// The data track of a CD-Extra disc in these kinds, at its disc address.
TEST(CdImage, SecondSessionInCloneCdAlcoholAndNeroImages) {
  TempFolder t;
  MakeTree(t, "src");
  constexpr std::uint32_t kAudio = 300, kData = 11'700;
  const std::string iso =
      Master(t, {"genisoimage", "-quiet", "-V", "EXTRA", "-C", "0," + std::to_string(kData)}, "src", "extra.iso");
  const std::string bytes = ReadWhole(iso);
  const std::string expected = Listing(ReadWithIsoinfo(iso, kData), "Root Dir", "drive D:", 'D', 0);
  using quennet::testing::TrackOf;
  const TrackOf audio{std::string(kAudio * 2352, '\x55'), 2352, false, 1, 0};
  const TrackOf data{quennet::testing::RawSectorsOf(bytes, 1, kData), 2352, true, 2, kData};
  WriteBytes(t / "extra.ccd", 0, quennet::testing::CcdFor({audio, data}));
  WriteBytes(t / "extra.img", 0, audio.sectors + data.sectors);
  WriteBytes(t / "extra.mds", 0, quennet::testing::MdsFor({audio, data}));
  WriteBytes(t / "extra.mdf", 0, audio.sectors + data.sectors);
  WriteBytes(t / "extra.nrg", 0, quennet::testing::NrgOf({audio, data}, 2, 150 * 2352));
  for (const auto& [file, layer] :
       {std::pair{"extra.ccd", "CloneCD"}, std::pair{"extra.mds", "Alcohol"}, std::pair{"extra.nrg", "Nero 2"}}) {
    SCOPED_TRACE(file);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', t / file)}), expected);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', t / file)}).out,
              "D: image " + (t / file) + ", " + layer + ", track 2 of 2, ISO 9660 file system\r\n");
  }
}

// A disc of two data sessions, the second written by genisoimage -M: each
// form lists the second session's volume, which holds the first's files
// too, as isoinfo reads it from the whole disc.
TEST(CdImage, MultiSessionDiscListsItsLastSession) {
  TempFolder t;
  Put(t, "one/README.TXT", 6);
  Put(t, "one/GAMES/DOOM/DOOM.WAD", 12'345);
  Put(t, "one/GAMES/KEEN/KEEN4.EXE", 1234);
  Put(t, "two/GAMES/KEEN/KEEN5.EXE", 2345);
  Put(t, "two/SOUND/MIDI/SONG.MID", 77);
  const std::string s1 = Master(t, {"genisoimage", "-quiet", "-R"}, "one", "s1.iso");
  const std::string bytes1 = ReadWhole(s1);
  const std::uint32_t sectors1 = static_cast<std::uint32_t>(bytes1.size() / kSector);
  // The second session begins past the first's lead-out, its own lead-in
  // and pregap.
  const std::uint32_t second = sectors1 + 6750 + 4500 + 150;
  const std::string s2 =
      Master(t, {"genisoimage", "-quiet", "-R", "-M", s1, "-C", "0," + std::to_string(second)}, "two", "s2.iso");
  const std::string bytes2 = ReadWhole(s2);
  WriteBytes(t / "whole.iso", 0, bytes1 + std::string((second - sectors1) * kSector, '\0') + bytes2);
  const std::string expected = Listing(ReadWithIsoinfo(t / "whole.iso", 0, second), "Root Dir", "drive D:", 'D', 0);
  // KEEN holds a file of each session.
  ASSERT_NE(expected.find(Row(2, "KEEN", 2, 1234 + 2345)), std::string::npos) << expected;

  using quennet::testing::RawSectorsOf;
  using quennet::testing::TrackOf;
  const TrackOf raw1{RawSectorsOf(bytes1, 1), 2352, true, 1, 0};
  const TrackOf raw2{RawSectorsOf(bytes2, 1, second), 2352, true, 2, second};
  const TrackOf cooked1{bytes1, 2048, true, 1, 0}, cooked2{bytes2, 2048, true, 2, second};
  char index[16];
  std::snprintf(index, sizeof index, "%02u:%02u:%02u", sectors1 / 75 / 60, sectors1 / 75 % 60, sectors1 % 75);
  WriteBytes(t / "disc.bin", 0, raw1.sectors + raw2.sectors);
  WriteBytes(t / "disc.cue", 0,
             "FILE \"disc.bin\" BINARY\nREM SESSION 01\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
             "REM SESSION 02\n  TRACK 02 MODE1/2352\n    INDEX 01 " +
                 std::string(index) + "\n");
  WriteBytes(t / "tracks.cue", 0,
             "REM SESSION 01\nFILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
             "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  Tool({"chdman", "createcd", "-f", "-i", t / "disc.cue", "-o", t / "disc.chd"});
  Tool({"chdman", "createcd", "-f", "-i", t / "tracks.cue", "-o", t / "tracks.chd"});
  WriteBytes(t / "disc.ccd", 0, quennet::testing::CcdFor({raw1, raw2}));
  WriteBytes(t / "disc.img", 0, raw1.sectors + raw2.sectors);
  WriteBytes(t / "disc.mds", 0, quennet::testing::MdsFor({raw1, raw2}));
  WriteBytes(t / "disc.mdf", 0, raw1.sectors + raw2.sectors);
  WriteBytes(t / "dao.nrg", 0, quennet::testing::NrgOf({raw1, raw2}, 2, 150 * 2352));
  WriteBytes(t / "dao1.nrg", 0, quennet::testing::NrgOf({cooked1, cooked2}, 1));
  WriteBytes(t / "tao.nrg", 0, quennet::testing::NrgOf({cooked1, cooked2}, 2, 0, true));
  WriteBytes(t / "tao1.nrg", 0, quennet::testing::NrgOf({raw1, raw2}, 1, 0, true));
  const struct {
    const char* file;
    const char* layer;
  } forms[] = {
      {"disc.cue", "cue sheet"},
      {"tracks.cue", "cue sheet"},
      {"disc.chd", "CHD 5, CD-ROM, track 2 of 2"},
      {"tracks.chd", "CHD 5, CD-ROM, track 2 of 2"},
      {"disc.ccd", "CloneCD, track 2 of 2"},
      {"disc.mds", "Alcohol, track 2 of 2"},
      {"dao.nrg", "Nero 2, track 2 of 2"},
      {"dao1.nrg", "Nero 1, track 2 of 2"},
      {"tao.nrg", "Nero 2, track 2 of 2"},
      {"tao1.nrg", "Nero 1, track 2 of 2"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.file);
    ExpectListed(RunQuennet({"d:"}, {DriveVar('D', t / form.file)}), expected);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', t / form.file)}).out,
              "D: image " + (t / form.file) + ", " + form.layer + ", ISO 9660 file system\r\n");
  }
}

// Damaged descriptors: a clear status and why, never a read outside the
// file or a loop.
TEST(DamagedCdImage, DescriptorsThatDoNotAddUpAreRefused) {
  TempFolder t;
  Put(t, "src/A.TXT", 1);
  const std::string bytes = ReadWhole(Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso"));
  using quennet::testing::TrackOf;
  const TrackOf cooked{bytes, 2048};
  const std::string nrg = quennet::testing::NrgOf({cooked}, 2);
  std::string loop = nrg;  // END! renamed: the chain runs into the footer
  loop.replace(loop.rfind("END!"), 4, "LOOP");
  std::string past = nrg;  // the footer points past the file
  past.replace(past.size() - 8, 8, std::string("\x7f\0\0\0\0\0\0\0", 8));
  std::string huge = nrg;  // DAOX's track ends past the sectors
  huge.replace(huge.find("DAOX") + 8 + 22 + 18 + 16, 8, std::string(8, '\x7f'));
  std::string v2 = quennet::testing::MdsFor({cooked}, "*.mdf", 2);
  std::string blocks = quennet::testing::MdsFor({cooked});
  blocks.replace(0x50, 4, std::string("\xff\xff\0\0", 4));
  const std::string ccd =
      quennet::testing::CcdFor({TrackOf{bytes, 2352, true, 1, 5}, TrackOf{bytes, 2352, true, 1, 2}});
  WriteBytes(t / "loop.nrg", 0, loop);
  WriteBytes(t / "past.nrg", 0, past);
  WriteBytes(t / "huge.nrg", 0, huge);
  WriteBytes(t / "v2.mds", 0, v2);
  WriteBytes(t / "v2.mdf", 0, bytes);
  WriteBytes(t / "blocks.mds", 0, blocks);
  WriteBytes(t / "back.ccd", 0, ccd);
  WriteBytes(t / "back.img", 0, bytes);
  WriteBytes(t / "alone.ccd", 0, quennet::testing::CcdFor({TrackOf{bytes, 2352}}));
  const struct {
    const char* file;
    std::string report;
  } cases[] = {
      {"loop.nrg", "the Nero image's chunks do not add up (image %, Nero)"},
      {"past.nrg", "the Nero image's chunks do not add up (image %, Nero)"},
      {"huge.nrg", "the Nero image's chunks do not add up (image %, Nero)"},
      {"v2.mds", "an Alcohol descriptor of version 2 (only version 1 is read) (image %, Alcohol)"},
      {"blocks.mds", "the Alcohol descriptor's blocks do not add up (image %, Alcohol)"},
      {"back.ccd", "the CloneCD control file's tracks do not add up (image %, CloneCD)"},
      {"alone.ccd", "the CloneCD image's .img file cannot be opened (image %, CloneCD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ExpectNotAccessible(RunQuennet({"d:"}, {DriveVar('D', t / c.file)}));
    std::string report = c.report;
    report.replace(report.find('%'), 1, t / c.file);
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', t / c.file)}).out, "D: cannot be used: " + report + "\r\n");
  }
}

TEST(CdImage, CueSheetOpensNothingOutsideItsFolder) {
  TempFolder t;
  Put(t, "src/A.TXT", 1);
  const std::string bytes = ReadWhole(Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso"));
  WriteBytes(t / "disc.bin", 0, quennet::testing::RawSectorsOf(bytes, 1));
  t.MakeFolder("sheets/inner");
  // A name that leads out of the folder is not opened.
  constexpr const char* kNotOpened = "the cue sheet's track file cannot be opened";
  const struct {
    const char* name;
    const char* reason;  // what --drives says
  } refused[] = {
      {"../disc.bin", kNotOpened}, {"..", "the cue sheet names no data track that can be read"},
      {"/disc.bin", kNotOpened},   {"inner/../../disc.bin", kNotOpened},
      {"missing.bin", kNotOpened},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string sheet = t / "sheets/game.cue";
    ::unlink(sheet.c_str());
    WriteBytes(sheet, 0, quennet::testing::CueSheetFor(c.name, "MODE1/2352"));
    ExpectNotAccessible(RunQuennet({"d:"}, {DriveVar('D', sheet)}));
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('D', sheet)});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.out, "D: cannot be used: " + std::string(c.reason) + " (image " + sheet + ", cue sheet)\r\n");
  }
  // A link in the folder that leads out of it is not followed, however it
  // is reached: by the name, by the name in another case, through a
  // folder, by an absolute target.
  const std::string sheet = t / "sheets/game.cue";
  ::unlink(sheet.c_str());
  WriteBytes(sheet, 0, quennet::testing::CueSheetFor("disc.bin", "MODE1/2352"));
  const std::string outside =
      "D: cannot be used: the cue sheet's track file lies outside the cue sheet's folder (image " + sheet +
      ", cue sheet)\r\n";
  ASSERT_EQ(::symlink("..", (t / "sheets/up").c_str()), 0);
  for (const auto& [link, target] :
       {std::pair{"disc.bin", "../disc.bin"}, std::pair{"DISC.BIN", "../disc.bin"},
        std::pair{"disc.bin", "inner/../../disc.bin"}, std::pair{"disc.bin", "up/disc.bin"}}) {
    SCOPED_TRACE(std::string(link) + " -> " + target);
    const std::string entry = t / "sheets/" + link;
    ASSERT_EQ(::symlink(target, entry.c_str()), 0);
    ExpectNotAccessible(RunQuennet({"d:"}, {DriveVar('D', sheet)}));
    EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', sheet)}).out, outside);
    ::unlink(entry.c_str());
  }
  ASSERT_EQ(::symlink((t / "disc.bin").c_str(), (t / "sheets/disc.bin").c_str()), 0);
  EXPECT_EQ(RunQuennet({"--drives"}, {DriveVar('D', sheet)}).out, outside);
  ::unlink((t / "sheets/disc.bin").c_str());

  // Beside the sheet, the file is found, and so is a link to it there.
  WriteBytes(t / "sheets/inner/real.bin", 0, quennet::testing::RawSectorsOf(bytes, 1));
  const std::string listed = Head("drive D:") + Row(0, "Root Dir", 1, 1) + Tail(1, 'D', 0);
  ASSERT_EQ(::symlink("inner/real.bin", (t / "sheets/disc.bin").c_str()), 0);
  const Outcome linked = RunQuennet({"d:"}, {DriveVar('D', sheet)});
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.out, listed);
  ::unlink((t / "sheets/disc.bin").c_str());
  WriteBytes(t / "sheets/disc.bin", 0, quennet::testing::RawSectorsOf(bytes, 1));
  const Outcome r = RunQuennet({"d:"}, {DriveVar('D', sheet)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, listed);
}

// ---------------------------------------------------------------------------
// Damaged discs

TEST(DamagedCdImage, BrokenDirectoryIsListedAsFarAsItReads) {
  TempFolder t;
  Put(t, "src/A.TXT", 1);
  Put(t, "src/GAMES/B.TXT", 2);
  Put(t, "src/GAMES/C.TXT", 3);
  Put(t, "src/GAMES/D.TXT", 4);
  Put(t, "src/GAMES/SUB/E.TXT", 5);
  Put(t, "src/ZOO/F.TXT", 6);
  const std::string image = Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso");
  // C.TXT's identifier is longer than its record.
  WriteBytes(image, RecordNamed(image, "C.TXT;1") + 32, "\xC8");
  const Outcome r = RunQuennet({"d:"}, {DriveVar('D', image)});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNotAccessible) + "\r\n");
  EXPECT_EQ(r.out, Head("drive D:") + Lines(R"(
Root Dir            1      1
   GAMES               1      2
   ZOO                 1      6
)") + Tail(9, 'D', 0));
}

// Directories one sector apart, each running over the ones below it: the
// first is read, every D inside it was read before. The run stays small
// (under an address-space limit a few levels of such directories would
// pass) and ends with the message and status 1.
TEST(DamagedCdImage, DirectoriesOverlappingOnesReadBeforeAreBroken) {
  TempFolder t;
  constexpr std::uint32_t kDepth = 40;
  const auto disc = quennet::testing::OverlappingDirectories(kDepth, 4u << 20);
  const std::string image = t / "overlap.iso";
  WriteBytes(image, 0, disc.bytes);
  std::string rows = Row(0, "Root Dir", 0, 0) + Row(1, "D", disc.files, disc.files);
  for (std::uint32_t k = 0; k + 1 < kDepth; ++k) rows += Row(2, k == 0 ? "D" : "D~" + std::to_string(k), 0, 0);
  // The sanitizers' runtimes take more address space than any limit that
  // would tell.
  quennet::testing::Launch launch;
  const bool limited = !quennet::testing::kAddressSanitizer && !quennet::testing::kThreadSanitizer;
  launch.program = "/bin/sh";
  launch.args = {
      "-c", limited ? "ulimit -v 65536 && exec \"$0\" d:" : "exec \"$0\" d:", quennet::testing::ProgramUnderTest()};
  launch.env = {DriveVar('D', image)};
  launch.timeLimitSeconds = quennet::testing::kTimeLimitSeconds;
  const Outcome r = quennet::testing::Run(launch);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNotAccessible) + "\r\n");
  EXPECT_EQ(r.out, Head("drive D:") + rows + Tail(disc.files, 'D', 0));
}

TEST(DamagedCdImage, DiscWhoseDescriptorsDoNotAddUpIsNotAccessible) {
  TempFolder t;
  Put(t, "src/A.TXT", 1);
  const std::string sound = Master(t, {"genisoimage", "-quiet"}, "src", "disc.iso");
  const std::string pvd = ReadBytes(sound, 16 * kSector, kSector);
  struct Case {
    const char* defect;
    std::uint64_t offset;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"block size 512", 16 * kSector + 128, std::string("\x00\x02\x02\x00", 4)},
      {"root past the end", 16 * kSector + 156 + 2, std::string("\xFF\xFF\x00\x00\x00\x00\xFF\xFF", 8)},
      {"no terminator", 17 * kSector, std::string("\x02", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    const std::string image = t / "broken.iso";
    WriteBytes(image, 0, ReadWhole(sound));
    WriteBytes(image, c.offset, c.bytes);
    ExpectNotAccessible(RunQuennet({"d:"}, {DriveVar('D', image)}));
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('D', image)});
    EXPECT_EQ(report.status, 1);
    // Descriptors that do not add up make no CD image of it.
    EXPECT_EQ(report.out, "D: cannot be used: no FAT volume, CD image or partition table (image " + image + ")\r\n");
  }
}

}  // namespace
