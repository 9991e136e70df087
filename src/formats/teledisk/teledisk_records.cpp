/*
 * Gives out the record bytes strictly forward, through Get. Stored bytes go from the chunk buffer
 * to the caller by Copy; compressed ones come singly from Decoded, which draws symbols and
 * distances bit by bit from the same buffer. The Huffman tree, the window and an unfinished match
 * carry over between calls, so nothing can be skipped or reread. The first failure fixes what
 * end() reports.
 */
#include "formats/teledisk/teledisk_records.h"

#include <algorithm>
#include <cstring>

namespace quennet {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

bool TeleDiskRecords::Get(unsigned char* out, std::size_t size) {
  if (!compressed_) return Copy(out, size);
  for (std::size_t i = 0; i < size; ++i) {
    // The limit counts bytes given out, not bytes read, so a small file cannot expand past most_.
    if (given_ == most_) return Fail(End::kTooLong);
    if (!Decoded(out[i])) return false;
    ++given_;
  }
  return true;
}

bool TeleDiskRecords::Fail(End why) {
  if (end_ == End::kNone) end_ = why;
  return false;
}

bool TeleDiskRecords::Copy(unsigned char* out, std::size_t size) {
  while (size > 0) {
    if (given_ == most_) return Fail(End::kTooLong);
    if (next_ == chunk_.size() && !Refill()) return false;
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({size, chunk_.size() - next_, most_ - given_}));
    std::memcpy(out, chunk_.data() + next_, n);
    out += n, size -= n, next_ += n, given_ += n;
  }
  return true;
}

bool TeleDiskRecords::Refill() {
  if (at_ >= file_.Size()) return Fail(End::kFile);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, file_.Size() - at_));
  chunk_.resize(n);
  if (!file_.ReadAt(at_, chunk_.data(), n)) return Fail(End::kUnreadable);
  at_ += n;
  next_ = 0;
  return true;
}

bool TeleDiskRecords::FileByte(unsigned char& b) {
  if (next_ == chunk_.size() && !Refill()) return false;
  b = chunk_[next_++];
  return true;
}

bool TeleDiskRecords::Bit(unsigned& bit) {
  if (bits_ == 0) {
    unsigned char b = 0;
    if (!FileByte(b)) return false;
    bitBuffer_ = b;
    bits_ = 8;
  }
  --bits_;
  bit = (bitBuffer_ >> bits_) & 1;
  return true;
}

bool TeleDiskRecords::Bits(int count, unsigned& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    unsigned bit = 0;
    if (!Bit(bit)) return false;
    value = value << 1 | bit;
  }
  return true;
}

// Nodes lie in order of count, sons in pairs before their parent: leaves 0 to 313, inner nodes 314
// to 626, the last being the root. A son_ of kNodes or more is a symbol plus kNodes, and parent_
// at that index finds its leaf.
void TeleDiskRecords::StartModel() {
  for (int i = 0; i < kChars; ++i) {
    freq_[i] = 1;
    son_[i] = i + kNodes;
    parent_[i + kNodes] = i;
  }
  for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
    freq_[j] = freq_[i] + freq_[i + 1];
    son_[j] = i;
    parent_[i] = parent_[i + 1] = j;
  }
  freq_[kNodes] = 0xFFFF;  // stops the search for a node's new place
  parent_[kRoot] = 0;
  // A match may reach back before the first byte given, and then reads spaces.
  window_.fill(' ');
  put_ = kWindow - kLookahead;
}

void TeleDiskRecords::Rebuild() {
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
    if (son_[i] >= kNodes) {
      // Rounding up keeps a count of 1 at 1, so none falls to zero.
      freq_[j] = (freq_[i] + 1) / 2;
      son_[j] = son_[i];
      ++j;
    }
  }
  for (int i = 0, n = kChars; n < kNodes; i += 2, ++n) {
    const unsigned f = freq_[i] + freq_[i + 1];
    // The new parent goes after nodes of equal count. Its count exceeds either son's, so the pair
    // at i does not move and son_ stays right.
    int k = n - 1;
    while (k > 0 && f < freq_[k]) --k;
    if (f >= freq_[k]) ++k;
    for (int m = n; m > k; --m) {
      freq_[m] = freq_[m - 1];
      son_[m] = son_[m - 1];
    }
    freq_[k] = f;
    son_[k] = i;
  }
  for (int i = 0; i < kNodes; ++i) {
    const int k = son_[i];
    parent_[k] = i;
    if (k < kNodes) parent_[k + 1] = i;
  }
}

