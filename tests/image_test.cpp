// The built quennet run on FAT disk images made here with dosfstools and
// mtools, partitioned by hand or with sgdisk. What a sound image should list is read from the same image by
// mtools' own mdir; what a damaged one should list is written out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/expected_listing.h"
#include "support/gpt_disk.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::At;
using quennet::testing::Digits;
using quennet::testing::Dir;
using quennet::testing::DriveContents;
using quennet::testing::DriveVar;
using quennet::testing::ExpectListed;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::kNotAccessible;
using quennet::testing::Le;
using quennet::testing::Listing;
using quennet::testing::ReadBytes;
using quennet::testing::ReadWhole;
using quennet::testing::RunQuennet;
using quennet::testing::RunQuennetWithin;
using quennet::testing::Tool;
using quennet::testing::TreeRows;
using quennet::testing::Trimmed;
using quennet::testing::Truncate;
using quennet::testing::ULe;
using quennet::testing::WriteBytes;
using quennet::testing::ExpectRefusal;
using quennet::testing::Head;
using quennet::testing::kBanner;
using quennet::testing::Launch;
using quennet::testing::Lines;
using quennet::testing::Outcome;
using quennet::testing::Row;
using quennet::testing::Run;
using quennet::testing::Tail;
using quennet::testing::TempFolder;

// ---------------------------------------------------------------------------
// Running programs

// ---------------------------------------------------------------------------
// Image bytes

// The parts of a sparse file that hold data, as (offset, length).
std::vector<std::pair<std::uint64_t, std::size_t>> DataExtents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::vector<std::pair<std::uint64_t, std::size_t>> extents;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    extents.emplace_back(static_cast<std::uint64_t>(data), static_cast<std::size_t>(hole - data));
    at = hole;
  }
  ::close(fd);
  return extents;
}

// Copies an image leaving its holes holes.
void CopySparse(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + from);
  WriteBytes(to, 0, "");
  Truncate(to, static_cast<std::uint64_t>(st.st_size));
  for (const auto& [offset, length] : DataExtents(from)) {
    WriteBytes(to, offset, ReadBytes(from, offset, length));
  }
}

// The layout of a FAT volume as its boot sector gives it, to find what to
// patch.
struct Volume {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0;
  std::uint32_t rootEntries = 0, fatSectors = 0, rootCluster = 0, clusterCount = 0;
  int fatBits = 0;

  static Volume Of(const std::string& path, std::uint64_t offset = 0) {
    const std::string boot = ReadBytes(path, offset, 512);
    const auto at = [&](std::size_t p, int n) { return ULe(std::string_view(boot).substr(p, n)); };
    Volume v;
    v.path = path;
    v.offset = offset;
    v.bytesPerSector = at(11, 2);
    v.sectorsPerCluster = at(13, 1);
    v.reserved = at(14, 2);
    v.fats = at(16, 1);
    v.rootEntries = at(17, 2);
    const std::uint32_t total = at(19, 2) != 0 ? at(19, 2) : at(32, 4);
    v.fatSectors = at(22, 2) != 0 ? at(22, 2) : at(36, 4);
    const std::uint32_t rootSectors = (v.rootEntries * 32 + v.bytesPerSector - 1) / v.bytesPerSector;
    v.clusterCount = (total - v.reserved - v.fats * v.fatSectors - rootSectors) / v.sectorsPerCluster;
    // FAT32 by its layout: no fixed root, no 16-bit FAT size.
    const bool fat32 = v.rootEntries == 0 && at(22, 2) == 0;
    v.fatBits = fat32 ? 32 : v.clusterCount < 4085 ? 12 : 16;
    v.rootCluster = v.fatBits == 32 ? at(44, 4) : 0;
    return v;
  }

  std::uint64_t FatStart(std::uint32_t copy) const {
    return offset + std::uint64_t{reserved + copy * fatSectors} * bytesPerSector;
  }
  std::uint64_t ClusterStart(std::uint32_t cluster) const {
    const std::uint32_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    return FatStart(fats) + std::uint64_t{rootSectors} * bytesPerSector +
           std::uint64_t{cluster - 2} * sectorsPerCluster * bytesPerSector;
  }

  // The entry of cluster in the first FAT.
  std::uint32_t Fat(std::uint32_t cluster) const {
    switch (fatBits) {
      case 12: {
        const std::uint32_t v = ULe(ReadBytes(path, FatStart(0) + cluster + cluster / 2, 2));
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
      }
      case 16:
        return ULe(ReadBytes(path, FatStart(0) + cluster * 2, 2));
      default:
        return ULe(ReadBytes(path, FatStart(0) + cluster * 4, 4)) & 0x0FFFFFFF;
    }
  }

  // Sets the FAT entry of cluster in one copy of the FAT.
  void SetFatIn(std::uint32_t copy, std::uint32_t cluster, std::uint32_t value) const {
    switch (fatBits) {
      case 12: {
        const std::uint64_t at = FatStart(copy) + cluster + cluster / 2;
        std::uint32_t v = ULe(ReadBytes(path, at, 2));
        v = (cluster & 1) ? (v & 0x000F) | ((value & 0xFFF) << 4) : (v & 0xF000) | (value & 0xFFF);
        WriteBytes(path, at, Le(v, 2));
        break;
      }
      case 16:
        WriteBytes(path, FatStart(copy) + cluster * 2, Le(value, 2));
        break;
      default: {
        const std::uint64_t at = FatStart(copy) + cluster * 4;
        const std::uint32_t high = ULe(ReadBytes(path, at, 4)) & 0xF0000000;
        WriteBytes(path, at, Le(high | (value & 0x0FFFFFFF), 4));
      }
    }
  }
  // ... and in every copy.
  void SetFat(std::uint32_t cluster, std::uint32_t value) const {
    for (std::uint32_t copy = 0; copy < fats; ++copy) SetFatIn(copy, cluster, value);
  }
  std::uint32_t BadCluster() const {
    return fatBits == 12 ? 0xFF7 : fatBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  }

  std::vector<std::uint32_t> Chain(std::uint32_t first) const {
    const std::uint32_t end = fatBits == 12 ? 0xFF8 : fatBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = first; c >= 2 && c < end && chain.size() <= clusterCount; c = Fat(c)) {
      chain.push_back(c);
    }
    return chain;
  }
};

// The one directory entry with this 11-byte name and attribute; its
// position in the image.
std::uint64_t FindEntry(const std::string& path, std::string_view name11, std::uint8_t attribute) {
  std::uint64_t found = 0;
  int count = 0;
  // Extents start on block boundaries, so no entry straddles two.
  for (const auto& [offset, length] : DataExtents(path)) {
    const std::string data = ReadBytes(path, offset, length);
    for (std::size_t at = data.find(name11); at != std::string::npos; at = data.find(name11, at + 1)) {
      if ((offset + at) % 32 == 0 && at + 32 <= data.size() &&
          static_cast<std::uint8_t>(data[at + 11]) == attribute) {
        found = offset + at;
        ++count;
      }
    }
  }
  if (count != 1) throw std::runtime_error("no single entry " + std::string(name11));
  return found;
}

std::uint32_t EntryCluster(const std::string& path, std::uint64_t entry) {
  const std::string e = ReadBytes(path, entry, 32);
  return ULe(e.substr(26, 2)) | (ULe(e.substr(20, 2)) << 16);
}

void SetEntryCluster(const std::string& path, std::uint64_t entry, std::uint32_t cluster) {
  WriteBytes(path, entry + 26, Le(cluster & 0xFFFF, 2));
  WriteBytes(path, entry + 20, Le(cluster >> 16, 2));
}

// ---------------------------------------------------------------------------
// Making images

constexpr std::uint64_t kSector = 512;

// Fills one FAT volume (an image, or the volume at offset bytes into it)
// through mtools, from host files made on the way.
class Filler {
 public:
  Filler(const TempFolder& t, const std::string& image, std::uint64_t offset = 0)
      : t_(t), volume_(offset == 0 ? image : image + "@@" + std::to_string(offset)) {}

  // A file of size bytes at target ("::DOS/X.COM").
  void Copy(std::int64_t size, const std::string& target) {
    const std::string host = "host-" + std::to_string(++made_);
    t_.MakeFile(host, size);
    M({"mcopy", t_ / host, target});
  }
  // count files named prefix001.DAT on into dir, file i of i * step bytes.
  void CopyMany(const std::string& dir, const std::string& prefix, int count, std::int64_t step) {
    const std::string folder = "hosts-" + std::to_string(++made_);
    t_.MakeFolder(folder);
    std::vector<std::string> args{"mcopy"};
    for (int i = 1; i <= count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%03d.DAT", prefix.c_str(), i);
      t_.MakeFile(folder + "/" + name, i * step);
      args.push_back(t_ / (folder + "/" + name));
    }
    args.push_back(dir);
    M(args);
  }
  void Dirs(std::vector<std::string> targets) {
    targets.insert(targets.begin(), "mmd");
    M(targets);
  }
  void Attrib(const std::string& flags, const std::string& target) {
    std::vector<std::string> args{"mattrib"};
    for (char f : flags) args.push_back(std::string("+") + f);
    args.push_back(target);
    M(args);
  }
  void Delete(const std::string& target) { M({"mdel", target}); }
  void RemoveDir(const std::string& target) { M({"mrd", target}); }
  void Label(const std::string& label) { M({"mlabel", "::" + label}); }

