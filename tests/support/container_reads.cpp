#include "support/container_reads.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "media/file_source.h"

namespace quennet::testing {
namespace {

// Where got and want first differ, for a short message; npos when alike.
std::size_t FirstDifference(const std::string& got, std::string_view want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return g == got.end() && w == want.end() ? std::string::npos : static_cast<std::size_t>(g - got.begin());
}

void ExpectRead(const ByteSource& disk, const std::string& expected, std::uint64_t offset, std::size_t size) {
  std::string got(size, '\0');
  ASSERT_TRUE(disk.ReadAt(offset, got.data(), size)) << "read of " << size << " at " << offset;
  const std::size_t at = FirstDifference(got, std::string_view(expected).substr(offset, size));
  ASSERT_EQ(at, std::string::npos) << "read of " << size << " at " << offset << ": byte " << offset + at << " is wrong";
}

}  // namespace

WatchedFile::WatchedFile(const std::string& path) {
  auto file = std::make_shared<FileSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file->Status() != 0) throw std::runtime_error("cannot open " + path);
  file_ = std::move(file);
}

bool WatchedFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > file_->Size() || file_->Size() - offset < size) {
    ++outside_;
    return false;
  }
  return file_->ReadAt(offset, buffer, size);
}

void ExpectDiskHolds(const ByteSource& disk, const std::string& expected, std::uint32_t blockSize) {
  const std::uint64_t size = expected.size();
  ASSERT_EQ(disk.Size(), size);
  ExpectRead(disk, expected, 0, expected.size());
  // Pieces of 4093 to 4099 bytes: every offset mod 512 comes round.
  for (std::uint64_t at = 0, i = 0; at < size; ++i) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(4093 + i % 7, size - at));
    ExpectRead(disk, expected, at, piece);
    at += piece;
  }
  for (std::uint64_t edge = blockSize; edge < size; edge += blockSize) {
    for (const std::uint64_t before : {1u, 7u, 513u}) {
      ExpectRead(disk, expected, edge - before,
                 static_cast<std::size_t>(std::min<std::uint64_t>(2 * before, size - edge + before)));
    }
    // From a byte before the block to a byte into the one after it.
    const std::uint64_t from = edge - 1;
    ExpectRead(disk, expected, from, static_cast<std::size_t>(std::min<std::uint64_t>(blockSize + 2, size - from)));
  }
  ExpectRead(disk, expected, size - 1, 1);
  std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
  EXPECT_FALSE(disk.ReadAt(size, buffer.data(), 1));
  EXPECT_FALSE(disk.ReadAt(size - 1, buffer.data(), 2));
  EXPECT_FALSE(disk.ReadAt(0, buffer.data(), buffer.size()));
  EXPECT_FALSE(disk.ReadAt(std::numeric_limits<std::uint64_t>::max(), buffer.data(), 1));
}

std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u + seed * 7919u;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x % 255 + 1);
  }
  return bytes;
}

std::string Be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace quennet::testing
