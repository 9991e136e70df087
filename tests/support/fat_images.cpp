/*
 * Formats FAT volumes with mkfs.fat, fills them through mtools and patches or searches their bytes
 * directly. The Make functions format first and then run a Filler, whose order of copies and
 * deletions decides where entries land in their directories. In the other direction, ReadWithMdir
 * cuts mdir's text into one block per directory, and BuildDir joins the blocks into a tree from
 * the root, throwing when mdir's own counts and sums disagree with what was parsed. DataExtents
 * lets CopySparse and FindEntry skip the holes of large images.
 */
#include "support/fat_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

namespace quennet::testing {
namespace {

// The boot flag and the cylinder-head-sector fields stay zero; a reader has to use the sector
// numbers at bytes 8 and 12.
std::string TableEntry(const Slot& s) {
  std::string e(16, '\0');
  e[4] = static_cast<char>(s.type);
  e.replace(8, 4, Le(s.start, 4));
  e.replace(12, 4, Le(s.sectors, 4));
  return e;
}

// Two names are kept because child directories are looked up by the path mdir prints but appear in
// the tree under their short name. The size stays 0 for a directory.
struct MdirEntry {
  std::string shortName;  // as stored: mdir shows the lower-case flags, DOS does not
  std::string pathName;   // how mdir names it in paths: the long name when there is one
  bool isDir = false;
  std::int64_t size = 0;
};

// The -1 values mean that no summary line was read; BuildDir then throws, as no number of entries
// equals -1.
struct MdirBlock {
  std::vector<MdirEntry> entries;
  std::int64_t count = -1;
  std::int64_t bytes = -1;
};

// The short name sits in fixed columns, base in 0 to 7 and extension in 9 to 11, so these are cut
// by position; the fields after it are cut at spaces.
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
  // The date and time are stepped over just to leave at behind them, where a long name may start.
  // A line ending with the time makes find return npos, which min turns into the line's length, so
  // the later substr is valid and empty.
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

// Calls itself for each subdirectory and adds one to used per directory reached, which lets
// ReadWithMdir notice blocks that no parent leads to.
Dir BuildDir(const std::map<std::string, MdirBlock>& blocks, const std::string& path, const std::string& name,
             std::size_t& used) {
  const auto it = blocks.find(path);
  if (it == blocks.end()) throw std::runtime_error("mdir did not list " + path);
  ++used;
  const MdirBlock& block = it->second;
  // mdir's count takes in subdirectories, "." and "..", so it is compared with the entries before
  // those are sorted out.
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
      // The root's own slash is dropped, so the children are "/DOS" and "/DOS/UTIL", not "//DOS".
      const std::string childPath = (path == "/" ? "" : path) + "/" + e.pathName;
      dir.children.push_back(BuildDir(blocks, childPath, e.shortName, used));
    }
  }
  // Directories add nothing to mdir's byte total, so the files' sizes alone must match it.
  if (sum != dir.bytes) throw std::runtime_error("mdir sizes of " + path + " do not add up");
  return dir;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::size_t>> DataExtents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::vector<std::pair<std::uint64_t, std::size_t>> extents;
  for (off_t at = 0;;) {
    // Past the last data this fails, which is how the loop normally ends; another lseek error
    // would end it the same way, without an exception.
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    // The end of the file counts as a hole, so an extent that runs to the end still gets a length.
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    extents.emplace_back(static_cast<std::uint64_t>(data), static_cast<std::size_t>(hole - data));
    at = hole;
  }
  ::close(fd);
  return extents;
}

void CopySparse(const std::string& from, const std::string& to) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + from);
  WriteBytes(to, 0, "");
  // The size is set up front because a hole at the end of the source has no extent that would
  // extend the copy.
  Truncate(to, static_cast<std::uint64_t>(st.st_size));
  for (const auto& [offset, length] : DataExtents(from)) {
    WriteBytes(to, offset, ReadBytes(from, offset, length));
  }
}