 private:
  void M(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"-i", volume_});
    Tool(args);
  }

  const TempFolder& t_;
  std::string volume_;
  int made_ = 0;
};

// One partition table entry: its type, first sector (from where its table
// counts) and length in sectors.
struct Slot {
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t sectors;
};

std::string TableEntry(const Slot& s) {
  std::string e(16, '\0');
  e[4] = static_cast<char>(s.type);
  e.replace(8, 4, Le(s.start, 4));
  e.replace(12, 4, Le(s.sectors, 4));
  return e;
}

void WriteTable(const std::string& path, std::uint64_t sector, const std::vector<Slot>& slots) {
  std::string table;
  for (const Slot& s : slots) table += TableEntry(s);
  WriteBytes(path, sector * kSector + 446, table);
  WriteBytes(path, sector * kSector + 510, "\x55\xAA");
}

// ---------------------------------------------------------------------------
// What mdir reads

struct MdirEntry {
  std::string shortName;  // as stored: mdir shows the lower-case flags, DOS does not
  std::string pathName;   // how mdir names it in paths: the long name when there is one
  bool isDir = false;
  std::int64_t size = 0;
};

struct MdirBlock {
  std::vector<MdirEntry> entries;
  std::int64_t count = -1;
  std::int64_t bytes = -1;
};

MdirEntry ParseEntryLine(std::string_view line) {
  if (line.size() < 13) throw std::runtime_error("odd mdir line: " + std::string(line));
  MdirEntry e;
  const std::string base = Trimmed(line.substr(0, 8));
  const std::string ext = Trimmed(line.substr(9, 3));
  e.pathName = ext.empty() ? base : base + "." + ext;
  e.shortName = e.pathName;
  for (char& c : e.shortName) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Then: <DIR> or the size, the date, the time, and the long name if any.
  std::size_t at = 12;
  for (int field = 0; field < 3; ++field) {
    const std::size_t begin = line.find_first_not_of(' ', at);
    if (begin == std::string_view::npos) throw std::runtime_error("odd mdir line: " + std::string(line));
    at = std::min(line.find(' ', begin), line.size());
    const std::string_view token = line.substr(begin, at - begin);
    if (field == 0) {
      e.isDir = token == "<DIR>";
      if (!e.isDir) e.size = Digits(token);
    }
  }
  const std::string longName = Trimmed(line.substr(at));
  if (!longName.empty()) e.pathName = longName;
  return e;
}

Dir BuildDir(const std::map<std::string, MdirBlock>& blocks, const std::string& path,
             const std::string& name, std::size_t& used) {
  const auto it = blocks.find(path);
  if (it == blocks.end()) throw std::runtime_error("mdir did not list " + path);
  ++used;
  const MdirBlock& block = it->second;
  if (block.count != static_cast<std::int64_t>(block.entries.size())) {
    throw std::runtime_error("mdir lines of " + path + " not all read");
  }
  Dir dir;
  dir.name = name;
  dir.bytes = block.bytes;
  std::int64_t sum = 0;
  for (const MdirEntry& e : block.entries) {
    if (!e.isDir) {
      ++dir.files;
      sum += e.size;
    } else if (e.shortName != "." && e.shortName != "..") {
      const std::string childPath = (path == "/" ? "" : path) + "/" + e.pathName;
      dir.children.push_back(BuildDir(blocks, childPath, e.shortName, used));
    }
  }
  if (sum != dir.bytes) throw std::runtime_error("mdir sizes of " + path + " do not add up");
  return dir;
}

// The tree of the volume named ("IMAGE" or "IMAGE@@OFFSET"), from
// mdir's recursive listing of everything, hidden and system files too.
DriveContents ReadWithMdir(const std::string& volume) {
  const std::string text = Tool({"mdir", "-/", "-a", "-i", volume, "::"});
  std::map<std::string, MdirBlock> blocks;
  MdirBlock* block = nullptr;
  DriveContents contents;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Directory for ::")) {
      block = &blocks[std::string(line.substr(16))];
    } else if (line.ends_with("bytes free")) {
      contents.freeBytes = Digits(line);
    } else if (block != nullptr && !line.empty() && line[0] != ' ') {
      block->entries.push_back(ParseEntryLine(line));
    } else if (block != nullptr && (line.find(" files ") != std::string_view::npos ||
                                    line.find(" file ") != std::string_view::npos)) {
      const std::size_t word = line.find(" file");
      block->count = Digits(line.substr(0, word));
      block->bytes = Digits(line.substr(word));
      block = nullptr;
    }
  }
  std::size_t used = 0;
  contents.root = BuildDir(blocks, "/", "", used);
  if (used != blocks.size()) throw std::runtime_error("mdir listed directories not in the tree");
  if (contents.freeBytes < 0) throw std::runtime_error("mdir gave no free space");
  return contents;
}

// ---------------------------------------------------------------------------
// Expected output

// ---------------------------------------------------------------------------
// One tree on each FAT type

struct FatKind {
  int bits;
  std::int64_t kib;
  int sectorsPerCluster;
  bool labelLater;  // mlabel after the files, else mkfs.fat -n
};

void PrintTo(const FatKind& k, std::ostream* os) { *os << "FAT" << k.bits; }

// A deep tree, long names beside 8.3 names, hidden, system and read-only
// files, hidden and system directories, a volume label, deleted files and
// directories in the middle of their directories, and a directory of
// several clusters that mtools grows between the files it writes.
void MakeStandardTree(const TempFolder& t, const std::string& image, const FatKind& kind) {
  std::vector<std::string> mkfs{"mkfs.fat", "-C", "-F", std::to_string(kind.bits), "-s",
                                std::to_string(kind.sectorsPerCluster)};
  if (!kind.labelLater) mkfs.insert(mkfs.end(), {"-n", "QUENNET"});
  mkfs.insert(mkfs.end(), {image, std::to_string(kind.kib)});
  Tool(mkfs);

  Filler f(t, image);
  // On FAT32 this pushes every later cluster number past 16 bits.
  if (kind.bits == 32) f.Copy(34'000'000, "::BIG.DAT");
  f.Copy(54'645, "::COMMAND.COM");
  f.Dirs({"::DOS", "::DOS/UTIL", "::DOS/UTIL/DEEP", "::DOS/UTIL/DEEP/L1", "::DOS/UTIL/DEEP/L1/L2",
          "::DOS/UTIL/DEEP/L1/L2/L3", "::DOS/UTIL/DEEP/L1/L2/L3/L4"});
  f.Copy(77, "::DOS/HELP.TXT");
  f.Copy(2000, "::DOS/A deleted long name.txt");
  f.Copy(88, "::DOS/EDIT.COM");
  f.Copy(12, "::DOS/UTIL/X.COM");
  f.Copy(300, "::DOS/UTIL/Y.EXE");
  f.Copy(1, "::DOS/UTIL/DEEP/L1/ONE.TXT");
  f.Copy(22, "::DOS/UTIL/DEEP/L1/L2/TWO.TXT");
  f.Copy(333, "::DOS/UTIL/DEEP/L1/L2/L3/THREE.TXT");
  f.Copy(4444, "::DOS/UTIL/DEEP/L1/L2/L3/L4/FOUR.TXT");
  f.Dirs({"::Program Files", "::Program Files/Common Files"});
  f.Copy(999, "::Program Files/Setup Wizard.exe");
  f.Copy(40, "::HIDDEN.SYS");
  f.Copy(50, "::SYSTEM.SYS");
  f.Copy(5, "::RO.TXT");
  f.Copy(4321, "::IO.SYS");
  f.Attrib("h", "::HIDDEN.SYS");
  f.Attrib("s", "::SYSTEM.SYS");
  f.Attrib("r", "::RO.TXT");
  f.Attrib("hsr", "::IO.SYS");
  f.Copy(6, "::readme.txt");
  f.Copy(3000, "::Read Me First.txt");
  f.Dirs({"::HIDDIR", "::SYSDIR"});
  f.Copy(8, "::HIDDIR/SECRET.DAT");
  f.Attrib("h", "::HIDDIR");
  f.Attrib("s", "::SYSDIR");
  f.Dirs({"::MANY"});
  f.CopyMany("::MANY", "M", 70, 3);
  f.Copy(1000, "::GONE.TXT");
  f.Dirs({"::OLDDIR"});
  f.Copy(9, "::LAST.TXT");
  if (kind.labelLater) f.Label("QUENNET16");
  f.Delete("::GONE.TXT");
  f.Delete("::DOS/A deleted long name.txt");
  f.RemoveDir("::OLDDIR");
}

class StandardTree : public ::testing::TestWithParam<FatKind> {};

TEST_P(StandardTree, ListsWhatMdirReads) {
  TempFolder t;
  const std::string image = t / "disk.img";
  MakeStandardTree(t, image, GetParam());
  const DriveContents mdir = ReadWithMdir(image);

  // The image is what the cases below are about.
  const Volume volume = Volume::Of(image);
  ASSERT_EQ(volume.fatBits, GetParam().bits);
  const std::uint32_t manyCluster = EntryCluster(image, FindEntry(image, "MANY       ", 0x10));
  const std::vector<std::uint32_t> many = volume.Chain(manyCluster);
  ASSERT_GE(many.size(), 2u);
  bool fragmented = false;
  for (std::size_t i = 1; i < many.size(); ++i) fragmented |= many[i] != many[i - 1] + 1;
  ASSERT_TRUE(fragmented);
  if (GetParam().bits == 32) {
    ASSERT_GE(volume.Chain(volume.rootCluster).size(), 2u);
    ASSERT_GT(EntryCluster(image, FindEntry(image, "DOS        ", 0x10)), 0xFFFFu);
  }
  // mdir showed the hidden and system files, not the label or what was deleted.
  ASSERT_EQ(mdir.root.files, GetParam().bits == 32 ? 9 : 8);
  ASSERT_EQ(At(mdir.root, {"MANY"}).files, 70);
  ASSERT_EQ(At(mdir.root, {"DOS"}).files, 2);

  const std::vector<std::string> env{DriveVar('A', image)};
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> path;
    std::string topName;
  };
  const std::vector<Case> cases = {
      {{"a:"}, "drive A:", {}, "Root Dir"},
      // No argument: the current drive, the image, from its root.
      {{}, "drive A:", {}, "Root Dir"},
      {{"A:\\"}, "directory A:\\", {}, "A:\\"},
      {{"A:\\DOS\\UTIL"}, "directory A:\\DOS\\UTIL", {"DOS", "UTIL"}, "UTIL"},
      // Drive-relative: an image drive's current directory is its root.
      {{"a:dos"}, "directory A:\\DOS", {"DOS"}, "DOS"},
      {{"a:dos\\util\\deep\\l1\\l2"},
       "directory A:\\DOS\\UTIL\\DEEP\\L1\\L2",
       {"DOS", "UTIL", "DEEP", "L1", "L2"},
       "L2"},
      {{"a:\\progra~1"}, "directory A:\\PROGRA~1", {"PROGRA~1"}, "PROGRA~1"},
      {{"A:\\HIDDIR"}, "directory A:\\HIDDIR", {"HIDDIR"}, "HIDDIR"},
      {{"A:MANY"}, "directory A:\\MANY", {"MANY"}, "MANY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    ExpectListed(RunQuennet(c.args, env),
                 Listing(At(mdir.root, c.path), c.topName, c.target, 'A', mdir.freeBytes));
  }
  // DOS knows the 8.3 names only; files and deleted directories are no targets.
  for (const char* target : {"A:\\Program Files", "A:\\COMMAND.COM", "A:\\OLDDIR", "a:nothing"}) {
    SCOPED_TRACE(target);
    ExpectRefusal(RunQuennet({target}, env), "Path not found");
  }
}

