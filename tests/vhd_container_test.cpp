// The VHD reader on images qemu-img makes from FAT volumes made here, read
// back byte for byte against the volume and against qemu-img's own reading;
// differencing images (which qemu-img cannot make) are written here from a
// dynamic one, with the bytes they should hold worked out by hand.
#include "formats/vhd/vhd_container.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats/vhd/vhd_block_disk.h"
#include "formats/vhd/vhd_parent_names.h"
#include "formats/vhd/vhdx.h"
#include "media/file_source.h"
#include "support/container_reads.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Be;
using testing::ExpectDiskHolds;
using testing::Pattern;
using testing::ReadBytes;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::WatchedFile;
using testing::WriteBytes;
using testing::WriteWhole;

constexpr std::uint32_t kBlockSize = 2 << 20;  // qemu-img's VHD blocks
// Four blocks, the last cut short: 4090 of its 4096 sectors.
constexpr std::uint64_t kDiskKib = 8189;
constexpr std::uint64_t kDiskBytes = kDiskKib * 1024;
// Three whole blocks take 6291456 of the disk's 8385536 bytes. The 2094080 left are 4090 sectors,
// numbered 0 to 4089 within block 3.
constexpr std::uint64_t kLastSector = (kDiskBytes - 3 * kBlockSize) / 512 - 1;  // of block 3

std::uint64_t UBe(std::string_view bytes) {
  std::uint64_t v = 0;
  // The first byte ends up highest, so 00 20 00 00 gives 0x200000. Taking each byte as unsigned
  // keeps one above 0x7F from being sign-extended over the bytes before it. Up to eight bytes fit.
  for (unsigned char b : bytes) v = v << 8 | b;
  return v;
}
std::uint64_t BeAt(const std::string& path, std::uint64_t at, int bytes) {
  return UBe(ReadBytes(path, at, static_cast<std::size_t>(bytes)));
}
std::string Utf16(std::string_view ascii, bool highFirst) {
  std::string out;
  // The braces build a string of exactly two characters, so the NUL counts as one of them. The
  // letter a becomes 00 61 with the high byte first, as in the header's name field, or 61 00 as in
  // the W2ru and W2ku locators.
  for (char c : ascii) out += highFirst ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

// A FAT volume of kDiskKib with a file in block 0, block 1 left zeros, and
// pattern bytes (unlike for each seed) in the free space of blocks 2 and 3
// up to the disk's last byte.
std::string MakeRawDisk(const TempFolder& dir, const std::string& name, unsigned seed, std::uint64_t kib = kDiskKib) {
  const std::string raw = dir / name;
  Tool({"mkfs.fat", "-C", raw, std::to_string(kib)});
  const std::string text = dir / (name + ".txt");
  WriteBytes(text, 0, "a file of " + name);
  Tool({"mcopy", "-i", raw, text, "::README.TXT"});
  // The pattern offsets fit the usual disk size. A smaller disk of 4096 KiB ends where block 2
  // would begin, so writing them there would make its file grow.
  if (kib == kDiskKib) {
    WriteBytes(raw, 2 * kBlockSize + 1000, Pattern(70000, seed));
    WriteBytes(raw, 3 * kBlockSize + 5, Pattern(3000, seed + 1));
    WriteBytes(raw, kDiskBytes - 700, Pattern(700, seed + 2));
  }
  return raw;
}

// qemu-img's VHD of raw at the raw image's size, dynamic or fixed.
std::string ToVhd(const std::string& raw, const std::string& vhd, bool fixed) {
  // Without force_size qemu-img may round the disk up to a size that a drive geometry can express,
  // and the image would no longer match the raw disk byte for byte.
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", "-o",
        fixed ? "subformat=fixed,force_size=on" : "force_size=on", raw, vhd});
  return vhd;
}

void CopyFile(const std::string& from, const std::string& to) { WriteWhole(to, ReadWhole(from)); }

// Sets the checksum of the size bytes at `at` of path, at checksumAt of them.
void FixChecksum(const std::string& path, std::uint64_t at, std::size_t size, std::size_t checksumAt) {
  // The checksum is the ones' complement of the sum of the bytes, its own four left out, stored
  // high byte first: a sum of 0x1A2B is stored as FF FF E5 D4. It has to be set after the last
  // change to the range. The largest range used, 1024 bytes, sums to at most 261120, so the sum
  // cannot overflow.
  std::string bytes = ReadBytes(path, at, size);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i < checksumAt || i >= checksumAt + 4) sum += static_cast<unsigned char>(bytes[i]);
  }
  WriteBytes(path, at + checksumAt, Be(~sum, 4));
}

// Where a VHD keeps what the tests patch.
struct Layout {
  std::string path;
  // headerAt and tableAt stay 0 for a fixed image, which has neither. Entry, BitmapAt, PatchHeader
  // and ClearBits therefore make sense for dynamic and differencing images only.
  std::uint64_t footerAt = 0, headerAt = 0, tableAt = 0;
  bool dynamic = false;

