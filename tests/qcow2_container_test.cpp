// The qcow2 reader on images qemu-img and qemu-io make here from a FAT
// volume made with mkfs.fat and mcopy: the disk it reads must be the raw
// volume byte for byte, and what qemu-img itself reads out of the image.
// Unsupported and damaged images are real ones with their bytes patched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "formats/qcow2/qcow2_container.h"
#include "media/container.h"
#include "media/file_source.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ReadBytes;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::Truncate;
using testing::WriteBytes;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kVolumeBytes = 4 * kMiB;

// Header fields the tests read and patch.
constexpr std::uint64_t kVersionAt = 4;
constexpr std::uint64_t kBackingNameOffsetAt = 8;
constexpr std::uint64_t kBackingNameBytesAt = 16;
constexpr std::uint64_t kClusterBitsAt = 20;
constexpr std::uint64_t kSizeAt = 24;
constexpr std::uint64_t kCryptMethodAt = 32;
constexpr std::uint64_t kL1EntriesAt = 36;
constexpr std::uint64_t kL1OffsetAt = 40;
constexpr std::uint64_t kIncompatibleAt = 72;
constexpr std::uint64_t kHeaderLengthAt = 100;
constexpr std::uint64_t kCompressionTypeAt = 104;

constexpr std::uint64_t kOffsetBits = 0x00FF'FFFF'FFFF'FE00;
constexpr std::uint64_t kCompressedFlag = std::uint64_t{1} << 62;

std::string Be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t UBe(std::string_view bytes) {
  std::uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

std::uint64_t FieldOf(const std::string& image, std::uint64_t at, int bytes) {
  return UBe(ReadBytes(image, at, static_cast<std::size_t>(bytes)));
}
void SetField(const std::string& image, std::uint64_t at, int bytes, std::uint64_t value) {
  WriteBytes(image, at, Be(value, bytes));
}
std::uint64_t FileSize(const std::string& path) { return ReadWhole(path).size(); }

// Where in image the L1 entry for the L2 table mapping disk offset lies.
std::uint64_t L1EntryAt(const std::string& image, std::uint64_t offset) {
  const std::uint64_t clusterBits = FieldOf(image, kClusterBitsAt, 4);
  return FieldOf(image, kL1OffsetAt, 8) + (offset >> (2 * clusterBits - 3)) * 8;
}

// Where in image the L2 entry of the cluster holding disk offset lies (its
// L2 table must be there).
std::uint64_t L2EntryAt(const std::string& image, std::uint64_t offset) {
  const std::uint64_t clusterBits = FieldOf(image, kClusterBitsAt, 4);
  const std::uint64_t table = FieldOf(image, L1EntryAt(image, offset), 8) & kOffsetBits;
  if (table == 0) throw std::runtime_error("no L2 table for offset " + std::to_string(offset));
  return table + ((offset >> clusterBits) & ((std::uint64_t{1} << (clusterBits - 3)) - 1)) * 8;
}

// Bytes that do not compress, and bytes that do.
std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}
std::string Text(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "Line " + std::to_string(line) + " of a text that compresses well, as text does.\r\n";
  }
  text.resize(size);
  return text;
}

// A FAT volume of 4 MiB in t: folders and files of text and of noise,
// with free space (zeros) between and after them.
std::string MakeVolume(const TempFolder& t) {
  const std::string raw = t / "volume.raw";
  Tool({"mkfs.fat", "-C", "-n", "QCOW", raw, std::to_string(kVolumeBytes / kKiB)});
  Tool({"mmd", "-i", raw, "::/DOCS", "::/DOCS/OLD", "::/DATA", "::/EMPTY"});
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"README.TXT", Text(40 * kKiB)},    {"DOCS/BOOK.TXT", Text(600 * kKiB)},
      {"DOCS/OLD/NOTES.TXT", Text(1000)}, {"DATA/NOISE.BIN", Noise(700 * kKiB, 1)},
      {"DATA/SMALL.BIN", Noise(3000, 2)}, {"DATA/MORE.BIN", Noise(200 * kKiB, 3)},
  };
  for (const auto& file : files) {
    const std::string host = t / "file.tmp";
    ::unlink(host.c_str());
    WriteBytes(host, 0, file.bytes);
    Tool({"mcopy", "-i", raw, host, std::string("::/") + file.name});
  }
  return raw;
}