INSTANTIATE_TEST_SUITE_P(Fat, StandardTree,
                         ::testing::Values(FatKind{12, 1440, 1, false}, FatKind{16, 8192, 2, true},
                                           FatKind{32, 40960, 1, false}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

// ---------------------------------------------------------------------------
// Names as stored

// Bytes mdir would show in its own character set: written out by hand.
TEST(ImageNames, ShowStoredBytesAndStopAtTheEndMarker) {
  TempFolder t;
  const std::string image = t / "names.img";
  Tool({"mkfs.fat", "-C", "-n", "NAMES", image, "1440"});
  Filler f(t, image);
  f.Copy(11, "::XFILE.TXT");
  f.Dirs({"::XDIR", "::HIGHDIR", "::NAME.EXT", "::ENDS"});
  f.Copy(4, "::XDIR/INSIDE.TXT");
  f.CopyMany("::ENDS", "E", 20, 1);
  f.Copy(3, "::STOP.TXT");
  f.Copy(5, "::AFTER.TXT");
  f.Dirs({"::AFTERDIR"});
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;

  // 0x05 in the first byte stands for 0xE5, for a file as for a directory.
  WriteBytes(image, FindEntry(image, "XFILE   TXT", 0x20), "\x05");
  WriteBytes(image, FindEntry(image, "XDIR       ", 0x10), "\x05");
  WriteBytes(image, FindEntry(image, "HIGHDIR    ", 0x10), "\x80\x9A\xA5\xE1    \x99  ");
  // A first byte 0 ends the directory, whatever follows it: in the fixed
  // root, and in ENDS before the second of its two clusters.
  WriteBytes(image, FindEntry(image, "STOP    TXT", 0x20), std::string(1, '\0'));
  const std::uint64_t ends = FindEntry(image, "ENDS       ", 0x10);
  ASSERT_EQ(Volume::Of(image).Chain(EntryCluster(image, ends)).size(), 2u);
  WriteBytes(image, FindEntry(image, "E005    DAT", 0x20), std::string(1, '\0'));

  const std::string e5dir = std::string(1, '\xE5') + "DIR";
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 11) + Row(1, e5dir, 1, 4) +
                               Row(1, "\x80\x9A\xA5\xE1.\x99", 0, 0) + Row(1, "NAME.EXT", 0, 0) +
                               Row(1, "ENDS", 4, 10) + Tail(25, 'A', freeBytes);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}), expected);
  ExpectListed(RunQuennet({"A:\\" + e5dir}, {DriveVar('A', image)}),
               Head("directory A:\\" + e5dir) + Row(0, e5dir, 1, 4) + Tail(4, 'A', freeBytes));
}

// ---------------------------------------------------------------------------
// Floppies without a BPB

// A standard floppy format with DOS's figures, as mkfs.fat makes it.
struct FloppyKind {
  std::int64_t kib;
  std::uint32_t media, rootEntries, sectorsPerCluster, fatSectors;
  std::string geometry;  // heads/sectors per track
  char wipe;             // what the jump and the BPB are overwritten with
};

// DOS 1 wrote no BPB, and DOS read such a floppy by the media byte that
// begins its FAT. A floppy of each standard format is made by mkfs.fat with
// DOS's figures and filled by mtools; with its jump and its BPB (bytes 11
// to 35) then wiped, it lists as mdir read it before. (mdir 4.0.32 reads the
// wiped 160K to 720K floppies itself, the larger ones not.)
TEST(FloppyWithoutBpb, ListsAsMdirReadItWithOne) {
  TempFolder t;
  const FloppyKind kinds[] = {
      {160, 0xFE, 64, 1, 1, "1/8", '\0'},    {180, 0xFC, 64, 1, 2, "1/9", '\xF6'},
      {320, 0xFF, 112, 2, 1, "2/8", '\0'},   {360, 0xFD, 112, 2, 2, "2/9", '\xF6'},
      {720, 0xF9, 112, 2, 3, "2/9", '\0'},   {1200, 0xF9, 224, 1, 7, "2/15", '\xF6'},
      {1440, 0xF0, 224, 1, 9, "2/18", '\0'}, {2880, 0xF0, 240, 2, 9, "2/36", '\xF6'},
  };
  for (const FloppyKind& k : kinds) {
    SCOPED_TRACE(std::to_string(k.kib) + "K");
    const std::string image = t / (std::to_string(k.kib) + ".img");
    char media[8];
    std::snprintf(media, sizeof media, "0x%02X", k.media);
    Tool({"mkfs.fat", "-C", "-F", "12", "-f", "2", "-r", std::to_string(k.rootEntries), "-s",
          std::to_string(k.sectorsPerCluster), "-S", "512", "-g", k.geometry, "-M", media, image,
          std::to_string(k.kib)});
    const Volume v = Volume::Of(image);
    ASSERT_EQ(v.bytesPerSector, 512u);
    ASSERT_EQ(v.sectorsPerCluster, k.sectorsPerCluster);
    ASSERT_EQ(v.reserved, 1u);
    ASSERT_EQ(v.fats, 2u);
    ASSERT_EQ(v.rootEntries, k.rootEntries);
    ASSERT_EQ(v.fatSectors, k.fatSectors);
    ASSERT_EQ(ReadBytes(image, 512, 3), std::string(1, static_cast<char>(k.media)) + "\xFF\xFF");
    Filler f(t, image);
    f.Copy(100, "::README.TXT");
    f.Dirs({"::GAMES", "::GAMES/SAVE", "::EMPTY"});
    f.Copy(2000, "::GAMES/PLAY.COM");
    f.Copy(7, "::GAMES/SAVE/S1.DAT");
    f.CopyMany("::GAMES/SAVE", "S", 20, 3);
    const DriveContents mdir = ReadWithMdir(image);
    ASSERT_EQ(At(mdir.root, {"GAMES", "SAVE"}).files, 21);

    WriteBytes(image, 0, std::string(3, k.wipe));
    WriteBytes(image, 11, std::string(25, k.wipe));
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
  }
}

// ---------------------------------------------------------------------------
// Partitioned hard-disk images

constexpr std::uint32_t kPrimaryStart = 2048, kPrimarySectors = 8192;  // FAT16, 4 MiB
constexpr std::uint32_t kExtendedStart = 10240;
// Each logical drive: its table, 2048 sectors of gap, 4096 sectors of FAT12.
constexpr std::uint32_t kLogicalSpan = 6144, kLogicalGap = 2048, kLogicalSectors = 4096;
constexpr int kLogicalCount = 3;
constexpr std::uint32_t kExtendedSectors = kLogicalCount * kLogicalSpan;
constexpr std::uint64_t kDiskBytes = std::uint64_t{kExtendedStart + kExtendedSectors} * kSector;

constexpr std::uint32_t LogicalTable(int k) {
  return kExtendedStart + static_cast<std::uint32_t>(k) * kLogicalSpan;
}
constexpr std::uint64_t LogicalOffset(int k) {
  return std::uint64_t{LogicalTable(k) + kLogicalGap} * kSector;
}

