// TeleDisk's advanced compression undone: the LZSS and adaptive Huffman
// decoder the records after a "td" header pass through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/byte_source.h"

namespace quennet {

// The bytes after a TeleDisk header, as they were before advanced
// compression (LZSS over a 4 KiB window, its symbols in adaptive Huffman
// codes), or as they are when the image is not compressed: read forward,
// at most a given count of them.
class TeleDiskRecords {
 public:
  enum class End { kNone, kFile, kTooLong, kUnreadable };

  TeleDiskRecords(const ByteSource& file, std::uint64_t at, bool compressed, std::uint64_t most)
      : file_(file), at_(at), compressed_(compressed), most_(most) {
    if (compressed_) StartModel();
  }

  // False once the records end early (end() says why).
  bool Get(unsigned char* out, std::size_t size);
  End end() const { return end_; }

 private:
  static constexpr int kWindow = 4096, kLookahead = 60, kThreshold = 2;
  static constexpr int kChars = 256 - kThreshold + kLookahead;  // literals and match lengths
  static constexpr int kNodes = 2 * kChars - 1, kRoot = kNodes - 1;
  static constexpr unsigned kMaxFreq = 0x8000;

  bool Fail(End why);

  // The file's bytes as they are, a chunk at a time.
  bool Copy(unsigned char* out, std::size_t size);
  bool Refill();
  bool FileByte(unsigned char& b);
  bool Bit(unsigned& bit);
  bool Bits(int count, unsigned& value);
  void StartModel();

  // Halves the counts and rebuilds the tree from its leaves, in order of count.
  void Rebuild();

  // Counts symbol c once more, moving nodes so that counts stay in order.
  void Update(int c);
  bool Symbol(int& c);

  // A match's distance back: its upper 6 bits in a fixed code of 3 to 8
  // bits, its lower 6 as they are.
  bool Distance(unsigned& distance);

  bool Decoded(unsigned char& b);

  const ByteSource& file_;
  std::uint64_t at_;
  bool compressed_;
  std::uint64_t most_, given_ = 0;
  End end_ = End::kNone;
  std::vector<unsigned char> chunk_;
  std::size_t next_ = 0;
  unsigned bitBuffer_ = 0;
  int bits_ = 0;
  std::array<unsigned, kNodes + 1> freq_{};
  std::array<int, kNodes + kChars> parent_{};
  std::array<int, kNodes> son_{};
  std::array<unsigned char, kWindow> window_{};
  int put_ = 0, copyFrom_ = 0, copyLeft_ = 0;
};

}  // namespace quennet