  static Layout Of(const std::string& path) {
    Layout l;
    l.path = path;
    // Takes for granted a whole 512-byte footer at the very end, so a layout must be made before a
    // test cuts the file.
    l.footerAt = ReadWhole(path).size() - 512;
    // The disk type is at 60 of the footer, and 2 means fixed. Any other value counts as dynamic
    // here, which also covers the type 4 that MakeDifferencing sets.
    l.dynamic = BeAt(path, l.footerAt + 60, 4) != 2;
    if (l.dynamic) {
      // The footer gives the place of the dynamic header, and the header that of the block map,
      // both as 8-byte offsets from the start of the file.
      l.headerAt = BeAt(path, l.footerAt + 16, 8);
      l.tableAt = BeAt(path, l.headerAt + 16, 8);
    }
    return l;
  }
  std::uint32_t Entry(std::uint64_t block) const {
    return static_cast<std::uint32_t>(BeAt(path, tableAt + 4 * block, 4));
  }
  // An entry counts sectors and leads to the block's bitmap, with the data right behind it. A 2
  // MiB block has 4096 sectors, whose 4096 bits fill one sector, so the data starts at BitmapAt +
  // 512. The entry is widened first, since the product can pass 32 bits.
  std::uint64_t BitmapAt(std::uint64_t block) const { return std::uint64_t{Entry(block)} * 512; }

  // Sets a field of the footer, and of its copy at the start of a dynamic
  // one, with their checksums.
  void PatchFooters(std::size_t field, const std::string& bytes) const {
    // Both footers of a dynamic image get the same change. With one left as it was, the reader
    // could find the old value in a footer whose checksum is still right.
    for (const std::uint64_t at : dynamic ? std::vector<std::uint64_t>{0, footerAt} : std::vector{footerAt}) {
      WriteBytes(path, at + field, bytes);
      FixChecksum(path, at, 512, 64);
    }
  }
  // Sets the header's checksum again, so that a refusal comes from the patched field. A test of
  // the checksum itself has to write to the file directly.
  void PatchHeader(std::size_t field, const std::string& bytes) const {
    WriteBytes(path, headerAt + field, bytes);
    FixChecksum(path, headerAt, 1024, 36);
  }
  // Clears the bitmap bits of sectors of block.
  void ClearBits(std::uint64_t block, const std::vector<std::uint64_t>& sectors) const {
    for (const std::uint64_t s : sectors) {
      std::string byte = ReadBytes(path, BitmapAt(block) + s / 8, 1);
      // The highest bit of a byte stands for its first sector: sector 10 is bit 0x20 of byte 1.
      // The other bits of the byte are kept, and the sector's data stays in the file.
      byte[0] = static_cast<char>(static_cast<unsigned char>(byte[0]) & ~(0x80u >> (s % 8)));
      WriteBytes(path, BitmapAt(block) + s / 8, byte);
    }
  }
};

// One parent locator: the code says what kind of name it is, and the data is the name in the form
// that kind uses, UTF-16 or a URL.
struct Locator {
  std::string code;  // four characters
  std::string data;
};

// Makes the dynamic VHD at path differencing: disk type 4, parentName
// (UTF-16, high byte first) in its header and locators whose data is
// written where its footer was, the footer after them; checksums set.
void MakeDifferencing(const std::string& path, const std::string& parentName, const std::vector<Locator>& locators) {
  const Layout l = Layout::Of(path);
  // Kept before the loop, as the first locator's data overwrites the place where the footer
  // stands.
  const std::string footer = ReadBytes(path, l.footerAt, 512);
  std::uint64_t at = l.footerAt;
  for (std::size_t i = 0; i < locators.size(); ++i) {
    const Locator& loc = locators[i];
    // Rounds up to whole sectors: the 20 bytes of .\base.vhd in UTF-16 take 512, and empty data
    // takes none.
    const std::uint64_t space = (loc.data.size() + 511) / 512 * 512;
    WriteBytes(path, at, loc.data + std::string(space - loc.data.size(), '\0'));
    // The 24-byte entries start at 576 in the header: code, space in sectors, length in bytes,
    // four zero bytes, and the offset of the data in the file. The length is the unpadded one, so
    // the zeros behind the data are not part of the name.
    WriteBytes(path, l.headerAt + 576 + 24 * i,
               loc.code + Be(space / 512, 4) + Be(loc.data.size(), 4) + Be(0, 4) + Be(at, 8));
    at += space;
  }
  WriteBytes(path, at, footer);
  // The name field runs from 64 up to the locators at 576, which leaves room for 256 UTF-16 units.
  // The name must not be longer.
  WriteBytes(path, l.headerAt + 64, Utf16(parentName, true));
  FixChecksum(path, l.headerAt, 1024, 36);
  // The footer may have moved, so its place is looked up again; the old layout would patch the
  // locators' data instead. This has to follow the write of the moved footer, and it changes the
  // copy at the start too.
  Layout::Of(path).PatchFooters(60, Be(4, 4));
}

// Opens names relative to a folder (an absolute one as it is); a VHD
// among them as its disk. Keeps the names it was asked for.
class FolderFiles : public BackingFiles {
 public:
  explicit FolderFiles(std::string folder) : folder_(std::move(folder)) {}
  DiskResult Open(std::string_view name) override {
    // The name is kept before the file is opened, so that names which lead nowhere are listed as
    // well. Tests compare this list, order included.
    asked.emplace_back(name);
    const std::string path = name.starts_with('/') ? std::string(name) : folder_ + "/" + std::string(name);
    auto file = std::make_shared<FileSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open passes on a bad descriptor, which shows up in the status. The reason holds the
    // name as it was asked for, without the folder, and the tests expect this text.
    if (file->Status() != 0) return Unreadable("backing file " + std::string(name) + " not found");
    // A file that is no VHD serves as the disk itself, byte for byte.
    if (!LooksLikeVhd(*file)) return std::shared_ptr<const ByteSource>(file);
    // Passes itself on, so a parent that is itself a differencing image has its own parent looked
    // up in the same folder. A parent that does not open gives its own failure back.
    Opening c = OpenVhd(file, *this, ContainerLimits{});
    if (!c.image) return c.failure;
    return std::move(c.image);
  }
  std::vector<std::string> asked;