// A primary FAT16 partition in slot 1 (of type firstType), an extended
// partition in slot 2 with three logical FAT12 drives chained behind it.
void MakeDisk(const TempFolder& t, const std::string& image, std::uint8_t firstType) {
  WriteBytes(image, 0, "");
  Truncate(image, kDiskBytes);
  Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset", std::to_string(kPrimaryStart), "-n", "PRIMARY",
        image, std::to_string(kPrimarySectors / 2)});
  WriteTable(image, 0,
             {{firstType, kPrimaryStart, kPrimarySectors}, {0x05, kExtendedStart, kExtendedSectors}});
  for (int k = 0; k < kLogicalCount; ++k) {
    Tool({"mkfs.fat", "-F", "12", "--offset", std::to_string(LogicalTable(k) + kLogicalGap), image,
          std::to_string(kLogicalSectors / 2)});
    // A logical drive lies relative to its own table, the next table
    // relative to the extended partition.
    std::vector<Slot> table{{0x01, kLogicalGap, kLogicalSectors}};
    if (k + 1 < kLogicalCount) table.push_back({0x05, LogicalTable(k + 1) - kExtendedStart, kLogicalSpan});
    WriteTable(image, LogicalTable(k), table);
  }

  Filler primary(t, image, kPrimaryStart * kSector);
  primary.Dirs({"::GAMES", "::GAMES/KEEN"});
  primary.Copy(1234, "::AUTOEXEC.BAT");
  primary.Copy(56789, "::GAMES/KEEN/KEEN.EXE");
  primary.Copy(500, "::GAMES/Long Game Name.dat");
  for (int k = 0; k < kLogicalCount; ++k) {
    Filler logical(t, image, LogicalOffset(k));
    const std::string dir = "::DRIVE" + std::to_string(5 + k);
    logical.Dirs({dir, dir + "/OLD"});
    logical.Copy(100 * (k + 1), dir + "/OLD/DATA.LOG");
  }
}

TEST(PartitionedImage, PicksThePartitionItIsToldOrTheFirstFat) {
  TempFolder t;
  const std::string disk = t / "disk.img";
  MakeDisk(t, disk, 0x06);
  const DriveContents primary = ReadWithMdir(disk + "@@" + std::to_string(kPrimaryStart * kSector));
  ASSERT_EQ(At(primary.root, {"GAMES", "KEEN"}).files, 1);
  std::vector<DriveContents> logical;
  for (int k = 0; k < kLogicalCount; ++k) {
    logical.push_back(ReadWithMdir(disk + "@@" + std::to_string(LogicalOffset(k))));
    ASSERT_EQ(At(logical.back().root, {"DRIVE" + std::to_string(5 + k), "OLD"}).files, 1);
  }
  const std::string floppy = t / "floppy.img";
  Tool({"mkfs.fat", "-C", floppy, "1440"});
  Filler(t, floppy).Copy(31, "::WHOLE.TXT");
  const DriveContents floppyContents = ReadWithMdir(floppy);

  struct Case {
    std::string value;
    const DriveContents* listed;  // nullptr: not accessible
  };
  const std::vector<Case> cases = {
      {disk, &primary},
      {disk + ":1", &primary},
      {disk + ":5", &logical[0]},
      {disk + ":6", &logical[1]},
      {disk + ":7", &logical[2]},
      {disk + ":2", nullptr},  // the extended partition itself
      {disk + ":3", nullptr},  // an empty slot
      {disk + ":8", nullptr},
      // No partition is 0, and none is written with a leading zero.
      {disk + ":0", nullptr},
      {disk + ":00", nullptr},
      {disk + ":05", nullptr},
      {disk + ":001", nullptr},
      // A bare volume has no partitions to pick from.
      {floppy + ":1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', c.value)});
    if (c.listed == nullptr) {
      ExpectNotAccessible(r);
    } else {
      ExpectListed(r, Listing(c.listed->root, "Root Dir", "drive A:", 'A', c.listed->freeBytes));
    }
  }
  ExpectListed(RunQuennet({"A:\\DRIVE6\\OLD"}, {DriveVar('A', disk + ":6")}),
               Listing(At(logical[1].root, {"DRIVE6", "OLD"}), "OLD", "directory A:\\DRIVE6\\OLD", 'A',
                       logical[1].freeBytes));

  // A file whose whole name ends in ":6" is that file, not partition 6.
  const std::string odd = disk + ":6";
  ASSERT_EQ(::link(floppy.c_str(), odd.c_str()), 0);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', odd)}),
               Listing(floppyContents.root, "Root Dir", "drive A:", 'A', floppyContents.freeBytes));

  // With slot 1 not of a FAT type, the first FAT partition in the
  // numbering is 5; slot 1 asked for by number is read for what it holds.
  const std::string linuxFirst = t / "linux-first.img";
  MakeDisk(t, linuxFirst, 0x83);
  const DriveContents first = ReadWithMdir(linuxFirst + "@@" + std::to_string(LogicalOffset(0)));
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxFirst)}),
               Listing(first.root, "Root Dir", "drive A:", 'A', first.freeBytes));
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxFirst + ":1")}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));

  // An EFI system partition (0xEF) is of a FAT type: slot 1 comes first.
  const std::string efiFirst = t / "efi-first.img";
  MakeDisk(t, efiFirst, 0xEF);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', efiFirst)}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));

  // With no partition of a FAT type, the first that holds a FAT volume.
  const std::string linuxOnly = t / "linux-only.img";
  CopySparse(linuxFirst, linuxOnly);
  WriteTable(linuxOnly, 0, {{0x83, kPrimaryStart, kPrimarySectors}, {0x83, kExtendedStart, kExtendedSectors}});
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', linuxOnly)}),
               Listing(primary.root, "Root Dir", "drive A:", 'A', primary.freeBytes));
}

// ---------------------------------------------------------------------------
// GPT disks

// Where sgdisk says partition number of disk begins, in 512-byte sectors.
std::uint64_t FirstSector(const std::string& disk, int number) {
  const std::string info = Tool({"sgdisk", "-i", std::to_string(number), disk});
  const std::size_t at = info.find("First sector: ");
  if (at == std::string::npos) throw std::runtime_error("sgdisk gave no first sector: " + info);
  return static_cast<std::uint64_t>(Digits(info.substr(at, info.find(' ', at + 14) - at)));
}

// A GPT disk made by sgdisk: an EFI system partition, a Linux one and a
// Microsoft basic data one, each 4 MiB of FAT16 with its own folder.
void MakeGptDisk(const TempFolder& t, const std::string& disk) {
  WriteBytes(disk, 0, "");
  Truncate(disk, 16 << 20);
  Tool({"sgdisk", "-o", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:0:+4M", "-t", "2:8300", "-n", "3:0:+4M",
        "-t", "3:0700", disk});
  for (int number = 1; number <= 3; ++number) {
    const std::uint64_t first = FirstSector(disk, number);
    Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset", std::to_string(first), disk, "4096"});
    Filler f(t, disk, first * kSector);
    const std::string dir = "::PART" + std::to_string(number);
    f.Dirs({dir});
    f.Copy(1000 * number, dir + "/DATA.BIN");
  }
}