void TeleDiskRecords::Update(int c) {
  if (freq_[kRoot] == kMaxFreq) Rebuild();
  c = parent_[c + kNodes];
  for (int steps = 0; steps <= kNodes; ++steps) {
    const unsigned k = ++freq_[c];
    int l = c + 1;
    // The nodes from c + 1 to l still have the old count, so a swap with the last of them restores
    // the order. With counts 1, 1, 1, 2, raising node 0 to 2 swaps it with node 2: 1, 1, 2, 2.
    if (k > freq_[l]) {
      while (l < kNodes && k > freq_[l + 1]) ++l;
      freq_[c] = freq_[l];
      freq_[l] = k;
      const int i = son_[c];
      parent_[i] = l;
      if (i < kNodes) parent_[i + 1] = l;
      const int j = son_[l];
      son_[l] = i;
      parent_[j] = c;
      if (j < kNodes) parent_[j + 1] = c;
      son_[c] = j;
      c = l;
    }
    c = parent_[c];
    // Node 0 is never a parent, so 0 here means the root has been counted.
    if (c == 0) return;
  }
}

bool TeleDiskRecords::Symbol(int& c) {
  int node = son_[kRoot];
  for (int depth = 0; node < kNodes; ++depth) {
    unsigned bit = 0;
    if (depth > kNodes || !Bit(bit)) return false;
    node = son_[node + static_cast<int>(bit)];
  }
  c = node - kNodes;
  Update(c);
  return true;
}

bool TeleDiskRecords::Distance(unsigned& distance) {
  unsigned first = 0;
  if (!Bits(8, first)) return false;
  // Codes of 3 bits hold 1 value, of 4: 3, of 5: 8, of 6: 12, of 7: 24, of 8: 16.
  static constexpr int kCounts[] = {1, 3, 8, 12, 24, 16};
  unsigned upper = 0, start = 0;
  int length = 3;
  for (int g = 0; g < 6; ++g, ++length) {
    const unsigned span = 256u >> length;  // first bytes that one code of this length begins
    const unsigned groupEnd = start + kCounts[g] * span;
    if (first < groupEnd) {
      upper += (first - start) / span;
      break;
    }
    upper += kCounts[g];
    start = groupEnd;
  }
  unsigned rest = 0;
  // The code leaves 8 - length bits of first to the distance; length - 2 more make six. A first of
  // 100 falls in the 5-bit group from 80: upper is 4 + 20 / 8 = 6, and a rest of 5 gives 384 + 37
  // = 421.
  if (!Bits(length - 2, rest)) return false;
  distance = upper << 6 | (((first << (length - 2)) | rest) & 0x3F);
  return true;
}

bool TeleDiskRecords::Decoded(unsigned char& b) {
  if (copyLeft_ == 0) {
    int c = 0;
    if (!Symbol(c)) return Fail(end_ == End::kNone ? End::kFile : end_);
    if (c < 256) {
      b = static_cast<unsigned char>(c);
      window_[put_] = b;
      put_ = (put_ + 1) & (kWindow - 1);
      return true;
    }
    unsigned distance = 0;
    if (!Distance(distance)) return false;
    // Distance 0 is the byte last written; the mask wraps a negative place to the window's end.
    copyFrom_ = (put_ - static_cast<int>(distance) - 1) & (kWindow - 1);
    // Symbols 256 to 313 give lengths 3 to 60.
    copyLeft_ = c - 255 + kThreshold;
  }
  b = window_[copyFrom_];
  copyFrom_ = (copyFrom_ + 1) & (kWindow - 1);
  // Written back at once, so a match may overlap itself: distance 0 and length 5 repeat the last
  // byte five times.
  window_[put_] = b;
  put_ = (put_ + 1) & (kWindow - 1);
  --copyLeft_;
  return true;
}

}  // namespace quennet