std::uint64_t FindEntry(const std::string& path, std::string_view name11, std::uint8_t attribute) {
  std::uint64_t found = 0;
  int count = 0;
  // Extents start on block boundaries, so no entry straddles two.
  for (const auto& [offset, length] : DataExtents(path)) {
    const std::string data = ReadBytes(path, offset, length);
    // The search moves on by one byte, so a chance match at an unaligned place cannot hide a real
    // entry overlapping it.
    for (std::size_t at = data.find(name11); at != std::string::npos; at = data.find(name11, at + 1)) {
      // A directory entry is 32 bytes long and starts at a multiple of 32, with the attribute
      // right after the 11-byte name; the same text inside file data is mostly ruled out this way.
      if ((offset + at) % 32 == 0 && at + 32 <= data.size() && static_cast<std::uint8_t>(data[at + 11]) == attribute) {
        found = offset + at;
        ++count;
      }
    }
  }
  // Two matches are refused like none, since a caller would otherwise patch an arbitrary one.
  if (count != 1) throw std::runtime_error("no single entry " + std::string(name11));
  return found;
}

std::uint32_t EntryCluster(const std::string& path, std::uint64_t entry) {
  const std::string e = ReadBytes(path, entry, 32);
  // The number is split in the entry: cluster 0x12345 has 0x2345 at byte 26 and 0x0001 at byte 20.
  return ULe(e.substr(26, 2)) | (ULe(e.substr(20, 2)) << 16);
}

void SetEntryCluster(const std::string& path, std::uint64_t entry, std::uint32_t cluster) {
  WriteBytes(path, entry + 26, Le(cluster & 0xFFFF, 2));
  WriteBytes(path, entry + 20, Le(cluster >> 16, 2));
}

// Four slots of 16 bytes fill 446 to 509, so more than four would run into the signature. With
// fewer, the bytes of the remaining slots are left as they were.
void WriteTable(const std::string& path, std::uint64_t sector, const std::vector<Slot>& slots) {
  std::string table;
  for (const Slot& s : slots) table += TableEntry(s);
  WriteBytes(path, sector * kSector + 446, table);
  WriteBytes(path, sector * kSector + 510, "\x55\xAA");
}

DriveContents ReadWithMdir(const std::string& volume) {
  const std::string text = Tool({"mdir", "-/", "-a", "-i", volume, "::"});
  std::map<std::string, MdirBlock> blocks;
  // Points at the directory being read, or is null between directories. Map elements do not move
  // when others are inserted, so it stays valid.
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
      // 16 is the length of "Directory for ::"; the rest, such as "/DOS", is the key BuildDir
      // looks up.
      block = &blocks[std::string(line.substr(16))];
    } else if (line.ends_with("bytes free")) {
      contents.freeBytes = Digits(line);
    } else if (block != nullptr && !line.empty() && line[0] != ' ') {
      block->entries.push_back(ParseEntryLine(line));
    } else if (block != nullptr &&
               (line.find(" files ") != std::string_view::npos || line.find(" file ") != std::string_view::npos)) {
      // Splits the summary in two: in "3 files 456 bytes" the part before gives the count 3, the
      // part from here on the bytes 456.
      const std::size_t word = line.find(" file");
      block->count = Digits(line.substr(0, word));
      block->bytes = Digits(line.substr(word));
      // Closes the directory, so that a total for the whole listing is not taken for one of its
      // entries or its summary.
      block = nullptr;
    }
  }
  std::size_t used = 0;
  contents.root = BuildDir(blocks, "/", "", used);
  if (used != blocks.size()) throw std::runtime_error("mdir listed directories not in the tree");
  if (contents.freeBytes < 0) throw std::runtime_error("mdir gave no free space");
  return contents;
}

// GoogleTest finds this by argument-dependent lookup and prints the kind as "FAT16" instead of raw
// bytes.
void PrintTo(const FatKind& k, std::ostream* os) { *os << "FAT" << k.bits; }

