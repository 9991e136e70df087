// The zip reader on archives made by Info-ZIP's zip, checked against the
// image put in them, and on patched copies of them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/zip/zip_container.h"
#include "media/container.h"
#include "support/container_images.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::ExpectReadsAs;
using testing::Le;
using testing::MakeFatImage;
using testing::OpenSource;
using testing::ReadWhole;
using testing::TempFolder;
using testing::Tool;
using testing::ULe;
using testing::WriteBytes;

constexpr int kImageKib = 1440;

class ZipContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = MakeFatImage(t_, "disk.img", kImageKib);
    raw_ = ReadWhole(image_);
  }
  // zip's archive of the files args name, made in the test's folder (so
  // that folder names stay relative), as bytes.
  std::string Zip(const std::string& args) {
    Tool({"sh", "-c", "cd '" + t_.Path() + "' && rm -f made.zip && zip -q " + args});
    return ReadWhole(t_ / "made.zip");
  }
  Opening Open(const std::string& bytes, const ContainerLimits& limits = {}) {
    const std::string path = t_ / ("open-" + std::to_string(++opened_) + ".zip");
    WriteBytes(path, 0, bytes);
    const auto file = OpenSource(path);
    EXPECT_TRUE(LooksLikeZip(*file));
    return OpenZip(file, limits);
  }

  TempFolder t_;
  std::string image_;
  std::string raw_;
  int opened_ = 0;
};

// Where the records of an archive of one entry and no comment lie.
struct Layout {
  std::size_t end;        // the end of central directory record
  std::size_t directory;  // the entry's central header
  std::size_t data;       // the entry's bytes, after its local header

  explicit Layout(const std::string& zip) {
    end = zip.size() - 22;
    directory = ULe(std::string_view(zip).substr(end + 16, 4));
    data = 30 + ULe(std::string_view(zip).substr(26, 2)) + ULe(std::string_view(zip).substr(28, 2));
  }
};

