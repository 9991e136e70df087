#include "support/container_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "media/file_source.h"
#include "support/image_tools.h"

namespace quennet::testing {

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string MakeFatImage(const TempFolder& folder, const std::string& name, int kib) {
  const std::string image = folder / name;
  Tool({"mkfs.fat", "-C", "-n", "CONTAINED", image, std::to_string(kib)});
  folder.MakeFolder("tree/GAMES/KEEN");
  folder.MakeFolder("tree/DOCS");
  WriteBytes(folder / "tree/README.TXT", 0, "Files inside a container.\r\n");
  WriteBytes(folder / "tree/GAMES/KEEN/KEEN.EXE", 0, Noise(300000, 1));
  WriteBytes(folder / "tree/GAMES/KEEN/LEVEL.DAT", 0, Noise(70001, 2));
  WriteBytes(folder / "tree/DOCS/ZEROS.BIN", 0, std::string(200000, '\0'));
  WriteBytes(folder / "tree/DOCS/NOTES.TXT", 0, Noise(4095, 3));
  Tool({"mcopy", "-s", "-i", image, folder / "tree/README.TXT", folder / "tree/GAMES", folder / "tree/DOCS", "::/"});
  const std::uint64_t size = std::uint64_t(kib) * 1024;
  WriteBytes(image, size - 4096, Noise(4096, 4));
  return image;
}

std::shared_ptr<const ByteSource> OpenSource(const std::string& path) {
  return std::make_shared<FileSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

void ExpectReadsAs(const ByteSource& disk, const std::string& raw) {
  ASSERT_EQ(disk.Size(), raw.size());
  std::string whole(raw.size(), '\0');
  ASSERT_TRUE(disk.ReadAt(0, whole.data(), whole.size()));
  EXPECT_TRUE(whole == raw) << "the whole disk differs";
  // The whole disk again in pieces of odd sizes from an odd start, so that
  // pieces begin and end at every kind of place in a block.
  for (const std::size_t piece : {std::size_t{4093}, std::size_t{65537}, std::size_t{300007}}) {
    const std::size_t start = 511;
    std::string pieces(start, '\0');
    ASSERT_TRUE(disk.ReadAt(0, pieces.data(), start));
    for (std::size_t at = start; at < raw.size(); at += piece) {
      const std::size_t n = std::min(piece, raw.size() - at);
      std::string got(n, '\0');
      ASSERT_TRUE(disk.ReadAt(at, got.data(), n)) << "at " << at << "+" << n;
      pieces += got;
    }
    EXPECT_TRUE(pieces == raw) << "read in pieces of " << piece;
  }
  for (std::size_t at = 1; at < raw.size(); at += raw.size() / 97) {
    char byte = 0;
    ASSERT_TRUE(disk.ReadAt(at, &byte, 1));
    EXPECT_EQ(byte, raw[at]) << "at " << at;
  }
  std::string tail(100, '\0');
  ASSERT_TRUE(disk.ReadAt(raw.size() - tail.size(), tail.data(), tail.size()));
  EXPECT_TRUE(tail == raw.substr(raw.size() - tail.size()));
  EXPECT_FALSE(disk.ReadAt(raw.size() - tail.size() + 1, tail.data(), tail.size()));
  EXPECT_FALSE(disk.ReadAt(raw.size() + 1, tail.data(), 0));
  EXPECT_TRUE(disk.ReadAt(raw.size(), tail.data(), 0));
}

}  // namespace quennet::testing