void MakeStandardTree(const TempFolder& t, const std::string& image, const FatKind& kind) {
  std::vector<std::string> mkfs{
      "mkfs.fat", "-C", "-F", std::to_string(kind.bits), "-s", std::to_string(kind.sectorsPerCluster)};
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
  // Its long name takes two extra directory entries; deleted at the end, it leaves three freed
  // entries between HELP.TXT and EDIT.COM.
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
  // With "." and ".." the directory has 72 entries, 2304 bytes, and the files hold 3 to 210 bytes.
  f.CopyMany("::MANY", "M", 70, 3);
  f.Copy(1000, "::GONE.TXT");
  f.Dirs({"::OLDDIR"});
  f.Copy(9, "::LAST.TXT");
  if (kind.labelLater) f.Label("QUENNET16");
  // Deletions come last, since a file or label made afterwards could reuse the freed entries.
  // LAST.TXT was made after GONE.TXT and OLDDIR, so a live entry follows the gaps.
  f.Delete("::GONE.TXT");
  f.Delete("::DOS/A deleted long name.txt");
  f.RemoveDir("::OLDDIR");
}

void MakeDisk(const TempFolder& t, const std::string& image, std::uint8_t firstType) {
  WriteBytes(image, 0, "");
  Truncate(image, kDiskBytes);
  // mkfs.fat takes the offset in sectors but the size in KiB, hence the halving: 8192 sectors are
  // 4096 KiB.
  Tool({"mkfs.fat", "-F", "16", "-s", "1", "--offset", std::to_string(kPrimaryStart), "-n", "PRIMARY", image,
        std::to_string(kPrimarySectors / 2)});
  WriteTable(image, 0, {{firstType, kPrimaryStart, kPrimarySectors}, {0x05, kExtendedStart, kExtendedSectors}});
  for (int k = 0; k < kLogicalCount; ++k) {
    Tool({"mkfs.fat", "-F", "12", "--offset", std::to_string(LogicalTable(k) + kLogicalGap), image,
          std::to_string(kLogicalSectors / 2)});
    // A logical drive lies relative to its own table, the next table
    // relative to the extended partition.
    std::vector<Slot> table{{0x01, kLogicalGap, kLogicalSectors}};
    // The links are 6144 and then 12288 sectors from the extended partition's start; the last
    // table gets no second slot, which ends the chain.
    if (k + 1 < kLogicalCount) table.push_back({0x05, LogicalTable(k + 1) - kExtendedStart, kLogicalSpan});
    WriteTable(image, LogicalTable(k), table);
  }

  // Filler wants the offset in bytes, unlike mkfs.fat above: sector 2048 is byte 1,048,576.
  Filler primary(t, image, kPrimaryStart * kSector);
  primary.Dirs({"::GAMES", "::GAMES/KEEN"});
  primary.Copy(1234, "::AUTOEXEC.BAT");
  primary.Copy(56789, "::GAMES/KEEN/KEEN.EXE");
  primary.Copy(500, "::GAMES/Long Game Name.dat");
  for (int k = 0; k < kLogicalCount; ++k) {
    Filler logical(t, image, LogicalOffset(k));
    // The folders DRIVE5 to DRIVE7 and file sizes of 100, 200 and 300 bytes tell the logical
    // drives apart in a listing.
    const std::string dir = "::DRIVE" + std::to_string(5 + k);
    logical.Dirs({dir, dir + "/OLD"});
    logical.Copy(100 * (k + 1), dir + "/OLD/DATA.LOG");
  }
}

void MakeWalkTree(const TempFolder& t, const std::string& image, int bits) {
  if (bits == 32) {
    // 40960 KiB in one-sector clusters gives some 80,000 clusters, above the 65,525 that FAT32
    // needs.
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

}  // namespace quennet::testing