TEST(GptImage, NumbersPartitionsByTheirEntries) {
  TempFolder t;
  const std::string disk = t / "gpt.img";
  MakeGptDisk(t, disk);
  std::vector<DriveContents> part;
  for (int number = 1; number <= 3; ++number) {
    part.push_back(ReadWithMdir(disk + "@@" + std::to_string(FirstSector(disk, number) * kSector)));
    ASSERT_EQ(At(part.back().root, {"PART" + std::to_string(number)}).files, 1);
  }
  // A hybrid MBR listing partitions 3 and 1 in its slots 2 and 3, after
  // the protective slot: read as the GPT, its numbers are the GPT's.
  const std::string hybrid = t / "hybrid.img";
  CopySparse(disk, hybrid);
  Tool({"sgdisk", "-h", "3:1", hybrid});
  ASSERT_EQ(ReadBytes(hybrid, 446 + 4, 1), "\xEE");
  ASSERT_EQ(ReadBytes(hybrid, 446 + 16 + 4, 1), "\x07");
  ASSERT_EQ(ReadBytes(hybrid, 446 + 32 + 4, 1), "\xEF");
  // The primary header gone: the backup at the disk's end stands in.
  const std::string backup = t / "backup.img";
  CopySparse(disk, backup);
  WriteBytes(backup, kSector, std::string(kSector, '\0'));

  struct Case {
    std::string value;
    const DriveContents* listed;  // nullptr: not accessible
  };
  const std::vector<Case> cases = {
      {disk, &part[0]},  // the EFI system partition is of a FAT type
      {disk + ":1", &part[0]},
      {disk + ":2", &part[1]},  // a Linux partition read for what it holds
      {disk + ":3", &part[2]},
      {disk + ":4", nullptr},
      {disk + ":128", nullptr},
      {disk + ":0", nullptr},
      {disk + ":02", nullptr},
      {hybrid, &part[0]},
      {hybrid + ":2", &part[1]},
      {hybrid + ":3", &part[2]},
      {backup, &part[0]},
      {backup + ":3", &part[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', c.value)});
    if (c.listed == nullptr) {
      ExpectNotAccessible(r);
    } else {
      ExpectListed(r, Listing(c.listed->root, "Root Dir", "drive A:", 'A', c.listed->freeBytes));
    }
  }

  // Partition 1 made a Linux one: the basic data partition is the first of
  // a FAT type.
  const std::string basicFirst = t / "basic-first.img";
  CopySparse(disk, basicFirst);
  Tool({"sgdisk", "-t", "1:8300", basicFirst});
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', basicFirst)}),
               Listing(part[2].root, "Root Dir", "drive A:", 'A', part[2].freeBytes));
}

// 4Kn disks: sectors of 4096 bytes, the volumes' own sectors too.
TEST(GptImage, ReadsDisksOf4096ByteSectors) {
  TempFolder t;
  constexpr std::uint64_t kLargeSector = 4096, kFirst = 256, kSectors = 1024;  // 1 MiB on, 4 MiB long
  std::vector<DriveContents> contents;

  // A GPT written here, as sgdisk writes one on a 4Kn device; the same
  // writer's 512-byte table is checked against sgdisk's reading first.
  quennet::testing::GptLayout layout;
  layout.sectors = 16 << 20 >> 9;
  layout.entries = {{0, quennet::testing::kEfiSystemGuid, kFirst * 8, (kFirst + kSectors) * 8 - 1}};
  const std::string small = t / "small-gpt.img";
  WriteBytes(small, 0, quennet::testing::MakeGptDisk(layout));
  ASSERT_NE(Tool({"sgdisk", "-v", small}).find("No problems found."), std::string::npos);
  ASSERT_EQ(FirstSector(small, 1), kFirst * 8);
  layout.sectorBytes = kLargeSector;
  layout.sectors = 16 << 20 >> 12;
  layout.entries = {{0, quennet::testing::kEfiSystemGuid, kFirst, kFirst + kSectors - 1}};
  const std::string gpt = t / "gpt-4kn.img";
  WriteBytes(gpt, 0, quennet::testing::MakeGptDisk(layout));

  // An MBR of one FAT partition, its LBAs in 4096-byte sectors.
  const std::string mbr = t / "mbr-4kn.img";
  WriteBytes(mbr, 0, "");
  Truncate(mbr, 16 << 20);
  WriteTable(mbr, 0, {{0x0C, kFirst, kSectors}});

  for (const std::string& disk : {gpt, mbr}) {
    SCOPED_TRACE(disk);
    Tool({"mkfs.fat", "-S", "4096", "-s", "1", "--offset", std::to_string(kFirst), disk,
          std::to_string(kSectors * 4)});
    Filler f(t, disk, kFirst * kLargeSector);
    f.Dirs({"::BIG", "::BIG/SECTORS"});
    f.Copy(5000, "::BIG/SECTORS/FILE.DAT");
    const DriveContents c = ReadWithMdir(disk + "@@" + std::to_string(kFirst * kLargeSector));
    ASSERT_EQ(At(c.root, {"BIG", "SECTORS"}).files, 1);
    for (const std::string& value : {disk, disk + ":1"}) {
      ExpectListed(RunQuennet({"a:"}, {DriveVar('A', value)}), Listing(c.root, "Root Dir", "drive A:", 'A', c.freeBytes));
    }
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', disk + ":2")}));
  }
}

// ---------------------------------------------------------------------------
// Image drives beside host-folder drives

TEST(MixedDrives, HostFolderAndImageInOneRun) {
  TempFolder t;
  t.MakeFolder("c/WORK");
  t.MakeFile("c/HELLO.TXT", 5);
  t.MakeFile("c/WORK/NOTE.TXT", 3);
  const std::string image = t / "floppy.img";
  Tool({"mkfs.fat", "-C", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::DOS"});
  f.Copy(100, "::DOS/FORMAT.COM");
  f.Copy(20, "::CONFIG.SYS");
  const DriveContents a = ReadWithMdir(image);

  const std::vector<std::string> env{DriveVar('A', image), DriveVar('C', t / "c")};
  const std::string cwd = t / "c/WORK";
  ExpectListed(RunQuennet({"a:"}, env, cwd), Listing(a.root, "Root Dir", "drive A:", 'A', a.freeBytes));
  ExpectListed(RunQuennet({"a:dos"}, env, cwd),
               Listing(At(a.root, {"DOS"}), "DOS", "directory A:\\DOS", 'A', a.freeBytes));

  // The working directory makes C the current drive: no argument lists it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"c:"}, {}}) {
    SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
    const Outcome r = RunQuennet(args, env, cwd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string body = Head("drive C:") + Row(0, "Root Dir", 1, 5) + Row(1, "WORK", 1, 3) +
                             "\r\nTotal bytes used 8.\r\n";
    ASSERT_TRUE(r.out.starts_with(body)) << r.out;
    const std::regex freeLine("Free on drive C: [0-9]+ bytes\\.\r\n");
    EXPECT_TRUE(std::regex_match(r.out.substr(body.size()), freeLine)) << r.out;
  }
}

// ---------------------------------------------------------------------------
// The image is only read

TEST(ImageFile, IsNeverWritten) {
  TempFolder t;
  const std::string image = t / "disk.img";
  MakeStandardTree(t, image, {12, 1440, 1, false});
  const std::string disk = t / "hd.img";
  MakeDisk(t, disk, 0x06);
  const DriveContents a = ReadWithMdir(image);
  const DriveContents b = ReadWithMdir(disk + "@@" + std::to_string(LogicalOffset(0)));
  const DriveContents d = ReadWithMdir(disk + "@@" + std::to_string(kPrimaryStart * kSector));
  // A broken directory too: nothing may be mended. MANY's chain comes
  // round to its start after two clusters of 16 entries, so the walk meets
  // the loop before the end of the directory: ".", ".." and 30 files of 3
  // to 90 bytes are read.
  const Volume volume = Volume::Of(image);
  ASSERT_EQ(volume.bytesPerSector * volume.sectorsPerCluster, 512u);
  const std::uint32_t many = EntryCluster(image, FindEntry(image, "MANY       ", 0x10));
  const std::vector<std::uint32_t> manyChain = volume.Chain(many);
  ASSERT_GE(manyChain.size(), 3u);
  volume.SetFat(manyChain[1], many);
  Dir cut = a.root;
  for (Dir& child : cut.children) {
    if (child.name == "MANY") child = {"MANY", 30, 1395, {}};
  }
  ASSERT_EQ(At(cut, {"MANY"}).files, 30);

  struct Snapshot {
    std::string bytes;
    timespec mtime, ctime;
  };
  const auto take = [](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return Snapshot{ReadWhole(path), st.st_mtim, st.st_ctim};
  };
  const Snapshot imageBefore = take(image), diskBefore = take(disk);
  const std::vector<std::string> env{DriveVar('A', image), DriveVar('B', disk + ":5"),
                                     DriveVar('D', disk)};
  struct Case {
    std::string target;
    std::string listing;
    int status;  // 1: the listing ends with the broken chain's message
  };
  const std::vector<Case> cases = {
      {"a:", Listing(cut, "Root Dir", "drive A:", 'A', a.freeBytes), 1},
      {"A:\\DOS\\UTIL",
       Listing(At(a.root, {"DOS", "UTIL"}), "UTIL", "directory A:\\DOS\\UTIL", 'A', a.freeBytes), 0},
      {"b:", Listing(b.root, "Root Dir", "drive B:", 'B', b.freeBytes), 0},
      {"d:", Listing(d.root, "Root Dir", "drive D:", 'D', d.freeBytes), 0},
      {"D:\\GAMES", Listing(At(d.root, {"GAMES"}), "GAMES", "directory D:\\GAMES", 'D', d.freeBytes), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome r = RunQuennet({c.target}, env);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : std::string(kNotAccessible) + "\r\n");
    EXPECT_EQ(r.out, c.listing);
  }
  for (const auto& [path, before] : {std::pair{image, imageBefore}, std::pair{disk, diskBefore}}) {
    SCOPED_TRACE(path);
    const Snapshot after = take(path);
    EXPECT_TRUE(after.bytes == before.bytes);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(after.ctime.tv_sec, before.ctime.tv_sec);
    EXPECT_EQ(after.ctime.tv_nsec, before.ctime.tv_nsec);
  }
}

// ---------------------------------------------------------------------------
// Damaged images

TEST(DamagedImage, UnusableImageIsNotAccessible) {
  TempFolder t;
  const auto floppy = [&](const std::string& path) {
    Tool({"mkfs.fat", "-C", path, "1440"});
    Filler(t, path).Copy(10, "::FILE.TXT");
  };
  // A floppy of a standard size without a BPB is read by its media byte,
  // as DOS 1 floppies are; on this size DOS had no format.
  const auto oddFloppy = [&](const std::string& path) {
    Tool({"mkfs.fat", "-C", path, "1000"});
    Filler(t, path).Copy(10, "::FILE.TXT");
  };
  const auto fat32 = [&](const std::string& path) {
    Tool({"mkfs.fat", "-C", "-F", "32", "-s", "1", path, "40960"});
  };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"text file", [](const std::string& p) { WriteBytes(p, 0, "This is not a disk image.\n"); }},
      {"empty file", [](const std::string& p) { WriteBytes(p, 0, ""); }},
      {"100 bytes of a boot sector",
       [&](const std::string& p) {
         floppy(p);
         Truncate(p, 100);
       }},
      {"zeroed boot sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 0, std::string(512, '\0'));
       }},
      {"0 bytes per sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 11, Le(0, 2));
       }},
      {"300 bytes per sector",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 11, Le(300, 2));
       }},
      {"3 sectors per cluster",
       [&](const std::string& p) {
         oddFloppy(p);
         WriteBytes(p, 13, Le(3, 1));
       }},
      {"cut inside its first FAT",
       [&](const std::string& p) {
         floppy(p);
         Truncate(p, kSector + 100);
       }},
      {"no BPB, and a media byte DOS had no 1.44M format for",
       [&](const std::string& p) {
         floppy(p);
         WriteBytes(p, 11, std::string(25, '\0'));
         WriteBytes(p, kSector, "\xFD");
       }},
      {"a FAT of one sector for all the clusters",
       [&](const std::string& p) {
         floppy(p);
         WriteBytes(p, 22, Le(1, 2));
       }},
      {"only partition not FAT",
       [](const std::string& p) {
         WriteBytes(p, 0, "");
         Truncate(p, 4 << 20);
         WriteTable(p, 0, {{0x83, 2048, 6144}});
       }},
      {"FAT32 root cluster 1",
       [&](const std::string& p) {
         fat32(p);
         WriteBytes(p, 44, Le(1, 4));
       }},
      {"FAT32 root cluster beyond the last",
       [&](const std::string& p) {
         fat32(p);
         WriteBytes(p, 44, Le(Volume::Of(p).clusterCount + 2, 4));
       }},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t / ("damaged-" + std::to_string(++made) + ".img");
    c.make(path);
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', path)}));
  }
}