 private:
  std::string folder_;
};

// For tests that need just the result. Those that check ReadsOutside keep the watched file and
// call OpenVhd themselves.
Opening Open(const std::string& path, BackingFiles& backing, const ContainerLimits& limits = {}) {
  return OpenVhd(std::make_shared<WatchedFile>(path), backing, limits);
}

TEST(VhdContainer, DynamicAndFixedHoldTheirRawDiskByteForByte) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir, "disk.raw", 1);
  const std::string rawBytes = ReadWhole(raw);
  for (const bool fixed : {false, true}) {
    const std::string vhd = ToVhd(raw, dir / (fixed ? "fixed.vhd" : "dynamic.vhd"), fixed);
    // Taken while the footer is whole; the second pass of the loop below cuts the file, after
    // which the footer could not be found this way.
    const Layout l = Layout::Of(vhd);
    if (!fixed) {
      // What makes the image worth reading: a block left out, and a last
      // block that reaches past the disk's end.
      ASSERT_EQ(l.Entry(1), kVhdUnallocated);
      ASSERT_NE(l.Entry(3), kVhdUnallocated);
    }
    const std::string qemuRaw = dir / "qemu.raw";
    Tool({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd, qemuRaw});
    ASSERT_EQ(ReadWhole(qemuRaw), rawBytes) << "qemu-img reads back another disk";
    // The whole footer comes first, because the cut changes the image in place. A dynamic image
    // still has its copy at the start after the cut, but a fixed one has nothing except the 511
    // bytes.
    for (const bool cut : {false, true}) {
      // Virtual PC before 2004 wrote a footer of 511 bytes.
      if (cut) Truncate(vhd, l.footerAt + 511);
      auto file = std::make_shared<WatchedFile>(vhd);
      ASSERT_TRUE(LooksLikeVhd(*file));
      FolderFiles backing(dir.Path());
      const Opening c = OpenVhd(file, backing, {});
      ASSERT_NE(c.image, nullptr) << c.failure.reason << (cut ? " (511-byte footer)" : "");
      EXPECT_EQ(c.Kind(), fixed ? "fixed VHD" : "dynamic VHD");
      EXPECT_EQ(c.failure.reason, "");
      ExpectDiskHolds(*c.image, rawBytes, kBlockSize);
      EXPECT_EQ(file->ReadsOutside(), 0);
      // An image that is not differencing must not go looking for a parent.
      EXPECT_TRUE(backing.asked.empty());
    }
  }
}

TEST(VhdContainer, ToldByItsFooterAtTheEndOrItsCopyAtTheStart) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir, "disk.raw", 1);
  const std::string dynamic = ToVhd(raw, dir / "dynamic.vhd", false);
  const std::string fixed = ToVhd(raw, dir / "fixed.vhd", true);
  const std::string vhdx = dir / "disk.vhdx";
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vhdx", raw, vhdx});
  const std::string fixedBytes = ReadWhole(fixed);
  const std::string dynamicBytes = ReadWhole(dynamic);
  struct Case {
    const char* what;
    std::string bytes;
    bool vhd, vhdx;
  };
  // An added byte moves the fixed image's footer away from both places where it may start, 512 and
  // 511 bytes before the end, and there is no copy to fall back on. A dynamic image without its
  // last 512 bytes is still told by the copy. The cookie alone is not enough: a file of 8 bytes
  // has no room for a footer.
  const Case cases[] = {
      {"dynamic", dynamicBytes, true, false},
      {"fixed", fixedBytes, true, false},
      {"fixed with a 511-byte footer", fixedBytes.substr(0, fixedBytes.size() - 1), true, false},
      {"dynamic without its footer at the end", dynamicBytes.substr(0, dynamicBytes.size() - 512), true, false},
      {"fixed with its footer a byte short of the end", fixedBytes + '\0', false, false},
      {"the raw disk", ReadWhole(raw), false, false},
      {"VHDX", ReadWhole(vhdx), false, true},
      {"the cookie alone", "conectix", false, false},
      {"a cookie cut short", "conecti", false, false},
      {"nothing", "", false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "probe";
    WriteWhole(path, c.bytes);
    const WatchedFile file(path);
    EXPECT_EQ(LooksLikeVhd(file), c.vhd) << c.what;
    EXPECT_EQ(LooksLikeVhdx(file), c.vhdx) << c.what;
    EXPECT_EQ(file.ReadsOutside(), 0) << c.what;
  }
  // A VHDX is recognised so that it can be refused by name, not so that it can be read.
  const Opening refused = OpenVhdx(std::make_shared<WatchedFile>(vhdx));
  EXPECT_EQ(refused.image, nullptr);
  EXPECT_EQ(refused.Kind(), "VHDX");
  EXPECT_EQ(refused.failure.reason, "VHDX is not supported");
}

