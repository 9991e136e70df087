// The canonical Huffman coder of CHD files: bits read most significant
// first, code lengths sent ahead of the data as a run-length list (the
// compressed hunk map) or themselves Huffman-coded (the "huff" codec).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quennet {

// Reads bits of a byte string, most significant first; past its end it
// reads zeros and says so.
class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The next bits (at most 32) without taking them.
  std::uint32_t Peek(int bits);
  void Skip(int bits) {
    buffer_ <<= bits;
    held_ -= bits;
    used_ += static_cast<std::uint64_t>(bits);
  }
  std::uint32_t Read(int bits) {
    if (bits == 0) return 0;
    const std::uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }
  // True once more bits were taken than the string holds.
  bool Overrun() const { return used_ > std::uint64_t{size_} * 8; }
  // Bytes the bits taken so far reach into.
  std::size_t BytesUsed() const { return static_cast<std::size_t>((used_ + 7) / 8); }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t next_ = 0;      // next byte to load
  std::uint64_t buffer_ = 0;  // held bits, at the top
  int held_ = 0;
  std::uint64_t used_ = 0;
};

class HuffmanDecoder {
 public:
  // For codes symbols of at most maxBits bits (maxBits at most 16).
  HuffmanDecoder(int codes, int maxBits);

  // Reads the code lengths as the compressed hunk map sends them; false
  // when they make no code.
  bool ReadRunLengthTree(BitReader& bits);
  // Reads the code lengths as the "huff" codec sends them: themselves
  // coded with a small tree; false when they make no code.
  bool ReadHuffmanTree(BitReader& bits);

  std::uint32_t Decode(BitReader& bits) const {
    const std::uint32_t entry = lookup_[bits.Peek(maxBits_)];
    bits.Skip(static_cast<int>(entry & 0x1F));
    return entry >> 5;
  }

  // Sets the code length of each symbol directly; false when they make no code.
  bool SetLengths(const std::vector<std::uint8_t>& lengths);

 private:
  bool AssignCodes();

  int codes_;
  int maxBits_;
  std::vector<std::uint8_t> lengths_;
  std::vector<std::uint32_t> lookup_;  // symbol << 5 | its length, by the next maxBits bits
};

}  // namespace quennet
