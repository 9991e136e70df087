// A disk decoded into memory with some sectors missing: a read that
// touches one of them fails, every other reads the bytes held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/sector_map_source.h"

namespace quennet {
namespace {

TEST(SectorMapSource, AReadTouchingAMissingSectorFails) {
  std::vector<unsigned char> bytes(4 * 512);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i / 512 + 1);
  const SectorMapSource disk(bytes, 512, {true, false, true, true});
  EXPECT_EQ(disk.Size(), 2048u);
  EXPECT_EQ(disk.MissingSectors(), 1u);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    bool read;
  } cases[] = {
      {0, 512, true},     {0, 513, false},    {511, 1, true},  {512, 1, false},  {1023, 2, false},
      {1024, 1024, true}, {1536, 513, false}, {2048, 0, true}, {2049, 0, false}, {100, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    std::string buffer(c.size, '\0');
    EXPECT_EQ(disk.ReadAt(c.offset, buffer.data(), c.size), c.read);
    if (c.read && c.size > 0) {
      EXPECT_EQ(static_cast<unsigned char>(buffer[0]), c.offset / 512 + 1);
    }
  }
}

}  // namespace
}  // namespace quennet