std::string Patched(std::string bytes, std::size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

TEST_F(ZipContainer, ReadsTheEntryThatIsTheImage) {
  Tool({"cp", image_, t_ / "DISK1.IMA"});
  WriteBytes(t_ / "readme.txt", 0, "Put this on a 1.44 MB floppy.\r\n");
  t_.MakeFolder("images/empty");
  Tool({"cp", image_, t_ / "images/FLOPPY.VFD"});
  t_.MakeFolder("disks");
  Tool({"cp", image_, t_ / "disks/floppy"});
  WriteBytes(t_ / "disks/zz-notes.txt", 0, "notes");
  const std::string stored = Zip("-0 made.zip disk.img");
  const std::string comment = "made for the test";
  const struct {
    const char* what;
    std::string zip;
    const char* entry;
  } cases[] = {
      {"stored", stored, "disk.img"},
      {"deflated", Zip("-9 made.zip disk.img"), "disk.img"},
      {"after a readme", Zip("made.zip readme.txt DISK1.IMA"), "DISK1.IMA"},
      {"after folders", Zip("-r made.zip images"), "images/FLOPPY.VFD"},
      {"no image's name: the first file", Zip("-r made.zip disks"), "disks/floppy"},
      {"streamed through a pipe", Tool({"zip", "-q", "-j", "-", image_}), "disk.img"},
      {"with a comment", Patched(stored, stored.size() - 2, Le(comment.size(), 2)) + comment, "disk.img"},
      {"zip64 records", Zip("-fz made.zip disk.img"), "disk.img"},
      {"zip64 records, stored", Zip("-fz -0 made.zip disk.img"), "disk.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening zip = Open(c.zip);
    EXPECT_EQ(zip.Kind(), std::string("zip archive (") + c.entry + ")");
    EXPECT_EQ(zip.failure.reason, "");
    ASSERT_NE(zip.image, nullptr);
    ExpectReadsAs(*zip.image, raw_);
  }
}

TEST_F(ZipContainer, HoldsNoMoreThanTheLimitsInMemory) {
  const std::string stored = Zip("-0 made.zip disk.img");
  const std::string deflated = Zip("made.zip disk.img");
  const std::uint64_t size = raw_.size();
  const std::uint64_t directory = Layout(stored).end - Layout(stored).directory;
  const struct {
    const std::string& zip;
    std::uint64_t maxInflated, maxTable;
    std::string problem;
  } cases[] = {
      {stored, size, directory, ""},
      {deflated, size, directory, ""},
      // A stored entry is read where it lies: no limit on memory holds it.
      {stored, 1, directory, ""},
      // A deflated one past the limit is decoded as the reads need it,
      // unless the limit holds not one block of its cache.
      {deflated, 1 << 20, directory, ""},
      {deflated, 1000, directory, "zip entry larger than 1000 bytes is not supported"},
      // The directory is never held: only the names it keeps count.
      {stored, size, 8, ""},
      {deflated, size, 7, "archive's names larger than 7 bytes in all are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxInflated) + " " + std::to_string(c.maxTable));
    ContainerLimits limits;
    limits.maxInflatedBytes = c.maxInflated;
    limits.maxTableBytes = c.maxTable;
    const Opening zip = Open(c.zip, limits);
    EXPECT_EQ(zip.failure.reason, c.problem);
    EXPECT_EQ(zip.failure.status, zip.image ? kDosSuccess : kUnknownMedia);
    EXPECT_EQ(zip.image == nullptr, !c.problem.empty());
    if (zip.image != nullptr) ExpectReadsAs(*zip.image, raw_);
  }
  // Ctrl-C stops the reading of the directory.
  ContainerLimits interrupted;
  interrupted.interrupted = [] { return true; };
  EXPECT_EQ(Open(stored, interrupted).failure.reason, "opening was interrupted");
}

// A directory larger than the window it is read through, its headers
// across the window's edges, reads whole and in order.
TEST_F(ZipContainer, ReadsADirectoryFarLargerThanItsWindow) {
  constexpr int kFiles = 9000;
  const std::string pad(100, 'n');
  t_.MakeFolder("many");
  for (int i = 0; i < kFiles; ++i) WriteBytes(t_ / ("many/" + std::to_string(i) + pad), 0, "");
  const std::string zip = Zip("-r made.zip many");
  const Layout layout(zip);
  const std::uint64_t directory = ULe(std::string_view(zip).substr(layout.end + 12, 4));
  ASSERT_GT(directory, std::uint64_t{1} << 20);
  std::vector<std::string> names, expected;
  std::uint64_t shift = 1;
  const Failure read = ReadZipDirectory(
      *OpenSource(t_ / "made.zip"), ContainerLimits{},
      [&names](const ZipEntry& e, std::uint64_t) { names.push_back(e.name); }, shift);
  EXPECT_EQ(read.reason, "");
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(shift, 0u);
  ASSERT_EQ(names.size(), std::size_t{kFiles + 1});
  std::sort(names.begin(), names.end());
  expected.push_back("many/");
  for (int i = 0; i < kFiles; ++i) expected.push_back("many/" + std::to_string(i) + pad);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(ZipContainer, RefusesDamagedOrUnsupportedArchives) {
  WriteBytes(t_ / "a.txt", 0, "text");
  t_.MakeFolder("only/folders");
  const std::string stored = Zip("-0 made.zip disk.img");
  const std::string deflated = Zip("made.zip disk.img");
  const Layout s(stored), d(deflated);
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
  };
  const std::uint32_t crc = ULe(std::string_view(deflated).substr(d.directory + 16, 4));
  const std::string emptyArchive = "PK\x05\x06" + std::string(18, '\0');
  const struct {
    const char* what;
    std::string zip;
    const char* kind;
    const char* problem;
  } cases[] = {
      {"a wrong CRC", Patched(deflated, d.directory + 16, Le(crc ^ 1, 4)), "zip archive (disk.img)",
       "zip entry disk.img is damaged"},
      {"a deflated byte changed", flipped(deflated, d.data + 1000), "zip archive (disk.img)",
       "zip entry disk.img is damaged"},
      {"deflated to a byte more than recorded", Patched(deflated, d.directory + 24, Le(raw_.size() - 1, 4)),
       "zip archive (disk.img)", "zip entry disk.img is damaged"},
      {"deflated to a byte less than recorded", Patched(deflated, d.directory + 24, Le(raw_.size() + 1, 4)),
       "zip archive (disk.img)", "zip entry disk.img is damaged"},
      // The CRC-32 of the bytes but the last: only the sizes tell.
      {"stored sizes that differ",
       Patched(stored, s.directory + 16,
               Le(crc32(0, reinterpret_cast<const Bytef*>(raw_.data()), raw_.size() - 1), 4) + Le(raw_.size(), 4) +
                   Le(raw_.size() - 1, 4)),
       "zip archive (disk.img)", "zip entry disk.img is damaged"},
      {"no local header there", Patched(stored, s.directory + 42, Le(1000, 4)), "zip archive (disk.img)",
       "zip entry disk.img is damaged"},
      {"a local header past the end", Patched(stored, s.directory + 42, Le(stored.size(), 4)), "zip archive (disk.img)",
       "zip entry disk.img lies outside the file"},
      {"a local header cut by the end", Patched(stored, s.directory + 42, Le(stored.size() - 29, 4)),
       "zip archive (disk.img)", "zip entry disk.img lies outside the file"},
      {"data past the end", Patched(deflated, d.directory + 20, Le(deflated.size(), 4)), "zip archive (disk.img)",
       "zip entry disk.img lies outside the file"},
      {"bzip2", Zip("-Z bzip2 made.zip disk.img"), "zip archive (disk.img)",
       "zip entry compressed with method 12 is not supported"},
      {"encrypted", Zip("-P secret made.zip disk.img"), "zip archive (disk.img)",
       "encrypted zip entries are not supported"},
      // zip64 values without the records that hold them.
      {"zip64 sizes in an entry", Patched(stored, s.directory + 20, Le(0xFFFFFFFF, 4)), "zip archive",
       "zip central directory is damaged"},
      {"zip64 count", Patched(stored, s.end + 8, Le(0xFFFF, 2) + Le(0xFFFF, 2)), "zip archive",
       "zip64 end record is missing"},
      {"in several parts", Patched(stored, s.end + 4, Le(1, 2)), "zip archive",
       "zip archives in several parts are not supported"},
      {"no end record", stored.substr(0, s.end), "zip archive", "zip archive has no central directory"},
      {"a comment longer than the file holds", Patched(stored, s.end + 20, Le(1, 2)), "zip archive",
       "zip archive has no central directory"},
      {"a directory past its end record", Patched(stored, s.end + 16, Le(s.directory + 1, 4)), "zip archive",
       "zip central directory lies outside the file"},
      {"a directory larger than there is", Patched(stored, s.end + 12, Le(s.end - s.directory + 1, 4)), "zip archive",
       "zip central directory lies outside the file"},
      {"a broken central header", flipped(stored, s.directory + 1), "zip archive", "zip central directory is damaged"},
      {"more entries than the directory holds", Patched(stored, s.end + 8, Le(2, 2) + Le(2, 2)), "zip archive",
       "zip central directory is damaged"},
      {"a name longer than the directory", Patched(stored, s.directory + 28, Le(100, 2)), "zip archive",
       "zip central directory is damaged"},
      {"only folders", Zip("-r made.zip only"), "zip archive", "zip archive holds no files"},
      {"nothing in it", emptyArchive, "zip archive", "zip archive holds no files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening zip = Open(c.zip);
    EXPECT_EQ(zip.Kind(), c.kind);
    EXPECT_EQ(zip.failure.reason, c.problem);
    EXPECT_EQ(zip.image, nullptr);
  }
}

// An entry decoded as the reads need it opens before its damage is seen:
// a read that reaches the damage, or the end whose CRC-32 fails, fails;
// one before it reads the entry's bytes.
TEST_F(ZipContainer, ALazilyReadEntryFailsTheReadsItsDamageReaches) {
  const std::string deflated = Zip("made.zip disk.img");
  const Layout d(deflated);
  const std::uint32_t crc = ULe(std::string_view(deflated).substr(d.directory + 16, 4));
  const std::size_t nearEnd = d.data + ULe(std::string_view(deflated).substr(d.directory + 20, 4)) - 100;
  std::string flipped = deflated;
  flipped[nearEnd] = static_cast<char>(flipped[nearEnd] ^ 0x40);
  const struct {
    const char* what;
    std::string zip;
  } cases[] = {
      {"a wrong CRC", Patched(deflated, d.directory + 16, Le(crc ^ 1, 4))},
      {"a deflated byte changed near its end", flipped},
      {"deflated to a byte more than recorded", Patched(deflated, d.directory + 24, Le(raw_.size() - 1, 4))},
      {"deflated to a byte less than recorded", Patched(deflated, d.directory + 24, Le(raw_.size() + 1, 4))},
  };
  ContainerLimits limits;
  limits.maxInflatedBytes = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening zip = Open(c.zip, limits);
    EXPECT_EQ(zip.failure.reason, "");
    ASSERT_NE(zip.image, nullptr);
    std::string head(512, '\0'), whole(zip.image->Size(), '\0');
    ASSERT_TRUE(zip.image->ReadAt(0, head.data(), head.size()));
    EXPECT_EQ(head, raw_.substr(0, 512));
    EXPECT_FALSE(zip.image->ReadAt(0, whole.data(), whole.size()));
    EXPECT_FALSE(zip.image->ReadAt(whole.size() - 1, whole.data(), 1));
  }
  // A size the compressed bytes could never make is not believed.
  EXPECT_EQ(Open(Patched(deflated, d.directory + 24, Le(0xFFFFFFF0, 4)), limits).failure.reason,
            "zip entry disk.img is damaged");
}

// A DOS program's first bytes, as a self-extracting zip begins.
std::string ProgramStub() {
  std::string stub = "MZ";
  for (int i = 0; i < 400; ++i) stub += static_cast<char>(i * 7);
  return stub;
}

// A self-extracting zip: a program with the archive after it, its offsets
// as the archive had them alone or moved by zip -A.
TEST_F(ZipContainer, ASelfExtractingZipIsReadPastItsProgram) {
  const std::string stub = ProgramStub();
  const std::string stored = Zip("-0 made.zip disk.img");
  const std::string deflated = Zip("made.zip disk.img");
  WriteBytes(t_ / "sfx.exe", 0, stub + deflated);
  Tool({"zip", "-q", "-A", t_ / "sfx.exe"});
  const std::string adjusted = ReadWhole(t_ / "sfx.exe");
  ASSERT_EQ(adjusted.size(), stub.size() + deflated.size());
  ASSERT_NE(adjusted, stub + deflated);
  const struct {
    const char* what;
    std::string zip;
  } cases[] = {
      {"stored", stub + stored},
      {"deflated", stub + deflated},
      {"after zip -A", adjusted},
      {"zip64 records", stub + Zip("-fz made.zip disk.img")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Opening zip = Open(c.zip);
    EXPECT_EQ(zip.Kind(), "zip archive (disk.img)");
    EXPECT_EQ(zip.failure.reason, "");
    ASSERT_NE(zip.image, nullptr);
    ExpectReadsAs(*zip.image, raw_);
  }
  // Only an end record that leads to a central header makes a program one.
  std::string broken = stub + stored;
  broken[stub.size() + Layout(stored).directory + 1] ^= 0x40;
  const struct {
    const char* what;
    std::string bytes;
  } others[] = {
      {"a program alone", stub + std::string(1000, '\0')},
      {"a central header broken", broken},
      {"no program before it", "\xEB\x3C\x90" + stub.substr(3) + stored},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.what);
    WriteBytes(t_ / "other", 0, c.bytes);
    EXPECT_FALSE(LooksLikeZip(*OpenSource(t_ / "other")));
    Tool({"rm", t_ / "other"});
  }
}

TEST(ZipNames, ImagesByTheirExtensionInAnyCase) {
  for (const char* name : {"a.img", "DISK1.IMA", "x/y.Dsk", "b.vfd", "c.FLP", "d.bin", "cd.iso"}) {
    EXPECT_TRUE(NamesDiskImage(name)) << name;
  }
  for (const char* name : {".img", "img", "a.imz", "a.img.txt", "a.im", "aimg", "readme.txt"}) {
    EXPECT_FALSE(NamesDiskImage(name)) << name;
  }
}

TEST_F(ZipContainer, ToldByItsFirstBytes) {
  EXPECT_FALSE(LooksLikeZip(*OpenSource(image_)));
  for (const std::string& head : {std::string("PK\x03"), std::string("PK\x01\x02"), std::string("PK\x05\x06")}) {
    WriteBytes(t_ / "head", 0, head);
    EXPECT_FALSE(LooksLikeZip(*OpenSource(t_ / "head"))) << head;
  }
}

}  // namespace
}  // namespace quennet
