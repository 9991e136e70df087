// The VMDK reader on sparse extents made by qemu-img from a FAT image,
// checked against that image and against qemu-img's own reading of them,
// on extents laid out anew here as other writers lay them out, and on
// patched copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "formats/vmdk/vmdk_container.h"
#include "media/container.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ExpectReadsAs;
using testing::Le;
using testing::MakeFatImage;
using testing::Noise;
using testing::OpenSource;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::WriteBytes;

constexpr int kImageKib = 4100;  // 64 grains of 64 KiB and a 4 KiB one
constexpr std::size_t kSector = 512;
constexpr std::size_t kGrainBytes = 65536;

// Header fields, by their offset in the header (and the footer).
constexpr std::size_t kVersion = 4, kFlags = 8, kCapacity = 12, kGrainSize = 20, kDescriptorOffset = 28,
                      kDescriptorSize = 36, kTableEntries = 44, kRedundantDirectory = 48, kDirectory = 56,
                      kCompression = 77;

// An extent's bytes, with the means to find and change its fields.
struct Extent {
  std::string bytes;

  std::uint64_t Field(std::size_t at, int size) const {
    std::uint64_t v = 0;
    for (int i = size; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  }
  void Set(std::size_t at, int size, std::uint64_t value) { bytes.replace(at, size, Le(value, size)); }
  std::uint64_t Entries() const { return Field(kTableEntries, 4); }
  // Where the table entry of grain lies.
  std::size_t EntryAt(std::uint64_t grain) const {
    const std::uint64_t table = Field(Field(kDirectory, 8) * kSector + grain / Entries() * 4, 4);
    return table * kSector + grain % Entries() * 4;
  }
  std::uint64_t Entry(std::uint64_t grain) const { return Field(EntryAt(grain), 4); }
  std::uint64_t Grains() const { return (Field(kCapacity, 8) + 127) / 128; }
  // The first grain from grain on that the extent holds.
  std::uint64_t Allocated(std::uint64_t grain) const {
    while (Entry(grain) == 0) ++grain;
    return grain;
  }
  void PadToSector() { bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, '\0'); }
  // Appends data in whole sectors; the sector it begins at.
  std::uint64_t Append(const std::string& data) {
    PadToSector();
    const std::uint64_t sector = bytes.size() / kSector;
    bytes += data;
    PadToSector();
    return sector;
  }

  // The same grains found through new grain tables of entries entries
  // each, written at the end with a new directory; a table of only
  // unallocated grains is left out of it.
  Extent WithTablesOf(std::uint64_t entries) const {
    Extent e = *this;
    const std::uint64_t grains = Grains();
    std::string directory;
    for (std::uint64_t first = 0; first < grains; first += entries) {
      std::string table;
      bool any = false;
      for (std::uint64_t g = first; g < first + entries; ++g) {
        const std::uint64_t entry = g < grains ? Entry(g) : 0;
        any = any || entry != 0;
        table += Le(entry, 4);
      }
      directory += Le(any ? e.Append(table) : 0, 4);
    }
    const std::uint64_t at = e.Append(directory);
    e.Set(kTableEntries, 4, entries);
    e.Set(kDirectory, 8, at);
    e.Set(kRedundantDirectory, 8, at);
    return e;
  }

  // As VMware writes a stream-optimised extent in one pass: the header's
  // directory at the end, the header's fields as they are in a footer
  // after a footer marker, and an end-of-stream marker.
  Extent WithFooter() const {
    Extent e = *this;
    const std::string footer = bytes.substr(0, kSector);
    e.Append(Le(1, 8) + Le(0, 4) + Le(3, 4));
    e.Append(footer);
    e.Append(std::string(kSector, '\0'));
    e.Set(kDirectory, 8, ~std::uint64_t{0});
    return e;
  }

  // A grain marker for grain and the zlib stream of data after it.
  static std::string CompressedGrain(std::uint64_t grain, const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string z(size, '\0');
    EXPECT_EQ(
        compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()),
        Z_OK);
    z.resize(size);
    return Le(grain * 128, 8) + Le(z.size(), 4) + z;
  }
};

class VmdkContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = MakeFatImage(t_, "disk.img", kImageKib);
    raw_ = ReadWhole(image_);
    sparse_ = Made("monolithicSparse");
    stream_ = Made("streamOptimized");
  }
  Extent Made(const std::string& subformat) {
    const std::string path = t_ / (subformat + ".vmdk");
    Tool({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=" + subformat, image_, path});
    return Extent{ReadWhole(path)};
  }
  std::string Write(const Extent& e) {
    const std::string path = t_ / ("open-" + std::to_string(++written_) + ".vmdk");
    WriteBytes(path, 0, e.bytes);
    return path;
  }
  Opening Open(const Extent& e, const ContainerLimits& limits = {}, const VmdkLimits& vmdk = {}) {
    const auto file = OpenSource(Write(e));
    EXPECT_TRUE(LooksLikeVmdk(*file));
    return OpenVmdk(file, limits, vmdk);
  }
  // The disk as qemu-img reads the extent.
  std::string QemuRead(const Extent& e) {
    const std::string path = Write(e);
    Tool({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", path, path + ".raw"});
    return ReadWhole(path + ".raw");
  }

  TempFolder t_;
  std::string image_;
  std::string raw_;
  Extent sparse_, stream_;
  int written_ = 0;
};

TEST_F(VmdkContainer, ReadsTheDiskAsQemuImgDoes) {
  ASSERT_GT(stream_.Grains(), 64u);
  Extent zeroed = Made("monolithicSparse,zeroed_grain=on");
  const std::uint64_t zeroedGrain = zeroed.Allocated(1);
  zeroed.Set(zeroed.EntryAt(zeroedGrain), 4, 1);
  std::string zeroedRaw = raw_;
  zeroedRaw.replace(zeroedGrain * kGrainBytes, kGrainBytes, std::string(kGrainBytes, '\0'));
  // The flag came with version 2; qemu-img heeds it in version 1 too, and
  // an entry of 1 could only lead into the header otherwise.
  Extent early = sparse_;
  early.Set(kFlags, 4, early.Field(kFlags, 4) | 4);
  early.Set(early.EntryAt(zeroedGrain), 4, 1);
  // VMware fills the last grain up to a whole one.
  Extent wholeLast = stream_;
  const std::uint64_t last = stream_.Grains() - 1;
  ASSERT_NE(stream_.Entry(last), 0u);
  const std::string lastBytes =
      raw_.substr(last * kGrainBytes) + std::string(kGrainBytes - raw_.size() % kGrainBytes, 'X');
  wholeLast.Set(wholeLast.EntryAt(last), 4, wholeLast.Append(Extent::CompressedGrain(last, lastBytes)));
  const struct {
    const char* what;
    Extent extent;
    const char* kind;
    const std::string& disk;
  } cases[] = {
      {"monolithic sparse", sparse_, "sparse VMDK", raw_},
      {"stream-optimised", stream_, "stream-optimised VMDK", raw_},
      {"sparse, tables of 4 grains", sparse_.WithTablesOf(4), "sparse VMDK", raw_},
      {"stream-optimised, tables of 3 grains", stream_.WithTablesOf(3), "stream-optimised VMDK", raw_},
      {"stream-optimised, its directory in the footer", stream_.WithTablesOf(5).WithFooter(), "stream-optimised VMDK",
       raw_},
      {"sparse, a zeroed grain", zeroed, "sparse VMDK", zeroedRaw},
      {"sparse version 1, a zeroed grain", early, "sparse VMDK", zeroedRaw},
      {"stream-optimised, a whole last grain", wholeLast, "stream-optimised VMDK", raw_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QemuRead(c.extent) == c.disk) << "qemu-img reads another disk";
    const Opening vmdk = Open(c.extent);
    EXPECT_EQ(vmdk.Kind(), c.kind);
    EXPECT_EQ(vmdk.failure.reason, "");
    ASSERT_NE(vmdk.image, nullptr);
    ExpectReadsAs(*vmdk.image, c.disk);
  }
}

TEST_F(VmdkContainer, ReadsFromSeveralThreadsAtOnce) {
  for (const Extent& e : {sparse_.WithTablesOf(2), stream_.WithTablesOf(2)}) {
    const Opening vmdk = Open(e);
    ASSERT_NE(vmdk.image, nullptr);
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        const std::size_t piece = 4096 * (i + 1) + i;
        std::string bytes(raw_.size(), '\0');
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
          if (!vmdk.image->ReadAt(at, bytes.data() + at, std::min(piece, bytes.size() - at))) return;
        }
        got[i] = std::move(bytes);
      });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == raw_) << vmdk.Kind() << ", thread " << i;
  }
}