TEST(VhdContainer, AFooterWithAWrongChecksumIsRefusedUnlessItsCopyIsSound) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir, "disk.raw", 1);
  const std::string rawBytes = ReadWhole(raw);
  const std::string dynamic = ToVhd(raw, dir / "dynamic.vhd", false);
  const std::string fixed = ToVhd(raw, dir / "fixed.vhd", true);
  // A copy has the same size as the image it is made from, so this offset also holds in the
  // damaged copies.
  const std::uint64_t dynamicFooter = Layout::Of(dynamic).footerAt;
  // Makes the checksums of the footers at these offsets wrong.
  const auto breaking = [](std::vector<std::uint64_t> footers) {
    // The list is captured by value, since the patch runs long after the call that was given the
    // list has returned.
    return [footers](const std::string& path) {
      // Each checksum byte flipped: a fixed value would be the byte itself
      // now and then (the footer holds a time and a random identifier).
      for (const std::uint64_t at : footers) {
        // Offset 64 + 3 is the last of the checksum's four bytes. With its bits flipped it differs
        // from the right value whatever that was.
        WriteBytes(path, at + 64 + 3, std::string(1, static_cast<char>(~ReadBytes(path, at + 64 + 3, 1)[0])));
      }
    };
  };
  struct Case {
    const char* what;
    const std::string& vhd;
    std::function<void(const std::string&)> patch;
    const char* kind;
    bool opens;
  };
  // A dynamic image has two footers and opens as long as one of them is sound, whichever it is, or
  // when the one at the end is gone. The cut after the disk's last byte also takes the unused tail
  // of block 3, leaving exactly 4090 sectors of its data. A fixed image has no second footer, so
  // one wrong checksum is enough to refuse it, though its kind is still told.
  const Case cases[] = {
      {"dynamic, the footer at the end", dynamic, breaking({dynamicFooter}), "dynamic VHD", true},
      {"dynamic, the copy at the start", dynamic, breaking({0}), "dynamic VHD", true},
      {"dynamic, both", dynamic, breaking({0, dynamicFooter}), "dynamic VHD", false},
      {"dynamic, the footer at the end cut off", dynamic,
       [&](const std::string& path) { Truncate(path, dynamicFooter); }, "dynamic VHD", true},
      {"dynamic, cut after the disk's last byte", dynamic,
       [&](const std::string& path) { Truncate(path, Layout::Of(path).BitmapAt(3) + 512 + (kLastSector + 1) * 512); },
       "dynamic VHD", true},
      {"fixed", fixed, breaking({Layout::Of(fixed).footerAt}), "fixed VHD", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "damaged.vhd";
    CopyFile(c.vhd, path);
    c.patch(path);
    FolderFiles backing(dir.Path());
    const Opening got = Open(path, backing);
    EXPECT_EQ(got.Kind(), c.kind) << c.what;
    if (c.opens) {
      ASSERT_NE(got.image, nullptr) << c.what << ": " << got.failure.reason;
      ExpectDiskHolds(*got.image, rawBytes, kBlockSize);
    } else {
      EXPECT_EQ(got.image, nullptr) << c.what;
      EXPECT_EQ(got.failure.reason, "VHD footer checksum is wrong") << c.what;
    }
  }
}