// qemu-img convert of raw into a qcow2 image named name in t, with options.
std::string Convert(const TempFolder& t, const std::string& raw, const std::string& name,
                    const std::vector<std::string>& options) {
  std::vector<std::string> args{"qemu-img", "convert", "-f", "raw", "-O", "qcow2"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(raw);
  args.push_back(t / name);
  Tool(args);
  return t / name;
}

// What qemu-img reads out of image, as a raw disk.
std::string QemuRaw(const TempFolder& t, const std::string& image) {
  const std::string raw = t / "qemu.raw";
  Tool({"qemu-img", "convert", "-O", "raw", image, raw});
  const std::string bytes = ReadWhole(raw);
  ::unlink(raw.c_str());
  return bytes;
}

// qemu-img's own count of compressed clusters in image is not zero.
bool HasCompressedClusters(const std::string& image) {
  const std::string report = Tool({"qemu-img", "check", image});
  return report.find("% compressed clusters") != std::string::npos &&
         report.find(" 0.00% compressed clusters") == std::string::npos;
}

// Backing files by their names, in one folder: qcow2 images opened with the
// reader itself, other files as raw disks.
class FolderBackingFiles : public BackingFiles {
 public:
  explicit FolderBackingFiles(std::string folder, const qcow2::CacheSizes& caches = {})
      : folder_(std::move(folder)), caches_(caches) {}

  DiskResult Open(std::string_view recordedName) override {
    asked.emplace_back(recordedName);
    const std::string path = folder_ + "/" + std::string(recordedName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unreadable("backing file " + std::string(recordedName) + " not found");
    auto file = std::make_shared<FileSource>(fd);
    if (!LooksLikeQcow2(*file)) return std::shared_ptr<const ByteSource>(file);
    // The real one refuses a chain too long; this one must not recurse without end either.
    if (asked.size() > 8) return Unreadable("backing chain too long");
    Opening inner = OpenQcow2(file, *this, ContainerLimits{}, caches_);
    if (!inner.image) return inner.failure;
    return std::move(inner.image);
  }

  std::vector<std::string> asked;  // the names asked for, in order

 private:
  std::string folder_;
  qcow2::CacheSizes caches_;
};

std::shared_ptr<const ByteSource> FileAt(const std::string& path) {
  return std::make_shared<FileSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Opening Open(const std::string& image, const ContainerLimits& limits = {}, const qcow2::CacheSizes& caches = {}) {
  FolderBackingFiles backing(image.substr(0, image.rfind('/')), caches);
  return OpenQcow2(FileAt(image), backing, limits, caches);
}

// The whole disk, read in pieces of odd sizes that begin and end anywhere
// in a cluster and span several; a failed read is a test failure.
std::string ReadInPieces(const ByteSource& disk, std::size_t phase = 0) {
  constexpr std::size_t kPieces[] = {4097, 65536 + 3, 1, 131072 - 1, 511, 300000, 65536};
  std::string bytes(static_cast<std::size_t>(disk.Size()), '\0');
  for (std::size_t at = 0, i = phase; at < bytes.size(); ++i) {
    const std::size_t n = std::min(kPieces[i % std::size(kPieces)], bytes.size() - at);
    if (!disk.ReadAt(at, bytes.data() + at, n)) {
      ADD_FAILURE() << "read of " << n << " bytes at " << at << " failed";
      return "";
    }
    at += n;
  }
  return bytes;
}

// Reads size bytes at offset; false when the read fails.
bool Reads(const ByteSource& disk, std::uint64_t offset, std::size_t size, std::string* got = nullptr) {
  std::string bytes(size, '\0');
  if (!disk.ReadAt(offset, bytes.data(), size)) return false;
  if (got != nullptr) *got = bytes;
  return true;
}

TEST(Qcow2Container, LooksLikeOnlyByTheMagic) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string image = Convert(t, raw, "disk.qcow2", {});
  EXPECT_TRUE(LooksLikeQcow2(*FileAt(image)));
  EXPECT_FALSE(LooksLikeQcow2(*FileAt(raw)));
  WriteBytes(t / "short", 0, "QFI");
  EXPECT_FALSE(LooksLikeQcow2(*FileAt(t / "short")));
  WriteBytes(t / "magic", 0, "QFI\xFB");
  EXPECT_TRUE(LooksLikeQcow2(*FileAt(t / "magic")));
}

// Every cluster size's split of a compressed cluster's entry, versions 2
// and 3, with the caches off, of one slice or cluster, and as they are by
// default.
TEST(Qcow2Container, ReadsTheDiskItWasMadeFrom) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* kind;
    bool compressed;
  } cases[] = {
      {"version 3", {}, "qcow2 version 3", false},
      {"version 2", {"-o", "compat=0.10"}, "qcow2 version 2", false},
      {"512-byte clusters", {"-o", "cluster_size=512"}, "qcow2 version 3", false},
      {"2 MiB clusters", {"-o", "cluster_size=2M"}, "qcow2 version 3", false},
      {"compressed", {"-c"}, "qcow2 version 3", true},
      {"compressed, version 2, 4 KiB clusters", {"-c", "-o", "compat=0.10,cluster_size=4096"}, "qcow2 version 2", true},
      {"compressed, 512-byte clusters", {"-c", "-o", "cluster_size=512"}, "qcow2 version 3", true},
      {"compressed, 2 MiB clusters", {"-c", "-o", "cluster_size=2M"}, "qcow2 version 3", true},
  };
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string volume = ReadWhole(raw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Convert(t, raw, "disk.qcow2", c.options);
    ASSERT_EQ(HasCompressedClusters(image), c.compressed);
    const std::string qemu = QemuRaw(t, image);
    const qcow2::CacheSizes cacheSizes[] = {{0, 0}, {1, 1}, {}};
    for (std::size_t i = 0; i < std::size(cacheSizes); ++i) {
      SCOPED_TRACE("cache sizes " + std::to_string(i));
      const Opening container = Open(image, {}, cacheSizes[i]);
      ASSERT_NE(container.image, nullptr) << container.failure.reason;
      EXPECT_EQ(container.Kind(), c.kind);
      EXPECT_EQ(container.failure.reason, "");
      const ByteSource& disk = *container.image;
      ASSERT_EQ(disk.Size(), kVolumeBytes);
      const std::string read = ReadInPieces(disk, i);
      EXPECT_TRUE(read == volume);
      EXPECT_TRUE(read == qemu);
      EXPECT_TRUE(Reads(disk, kVolumeBytes - 1, 1));
      EXPECT_TRUE(Reads(disk, kVolumeBytes, 0));
      EXPECT_FALSE(Reads(disk, kVolumeBytes - 1, 2));
      EXPECT_FALSE(Reads(disk, kVolumeBytes + 1, 0));
    }
  }
}