TEST_F(VmdkContainer, FailsTheReadsOfADamagedGrainOnly) {
  const std::uint64_t grain = stream_.Allocated(2);
  const std::size_t at = stream_.Entry(grain) * kSector;  // its marker
  const auto patched = [&](Extent e, std::size_t where, std::uint64_t value, int size) {
    e.Set(where, size, value);
    return e;
  };
  const auto replaced = [&](const std::string& data) {
    Extent e = stream_;
    e.Set(e.EntryAt(grain), 4, e.Append(Extent::CompressedGrain(grain, data)));
    return e;
  };
  const std::string grainBytes = raw_.substr(grain * kGrainBytes, kGrainBytes);
  Extent flipped = stream_;
  flipped.bytes[at + 100] = static_cast<char>(flipped.bytes[at + 100] ^ 0x20);
  const struct {
    const char* what;
    Extent extent;
  } cases[] = {
      {"sparse, a grain past the end", patched(sparse_, sparse_.EntryAt(grain), sparse_.bytes.size() / kSector, 4)},
      {"sparse, a grain cut by the end",
       patched(sparse_, sparse_.EntryAt(grain), sparse_.bytes.size() / kSector - 1, 4)},
      {"a marker past the end", patched(stream_, stream_.EntryAt(grain), stream_.bytes.size() / kSector, 4)},
      {"data cut by the end", patched(stream_, stream_.EntryAt(grain), stream_.bytes.size() / kSector - 1, 4)},
      {"the marker of another grain", patched(stream_, at, (grain + 1) * 128, 8)},
      {"data shorter than its stream", patched(stream_, at + 8, stream_.Field(at + 8, 4) - 1, 4)},
      {"a changed byte of its data", flipped},
      {"a grain that inflates short", replaced(grainBytes.substr(0, kGrainBytes - 1))},
      {"a grain that inflates long", replaced(grainBytes + "X")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening vmdk = Open(c.extent);
    EXPECT_EQ(vmdk.failure.reason, "");
    ASSERT_NE(vmdk.image, nullptr);
    std::string bytes(kGrainBytes, '\0');
    EXPECT_FALSE(vmdk.image->ReadAt(grain * kGrainBytes + 4096, bytes.data(), 1));
    EXPECT_FALSE(vmdk.image->ReadAt((grain + 1) * kGrainBytes - 10, bytes.data(), 20));
    // The grains before and after it read as they are.
    ASSERT_TRUE(vmdk.image->ReadAt((grain - 1) * kGrainBytes, bytes.data(), kGrainBytes));
    EXPECT_TRUE(bytes == raw_.substr((grain - 1) * kGrainBytes, kGrainBytes));
    ASSERT_TRUE(vmdk.image->ReadAt((grain + 1) * kGrainBytes, bytes.data(), kGrainBytes));
    EXPECT_TRUE(bytes == raw_.substr((grain + 1) * kGrainBytes, kGrainBytes));
  }
}

TEST_F(VmdkContainer, RefusesWhatItCannotRead) {
  const auto patched = [](Extent e, std::size_t at, int size, std::uint64_t value) {
    e.Set(at, size, value);
    return e;
  };
  const std::uint64_t sectors = sparse_.bytes.size() / kSector;
  const std::size_t directory = sparse_.Field(kDirectory, 8) * kSector;
  const std::size_t descriptor = sparse_.Field(kDescriptorOffset, 8) * kSector;
  Extent parent = sparse_;
  const std::size_t cid = parent.bytes.find("parentCID=ffffffff", descriptor);
  ASSERT_NE(cid, std::string::npos);
  parent.bytes.replace(cid + 10, 8, "0badf00d");
  Extent footerless = stream_;
  footerless.Set(kDirectory, 8, ~std::uint64_t{0});
  Extent footerAtEnd = stream_.WithFooter();
  footerAtEnd.Set(footerAtEnd.bytes.size() - 1024 + kDirectory, 8, ~std::uint64_t{0});
  Extent footerMarker = stream_.WithFooter();
  footerMarker.Set(footerMarker.bytes.size() - 1536 + 12, 4, 2);
  Extent footerEnd = stream_.WithFooter();
  footerEnd.Set(footerEnd.bytes.size() - 512 + 12, 4, 1);
  Extent footerFlags = stream_.WithFooter();
  footerFlags.Set(footerFlags.bytes.size() - 1024 + kFlags, 4, 0x30003 | 8);
  // 4200 grain tables for a disk of 262 GiB: the directory lies in the file.
  const Extent many = patched(sparse_, kCapacity, 8, std::uint64_t{4200} * 512 * 128);
  const struct {
    const char* what;
    Extent extent;
    const char* kind;
    const char* problem;
  } cases[] = {
      {"version 4", patched(sparse_, kVersion, 4, 4), "sparse VMDK", "VMDK version 4 is not supported"},
      {"version 0", patched(sparse_, kVersion, 4, 0), "sparse VMDK", "VMDK version 0 is not supported"},
      {"an unknown flag", patched(sparse_, kFlags, 4, 0x3 | 8), "sparse VMDK",
       "VMDK with unknown flags 0x00000008 is not supported"},
      {"unknown high flags", patched(stream_, kFlags, 4, 0x80030003), "stream-optimised VMDK",
       "VMDK with unknown flags 0x80000000 is not supported"},
      {"compressed without markers", patched(stream_, kFlags, 4, 0x10003), "stream-optimised VMDK",
       "VMDK compressed without grain markers is not supported"},
      {"markers without compression", patched(stream_, kFlags, 4, 0x20003), "sparse VMDK",
       "VMDK with grain markers but no compression is not supported"},
      {"another compression", patched(stream_, kCompression, 2, 2), "stream-optimised VMDK",
       "VMDK compressed with method 2 is not supported"},
      {"grains of 0 sectors", patched(sparse_, kGrainSize, 8, 0), "sparse VMDK",
       "VMDK grain size of 0 sectors is not supported"},
      {"grains of 4 GiB", patched(sparse_, kGrainSize, 8, std::uint64_t{1} << 23), "sparse VMDK",
       "VMDK grain size of 8388608 sectors is not supported"},
      {"compressed grains of 2 MiB", patched(stream_, kGrainSize, 8, 4096), "stream-optimised VMDK",
       "VMDK compressed grains larger than 1 MiB are not supported"},
      {"tables of 0 entries", patched(sparse_, kTableEntries, 4, 0), "sparse VMDK",
       "VMDK grain tables of 0 entries are not supported"},
      {"tables of 513 entries", patched(sparse_, kTableEntries, 4, 513), "sparse VMDK",
       "VMDK grain tables of 513 entries are not supported"},
      {"a size past 2^64 bytes", patched(sparse_, kCapacity, 8, std::uint64_t{1} << 55), "sparse VMDK",
       "VMDK disk size is damaged"},
      {"a directory too large for the file", patched(sparse_, kCapacity, 8, (std::uint64_t{1} << 55) - 1),
       "sparse VMDK", "VMDK grain directory lies outside the file"},
      {"a directory past the end", patched(sparse_, kDirectory, 8, sectors), "sparse VMDK",
       "VMDK grain directory lies outside the file"},
      {"a directory cut by the end", patched(many, kDirectory, 8, sectors - 1), "sparse VMDK",
       "VMDK grain directory lies outside the file"},
      {"a directory whose sector overflows", patched(sparse_, kDirectory, 8, std::uint64_t{1} << 56), "sparse VMDK",
       "VMDK grain directory lies outside the file"},
      {"a table past the end", patched(sparse_, directory, 4, sectors), "sparse VMDK",
       "VMDK grain table lies outside the file"},
      {"a table cut by the end", patched(sparse_, directory, 4, sectors - 1), "sparse VMDK",
       "VMDK grain table lies outside the file"},
      {"a descriptor past the end", patched(sparse_, kDescriptorOffset, 8, sectors), "sparse VMDK",
       "VMDK descriptor lies outside the file"},
      {"a descriptor longer than the file", patched(sparse_, kDescriptorSize, 8, ~std::uint64_t{0}), "sparse VMDK",
       "VMDK descriptor lies outside the file"},
      {"a parent disk", parent, "sparse VMDK", "VMDK with a parent disk is not supported"},
      {"its directory at the end, no footer", footerless, "stream-optimised VMDK", "VMDK footer is missing or damaged"},
      {"a footer with its directory at the end", footerAtEnd, "stream-optimised VMDK",
       "VMDK footer is missing or damaged"},
      {"a footer without its marker", footerMarker, "stream-optimised VMDK", "VMDK footer is missing or damaged"},
      {"a footer without the end-of-stream marker", footerEnd, "stream-optimised VMDK",
       "VMDK footer is missing or damaged"},
      {"a footer of unknown flags", footerFlags, "stream-optimised VMDK",
       "VMDK with unknown flags 0x00000008 is not supported"},
      {"a header cut short", Extent{sparse_.bytes.substr(0, 100)}, "sparse VMDK", "VMDK header is damaged"},
      {"many tables, past the limit", many, "sparse VMDK", "VMDK grain directory larger than 16 KiB is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerLimits limits;
    limits.maxTableBytes = 16 << 10;
    const Opening vmdk = Open(c.extent, limits);
    EXPECT_EQ(vmdk.Kind(), c.kind);
    EXPECT_EQ(vmdk.failure.reason, c.problem);
    EXPECT_EQ(vmdk.failure.status, vmdk.image ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(vmdk.image, nullptr);
  }
  // Within the limits they refuse past.
  ContainerLimits limits;
  limits.maxTableBytes = 4200 * 4;
  EXPECT_NE(Open(many, limits).image, nullptr);
  VmdkLimits vmdk;
  vmdk.maxGrainBytes = kGrainBytes;
  EXPECT_NE(Open(stream_, limits, vmdk).image, nullptr);
  vmdk.maxGrainBytes = kGrainBytes - 1;
  EXPECT_EQ(Open(stream_, limits, vmdk).failure.reason,
            "VMDK compressed grains larger than 65535 bytes are not supported");
  EXPECT_NE(Open(sparse_, limits, vmdk).image, nullptr);  // read as they lie, never inflated
  vmdk.maxGrainBytes = kGrainBytes;
  limits.maxInflatedBytes = kGrainBytes - 1;
  EXPECT_EQ(Open(stream_, limits, vmdk).failure.reason, "VMDK grains larger than 65535 bytes are not supported");
  limits.maxTableBytes = sparse_.Field(kDescriptorSize, 8) * kSector - 1;
  EXPECT_EQ(Open(sparse_, limits, vmdk).failure.reason,
            "VMDK descriptor larger than " + std::to_string(limits.maxTableBytes) + " bytes is not supported");
}

TEST_F(VmdkContainer, ToldByItsFirstBytesAndADescriptorNamed) {
  Tool({"qemu-img", "create", "-q", "-f", "vmdk", "-o", "subformat=monolithicFlat", t_ / "flat.vmdk", "1M"});
  const auto descriptor = OpenSource(t_ / "flat.vmdk");
  EXPECT_TRUE(LooksLikeVmdk(*descriptor));
  const Opening vmdk = OpenVmdk(descriptor, {});
  EXPECT_EQ(vmdk.Kind(), "VMDK descriptor");
  EXPECT_EQ(vmdk.failure.reason, "VMDK descriptor files are not read; list the extent file itself");
  EXPECT_EQ(vmdk.image, nullptr);
  EXPECT_FALSE(LooksLikeVmdk(*OpenSource(image_)));
  EXPECT_FALSE(LooksLikeVmdk(*OpenSource(t_ / "flat-flat.vmdk")));
  WriteBytes(t_ / "short", 0, "KDM");
  EXPECT_FALSE(LooksLikeVmdk(*OpenSource(t_ / "short")));
}

}  // namespace
}  // namespace quennet