// The tree every broken walk starts from. SUB holds ".", ".." and 46 files
// (file i of i bytes) in exactly three clusters of 16 entries, so reading
// it must follow its chain to the end.
constexpr std::string_view kWalkTree = R"(
Root Dir            1      10
   SUB                 46     1081
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";

void MakeWalkTree(const TempFolder& t, const std::string& image, int bits) {
  if (bits == 32) {
    Tool({"mkfs.fat", "-C", "-F", "32", "-s", "1", "-n", "WALK", image, "40960"});
  } else {
    Tool({"mkfs.fat", "-C", "-n", "WALK", image, "1440"});
  }
  Filler f(t, image);
  f.Copy(10, "::README.TXT");
  f.Dirs({"::SUB"});
  f.CopyMany("::SUB", "F", 46, 1);
  f.Dirs({"::TREE", "::TREE/KID", "::TREE/KID/GRAND"});
  f.Copy(3, "::TREE/A.TXT");
  f.Copy(4, "::TREE/KID/B.TXT");
  f.Copy(5, "::TREE/KID/GRAND/C.TXT");
  f.Dirs({"::LAST"});
  f.Copy(7, "::LAST/ONE.TXT");
}

// What a broken walk may patch: the volume, SUB's chain, GRAND's entry,
// and the first clusters of GRAND's parent and grandparent.
struct WalkImage {
  const Volume& v;
  std::vector<std::uint32_t> sub;
  std::uint64_t grand;
  std::uint32_t kid, tree;
};

// SUB cut after its first cluster: 14 files of 1 to 14 bytes.
constexpr std::string_view kSubCut = R"(
Root Dir            1      10
   SUB                 14     105
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";
// SUB read to the end of its second cluster: 30 files of 1 to 30 bytes.
constexpr std::string_view kSubTwoClusters = R"(
Root Dir            1      10
   SUB                 30     465
   TREE                1      3
      KID                 1      4
         GRAND               1      5
   LAST                1      7
)";
constexpr std::string_view kGrandUnread = R"(
Root Dir            1      10
   SUB                 46     1081
   TREE                1      3
      KID                 1      4
         GRAND               0      0
   LAST                1      7
)";

struct BrokenCase {
  std::string name;
  int bits;
  std::function<void(const WalkImage&)> patch;
  std::string_view tree;  // what can be read
  std::int64_t total;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

std::vector<BrokenCase> BrokenCases() {
  struct Defect {
    std::string name;
    std::vector<int> bits;
    std::function<void(const WalkImage&)> patch;
    std::string_view tree;
    std::int64_t total;
  };
  const std::vector<Defect> defects = {
      // Each file is counted once, however often the chain comes round.
      {"SubLoopsBackToItsStart", {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[2], w.sub[0]); }, kWalkTree, 1110},
      {"SubLoopsOnItsSecondCluster", {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[1], w.sub[1]); }, kSubTwoClusters, 494},
      {"SubLeadsToAFreeCluster", {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[0], w.v.clusterCount + 1); }, kSubCut, 134},
      {"SubLeadsBeyondTheLastCluster", {12, 32},
       [](const WalkImage& w) { w.v.SetFat(w.sub[0], w.v.clusterCount + 2); }, kSubCut, 134},
      {"GrandIsTheDirectoryHoldingIt", {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.kid); }, kGrandUnread, 1105},
      {"GrandIsItsParentsParent", {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.tree); }, kGrandUnread, 1105},
      {"GrandIsTheRoot", {32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, w.v.rootCluster); }, kGrandUnread, 1105},
      {"GrandStartsAtCluster0", {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, 0); }, kGrandUnread, 1105},
      {"GrandStartsAtCluster1", {12, 32},
       [](const WalkImage& w) { SetEntryCluster(w.v.path, w.grand, 1); }, kGrandUnread, 1105},
      // The high half of a FAT32 cluster number counts.
      {"GrandsHighClusterWordBeyondTheLast", {32},
       [](const WalkImage& w) {
         SetEntryCluster(w.v.path, w.grand, EntryCluster(w.v.path, w.grand) | 0x01000000);
       },
       kGrandUnread, 1105},
  };
  std::vector<BrokenCase> cases;
  for (const Defect& d : defects) {
    for (int bits : d.bits) {
      cases.push_back({d.name + "_Fat" + std::to_string(bits), bits, d.patch, d.tree, d.total});
    }
  }
  return cases;
}

// The sound images, each made once, copied for each defect.
class BrokenDirectory : public ::testing::TestWithParam<BrokenCase> {
 protected:
  struct Base {
    std::string image;
    std::string rows;  // as mdir reads it
    std::int64_t freeBytes = 0;
  };

  static const Base& BaseFor(int bits) {
    if (!bases_.contains(bits)) {
      Base base;
      base.image = *folder_ / ("walk" + std::to_string(bits) + ".img");
      MakeWalkTree(*folder_, base.image, bits);
      const DriveContents mdir = ReadWithMdir(base.image);
      std::int64_t total = 0;
      TreeRows(mdir.root, "Root Dir", 0, base.rows, total);
      base.freeBytes = mdir.freeBytes;
      bases_[bits] = base;
    }
    return bases_.at(bits);
  }

  static void SetUpTestSuite() { folder_ = new TempFolder; }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    bases_.clear();
  }

  static inline TempFolder* folder_ = nullptr;
  static inline std::map<int, Base> bases_;
};

TEST_P(BrokenDirectory, IsListedAsFarAsItReads) {
  const BrokenCase& c = GetParam();
  const Base& base = BaseFor(c.bits);
  ASSERT_EQ(base.rows, Lines(kWalkTree));
  const std::string image = *folder_ / (c.name + ".img");
  CopySparse(base.image, image);
  const Volume v = Volume::Of(image);
  const WalkImage w{v, v.Chain(EntryCluster(image, FindEntry(image, "SUB        ", 0x10))),
                    FindEntry(image, "GRAND      ", 0x10),
                    EntryCluster(image, FindEntry(image, "KID        ", 0x10)),
                    EntryCluster(image, FindEntry(image, "TREE       ", 0x10))};
  // SUB is three full clusters of 16 entries, and the last cluster is
  // free and blank.
  ASSERT_EQ(v.bytesPerSector * v.sectorsPerCluster, 512u);
  ASSERT_EQ(w.sub.size(), 3u);
  ASSERT_EQ(v.Fat(v.clusterCount + 1), 0u);
  ASSERT_EQ(ReadBytes(image, v.ClusterStart(v.clusterCount + 1), 512), std::string(512, '\0'));

  c.patch(w);
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kNotAccessible) + "\r\n");
  EXPECT_EQ(r.out, Head("drive A:") + Lines(c.tree) + Tail(c.total, 'A', base.freeBytes));
}

