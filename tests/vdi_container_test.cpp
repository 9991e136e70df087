// The VDI reader on images qemu-img makes from FAT volumes made here, read
// back byte for byte against the volume and against qemu-img's own reading;
// damaged and unsupported images are those patched here.
#include "formats/vdi/vdi_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/vdi/vdi_disk.h"
#include "support/container_reads.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ExpectDiskHolds;
using testing::Le;
using testing::Pattern;
using testing::ReadBytes;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::ULe;
using testing::WatchedFile;
using testing::WriteBytes;

constexpr std::uint32_t kBlockSize = 1 << 20;  // qemu-img's VDI blocks
// Eight blocks, the last cut short.
constexpr std::uint64_t kDiskKib = 8189;
constexpr std::uint64_t kDiskBytes = kDiskKib * 1024;
constexpr std::uint64_t kLastBlock = 7;

// A FAT volume of kDiskKib with a file in block 0, pattern bytes in the free
// space of blocks 3 and 5 and up to the disk's last byte, the other blocks
// zeros.
std::string MakeRawDisk(const TempFolder& dir) {
  const std::string raw = dir / "disk.raw";
  Tool({"mkfs.fat", "-C", raw, std::to_string(kDiskKib)});
  WriteBytes(dir / "readme.txt", 0, "a file of the volume");
  Tool({"mcopy", "-i", raw, dir / "readme.txt", "::README.TXT"});
  WriteBytes(raw, 3 * kBlockSize + 1000, Pattern(70000, 1));
  WriteBytes(raw, 5 * kBlockSize + 5, Pattern(3000, 2));
  WriteBytes(raw, kDiskBytes - 700, Pattern(700, 3));
  return raw;
}

// qemu-img's VDI of raw, dynamic or fixed.
std::string ToVdi(const std::string& raw, const std::string& vdi, bool fixed) {
  if (fixed) {
    Tool({"qemu-img", "convert", "-f", "raw", "-O", "vdi", "-o", "static=on", raw, vdi});
  } else {
    Tool({"qemu-img", "convert", "-f", "raw", "-O", "vdi", raw, vdi});
  }
  return vdi;
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteBytes(to, 0, "");
  Truncate(to, 0);
  WriteBytes(to, 0, ReadWhole(from));
}

// Where a VDI keeps what the tests patch.
struct Layout {
  std::string path;
  std::uint64_t size = 0, mapAt = 0, dataAt = 0, blocks = 0;

  static Layout Of(const std::string& path) {
    Layout l;
    l.path = path;
    l.size = ReadWhole(path).size();
    l.mapAt = ULe(ReadBytes(path, 340, 4));
    l.dataAt = ULe(ReadBytes(path, 344, 4));
    l.blocks = ULe(ReadBytes(path, 384, 4));
    return l;
  }
  std::uint32_t Entry(std::uint64_t block) const { return ULe(ReadBytes(path, mapAt + 4 * block, 4)); }
  void SetEntry(std::uint64_t block, std::uint32_t entry) const { WriteBytes(path, mapAt + 4 * block, Le(entry, 4)); }
  void Set(std::uint64_t field, std::uint64_t value, int bytes) const { WriteBytes(path, field, Le(value, bytes)); }
};

Opening Open(const std::string& path, const ContainerLimits& limits = {}) {
  return OpenVdi(std::make_shared<WatchedFile>(path), limits);
}

TEST(VdiContainer, DynamicAndFixedHoldTheirRawDiskByteForByte) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir);
  const std::string rawBytes = ReadWhole(raw);
  for (const bool fixed : {false, true}) {
    const std::string vdi = ToVdi(raw, dir / (fixed ? "fixed.vdi" : "dynamic.vdi"), fixed);
    const Layout l = Layout::Of(vdi);
    // What makes the dynamic image worth reading: blocks left out, so
    // that a block's place in the file is not its place on the disk.
    if (!fixed) {
      ASSERT_EQ(l.Entry(1), kVdiBlockFree);
      ASSERT_NE(l.Entry(kLastBlock), kVdiBlockFree);
    }
    const std::string qemuRaw = dir / "qemu.raw";
    Tool({"qemu-img", "convert", "-f", "vdi", "-O", "raw", vdi, qemuRaw});
    ASSERT_EQ(ReadWhole(qemuRaw), rawBytes) << "qemu-img reads back another disk";
    auto file = std::make_shared<WatchedFile>(vdi);
    ASSERT_TRUE(LooksLikeVdi(*file));
    const Opening c = OpenVdi(file, {});
    ASSERT_NE(c.image, nullptr) << c.failure.reason;
    EXPECT_EQ(c.Kind(), fixed ? "fixed VDI" : "dynamic VDI");
    EXPECT_EQ(c.failure.reason, "");
    ExpectDiskHolds(*c.image, rawBytes, kBlockSize);
    EXPECT_EQ(file->ReadsOutside(), 0);
  }
}