TEST(VhdContainer, DamagedImagesAreRefusedWithTheReason) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir, "disk.raw", 1);
  const std::string dynamic = ToVhd(raw, dir / "dynamic.vhd", false);
  const std::string fixed = ToVhd(raw, dir / "fixed.vhd", true);
  const std::uint64_t dynamicSize = ReadWhole(dynamic).size();
  const std::uint64_t fixedSize = ReadWhole(fixed).size();
  using Patch = std::function<void(const Layout&)>;
  // Entry 0 is the first in the block map, so it is written at tableAt itself. The map is under
  // neither of the checksums, and nothing else needs setting.
  const auto block0At = [](std::uint64_t sector) {
    return [sector](const Layout& l) { WriteBytes(l.path, l.tableAt, Be(sector, 4)); };
  };
  struct Case {
    const char* what;
    bool fixed;
    Patch patch;
    const char* kind;
    std::string problem;
  };
  // The offsets miss by as little as they can. A fixed disk of fixedSize - 511 bytes reaches one
  // byte into the footer, a 1024-byte header at dynamicSize - 1023 ends one byte late, and so does
  // the 16-byte map at dynamicSize - 15. A block needs 4097 sectors with its bitmap, so starting
  // 4096 before the end is one too few. Values near 2^64 would wrap round if a length were simply
  // added to them.
  const Case cases[] = {
      {"disk type 5", false, [](const Layout& l) { l.PatchFooters(60, Be(5, 4)); }, "VHD",
       "VHD of disk type 5 is not supported"},
      {"disk type 0", true, [](const Layout& l) { l.PatchFooters(60, Be(0, 4)); }, "VHD",
       "VHD of disk type 0 is not supported"},
      {"a fixed disk larger than the file", true, [&](const Layout& l) { l.PatchFooters(48, Be(fixedSize - 511, 8)); },
       "fixed VHD", "VHD disk lies outside the file"},
      {"a fixed disk of 2^64 - 1 bytes", true, [](const Layout& l) { l.PatchFooters(48, Be(~0ull, 8)); }, "fixed VHD",
       "VHD disk lies outside the file"},
      {"the dynamic header past the end", false,
       [&](const Layout& l) { l.PatchFooters(16, Be(dynamicSize - 1023, 8)); }, "dynamic VHD",
       "VHD dynamic header lies outside the file"},
      {"the dynamic header at 2^64 - 1", false, [](const Layout& l) { l.PatchFooters(16, Be(~0ull, 8)); },
       "dynamic VHD", "VHD dynamic header lies outside the file"},
      {"the dynamic header's cookie", false, [](const Layout& l) { l.PatchHeader(0, "cxsparsf"); }, "dynamic VHD",
       "VHD dynamic header not found"},
      {"the dynamic header's checksum", false,
       [](const Layout& l) { WriteBytes(l.path, l.headerAt + 36, Be(0x12345678, 4)); }, "dynamic VHD",
       "VHD dynamic header checksum is wrong"},
      {"block size 0", false, [](const Layout& l) { l.PatchHeader(32, Be(0, 4)); }, "dynamic VHD",
       "VHD block size 0 is not supported"},
      {"block size 256", false, [](const Layout& l) { l.PatchHeader(32, Be(256, 4)); }, "dynamic VHD",
       "VHD block size 256 is not supported"},
      {"block size not a power of two", false, [](const Layout& l) { l.PatchHeader(32, Be(3 << 20, 4)); },
       "dynamic VHD", "VHD block size 3145728 is not supported"},
      {"a block map of fewer blocks than the disk", false, [](const Layout& l) { l.PatchHeader(28, Be(3, 4)); },
       "dynamic VHD", "VHD block map is shorter than the disk"},
      {"a disk of 2^64 - 1 bytes", false,
       [](const Layout& l) {
         // Rounding this size up to whole blocks by adding 2 MiB - 1 would wrap round and give 0
         // blocks. Even the largest map, of about 2^32 blocks of 2^21 bytes, covers just 2^53
         // bytes, so the map is too short.
         l.PatchFooters(48, Be(~0ull, 8));
         l.PatchHeader(28, Be(0xFFFFFFFF, 4));
       },
       "dynamic VHD", "VHD block map is shorter than the disk"},
      {"a block map of 16 GiB", false,
       [](const Layout& l) {
         // The disk is exactly as large as the map's blocks, so the map is not too short and the
         // limit decides. The map would also run past the file's end, so the limit has to be
         // checked before its place. The ull keeps the product in 64 bits.
         l.PatchFooters(48, Be(0xFFFFFFFFull * kBlockSize, 8));
         l.PatchHeader(28, Be(0xFFFFFFFF, 4));
       },
       "dynamic VHD", "VHD block map is larger than the limit of 67108864 bytes"},
      {"the block map past the end", false, [&](const Layout& l) { l.PatchHeader(16, Be(dynamicSize - 15, 8)); },
       "dynamic VHD", "VHD block map lies outside the file"},
      {"the block map at 2^64 - 4", false, [](const Layout& l) { l.PatchHeader(16, Be(~0ull - 3, 8)); }, "dynamic VHD",
       "VHD block map lies outside the file"},
      {"a block past the end", false, block0At(dynamicSize / 512), "dynamic VHD", "VHD block 0 lies outside the file"},
      {"a block that runs past the end", false, block0At(dynamicSize / 512 - 4096), "dynamic VHD",
       "VHD block 0 lies outside the file"},
      {"a block's bitmap at the end", false, block0At(dynamicSize / 512 - 1), "dynamic VHD",
       "VHD block 0 lies outside the file"},
      {"a block at sector 2^32 - 2", false, block0At(0xFFFFFFFE), "dynamic VHD", "VHD block 0 lies outside the file"},
      {"the file cut in its last block", false, [](const Layout& l) { Truncate(l.path, l.BitmapAt(3) + 512 + 1000); },
       "dynamic VHD", "VHD block 3 lies outside the file"},
      {"the file cut to its first bytes", false, [](const Layout& l) { Truncate(l.path, 100); }, "VHD",
       "VHD footer not found"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "damaged.vhd";
    CopyFile(c.fixed ? fixed : dynamic, path);
    // The copy is whole when its layout is read, so even the patches that cut the file get the
    // right offsets.
    c.patch(Layout::Of(path));
    auto file = std::make_shared<WatchedFile>(path);
    FolderFiles backing(dir.Path());
    const Opening got = OpenVhd(file, backing, {});
    EXPECT_EQ(got.image, nullptr) << c.what;
    EXPECT_EQ(got.Kind(), c.kind) << c.what;
    EXPECT_EQ(got.failure.reason, c.problem) << c.what;
    // Every case here expects no image, so the status has to be kUnknownMedia; success would go
    // with an image that should not have opened.
    EXPECT_EQ(got.failure.status, got.image ? kDosSuccess : kUnknownMedia) << c.what;
    EXPECT_EQ(file->ReadsOutside(), 0) << c.what;
  }
}

TEST(VhdContainer, HoldsItsBlockMapWithinTheLimit) {
  TempFolder dir;
  const std::string vhd = ToVhd(MakeRawDisk(dir, "disk.raw", 1), dir / "dynamic.vhd", false);
  FolderFiles backing(dir.Path());
  // Four blocks of 4 bytes each.
  EXPECT_NE(Open(vhd, backing, {.maxTableBytes = 16}).image, nullptr);
  // The map needs 4 * 4 = 16 bytes, which the limit of 16 still lets through; 15 is the first that
  // is too small.
  const Opening refused = Open(vhd, backing, {.maxTableBytes = 15});
  EXPECT_EQ(refused.image, nullptr);
  EXPECT_EQ(refused.failure.reason, "VHD block map is larger than the limit of 15 bytes");
}