INSTANTIATE_TEST_SUITE_P(DamagedImage, BrokenDirectory, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Images cut short

// Where the last byte that is not zero lies (an exception when all are).
std::uint64_t LastNonZeroByte(const std::string& path) {
  const auto extents = DataExtents(path);
  for (auto it = extents.rbegin(); it != extents.rend(); ++it) {
    const std::string data = ReadBytes(path, it->first, it->second);
    const std::size_t last = data.find_last_not_of('\0');
    if (last != std::string::npos) return it->first + last;
  }
  throw std::runtime_error("nothing but zeros in " + path);
}

// Archives keep floppy images with their unused end cut off: the bytes
// that are gone were zeros, and the image lists as it did whole.
TEST(CutShortImage, ListsAsTheWholeImageDid) {
  TempFolder t;
  const std::string whole = t / "whole.img";
  MakeStandardTree(t, whole, {12, 1440, 1, false});
  const DriveContents mdir = ReadWithMdir(whole);
  const std::string cut = t / "cut.img";
  CopySparse(whole, cut);
  Truncate(cut, LastNonZeroByte(whole) + 1);
  ASSERT_LT(ReadWhole(cut).size(), 1440u * 1024 * 9 / 10);
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', cut)}),
               Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
}

// A directory's cluster in use that lies past the end of the file is a read
// fault at that directory, and so is one the end cuts while the FAT has the
// directory go on. What was read stays listed, the walk goes on; the free
// space is the FAT's. SUB, the last directory on the image, holds ".", ".."
// and 45 files (file i of i bytes) in three clusters of 16 entries, the
// last cluster one entry short of full.
TEST(CutShortImage, ADirectoryPastTheEndIsAReadFault) {
  TempFolder t;
  const std::string whole = t / "whole.img";
  Tool({"mkfs.fat", "-C", "-n", "CUT", whole, "1440"});
  Filler f(t, whole);
  f.Copy(10, "::README.TXT");
  f.Dirs({"::FIRST"});
  f.Copy(3, "::FIRST/A.TXT");
  f.Dirs({"::SUB"});
  f.CopyMany("::SUB", "F", 45, 1);
  const DriveContents mdir = ReadWithMdir(whole);
  const std::string head = Row(0, "Root Dir", 1, 10) + Row(1, "FIRST", 1, 3);
  ASSERT_EQ(Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes),
            Head("drive A:") + head + Row(1, "SUB", 45, 1035) + Tail(1048, 'A', mdir.freeBytes));
  const Volume v = Volume::Of(whole);
  ASSERT_EQ(v.bytesPerSector * v.sectorsPerCluster, 512u);
  const std::vector<std::uint32_t> sub = v.Chain(EntryCluster(whole, FindEntry(whole, "SUB        ", 0x10)));
  ASSERT_EQ(sub.size(), 3u);
  // The files hold zeros: SUB's last entry, F045 of 45 bytes, ends the
  // image, and the end marker after it lies past the end of the cut file.
  const std::uint64_t f045 = FindEntry(whole, "F045    DAT", 0x20);
  ASSERT_EQ(f045, v.ClusterStart(sub[2]) + 14 * 32);
  ASSERT_EQ(LastNonZeroByte(whole), f045 + 28);

  struct Case {
    std::string cut;
    std::uint64_t size;
    std::string sub;  // SUB's row
    std::int64_t total;
    int status;
  };
  const std::vector<Case> cases = {
      {"after its last non-zero byte", f045 + 29, Row(1, "SUB", 45, 1035), 1048, 0},
      // F015 to F019 of the second cluster are read.
      {"in SUB's second cluster", v.ClusterStart(sub[1]) + 5 * 32, Row(1, "SUB", 19, 190), 203, 1},
      {"at SUB's second cluster", v.ClusterStart(sub[1]), Row(1, "SUB", 14, 105), 118, 1},
      {"at SUB's first cluster", v.ClusterStart(sub[0]), Row(1, "SUB", 0, 0), 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string image = t / "cut.img";
    CopySparse(whole, image);
    Truncate(image, c.size);
    const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : std::string(kNotAccessible) + "\r\n");
    EXPECT_EQ(r.out, Head("drive A:") + head + c.sub + Tail(c.total, 'A', mdir.freeBytes));
  }
}

// ---------------------------------------------------------------------------
// FAT32 below 65,525 clusters

// mkfs.fat makes FAT32 of any cluster count when told to (with a warning
// below 65,525), and its layout, not its count, makes it FAT32. mtools
// (4.0.32) takes such a volume by its count and reads no tree on it, so the
// tree is written by mtools on a FAT32 volume it reads and moved, cluster by
// cluster, onto the small one; it lists as mdir read it there.
TEST(SmallFat32, IsReadByItsLayoutNotItsClusterCount) {
  TempFolder t;
  const std::string big = t / "big.img";
  MakeWalkTree(t, big, 32);
  const DriveContents mdir = ReadWithMdir(big);
  const std::string small = t / "small32.img";
  Tool({"mkfs.fat", "-C", "-F", "32", "-n", "WALK", small, "32768"});
  const Volume from = Volume::Of(big), to = Volume::Of(small);
  ASSERT_EQ(from.fatBits, 32);
  ASSERT_GE(from.clusterCount, 65525u);
  ASSERT_EQ(to.fatBits, 32);
  ASSERT_LT(to.clusterCount, 65525u);
  ASSERT_EQ(to.rootCluster, from.rootCluster);
  const std::uint32_t clusterBytes = from.bytesPerSector * from.sectorsPerCluster;
  ASSERT_EQ(to.bytesPerSector * to.sectorsPerCluster, clusterBytes);

  const std::string fat = ReadBytes(big, from.FatStart(0), std::size_t{from.fatSectors} * from.bytesPerSector);
  std::uint32_t moved = 0;
  for (std::uint32_t c = 2; c < from.clusterCount + 2; ++c) {
    const std::uint32_t next = ULe(std::string_view(fat).substr(4 * std::size_t{c}, 4)) & 0x0FFFFFFF;
    if (next == 0) continue;
    ASSERT_LT(c, to.clusterCount + 2);
    to.SetFat(c, next);
    WriteBytes(small, to.ClusterStart(c), ReadBytes(big, from.ClusterStart(c), clusterBytes));
    ++moved;
  }
  ASSERT_GT(moved, 50u);
  // With its FSInfo free count set right, dosfstools (which tells FAT32 by
  // its layout too) finds the moved volume sound.
  const std::uint32_t fsInfo = ULe(ReadBytes(small, 48, 2));
  ASSERT_EQ(ReadBytes(small, fsInfo * kSector, 4), "RRaA");
  WriteBytes(small, fsInfo * kSector + 488, Le(to.clusterCount - moved, 4));
  Tool({"fsck.fat", "-n", small});
  const std::int64_t freeBytes =
      mdir.freeBytes - std::int64_t{from.clusterCount - to.clusterCount} * clusterBytes;
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', small)}),
               Listing(mdir.root, "Root Dir", "drive A:", 'A', freeBytes));
}

// ---------------------------------------------------------------------------
// Free space

// What the first FAT says, whatever the second FAT or FAT32's FSInfo
// sector claim.
TEST(FreeSpace, CountsTheFirstFatOnly) {
  TempFolder t;
  for (int bits : {12, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    const std::string image = t / ("free" + std::to_string(bits) + ".img");
    MakeWalkTree(t, image, bits);
    const DriveContents mdir = ReadWithMdir(image);
    const Volume v = Volume::Of(image);
    ASSERT_EQ(v.fats, 2u);
    const std::uint32_t last = v.clusterCount + 1;
    for (std::uint32_t c = last; c > last - 3; --c) v.SetFatIn(0, c, v.BadCluster());
    for (std::uint32_t c = last - 3; c > last - 8; --c) v.SetFatIn(1, c, v.BadCluster());
    if (bits == 32) {
      const std::uint32_t fsInfo = ULe(ReadBytes(image, 48, 2));
      ASSERT_EQ(ReadBytes(image, fsInfo * kSector, 4), "RRaA");
      WriteBytes(image, fsInfo * kSector + 488, Le(1, 4));
    }
    const std::int64_t cluster = v.bytesPerSector * v.sectorsPerCluster;
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes - 3 * cluster));
  }
}

// ---------------------------------------------------------------------------
// Directories reached twice, names made to fool a terminal

// A floppy twelve levels deep, each level of 14 directories whose entries
// all lead to the next level's one cluster: no directory holds an ancestor,
// yet the tree has 14^12 paths. Each directory is listed once; every other
// entry that leads to it is cross-linked.
TEST(CrossLinkedImage, ListsEachDirectoryOnce) {
  TempFolder t;
  const std::string image = t / "cross.img";
  Tool({"mkfs.fat", "-C", "-n", "CROSS", image, "1440"});
  Filler f(t, image);
  constexpr int kLevels = 12, kWide = 14;
  auto name = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "D%02d", i);
    return std::string(text);
  };
  std::string level = "::";
  for (int depth = 1; depth <= kLevels; ++depth) {
    std::vector<std::string> dirs;
    for (int i = 1; i <= kWide; ++i) dirs.push_back(level + name(i));
    f.Dirs(dirs);
    level += name(1) + "/";
    f.Copy(depth, level + "F.TXT");
  }
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  // D02 to D14 of each level take D01's cluster: the 13 entries of the
  // root hold "D02" to "D14" once each; below, each level's names recur.
  const Volume v = Volume::Of(image);
  int patched = 0;
  for (const auto& [offset, length] : DataExtents(image)) {
    const std::string data = ReadBytes(image, offset, length);
    for (std::size_t at = 0; at + 32 <= data.size(); at += 32) {
      if (data.compare(at, 3, "D01") == 0 && data.compare(at + 3, 8, "        ") == 0 &&
          static_cast<std::uint8_t>(data[at + 11]) == 0x10) {
        const std::uint32_t first = ULe(data.substr(at + 26, 2));
        for (int i = 2; i <= kWide; ++i) {
          SetEntryCluster(image, offset + at + 32 * static_cast<std::uint64_t>(i - 1), first);
          ++patched;
        }
      }
    }
  }
  ASSERT_EQ(patched, kLevels * (kWide - 1));
  ASSERT_EQ(v.fatBits, 12);

  std::string rows = Row(0, "Root Dir", 0, 0);
  for (int depth = 1; depth <= kLevels; ++depth) rows += Row(depth, "D01", 1, depth);
  for (int depth = kLevels; depth >= 1; --depth) {
    for (int i = 2; i <= kWide; ++i) rows += Row(depth, name(i), 0, 0);
  }
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Drive/path not accessible\r\n");
  EXPECT_EQ(r.out, Head("drive A:") + rows + Tail(kLevels * (kLevels + 1) / 2, 'A', freeBytes));
}