TEST(VdiContainer, ToldByItsSignature) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir);
  const std::string dynamic = ReadWhole(ToVdi(raw, dir / "dynamic.vdi", false));
  Tool({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw, dir / "disk.vhd"});
  struct Case {
    const char* what;
    std::string bytes;
    bool vdi;
  };
  const Case cases[] = {
      {"dynamic", dynamic, true},
      {"fixed", ReadWhole(ToVdi(raw, dir / "fixed.vdi", true)), true},
      {"the header's first 68 bytes", dynamic.substr(0, 68), true},
      {"its signature cut short", dynamic.substr(0, 67), false},
      {"the raw disk", ReadWhole(raw), false},
      {"a VHD", ReadWhole(dir / "disk.vhd"), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "probe";
    WriteBytes(path, 0, "");
    Truncate(path, 0);
    WriteBytes(path, 0, c.bytes);
    const WatchedFile file(path);
    EXPECT_EQ(LooksLikeVdi(file), c.vdi) << c.what;
    EXPECT_EQ(file.ReadsOutside(), 0) << c.what;
  }
}

TEST(VdiContainer, BlocksNotInTheFileReadAsZeros) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir);
  std::string expected = ReadWhole(raw);
  for (const bool fixed : {false, true}) {
    const std::string vdi = ToVdi(raw, dir / (fixed ? "fixed.vdi" : "dynamic.vdi"), fixed);
    const Layout l = Layout::Of(vdi);
    // Block 3 written as zeros, block 5 never written.
    l.SetEntry(3, kVdiBlockZero);
    l.SetEntry(5, kVdiBlockFree);
    std::string zeroed = expected;
    zeroed.replace(3 * kBlockSize, kBlockSize, kBlockSize, '\0');
    zeroed.replace(5 * kBlockSize, kBlockSize, kBlockSize, '\0');
    ASSERT_NE(zeroed, expected);
    const Opening c = Open(vdi);
    ASSERT_NE(c.image, nullptr) << c.failure.reason;
    ExpectDiskHolds(*c.image, zeroed, kBlockSize);
  }
}

TEST(VdiContainer, ALastBlockNeedOnlyReachTheDisksEnd) {
  TempFolder dir;
  const std::string raw = MakeRawDisk(dir);
  const std::string vdi = ToVdi(raw, dir / "dynamic.vdi", false);
  const Layout l = Layout::Of(vdi);
  const std::uint64_t lastEnd = l.dataAt + std::uint64_t{l.Entry(kLastBlock)} * kBlockSize + kDiskBytes % kBlockSize;
  ASSERT_EQ(lastEnd + (kBlockSize - kDiskBytes % kBlockSize), l.size) << "the last block is not the file's last";
  Truncate(vdi, lastEnd);
  const Opening c = Open(vdi);
  ASSERT_NE(c.image, nullptr) << c.failure.reason;
  ExpectDiskHolds(*c.image, ReadWhole(raw), kBlockSize);
  Truncate(vdi, lastEnd - 1);
  EXPECT_EQ(Open(vdi).failure.reason, "VDI block 7 lies outside the file");
}

