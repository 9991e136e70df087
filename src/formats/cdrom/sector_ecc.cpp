#include "formats/cdrom/sector_ecc.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quennet {
namespace {

constexpr std::size_t kHeader = 12;  // the header: minute, second, frame, mode
constexpr std::size_t kModeByte = 15;
constexpr std::size_t kPParity = kSectorEccBegin;  // 43 columns of 2 words
constexpr std::size_t kQParity = 2248;             // 26 diagonals of 2 words

// The codes run over words, pairs of bytes from byte 12 on; the two bytes
// of a word are coded apart, each half of the sector a code of its own.
// P codes the 1032 words in 43 columns of 24, Q the diagonals of those and
// P's 86 words of parity, 26 diagonals of 43.
constexpr std::size_t kDataWords = 1032;  // header, data, EDC and the zeros after it
constexpr std::size_t kPColumns = 43, kPLength = 24;
constexpr std::size_t kQDiagonals = 26, kQLength = 43;
constexpr std::size_t kQWords = kDataWords + 2 * kPColumns;

struct Tables {
  std::array<unsigned char, 256> timesAlpha{};      // x times α
  std::array<unsigned char, 256> overAlphaPlus1{};  // x divided by α + 1
  // The words of each column, then of each diagonal, in their codes' order.
  std::array<std::uint16_t, kPColumns * kPLength> pWords{};
  std::array<std::uint16_t, kQDiagonals * kQLength> qWords{};
};

const Tables& TheTables() {
  static const Tables tables = [] {
    Tables t;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t doubled = i << 1;
      t.timesAlpha[i] = static_cast<unsigned char>((i & 0x80) != 0 ? doubled ^ 0x11D : doubled);
    }
    // α + 1 is 3; y / 3 is the x whose product with 3 is y.
    for (std::uint32_t x = 0; x < 256; ++x) t.overAlphaPlus1[t.timesAlpha[x] ^ x] = static_cast<unsigned char>(x);
    // A column steps 43 words, a diagonal 44, wrapping round what Q covers.
    for (std::size_t column = 0; column < kPColumns; ++column) {
      for (std::size_t m = 0; m < kPLength; ++m) {
        t.pWords[column * kPLength + m] = static_cast<std::uint16_t>(kPColumns * m + column);
      }
    }
    for (std::size_t diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
      for (std::size_t m = 0; m < kQLength; ++m) {
        t.qWords[diagonal * kQLength + m] = static_cast<std::uint16_t>((44 * m + 43 * diagonal) % kQWords);
      }
    }
    return t;
  }();
  return tables;
}

// The parity words that end the codes of words[0] to words[length - 1],
// into first and second: with them, each half's bytes sum to 0, and so do
// its bytes each times α to the power of the places after it. The halves'
// sums run side by side, each a chain of lookups of its own.
void Parity(unsigned char* sector, const std::uint16_t* words, std::size_t length, std::size_t first,
            std::size_t second) {
  const Tables& t = TheTables();
  unsigned char sum[2] = {}, weighted[2] = {};
  for (std::size_t m = 0; m < length; ++m) {
    const unsigned char* word = sector + kHeader + 2 * std::size_t{words[m]};
    for (int half = 0; half < 2; ++half) {
      sum[half] ^= word[half];
      weighted[half] = static_cast<unsigned char>(t.timesAlpha[weighted[half]] ^ word[half]);
    }
  }
  // The data's weights are the Horner sum's times α^2, the parity bytes'
  // α and 1: p·α + q = weighted·α^2 and p + q = sum.
  for (int half = 0; half < 2; ++half) {
    const unsigned char p = t.overAlphaPlus1[t.timesAlpha[t.timesAlpha[weighted[half]]] ^ sum[half]];
    sector[first + half] = p;
    sector[second + half] = static_cast<unsigned char>(p ^ sum[half]);
  }
}

}  // namespace

void WriteSectorEcc(unsigned char* sector) {
  const Tables& t = TheTables();
  unsigned char header[4];
  std::memcpy(header, sector + kHeader, sizeof header);
  if (sector[kModeByte] == 2) std::memset(sector + kHeader, 0, sizeof header);
  for (std::size_t column = 0; column < kPColumns; ++column) {
    Parity(sector, &t.pWords[column * kPLength], kPLength, kPParity + 2 * column, kPParity + 2 * (kPColumns + column));
  }
  for (std::size_t diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
    Parity(sector, &t.qWords[diagonal * kQLength], kQLength, kQParity + 2 * diagonal,
           kQParity + 2 * (kQDiagonals + diagonal));
  }
  std::memcpy(sector + kHeader, header, sizeof header);
}

}  // namespace quennet
