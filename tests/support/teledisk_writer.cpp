#include "support/teledisk_writer.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quennet::testing {
namespace {

constexpr int kWindow = 4096, kLookahead = 60, kThreshold = 2;
constexpr int kChars = 256 - kThreshold + kLookahead;
constexpr int kNodes = 2 * kChars - 1, kRoot = kNodes - 1;
constexpr unsigned kMaxFreq = 0x8000;

class BitWriter {
 public:
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<unsigned char>(byte_ << 1 | ((value >> i) & 1));
      if (++bits_ == 8) out_ += static_cast<char>(byte_), byte_ = 0, bits_ = 0;
    }
  }
  std::string Finish() {
    if (bits_ > 0) out_ += static_cast<char>(byte_ << (8 - bits_));
    return out_;
  }

 private:
  std::string out_;
  unsigned char byte_ = 0;
  int bits_ = 0;
};

// The adaptive Huffman tree of 314 symbols (256 literals, 58 lengths),
// kept as the decoder keeps it: counts in order, halved at 0x8000.
class Model {
 public:
  Model() {
    for (int i = 0; i < kChars; ++i) freq_[i] = 1, son_[i] = i + kNodes, parent_[i + kNodes] = i;
    for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xFFFF;
    parent_[kRoot] = 0;
  }

  void Encode(int c, BitWriter& out) {
    // The path from the root: each node's bit is its place beside its sibling.
    std::vector<unsigned> path;
    for (int k = parent_[c + kNodes]; k != kRoot; k = parent_[k]) path.push_back(k - son_[parent_[k]]);
    for (auto it = path.rbegin(); it != path.rend(); ++it) out.Put(*it, 1);
    Update(c);
  }

 private:
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) freq_[j] = (freq_[i] + 1) / 2, son_[j] = son_[i], ++j;
    }
    for (int i = 0, n = kChars; n < kNodes; i += 2, ++n) {
      const unsigned f = freq_[i] + freq_[i + 1];
      int k = n;
      while (k > 0 && freq_[k - 1] > f) --k;
      for (int m = n; m > k; --m) freq_[m] = freq_[m - 1], son_[m] = son_[m - 1];
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
      parent_[son_[i]] = i;
      if (son_[i] < kNodes) parent_[son_[i] + 1] = i;
    }
  }

  // From the symbol's leaf (node 0 among them) up to the root.
  void Update(int c) {
    if (freq_[kRoot] == kMaxFreq) Rebuild();
    int node = parent_[c + kNodes];
    do {
      const unsigned count = ++freq_[node];
      if (count > freq_[node + 1]) {
        int l = node + 1;
        while (count > freq_[l + 1]) ++l;
        freq_[node] = freq_[l];
        freq_[l] = count;
        const int a = son_[node], b = son_[l];
        parent_[a] = l;
        if (a < kNodes) parent_[a + 1] = l;
        parent_[b] = node;
        if (b < kNodes) parent_[b + 1] = node;
        son_[l] = a;
        son_[node] = b;
        node = l;
      }
      node = parent_[node];
    } while (node != 0);
  }

  std::array<unsigned, kNodes + 1> freq_{};
  std::array<int, kNodes + kChars> parent_{};
  std::array<int, kNodes> son_{};
};

// A distance's upper 6 bits as a code of 3 to 8 bits, then its lower 6.
void PutDistance(unsigned distance, BitWriter& out) {
  static constexpr int kCounts[] = {1, 3, 8, 12, 24, 16};
  unsigned upper = distance >> 6, start = 0;
  int length = 3;
  for (int g = 0; g < 6; ++g, ++length) {
    const unsigned span = 256u >> length;
    if (upper < static_cast<unsigned>(kCounts[g])) {
      out.Put((start + upper * span) >> (8 - length), length);
      break;
    }
    upper -= kCounts[g];
    start += kCounts[g] * span;
  }
  out.Put(distance & 0x3F, 6);
}

}  // namespace

std::string TeleDiskCompress(const std::string& data) {
  Model model;
  BitWriter out;
  // Where each 2-byte pair was last seen, and the one before it, to find matches.
  std::vector<int> last(65536, -1), before(data.size(), -1);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  int put = kWindow - kLookahead;
  std::size_t i = 0;
  const auto insert = [&](std::size_t p) {
    if (p + 1 >= data.size()) return;
    const unsigned key = at(p) << 8 | at(p + 1);
    before[p] = last[key];
    last[key] = static_cast<int>(p);
  };
  while (i < data.size()) {
    std::size_t best = 0, bestFrom = 0;
    if (i + 1 < data.size()) {
      int tries = 0;
      for (int p = last[at(i) << 8 | at(i + 1)]; p >= 0 && tries < 64; p = before[p], ++tries) {
        // Back no further than the window holds, and ahead of nothing not yet written.
        if (i - static_cast<std::size_t>(p) >= static_cast<std::size_t>(kWindow - kLookahead)) break;
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(kLookahead) && i + n < data.size() && at(p + n) == at(i + n)) ++n;
        if (n > best) best = n, bestFrom = static_cast<std::size_t>(p);
      }
    }
    if (best > static_cast<std::size_t>(kThreshold)) {
      const int from = (put - static_cast<int>(i - bestFrom)) & (kWindow - 1);
      model.Encode(static_cast<int>(255 - kThreshold + best), out);
      PutDistance(static_cast<unsigned>((put - from - 1) & (kWindow - 1)), out);
      for (std::size_t k = 0; k < best; ++k) {
        put = (put + 1) & (kWindow - 1);
        insert(i++);
      }
    } else {
      model.Encode(at(i), out);
      put = (put + 1) & (kWindow - 1);
      insert(i++);
    }
  }
  return out.Finish();
}

unsigned TeleDiskCrc(const std::string& data) {
  unsigned crc = 0;
  for (unsigned char b : data) {
    crc ^= unsigned{b} << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0xA097) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  return crc;
}

std::string TeleDiskAdvanced(const std::string& image, unsigned char version) {
  std::string header = image.substr(0, 12);
  header[0] = 't';
  header[1] = 'd';
  header[4] = static_cast<char>(version);
  const unsigned crc = TeleDiskCrc(header.substr(0, 10));
  header[10] = static_cast<char>(crc & 0xFF);
  header[11] = static_cast<char>(crc >> 8);
  return header + TeleDiskCompress(image.substr(12));
}

}  // namespace quennet::testing