TEST(VhdContainer, SectorsItsBitmapLeavesOutReadAsZeros) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir, "disk.raw", 1);
  const std::string vhd = ToVhd(raw, dir / "dynamic.vhd", false);
  const Layout l = Layout::Of(vhd);
  std::string expected = ReadWhole(raw);
  // Changes the image and the expected disk together, so the two stay in step. The sectors' old
  // bytes remain in the file, and a reader that passes over the bitmap would show them.
  const auto leaveOut = [&](std::uint64_t block, const std::vector<std::uint64_t>& sectors) {
    l.ClearBits(block, sectors);
    for (const std::uint64_t s : sectors) expected.replace(block * kBlockSize + s * 512, 512, 512, '\0');
  };
  // A sector of the volume's boot sector's block, a few of the pattern in
  // block 2, and the whole of block 3.
  leaveOut(0, {1});
  // The pattern covers bytes 1000 to 70999 of the block, which are sectors 1 to 138. Leaving out
  // 1, 2, 3 and 5 but not 4 makes held and left-out sectors alternate, and 140 lies beyond the
  // pattern and was zeros already.
  leaveOut(2, {1, 2, 3, 5, 140});
  std::vector<std::uint64_t> all;
  // Stops at the disk's last sector. Block 3 has six more sectors in the file, but the expected
  // bytes end here and have nothing to replace for them.
  for (std::uint64_t s = 0; s <= kLastSector; ++s) all.push_back(s);
  leaveOut(3, all);
  ASSERT_NE(expected, ReadWhole(raw));
  FolderFiles backing(dir.Path());
  const Opening c = Open(vhd, backing);
  ASSERT_NE(c.image, nullptr) << c.failure.reason;
  ExpectDiskHolds(*c.image, expected, kBlockSize);
}

// A differencing image over base.vhd in dir: child.raw is the base's disk
// with another file in block 0 and other bytes in blocks 1 to 3.
struct Family {
  std::string baseRaw, childRaw, childVhd;

  static Family In(const TempFolder& dir) {
    Family f;
    // The parent's path is not kept, because the tests find it through the name base.vhd that they
    // put into the child.
    f.baseRaw = MakeRawDisk(dir, "base.raw", 1);
    ToVhd(f.baseRaw, dir / "base.vhd", false);
    f.childRaw = dir / "child.raw";
    CopyFile(f.baseRaw, f.childRaw);
    WriteBytes(dir / "new.txt", 0, "a file only the child has");
    Tool({"mcopy", "-i", f.childRaw, dir / "new.txt", "::NEW.TXT"});
    // Block 1 is zeros in the base. These bytes make qemu-img store it in the child, so that it
    // has a bitmap whose bits a test can clear.
    WriteBytes(f.childRaw, kBlockSize + 3000, Pattern(5000, 10));
    // The same places as in the base with other seeds, so a sector taken from the wrong image of
    // the two shows up.
    WriteBytes(f.childRaw, 2 * kBlockSize + 1000, Pattern(70000, 11));
    WriteBytes(f.childRaw, 3 * kBlockSize + 5, Pattern(3000, 12));
    WriteBytes(f.childRaw, kDiskBytes - 700, Pattern(700, 13));
    // Still an ordinary dynamic image that holds the child's whole disk. The tests turn it, or a
    // copy of it, into a differencing one with MakeDifferencing.
    f.childVhd = ToVhd(f.childRaw, dir / "child.vhd", false);
    return f;
  }
};

TEST(VhdContainer, DifferencingReadsWhatItDoesNotHoldFromItsParent) {
  TempFolder dir;
  const Family f = Family::In(dir);
  MakeDifferencing(f.childVhd, "", {{"W2ru", Utf16(".\\base.vhd", false)}});
  const Layout l = Layout::Of(f.childVhd);
  const std::string base = ReadWhole(f.baseRaw);
  std::string expected = ReadWhole(f.childRaw);
  // Puts the base's bytes into the expected disk at the same offset. It goes with each part that
  // is taken out of the child, whose own bytes remain in the file unused.
  const auto fromParent = [&](std::uint64_t offset, std::uint64_t size) {
    expected.replace(offset, size, base, offset, size);
  };
  // Block 2 left out of the block map; block 1's bitmap cleared; a few
  // sectors of block 3 (its first, the last of the disk) cleared.
  WriteBytes(f.childVhd, l.tableAt + 2 * 4, Be(kVhdUnallocated, 4));
  fromParent(2 * kBlockSize, kBlockSize);
  std::vector<std::uint64_t> all;
  // Block 1 is a whole block, so this is 4096 sectors; the shorter count up to kLastSector is for
  // block 3.
  for (std::uint64_t s = 0; s < kBlockSize / 512; ++s) all.push_back(s);
  l.ClearBits(1, all);
  fromParent(kBlockSize, kBlockSize);
  // Sectors 9 to 20 run across two bytes of the bitmap, 9 to 15 in byte 1 and 16 to 20 in byte 2,
  // while sector 8 stays with the child. Runs must therefore be split at bits and not at whole
  // bytes.
  const std::vector<std::uint64_t> some = {0, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, kLastSector};
  l.ClearBits(3, some);
  for (const std::uint64_t s : some) fromParent(3 * kBlockSize + s * 512, 512);
  // The expected disk must differ from both images, or reading just one of them would pass.
  ASSERT_NE(expected, base);
  ASSERT_NE(expected, ReadWhole(f.childRaw));

  FolderFiles backing(dir.Path());
  const Opening c = Open(f.childVhd, backing);
  ASSERT_NE(c.image, nullptr) << c.failure.reason;
  EXPECT_EQ(c.Kind(), "differencing VHD");
  // The parent is asked for once, with the locator's backslash turned into a slash.
  EXPECT_EQ(backing.asked, std::vector<std::string>{"./base.vhd"});
  ExpectDiskHolds(*c.image, expected, kBlockSize);

  // Read from several threads at once, as the walk's read-ahead does,
  // while what the bitmaps say is still being learnt.
  const Opening again = Open(f.childVhd, backing);
  ASSERT_NE(again.image, nullptr) << again.failure.reason;
  // The image was opened afresh, so the earlier reading has not already gone through its bitmaps.
  // The threads share it and the expected bytes by reference, which is sound because they are
  // joined before either goes away.
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { ExpectDiskHolds(*again.image, expected, kBlockSize); });
  for (std::thread& t : readers) t.join();
}

