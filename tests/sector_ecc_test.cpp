// A raw sector's error correction checked as ECMA-130 states it: the EDC
// by long division of the polynomial, the P and Q parity by their check
// matrices, with arithmetic of GF(2^8) done bit by bit.
#include "formats/cdrom/sector_ecc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/cd_images.h"

namespace quennet {
namespace {

using testing::RawSectorsOf;
using testing::SectorEdc;
using testing::WithErrorCorrection;

// The remainder of the bits of bytes (each least significant first) times
// x^32, divided by x^32+x^31+x^16+x^15+x^4+x^3+x+1; its x^31 term as bit 0.
std::uint32_t EdcByDivision(std::string_view bytes) {
  std::string bits;
  for (const char c : bytes) {
    for (int b = 0; b < 8; ++b) bits += static_cast<char>((static_cast<unsigned char>(c) >> b) & 1);
  }
  bits.append(32, 0);
  const int terms[] = {32, 31, 16, 15, 4, 3, 1, 0};
  for (std::size_t i = 0; i + 32 < bits.size(); ++i) {
    if (bits[i] == 0) continue;
    for (const int t : terms) bits[i + 32 - t] ^= 1;
  }
  std::uint32_t edc = 0;
  for (int k = 0; k < 32; ++k) edc |= std::uint32_t(bits[bits.size() - 32 + k]) << k;
  return edc;
}

unsigned Times(unsigned a, unsigned b) {
  unsigned product = 0;
  for (; b != 0; b >>= 1) {
    if ((b & 1) != 0) product ^= a;
    a <<= 1;
    if ((a & 0x100) != 0) a ^= 0x11D;
  }
  return product;
}

// The two checks of a code of n bytes: their sum, and the sum of byte i
// times α^(n-1-i); both 0 for a code word.
bool IsCodeWord(const std::string& bytes) {
  unsigned sum = 0, weighted = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned weight = 1;
    for (std::size_t k = i + 1; k < bytes.size(); ++k) weight = Times(weight, 2);
    sum ^= static_cast<unsigned char>(bytes[i]);
    weighted ^= Times(weight, static_cast<unsigned char>(bytes[i]));
  }
  return sum == 0 && weighted == 0;
}

// How many of the 2 * (43 + 26) codes of sector do not check out: P's
// columns of 26 words, 43 apart (24 of data, 2 of parity), Q's diagonals
// of 45 (43 words 44 apart, wrapping round the 1118 that P ends, then 2).
int BadCodes(std::string sector) {
  if (sector[15] == 2) sector.replace(12, 4, 4, '\0');
  auto word = [&](std::size_t n, int half) { return sector[12 + 2 * n + half]; };
  int bad = 0;
  for (int half = 0; half < 2; ++half) {
    for (std::size_t column = 0; column < 43; ++column) {
      std::string code;
      for (std::size_t m = 0; m < 26; ++m) code += word(43 * m + column, half);
      bad += IsCodeWord(code) ? 0 : 1;
    }
    for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) {
      std::string code;
      for (std::size_t m = 0; m < 43; ++m) code += word((44 * m + 43 * diagonal) % 1118, half);
      code += word(1118 + diagonal, half);
      code += word(1144 + diagonal, half);
      bad += IsCodeWord(code) ? 0 : 1;
    }
  }
  return bad;
}

std::string Data(std::size_t sectors) {
  std::string bytes(sectors * 2048, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  return bytes;
}

TEST(SectorEdc, IsTheCrcOfTheStandardsPolynomial) {
  // "123456789" is the catalogued check of this CRC (CRC-32/CD-ROM-EDC).
  EXPECT_EQ(SectorEdc("123456789"), 0x6EC2EDC4u);
  for (const std::string& bytes :
       {std::string(), std::string("123456789"), std::string(1, '\x80'), std::string(2064, '\xFF'), Data(1)}) {
    EXPECT_EQ(SectorEdc(bytes), EdcByDivision(bytes)) << bytes.size() << " bytes";
  }
}

TEST(SectorEcc, MakesEveryCodeOfTheSectorCheckOut) {
  struct Case {
    int mode;
    std::size_t edcFrom, edcAt;  // what the EDC covers, and where it is
  };
  for (const Case& c : {Case{1, 0, 2064}, Case{2, 16, 2072}}) {
    SCOPED_TRACE(c.mode);
    const std::string raw = RawSectorsOf(Data(3), c.mode, 1000);
    const std::string good = WithErrorCorrection(raw);
    ASSERT_EQ(good.size(), raw.size());
    for (std::size_t at = 0; at < good.size(); at += 2352) {
      const std::string sector = good.substr(at, 2352);
      // Only the EDC and the parity are written.
      std::string kept = raw.substr(at, 2352);
      kept.replace(c.edcAt, 4, sector, c.edcAt, 4)
          .replace(kSectorEccBegin, 2352 - kSectorEccBegin, sector, kSectorEccBegin);
      EXPECT_TRUE(sector == kept);
      EXPECT_EQ(SectorEdc(std::string_view(sector).substr(c.edcFrom, c.edcAt - c.edcFrom)),
                EdcByDivision(std::string_view(sector).substr(c.edcFrom, c.edcAt - c.edcFrom)));
      EXPECT_EQ(BadCodes(sector), 0);
      // Parity made over stale parity is the same, and a byte changed
      // anywhere it covers shows.
      std::string again = sector;
      again.replace(kSectorEccBegin, 2352 - kSectorEccBegin, 2352 - kSectorEccBegin, '\x5A');
      WriteSectorEcc(reinterpret_cast<unsigned char*>(again.data()));
      EXPECT_TRUE(again == sector);
      for (const std::size_t changed : {std::size_t{16}, std::size_t{1000}, std::size_t{2075}, std::size_t{2351}}) {
        std::string damaged = sector;
        damaged[changed] = static_cast<char>(damaged[changed] ^ 1);
        EXPECT_GT(BadCodes(damaged), 0) << changed;
      }
    }
  }
}

// Mode 2 takes the header as zeros, so its parity is the same wherever the
// sector lies; mode 1's covers the header.
TEST(SectorEcc, CoversTheHeaderOfMode1Only) {
  for (const int mode : {1, 2}) {
    const std::string here = WithErrorCorrection(RawSectorsOf(Data(1), mode, 0));
    const std::string there = WithErrorCorrection(RawSectorsOf(Data(1), mode, 4321));
    ASSERT_NE(here.substr(12, 3), there.substr(12, 3));
    const bool same = here.substr(kSectorEccBegin) == there.substr(kSectorEccBegin);
    EXPECT_EQ(same, mode == 2) << mode;
  }
}

}  // namespace
}  // namespace quennet