TEST(VdiContainer, DamagedOrUnsupportedImagesAreRefusedWithTheReason) {
  TempFolder dir;
  const std::string dynamic = ToVdi(MakeRawDisk(dir), dir / "dynamic.vdi", false);
  const Layout sound = Layout::Of(dynamic);
  using Patch = std::function<void(const Layout&)>;
  const auto field = [](std::uint64_t at, std::uint64_t value, int bytes = 4) {
    return [=](const Layout& l) { l.Set(at, value, bytes); };
  };
  const auto entry0 = [](std::uint32_t value) { return [=](const Layout& l) { l.SetEntry(0, value); }; };
  struct Case {
    const char* what;
    Patch patch;
    const char* kind;
    std::string problem;
  };
  const Case cases[] = {
      {"version 1.0", field(68, 0x00010000), "VDI", "VDI version 1.0 is not supported"},
      {"version 2.1", field(68, 0x00020001), "VDI", "VDI version 2.1 is not supported"},
      {"type 3", field(76, 3), "VDI", "VDI of type 3 is not supported"},
      {"type 4", field(76, 4), "VDI", "VDI of type 4 is not supported"},
      {"type 0", field(76, 0), "VDI", "VDI of type 0 is not supported"},
      {"a header too small", field(72, 0x17F), "dynamic VDI", "VDI header size 383 is too small"},
      {"sectors of 4096 bytes", field(360, 4096), "dynamic VDI", "VDI sector size 4096 is not supported"},
      {"block size 0", field(376, 0), "dynamic VDI", "VDI block size 0 is not supported"},
      {"block size 256", field(376, 256), "dynamic VDI", "VDI block size 256 is not supported"},
      {"block size not a power of two", field(376, 3 << 19), "dynamic VDI", "VDI block size 1572864 is not supported"},
      {"bytes before each block", field(380, 512), "dynamic VDI", "VDI with data before each block is not supported"},
      {"a parent", field(424 + 15, 1, 1), "dynamic VDI", "VDI with a parent is not supported"},
      {"a parent's state", field(440, 1, 1), "dynamic VDI", "VDI with a parent is not supported"},
      {"more blocks allocated than it has", field(388, sound.blocks + 1), "dynamic VDI",
       "VDI counts more blocks allocated than it has"},
      {"a disk larger than its blocks", field(368, sound.blocks * kBlockSize + 1, 8), "dynamic VDI",
       "VDI block map is shorter than the disk"},
      {"a disk of 2^64 - 1 bytes", field(368, ~0ull, 8), "dynamic VDI", "VDI block map is shorter than the disk"},
      {"the block map in the header", field(340, 100), "dynamic VDI", "VDI block map overlaps its header"},
      {"the block map a byte into the header", field(340, 455), "dynamic VDI", "VDI block map overlaps its header"},
      {"a block map of 16 GiB",
       [](const Layout& l) {
         l.Set(384, 0xFFFFFFFF, 4);
         l.Set(388, 0xFFFFFFFF, 4);
       },
       "dynamic VDI", "VDI block map is larger than the limit of 67108864 bytes"},
      {"the block map past the end", field(340, sound.size - 31), "dynamic VDI", "VDI block map lies outside the file"},
      {"the block map at 2^32 - 1", field(340, 0xFFFFFFFF), "dynamic VDI", "VDI block map lies outside the file"},
      {"the block map into the data", field(340, sound.dataAt - 31), "dynamic VDI", "VDI block map overlaps its data"},
      {"the data in the block map", field(344, sound.mapAt + 31), "dynamic VDI", "VDI block map overlaps its data"},
      {"the data past the end", field(344, sound.size + 1), "dynamic VDI", "VDI data lies outside the file"},
      {"a block past the end", entry0(static_cast<std::uint32_t>((sound.size - sound.dataAt) / kBlockSize)),
       "dynamic VDI", "VDI block 0 lies outside the file"},
      {"a block at 2^32 - 3", entry0(0xFFFFFFFD), "dynamic VDI", "VDI block 0 lies outside the file"},
      {"the file cut in its last block",
       [](const Layout& l) { Truncate(l.path, l.dataAt + std::uint64_t{l.Entry(kLastBlock)} * kBlockSize + 1000); },
       "dynamic VDI", "VDI block 7 lies outside the file"},
      {"the file cut in its header", [](const Layout& l) { Truncate(l.path, 455); }, "VDI", "VDI header is cut short"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "damaged.vdi";
    CopyFile(dynamic, path);
    c.patch(Layout::Of(path));
    auto file = std::make_shared<WatchedFile>(path);
    const Opening got = OpenVdi(file, {});
    EXPECT_EQ(got.image, nullptr) << c.what;
    EXPECT_EQ(got.Kind(), c.kind) << c.what;
    EXPECT_EQ(got.failure.reason, c.problem) << c.what;
    EXPECT_EQ(got.failure.status, got.image ? kDosSuccess : kUnknownMedia) << c.what;
    EXPECT_EQ(file->ReadsOutside(), 0) << c.what;
  }
}

TEST(VdiContainer, HoldsItsBlockMapWithinTheLimit) {
  TempFolder dir;
  const std::string vdi = ToVdi(MakeRawDisk(dir), dir / "dynamic.vdi", false);
  // Eight blocks of 4 bytes each.
  EXPECT_NE(Open(vdi, {.maxTableBytes = 32}).image, nullptr);
  const Opening refused = Open(vdi, {.maxTableBytes = 31});
  EXPECT_EQ(refused.image, nullptr);
  EXPECT_EQ(refused.failure.reason, "VDI block map is larger than the limit of 31 bytes");
}

}  // namespace
}  // namespace quennet