TEST(VhdContainer, DifferencingFindsItsParentByTheNamesItGives) {
  TempFolder dir;
  const Family f = Family::In(dir);
  // 4096 KiB is 4194304 bytes, a sound image whose size differs from the child's.
  ToVhd(MakeRawDisk(dir, "small.raw", 1, 4096), dir / "small.vhd", false);
  const std::string absolute = dir / "base.vhd";
  std::string url = "file://localhost";  // the path with its dots escaped
  // base.vhd becomes base%2Evhd in the URL, so the parent is found only if the escapes are decoded
  // and the scheme and host are taken off.
  for (char ch : absolute) url += ch == '.' ? std::string("%2E") : std::string(1, ch);
  struct Case {
    const char* what;
    std::string parentName;
    std::vector<Locator> locators;
    std::vector<std::string> asked;
    std::string problem;  // empty when it opens
  };
  // The kind of a locator decides the order, not its place in the list: the relative path is tried
  // before the absolute one even when it comes second. The search stops at the first name that
  // opens. If none does, the reason is that of the first name tried, here gone.vhd and not
  // lost.vhd. A parent that opens but has another size is refused with both sizes.
  const Case cases[] = {
      {"the relative path first",
       "",
       {{"W2ku", Utf16("C:\\nowhere\\base.vhd", false)}, {"W2ru", Utf16(".\\base.vhd", false)}},
       {"./base.vhd"},
       ""},
      {"the absolute path when the relative one leads nowhere",
       "",
       {{"W2ru", Utf16(".\\gone.vhd", false)}, {"W2ku", Utf16(absolute, false)}},
       {"./gone.vhd", absolute},
       ""},
      {"a file URL", "", {{"MacX", url}}, {absolute}, ""},
      {"the parent's name when no path leads to it",
       "base.vhd",
       {{"W2ru", Utf16("gone.vhd", false)}},
       {"gone.vhd", "base.vhd"},
       ""},
      {"none of the names there",
       "lost.vhd",
       {{"W2ru", Utf16("gone.vhd", false)}},
       {"gone.vhd", "lost.vhd"},
       "backing file gone.vhd not found"},
      {"no name at all", "", {}, {}, "differencing VHD names no parent"},
      {"a parent of another size",
       "small.vhd",
       {},
       {"small.vhd"},
       "VHD parent small.vhd holds 4194304 bytes, not the disk's " + std::to_string(kDiskBytes)},
  };
  for (const Case& c : cases) {
    // MakeDifferencing expects a dynamic image with empty name and locator fields, so each case
    // starts from a fresh copy.
    const std::string path = dir / "diff.vhd";
    CopyFile(f.childVhd, path);
    MakeDifferencing(path, c.parentName, c.locators);
    FolderFiles backing(dir.Path());
    const Opening got = Open(path, backing);
    EXPECT_EQ(got.Kind(), "differencing VHD") << c.what;
    EXPECT_EQ(backing.asked, c.asked) << c.what;
    EXPECT_EQ(got.failure.reason, c.problem) << c.what;
    EXPECT_EQ(got.failure.status, got.image ? kDosSuccess : kUnknownMedia) << c.what;
    // An image and a reason exclude each other: there is no image exactly when a problem is
    // expected.
    EXPECT_EQ(got.image == nullptr, !c.problem.empty()) << c.what;
  }
}

// The built program on a differencing VHD whose parent is a FIFO: refused
// at once by name, never waited on (a FIFO's open waits for a writer).
TEST(VhdContainer, AParentThatIsAFifoIsRefusedAtOnce) {
  TempFolder dir;
  const Family f = Family::In(dir);
  MakeDifferencing(f.childVhd, "", {{"W2ru", Utf16(".\\base.vhd", false)}});
  // The same image is accepted while its parent is a regular file, so the refusal below is due to
  // the FIFO alone.
  ASSERT_EQ(testing::RunQuennet({"--drives"}, {testing::DriveVar('A', f.childVhd)}).status, 0);
  ::unlink((dir / "base.vhd").c_str());
  // mkfifo fails if the path exists, which is why the regular file is removed first.
  ASSERT_EQ(::mkfifo((dir / "base.vhd").c_str(), 0600), 0);
  const testing::Outcome r = testing::RunQuennet({"--drives"}, {testing::DriveVar('A', f.childVhd)});
  EXPECT_FALSE(r.killed);
  // The message gives the parent's name as the image has it, made relative with a slash, and then
  // the path and kind of the image that asked for it.
  EXPECT_EQ(r.out, "A: cannot be used: backing file ./base.vhd is not a regular file or block device (image " +
                       f.childVhd + ", differencing VHD)\r\n");
  EXPECT_EQ(r.status, 1);
  testing::ExpectNotAccessible(testing::RunQuennet({"a:"}, {testing::DriveVar('A', f.childVhd)}));
}