// Carriage returns, line feeds, escape sequences and DEL in stored names
// reach the listing as "_"; bytes from 0x80 up stay as stored. A folder so
// named is searched like any other.
TEST(ImageNames, ShowControlBytesAsUnderscores) {
  TempFolder t;
  const std::string image = t / "ctrl.img";
  Tool({"mkfs.fat", "-C", "-n", "CTRL", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::EVILDIR", "::EVILDIR/INNER", "::OKDIR"});
  f.Copy(6, "::EVILDIR/INNER/A.TXT");
  f.Copy(9, "::EVIL.TXT");
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  WriteBytes(image, FindEntry(image, "EVILDIR    ", 0x10), std::string("\r\nX\x1b" "COK\x7f", 8) + "\x82  ");
  WriteBytes(image, FindEntry(image, "INNER      ", 0x10), std::string("IN\nER   ", 8));
  WriteBytes(image, FindEntry(image, "EVIL    TXT", 0x20), std::string("\x1b]0;T\x07  ", 8));

  const std::string evil = "__X_COK_.\x82";
  const std::string expected = Head("drive A:") + Row(0, "Root Dir", 1, 9) + Row(1, evil, 0, 0) +
                               Row(2, "IN_ER", 1, 6) + Row(1, "OKDIR", 0, 0) + Tail(15, 'A', freeBytes);
  const Outcome r = RunQuennet({"a:"}, {DriveVar('A', image)});
  ExpectListed(r, expected);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  ExpectListed(RunQuennet({"A:\\" + evil + "\\IN_ER"}, {DriveVar('A', image)}),
               Head("directory A:\\" + evil + "\\IN_ER") + Row(0, "IN_ER", 1, 6) + Tail(6, 'A', freeBytes));
}

// A directory whose stored name begins with "." is listed with its whole
// tree: only the "." and ".." entries themselves are passed over.
TEST(ImageNames, ListADirectoryWhoseNameBeginsWithADot) {
  TempFolder t;
  const std::string image = t / "dots.img";
  Tool({"mkfs.fat", "-C", "-n", "DOTS", image, "1440"});
  Filler f(t, image);
  f.Dirs({"::XCFG", "::XCFG/XSUB", "::AFTER"});
  f.Copy(21, "::XCFG/ONE.INI");
  f.Copy(4, "::XCFG/XSUB/TWO.INI");
  f.Copy(1, "::AFTER/A.TXT");
  const std::int64_t freeBytes = ReadWithMdir(image).freeBytes;
  WriteBytes(image, FindEntry(image, "XCFG       ", 0x10), ".");
  WriteBytes(image, FindEntry(image, "XSUB       ", 0x10), "..");
  ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
               Head("drive A:") + Row(0, "Root Dir", 0, 0) + Row(1, ".CFG", 1, 21) + Row(2, "..UB", 1, 4) +
                   Row(1, "AFTER", 1, 1) + Tail(26, 'A', freeBytes));
}

}  // namespace

// ---------------------------------------------------------------------------
// What a boot sector claims does not decide what a run holds in memory

namespace {

// A FAT32 volume of one-sector clusters whose boot sector claims
// 0x0FFFFFF5 of them, so that its FAT is 1 GiB, in a sparse file of that
// size: the root holds README.TXT (1234 bytes) and SUB, SUB holds A.DAT (99).
void WriteHugeFat32(const std::string& image) {
  constexpr std::uint64_t kClusters = 0x0FFFFFF5, kReserved = 32;
  constexpr std::uint64_t kFatSectors = ((kClusters + 2) * 4 + kSector - 1) / kSector;
  std::string boot(kSector, '\0');
  boot.replace(0, 11, "\xEB\x58\x90MSWIN4.1");
  boot.replace(11, 2, Le(kSector, 2));
  boot[13] = 1;                              // sectors a cluster
  boot.replace(14, 2, Le(kReserved, 2));
  boot[16] = 1;                              // FATs
  boot[21] = static_cast<char>(0xF8);        // media
  boot.replace(32, 4, Le(kReserved + kFatSectors + kClusters, 4));
  boot.replace(36, 4, Le(kFatSectors, 4));
  boot.replace(44, 4, Le(2, 4));             // root cluster
  boot.replace(510, 2, "\x55\xAA");
  WriteBytes(image, 0, boot);
  WriteBytes(image, kReserved * kSector, Le(0x0FFFFFF8, 4) + Le(0x0FFFFFFF, 4) + Le(0x0FFFFFFF, 4) + Le(0x0FFFFFFF, 4));
  auto entry = [](std::string_view name, char attribute, std::uint32_t cluster, std::uint32_t size) {
    return std::string(name) + attribute + std::string(8, '\0') + Le(cluster >> 16, 2) + std::string(4, '\0') +
           Le(cluster & 0xFFFF, 2) + Le(size, 4);
  };
  const std::uint64_t data = (kReserved + kFatSectors) * kSector;
  WriteBytes(image, data, entry("README  TXT", 0x20, 0, 1234) + entry("SUB        ", 0x10, 3, 0));
  WriteBytes(image, data + kSector,
             entry(".          ", 0x10, 3, 0) + entry("..         ", 0x10, 0, 0) + entry("A       DAT", 0x20, 0, 99));
  Truncate(image, data + 2 * kSector);
}

// Far less than the FAT, far more than the program needs.
constexpr rlim_t kHugeFatMemory = rlim_t{512} << 20;
// Free space is counted over the whole 1 GiB FAT, which takes a sanitizer
// build some seconds.
constexpr int kHugeFatSeconds = 60;


// Distribution floppies of the odd sizes: DMF (1.68 MB, 21 sectors a track,
// clusters of 4 sectors, a root of 16 entries) and XDF's 1.86 MB, each as
// mkfs.fat or mformat makes one. Each lists as mdir reads it, by what its
// boot sector says.
TEST(OddFloppies, DmfAndXdfListAsTheirBootSectorsSay) {
  const struct {
    const char* what;
    std::vector<std::string> make;
    std::uint64_t bytes;
    std::uint32_t sectorsPerTrack, sectorsPerCluster, rootEntries;
  } cases[] = {
      {"DMF", {"mkfs.fat", "-C", "@", "1680", "-g", "2/21", "-s", "4", "-r", "16", "-M", "0xF0"}, 1720320, 21, 4, 16},
      {"XDF", {"mformat", "-C", "-t", "80", "-h", "2", "-s", "23", "-i", "@", "::"}, 1884160, 23, 1, 224},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const std::string image = t / "odd.img";
    std::vector<std::string> make = c.make;
    for (std::string& arg : make) {
      if (arg == "@") arg = image;
    }
    Tool(make);
    Filler f(t, image);
    f.Copy(54'645, "::COMMAND.COM");
    f.Dirs({"::DOS", "::DOS/UTIL"});
    f.Copy(77, "::DOS/HELP.TXT");
    f.Copy(3000, "::DOS/UTIL/X.COM");
    f.CopyMany("::DOS/UTIL", "M", 20, 3);
    f.Copy(9, "::LAST.TXT");
    ASSERT_EQ(ReadWhole(image).size(), c.bytes);
    const std::string boot = ReadBytes(image, 0, 512);
    EXPECT_EQ(ULe(boot.substr(24, 2)), c.sectorsPerTrack);
    const Volume v = Volume::Of(image);
    EXPECT_EQ(v.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(v.rootEntries, c.rootEntries);
    EXPECT_EQ(v.fatBits, 12);
    const DriveContents mdir = ReadWithMdir(image);
    ExpectListed(RunQuennet({"a:"}, {DriveVar('A', image)}),
                 Listing(mdir.root, "Root Dir", "drive A:", 'A', mdir.freeBytes));
    const Outcome drives = RunQuennet({"--drives"}, {DriveVar('A', image)});
    EXPECT_EQ(drives.out, "A: image " + image + ", FAT12 file system\r\n");
  }
}

}  // namespace

// Raw and as a qcow2 of a few hundred KiB, one letter or four mapped to it:
// the FAT is read through a cache of a few MiB, free space counted in one
// pass over it, and only the letter listed is opened.
TEST(HugeFat, ListsWithinAFewMiBWhateverItsClusterCount) {
  TempFolder t;
  const std::string raw = t / "huge.img";
  const std::string qcow2 = t / "huge.qcow2";
  WriteHugeFat32(raw);
  Tool({"qemu-img", "convert", "-O", "qcow2", raw, qcow2});
  const std::string listing = Head("drive A:") + Row(0, "Root Dir", 1, 1234) + Row(1, "SUB", 1, 99) +
                              Tail(1333, 'A', (std::int64_t{0x0FFFFFF5} - 2) * 512);
  for (const std::string& image : {raw, qcow2}) {
    SCOPED_TRACE(image);
    ExpectListed(RunQuennetWithin(kHugeFatMemory, {"a:"}, {DriveVar('A', image)}, kHugeFatSeconds), listing);
  }
  ExpectListed(RunQuennetWithin(kHugeFatMemory, {"a:"},
                                {DriveVar('A', qcow2), DriveVar('B', qcow2), DriveVar('C', raw), DriveVar('D', qcow2)},
                                kHugeFatSeconds),
               listing);
  const Outcome report =
      RunQuennetWithin(kHugeFatMemory, {"--drives"}, {DriveVar('A', qcow2), DriveVar('B', raw)}, kHugeFatSeconds);
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.out, "A: image " + qcow2 + ", qcow2 version 3, FAT32 file system\r\nB: image " + raw +
                            ", FAT32 file system\r\n");
}