// A chain of three: a compressed base, a version 2 image over it with a
// few clusters written, and a larger version 3 image on top whose zero
// clusters hide the base's data, whose writes run past the end of the
// disk below, and whose last write is mapped by the second slice of its
// L2 table.
TEST(Qcow2Container, ReadsThroughAChainOfBackingFiles) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  std::string expected = ReadWhole(raw);
  Convert(t, raw, "base.qcow2", {"-c"});
  const std::string mid = t / "mid.qcow2";
  const std::string top = t / "top.qcow2";
  Tool({"qemu-img", "create", "-f", "qcow2", "-o", "compat=0.10,cluster_size=4096", "-b", "base.qcow2", "-F", "qcow2",
        mid});
  Tool({"qemu-io", "-c", "write -P 0x55 0 64k", "-c", "write -P 0x66 1000000 5000", mid});
  Tool({"qemu-img", "create", "-f", "qcow2", "-b", "mid.qcow2", "-F", "qcow2", top, "40M"});
  Tool({"qemu-io", "-c", "write -z 64k 128k", "-c", "write -P 0x77 4190000 10000", "-c", "write -P 0x88 36M 4k", top});
  // The zero clusters are marked so, not left to the disks below.
  ASSERT_EQ(FieldOf(top, L2EntryAt(top, 64 * kKiB), 8) & 1, 1u);
  std::fill_n(expected.begin(), 64 * kKiB, '\x55');
  std::fill_n(expected.begin() + 1000000, 5000, '\x66');
  std::fill_n(expected.begin() + 64 * kKiB, 128 * kKiB, '\0');
  expected.resize(40 * kMiB, '\0');
  std::fill_n(expected.begin() + 4190000, 10000, '\x77');
  std::fill_n(expected.begin() + 36 * kMiB, 4 * kKiB, '\x88');
  ASSERT_TRUE(expected != ReadWhole(raw) + std::string(36 * kMiB, '\0'));

  for (const qcow2::CacheSizes caches : {qcow2::CacheSizes{0, 0}, qcow2::CacheSizes{}}) {
    FolderBackingFiles backing(t.Path(), caches);
    const Opening container = OpenQcow2(FileAt(top), backing, {}, caches);
    ASSERT_NE(container.image, nullptr) << container.failure.reason;
    EXPECT_EQ(container.Kind(), "qcow2 version 3");
    EXPECT_EQ(backing.asked, (std::vector<std::string>{"mid.qcow2", "base.qcow2"}));
    ASSERT_EQ(container.image->Size(), 40 * kMiB);
    const std::string read = ReadInPieces(*container.image);
    EXPECT_TRUE(read == expected);
    EXPECT_TRUE(read == QemuRaw(t, top));
  }
}