// Bytes held in memory: the locators' data.
class Bytes : public ByteSource {
 public:
  explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    // The offset is compared first, so the subtraction cannot go below zero. Adding offset and
    // size instead could wrap: 2^64 - 8 plus 16 is 8, which would look like a place inside the
    // data. A read of no bytes at the very end succeeds.
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

TEST(VhdParentNames, InTheOrderToTryThem) {
  struct Case {
    const char* what;
    std::string parentName;  // UTF-16, high byte first
    std::vector<Locator> locators;
    std::vector<std::string> names;
  };
  // U+1F600 in UTF-16, little end first; after it a lone surrogate, and
  // after the NUL a character that is not part of the name.
  const std::string kGrin("\x3D\xD8\x00\xDE", 4);
  // In the UTF-16 case E9 00 becomes C3 A9, the surrogate pair becomes the four bytes F0 9F 98 80,
  // and the half pair before x becomes EF BF BD, the replacement character. The NUL ends the name,
  // so z is dropped. The first case lists its locators out of order and one of them twice, and the
  // result has to be sorted by kind with the repeat left out.
  const Case cases[] = {
      {"relative, absolute, URL, name; once each",
       Utf16("p.vhd", true),
       {{"MacX", "file:///a/b%20c.vhd"},
        {"W2ku", Utf16("C:\\x\\p.vhd", false)},
        {"W2ru", Utf16(".\\p.vhd", false)},
        {"W2ru", Utf16(".\\p.vhd", false)},
        {"Mac ", "file://host/Vol/p.vhd"}},
       {"./p.vhd", "C:/x/p.vhd", "/a/b c.vhd", "/Vol/p.vhd", "p.vhd"}},
      {"UTF-16 to its first NUL, as UTF-8",
       "",
       {{"W2ru", std::string("\xE9\x00", 2) + kGrin + std::string("\x3D\xD8x\x00\x00\x00z\x00", 8)}},
       {"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx"}},
      {"a path that is no URL as it is", "", {{"MacX", "/home/p.vhd"}}, {"/home/p.vhd"}},
      {"the name field, with slashes", Utf16("dir\\p.vhd", true), {}, {"dir/p.vhd"}},
      {"other platforms' locators left alone",
       "",
       {{"Wi2r", "r.vhd"}, {"Wi2k", "k.vhd"}, {std::string(4, '\0'), Utf16("n.vhd", false)}},
       {}},
      {"empty ones left out", "", {{"W2ru", ""}, {"W2ku", std::string(8, '\0')}}, {}},
  };
  for (const Case& c : cases) {
    std::string header(kVhdHeaderBytes, '\0');
    header.replace(64, c.parentName.size(), c.parentName);
    // The text in front keeps the first locator away from offset 0: its data starts at 10. Names
    // read from the start of the data would come out wrong.
    std::string data = "locators: ";
    for (std::size_t i = 0; i < c.locators.size(); ++i) {
      const Locator& loc = c.locators[i];
      // The offset is the size of the data so far, which is where the next line appends this
      // locator's bytes. The length is in bytes, not UTF-16 units.
      header.replace(576 + 24 * i, 24, loc.code + Be(1, 4) + Be(loc.data.size(), 4) + Be(0, 4) + Be(data.size(), 8));
      data += loc.data;
    }
    const auto names = VhdParentNames(Bytes(data), reinterpret_cast<const unsigned char*>(header.data()));
    EXPECT_EQ(names ? *names : std::vector<std::string>(), c.names) << c.what;
    // Needed beside the comparison above, which turns a failure into an empty list and would pass
    // for the cases that expect no names.
    EXPECT_EQ(names.Error().reason, "") << c.what;
  }
}

TEST(VhdParentNames, ALocatorOutsideTheFileOrTooLongIsAProblem) {
  const Bytes data("0123456789abcdef");
  struct Case {
    const char* what;
    std::uint32_t length;
    std::uint64_t at;
    std::string problem;
  };
  // The data has 16 bytes and the limit is 16 too. A length of 16 at offset 0 just fits, and at
  // offset 1 it ends one byte late. At 2^64 - 8 the end would wrap to 8. A length of 17 breaks
  // both rules and must be reported as too long, so the limit is checked before the place.
  const Case cases[] = {
      {"the whole file", 16, 0, ""},
      {"a byte past the end", 16, 1, "VHD parent locator lies outside the file"},
      {"at the end", 1, 16, "VHD parent locator lies outside the file"},
      {"wrapping round", 16, ~0ull - 7, "VHD parent locator lies outside the file"},
      {"longer than the limit", 17, 0, "VHD parent locator is longer than 16 bytes"},
  };
  for (const Case& c : cases) {
    std::string header(kVhdHeaderBytes, '\0');
    header.replace(576, 24, "W2ru" + Be(1, 4) + Be(c.length, 4) + Be(0, 4) + Be(c.at, 8));
    const auto names = VhdParentNames(data, reinterpret_cast<const unsigned char*>(header.data()), 16);
    EXPECT_EQ(names.Error().reason, c.problem) << c.what;
    // The sound case has to yield at least one name, so a locator that was silently passed over
    // would not count as success.
    EXPECT_EQ(!names || names->empty(), !c.problem.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quennet
