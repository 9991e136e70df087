#include "formats/chd/huffman.h"

#include <algorithm>

namespace quennet {

std::uint32_t BitReader::Peek(int bits) {
  while (held_ <= 56) {
    const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
    ++next_;
    buffer_ |= byte << (56 - held_);
    held_ += 8;
  }
  return static_cast<std::uint32_t>(buffer_ >> (64 - bits));
}

HuffmanDecoder::HuffmanDecoder(int codes, int maxBits)
    : codes_(codes),
      maxBits_(maxBits),
      lengths_(static_cast<std::size_t>(codes), 0),
      lookup_(std::size_t{1} << maxBits, 0) {}

bool HuffmanDecoder::SetLengths(const std::vector<std::uint8_t>& lengths) {
  if (lengths.size() != lengths_.size()) return false;
  lengths_ = lengths;
  return AssignCodes();
}

bool HuffmanDecoder::ReadRunLengthTree(BitReader& bits) {
  const int width = maxBits_ >= 16 ? 5 : maxBits_ >= 8 ? 4 : 3;
  int symbol = 0;
  while (symbol < codes_) {
    std::uint32_t length = bits.Read(width);
    if (length != 1) {
      lengths_[symbol++] = static_cast<std::uint8_t>(length);
      continue;
    }
    // 1 escapes: 1 1 is a length of 1, 1 L N is N + 3 symbols of length L.
    length = bits.Read(width);
    if (length == 1) {
      lengths_[symbol++] = 1;
      continue;
    }
    const std::uint32_t repeat = bits.Read(width) + 3;
    if (repeat > static_cast<std::uint32_t>(codes_ - symbol)) return false;
    for (std::uint32_t i = 0; i < repeat; ++i) lengths_[symbol++] = static_cast<std::uint8_t>(length);
  }
  return !bits.Overrun() && AssignCodes();
}

bool HuffmanDecoder::ReadHuffmanTree(BitReader& bits) {
  // The small tree's lengths: the run token's (symbol 0), where the others
  // begin, then 3 bits each up to a 7.
  HuffmanDecoder small(24, 6);
  std::vector<std::uint8_t> smallLengths(24, 0);
  smallLengths[0] = static_cast<std::uint8_t>(bits.Read(3));
  const std::uint32_t first = bits.Read(3) + 1;
  bool ended = false;
  for (std::uint32_t i = 1; i < 24; ++i) {
    if (i < first || ended) continue;
    const std::uint32_t length = bits.Read(3);
    if (length == 7) {
      ended = true;
    } else {
      smallLengths[i] = static_cast<std::uint8_t>(length);
    }
  }
  if (!small.SetLengths(smallLengths)) return false;
  // A run's longest count takes as many bits as codes - 9 needs.
  int runBits = 0;
  for (std::uint32_t rest = static_cast<std::uint32_t>(codes_ - 9); rest != 0; rest >>= 1) ++runBits;
  std::uint8_t last = 0;
  int symbol = 0;
  while (symbol < codes_) {
    const std::uint32_t value = small.Decode(bits);
    if (value != 0) {
      if (value - 1 > static_cast<std::uint32_t>(maxBits_)) return false;
      lengths_[symbol++] = last = static_cast<std::uint8_t>(value - 1);
      continue;
    }
    std::uint32_t count = bits.Read(3) + 2;
    if (count == 9) count += bits.Read(runBits);
    for (; count != 0 && symbol < codes_; --count) lengths_[symbol++] = last;
    if (bits.Overrun()) return false;
  }
  return !bits.Overrun() && AssignCodes();
}

bool HuffmanDecoder::AssignCodes() {
  std::uint32_t start[33] = {};
  for (const std::uint8_t length : lengths_) {
    if (length > maxBits_) return false;
    ++start[length];
  }
  // Longest codes first, from 0; each shorter length goes on from half
  // where the longer ones ended.
  std::uint32_t next = 0;
  for (int length = 32; length > 0; --length) {
    const std::uint32_t end = next + start[length];
    if (length != 1 && (end & 1) != 0) return false;
    start[length] = next;
    next = end >> 1;
  }
  std::fill(lookup_.begin(), lookup_.end(), 0);
  for (int symbol = 0; symbol < codes_; ++symbol) {
    const int length = lengths_[static_cast<std::size_t>(symbol)];
    if (length == 0) continue;
    const std::uint32_t code = start[length]++;
    if (code >= (std::uint32_t{1} << length)) return false;
    const int shift = maxBits_ - length;
    const std::uint32_t entry = (static_cast<std::uint32_t>(symbol) << 5) | static_cast<std::uint32_t>(length);
    const std::size_t from = std::size_t{code} << shift;
    std::fill(lookup_.begin() + static_cast<std::ptrdiff_t>(from),
              lookup_.begin() + static_cast<std::ptrdiff_t>(from + (std::size_t{1} << shift)), entry);
  }
  return true;
}

}  // namespace quennet