TEST(Qcow2Container, PassesOnWhyABackingFileCannotBeOpened) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  Convert(t, raw, "base.qcow2", {});
  const std::string child = t / "child.qcow2";
  Tool({"qemu-img", "create", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", child});
  ::unlink((t / "base.qcow2").c_str());
  const Opening container = Open(child);
  EXPECT_EQ(container.image, nullptr);
  EXPECT_EQ(container.Kind(), "qcow2 version 3");
  EXPECT_EQ(container.failure.reason, "backing file base.qcow2 not found");
}

// Images qemu-img makes with what the reader does not read, and real
// images with their header patched to say so.
TEST(Qcow2Container, RefusesWhatItCannotRead) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const auto create = [&](const std::vector<std::string>& options) {
    const std::string image = t / "made.qcow2";
    ::unlink(image.c_str());
    std::vector<std::string> args{"qemu-img", "create"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    args.push_back("4M");
    Tool(args);
    return image;
  };
  const auto patched = [&](std::uint64_t at, int bytes, std::uint64_t value) {
    const std::string image = Convert(t, raw, "patched.qcow2", {});
    SetField(image, at, bytes, value);
    return image;
  };
  const struct {
    const char* name;
    std::function<std::string()> make;
    const char* kind;
    const char* problem;
  } cases[] = {
      {"AES encryption",
       [&] {
         return create({"-f", "qcow2", "--object", "secret,id=key,data=secret", "-o",
                        "encrypt.format=aes,encrypt.key-secret=key"});
       },
       "qcow2 version 3", "qcow2 with encryption is not supported"},
      // (qemu-img takes seconds to derive a LUKS key.)
      {"LUKS encryption", [&] { return patched(kCryptMethodAt, 4, 2); }, "qcow2 version 3",
       "qcow2 with encryption is not supported"},
      {"an external data file",
       [&] {
         return create({"-f", "qcow2", "-o", "data_file=" + t / "data.raw"});
       },
       "qcow2 version 3", "qcow2 with an external data file is not supported"},
      {"extended L2 entries",
       [&] {
         return create({"-f", "qcow2", "-o", "extended_l2=on"});
       },
       "qcow2 version 3", "qcow2 with extended L2 entries is not supported"},
      {"zstd",
       [&] {
         return create({"-f", "qcow2", "-o", "compression_type=zstd"});
       },
       "qcow2 version 3", "qcow2 with zstd compression is not supported"},
      {"another compression type", [&] { return patched(kCompressionTypeAt, 1, 2); }, "qcow2 version 3",
       "qcow2 with an unknown compression type (2) is not supported"},
      {"an unknown feature", [&] { return patched(kIncompatibleAt, 8, 1u << 5); }, "qcow2 version 3",
       "qcow2 with unknown incompatible features (0x20) is not supported"},
      {"unknown features beside known ones",
       [&] { return patched(kIncompatibleAt, 8, (std::uint64_t{1} << 63) | (std::uint64_t{1} << 40) | 1); },
       "qcow2 version 3", "qcow2 with unknown incompatible features (0x8000010000000000) is not supported"},
      {"the corrupt mark", [&] { return patched(kIncompatibleAt, 8, 2); }, "qcow2 version 3",
       "qcow2 image is marked corrupt"},
      {"qcow",
       [&] {
         return create({"-f", "qcow"});
       },
       "qcow version 1", "qcow version 1 is not supported"},
      {"version 4", [&] { return patched(kVersionAt, 4, 4); }, "qcow2 version 4", "qcow2 version 4 is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Opening container = Open(c.make());
    EXPECT_EQ(container.image, nullptr);
    EXPECT_EQ(container.Kind(), c.kind);
    EXPECT_EQ(container.failure.reason, c.problem);
    EXPECT_EQ(container.failure.status, container.image ? kDosSuccess : kUnknownMedia);
  }
}

// The dirty mark only says the refcounts may be stale; a compression type
// past the header's end is not part of it.
TEST(Qcow2Container, ReadsWhatOnlyLooksUnsupported) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string volume = ReadWhole(raw);
  const std::string dirty = Convert(t, raw, "dirty.qcow2", {});
  SetField(dirty, kIncompatibleAt, 8, 1);
  const std::string shortHeader = Convert(t, raw, "short.qcow2", {});
  SetField(shortHeader, kHeaderLengthAt, 4, 104);
  SetField(shortHeader, kCompressionTypeAt, 1, 1);
  for (const std::string& image : {dirty, shortHeader}) {
    SCOPED_TRACE(image);
    const Opening container = Open(image);
    ASSERT_NE(container.image, nullptr) << container.failure.reason;
    EXPECT_TRUE(ReadInPieces(*container.image) == volume);
  }
}

// Headers and tables that cannot be right: each a problem at opening,
// never a read outside the file or an allocation of what it claims.
TEST(Qcow2Container, RefusesADamagedHeaderOrL1Table) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  // 512-byte clusters: an L2 table maps 32 KiB, the L1 table of 4 MiB is 1 KiB.
  const std::string sound = Convert(t, raw, "sound.qcow2", {"-o", "cluster_size=512"});
  const std::uint64_t fileSize = FileSize(sound);
  ASSERT_EQ(FieldOf(sound, kL1EntriesAt, 4), 128u);
  const struct {
    const char* name;
    std::function<void(const std::string&)> patch;
    const char* problem;
    const char* kind = "qcow2 version 3";
  } cases[] = {
      {"L1 table outside the file", [&](auto& f) { SetField(f, kL1OffsetAt, 8, fileSize); },
       "qcow2 L1 table lies outside the file"},
      {"L1 table past the file's end", [&](auto& f) { SetField(f, kL1OffsetAt, 8, fileSize - 512); },
       "qcow2 L1 table lies outside the file"},
      {"L1 table where its end wraps round", [&](auto& f) { SetField(f, kL1OffsetAt, 8, ~std::uint64_t{511}); },
       "qcow2 L1 table lies outside the file"},
      {"L1 table too small", [&](auto& f) { SetField(f, kL1EntriesAt, 4, 127); },
       "qcow2 L1 table is too small for the disk size"},
      {"disk size at its largest", [&](auto& f) { SetField(f, kSizeAt, 8, ~std::uint64_t{0}); },
       "qcow2 L1 table is too small for the disk size"},
      {"disk size at its largest, with the L1 table it needs",
       [&](auto& f) {
         SetField(f, kSizeAt, 8, ~std::uint64_t{0});
         SetField(f, kL1EntriesAt, 4, 0xFFFF'FFFF);
         SetField(f, kClusterBitsAt, 4, 21);
       },
       "qcow2 L1 table of 268435456 bytes is over the limit of 67108864 bytes"},
      {"clusters too small", [&](auto& f) { SetField(f, kClusterBitsAt, 4, 8); },
       "qcow2 cluster size is out of range (cluster bits 8, not 9 to 21)"},
      {"clusters too large", [&](auto& f) { SetField(f, kClusterBitsAt, 4, 22); },
       "qcow2 cluster size is out of range (cluster bits 22, not 9 to 21)"},
      {"cluster bits beyond any", [&](auto& f) { SetField(f, kClusterBitsAt, 4, 0xFFFF'FFFF); },
       "qcow2 cluster size is out of range (cluster bits 4294967295, not 9 to 21)"},
      {"header length short of version 3's", [&](auto& f) { SetField(f, kHeaderLengthAt, 4, 100); },
       "qcow2 header length 100 is invalid"},
      {"header length past the first cluster", [&](auto& f) { SetField(f, kHeaderLengthAt, 4, 1024); },
       "qcow2 header length 1024 is invalid"},
      {"header cut short", [&](auto& f) { Truncate(f, 100); }, "qcow2 header is cut short"},
      {"version cut short", [&](auto& f) { Truncate(f, 6); }, "qcow2 header is cut short", "qcow2"},
      {"backing file name outside the file",
       [&](auto& f) {
         SetField(f, kBackingNameOffsetAt, 8, fileSize);
         SetField(f, kBackingNameBytesAt, 4, 10);
       },
       "qcow2 backing file name lies outside the file"},
      {"backing file name where its end wraps round",
       [&](auto& f) {
         SetField(f, kBackingNameOffsetAt, 8, ~std::uint64_t{15});
         SetField(f, kBackingNameBytesAt, 4, 32);
       },
       "qcow2 backing file name lies outside the file"},
      {"backing file name too long",
       [&](auto& f) {
         SetField(f, kBackingNameOffsetAt, 8, 112);
         SetField(f, kBackingNameBytesAt, 4, 1024);
       },
       "qcow2 backing file name is too long"},
  };
  const std::string soundBytes = ReadWhole(sound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = t / "damaged.qcow2";
    ::unlink(image.c_str());
    WriteBytes(image, 0, soundBytes);
    c.patch(image);
    const Opening container = Open(image);
    EXPECT_EQ(container.image, nullptr);
    EXPECT_EQ(container.Kind(), c.kind);
    EXPECT_EQ(container.failure.reason, c.problem);
    EXPECT_EQ(container.failure.status, container.image ? kDosSuccess : kUnknownMedia);
  }
  // The limit on tables is the caller's, to the byte.
  ContainerLimits limits;
  limits.maxTableBytes = 1023;
  EXPECT_EQ(Open(sound, limits).failure.reason, "qcow2 L1 table of 1024 bytes is over the limit of 1023 bytes");
  limits.maxTableBytes = 1024;
  EXPECT_NE(Open(sound, limits).image, nullptr);
}

// A raw deflate stream of bytes, as QEMU writes a compressed cluster.
std::string Deflated(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -12, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Points the L2 entry of the 4 KiB cluster at offset to data put at the
// file's end: compressed data in the 512-byte sectors it takes, and
// moreSectors beyond.
void PutCompressed(const std::string& image, std::uint64_t offset, const std::string& data,
                   std::uint64_t moreSectors = 0) {
  const std::uint64_t at = (FileSize(image) + 511) / 512 * 512 + 3;  // any byte may begin it
  WriteBytes(image, at, data);
  const std::uint64_t sectors = (at % 512 + data.size() + 511) / 512 + moreSectors;
  constexpr std::uint64_t kOffsetBitsOf4KiB = 62 - (12 - 8);
  SetField(image, L2EntryAt(image, offset), 8, kCompressedFlag | ((sectors - 1) << kOffsetBitsOf4KiB) | at);
}

// Clusters that cannot be read: the reads that need them fail, the rest
// of the disk reads as it should.
TEST(Qcow2Container, FailsTheReadsOfDamagedClusters) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string volume = ReadWhole(raw);
  // 4 KiB clusters: an L2 table maps 2 MiB, so the disk has two.
  const std::string plain = ReadWhole(Convert(t, raw, "plain.qcow2", {"-o", "cluster_size=4096"}));
  const std::string plain2 = ReadWhole(Convert(t, raw, "plain2.qcow2", {"-o", "cluster_size=4096,compat=0.10"}));
  const std::string compressed = ReadWhole(Convert(t, raw, "compressed.qcow2", {"-c", "-o", "cluster_size=4096"}));
  // The cluster damaged below: the boot sector and the FAT's start, in the first table.
  constexpr std::uint64_t kDamaged = 0;
  const std::string firstCluster = volume.substr(0, 4096);
  ASSERT_NE(FieldOf(t / "compressed.qcow2", L2EntryAt(t / "compressed.qcow2", kDamaged), 8) & kCompressedFlag, 0u);
  const struct {
    const char* name;
    const std::string& image;
    std::function<void(const std::string&)> patch;
    bool fails;               // reads of the damaged cluster fail; else they read as they should
    bool wholeTable = false;  // all the first table maps is lost
  } cases[] = {
      {"L2 table outside the file", plain,
       [](auto& f) { SetField(f, L1EntryAt(f, kDamaged), 8, (FileSize(f) + 4095) / 4096 * 4096); }, true, true},
      {"L2 table not at a cluster", plain,
       [](auto& f) { SetField(f, L1EntryAt(f, kDamaged), 8, FieldOf(f, L1EntryAt(f, kDamaged), 8) + 512); }, true,
       true},
      {"data outside the file", plain, [](auto& f) { SetField(f, L2EntryAt(f, kDamaged), 8, std::uint64_t{1} << 40); },
       true},
      {"data not at a cluster", plain,
       [](auto& f) { SetField(f, L2EntryAt(f, kDamaged), 8, FieldOf(f, L2EntryAt(f, kDamaged), 8) + 512); }, true},
      {"zeros marked in version 2", plain2,
       [](auto& f) { SetField(f, L2EntryAt(f, kDamaged), 8, FieldOf(f, L2EntryAt(f, kDamaged), 8) | 1); }, true},
      {"compressed data that falls short of a cluster", compressed,
       [&](auto& f) { PutCompressed(f, kDamaged, Deflated(firstCluster.substr(0, 4095))); }, true},
      {"compressed data that runs past a cluster", compressed,
       [&](auto& f) { PutCompressed(f, kDamaged, Deflated(firstCluster + "x")); }, true},
      {"compressed data that is no deflate stream", compressed,
       [&](auto& f) { PutCompressed(f, kDamaged, std::string(1024, '\xFF')); }, true},
      {"compressed data cut short by the file's end", compressed,
       [&](auto& f) { PutCompressed(f, kDamaged, Deflated(firstCluster).substr(0, 20)); }, true},
      {"compressed data outside the file", compressed,
       [](auto& f) {
         SetField(f, L2EntryAt(f, kDamaged), 8, kCompressedFlag | ((FileSize(f) + 4096) & ~std::uint64_t{511}));
       },
       true},
      // The sectors an entry gives may run past the file's end, so long as the stream ends within it.
      {"compressed data whose last sector the file's end cuts", compressed,
       [&](auto& f) { PutCompressed(f, kDamaged, Deflated(firstCluster), 6); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = t / "damaged.qcow2";
    ::unlink(image.c_str());
    WriteBytes(image, 0, c.image);
    c.patch(image);
    const Opening container = Open(image);
    ASSERT_NE(container.image, nullptr) << container.failure.reason;
    const ByteSource& disk = *container.image;
    std::string got;
    EXPECT_EQ(Reads(disk, kDamaged + 100, 10, &got), !c.fails);
    if (!c.fails) {
      EXPECT_EQ(got, volume.substr(kDamaged + 100, 10));
    }
    EXPECT_EQ(Reads(disk, kDamaged, 64 * kKiB, &got), !c.fails);
    if (!c.fails) {
      EXPECT_TRUE(got == volume.substr(kDamaged, 64 * kKiB));
    }
    EXPECT_EQ(Reads(disk, 1 * kMiB, 4096), !c.wholeTable);
    ASSERT_TRUE(Reads(disk, 2 * kMiB, 2 * kMiB, &got));
    EXPECT_TRUE(got == volume.substr(2 * kMiB));
  }
}

// Several threads at once, each reading the whole disk in its own pieces,
// through one L2 slice and one inflated cluster kept (so each look-up may
// drop another thread's) and through compressed clusters and a backing
// file.
TEST(Qcow2Container, ReadsFromSeveralThreadsAtOnce) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  std::string expected = ReadWhole(raw);
  Convert(t, raw, "base.qcow2", {"-c", "-o", "cluster_size=4096"});
  const std::string child = t / "child.qcow2";
  Tool({"qemu-img", "create", "-f", "qcow2", "-o", "cluster_size=4096", "-b", "base.qcow2", "-F", "qcow2", child});
  Tool({"qemu-io", "-c", "write -P 0x99 2044k 8k", child});
  std::fill_n(expected.begin() + 2044 * kKiB, 8 * kKiB, '\x99');
  const Opening container = Open(child, {}, {1, 1});
  ASSERT_NE(container.image, nullptr) << container.failure.reason;
  std::vector<std::string> reads(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    threads.emplace_back([&, i] { reads[i] = ReadInPieces(*container.image, i); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& read : reads) EXPECT_TRUE(read == expected);
}

// A source that counts the reads made of it.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::shared_ptr<const ByteSource> base) : base_(std::move(base)) {}
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    ++reads;
    return base_->ReadAt(offset, buffer, size);
  }
  std::uint64_t Size() const override { return base_->Size(); }
  mutable std::atomic<int> reads = 0;

 private:
  std::shared_ptr<const ByteSource> base_;
};

// A 64 KiB read of 16 clusters that lie one after another in the file is
// one read of them, after a look-up of each in the L2 table: one read of
// a slice of it, kept for the next read, or one read of each entry. A
// compressed cluster read again is not read again.
TEST(Qcow2Container, ReadsClustersTogetherAndKeepsWhatItRead) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string volume = ReadWhole(raw);
  const std::string plain = Convert(t, raw, "plain.qcow2", {"-o", "cluster_size=4096"});
  const std::string compressed = Convert(t, raw, "compressed.qcow2", {"-c", "-o", "cluster_size=4096"});
  // Within DOCS/BOOK.TXT: none of these clusters is zeros, left out of the image.
  constexpr std::uint64_t kAt = 512 * kKiB;
  const std::uint64_t host = FieldOf(plain, L2EntryAt(plain, kAt), 8) & kOffsetBits;
  for (std::uint64_t i = 0; i < 16; ++i) {
    ASSERT_EQ(FieldOf(plain, L2EntryAt(plain, kAt + i * 4096), 8) & kOffsetBits, host + i * 4096);
  }
  ASSERT_NE(FieldOf(compressed, L2EntryAt(compressed, kAt), 8) & kCompressedFlag, 0u);
  for (const qcow2::CacheSizes caches : {qcow2::CacheSizes{0, 0}, qcow2::CacheSizes{}}) {
    const bool kept = caches.l2Slices > 0;
    SCOPED_TRACE(kept ? "caches" : "no caches");
    const auto reads = [&](const std::string& image, std::size_t size, std::vector<int> counts) {
      auto file = std::make_shared<CountingSource>(FileAt(image));
      FolderBackingFiles backing(t.Path());
      const Opening container = OpenQcow2(file, backing, {}, caches);
      ASSERT_NE(container.image, nullptr) << container.failure.reason;
      for (int count : counts) {
        std::string got;
        file->reads = 0;
        ASSERT_TRUE(Reads(*container.image, kAt, size, &got));
        EXPECT_TRUE(got == volume.substr(kAt, size));
        EXPECT_EQ(file->reads, count) << image;
      }
    };
    reads(plain, 64 * kKiB, kept ? std::vector{1 + 1, 1} : std::vector{16 + 1, 16 + 1});
    reads(compressed, 512, kept ? std::vector{1 + 1, 0} : std::vector{1 + 1, 1 + 1});
  }
}

// The clusters a compressed image keeps inflated draw on the run's budget
// beside its L1 table: without room for one more, a cluster is inflated
// again on each read; what the disk held is given back when it goes.
TEST(Qcow2Container, KeepsInflatedClustersWithinTheBudget) {
  TempFolder t;
  const std::string raw = MakeVolume(t);
  const std::string volume = ReadWhole(raw);
  const std::string compressed = Convert(t, raw, "compressed.qcow2", {"-c", "-o", "cluster_size=4096"});
  constexpr std::uint64_t kAt = 512 * kKiB;
  ASSERT_NE(FieldOf(compressed, L2EntryAt(compressed, kAt), 8) & kCompressedFlag, 0u);
  const auto left = [](MemoryBudget& budget) {
    const std::uint64_t all = budget.TakeUpTo(~std::uint64_t{0});
    budget.GiveBack(all);
    return all;
  };
  std::uint64_t l1 = 0;
  {
    auto budget = std::make_shared<MemoryBudget>(1 << 20);
    FolderBackingFiles backing(t.Path());
    const Opening container = OpenQcow2(FileAt(compressed), backing, {.budget = budget});
    ASSERT_NE(container.image, nullptr) << container.failure.reason;
    l1 = (1 << 20) - left(*budget);
    ASSERT_GT(l1, 0u);
  }
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "room for one cluster" : "no room");
    auto budget = std::make_shared<MemoryBudget>(l1 + (room ? 4096 : 4095));
    {
      auto file = std::make_shared<CountingSource>(FileAt(compressed));
      FolderBackingFiles backing(t.Path());
      const Opening container = OpenQcow2(file, backing, {.budget = budget});
      ASSERT_NE(container.image, nullptr) << container.failure.reason;
      for (int count : {2, room ? 0 : 1}) {
        std::string got;
        file->reads = 0;
        ASSERT_TRUE(Reads(*container.image, kAt, 512, &got));
        EXPECT_TRUE(got == volume.substr(kAt, 512));
        EXPECT_EQ(file->reads, count);
      }
      EXPECT_EQ(left(*budget), room ? 0u : 4095u);
    }
    EXPECT_EQ(left(*budget), l1 + (room ? 4096 : 4095));
  }
}

}  // namespace
}  // namespace quennet
