#include "formats/teledisk/teledisk_container.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "drives/image/sector_map_source.h"
#include "drives/image/size_text.h"

namespace quennet {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kCommentHeaderBytes = 10;
constexpr unsigned char kEndOfTracks = 0xFF;
constexpr unsigned char kSkipped = 0x10, kNoData = 0x20, kNoId = 0x40;
constexpr int kSizeCodes = 8;
constexpr std::size_t kChunkBytes = 64 * 1024;

// TeleDisk's CRC-16: polynomial 0xA097, preset 0, most significant bit
// first; a byte at a time from a table, as every sector is checked.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1;
    table[b] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

std::uint16_t Crc(const unsigned char* data, std::size_t size, std::uint16_t crc = 0) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

unsigned Word(const unsigned char* p) { return unsigned{p[0]} | unsigned{p[1]} << 8; }

// The bytes after the header, as they were before advanced compression
// (LZSS over a 4 KiB window, its symbols in adaptive Huffman codes).
class Records {
 public:
  enum class End { kNone, kFile, kTooLong, kUnreadable };

  Records(const ByteSource& file, std::uint64_t at, bool compressed, std::uint64_t most)
      : file_(file), at_(at), compressed_(compressed), most_(most) {
    if (compressed_) StartModel();
  }

  // False once the records end early (end() says why).
  bool Get(unsigned char* out, std::size_t size) {
    if (!compressed_) return Copy(out, size);
    for (std::size_t i = 0; i < size; ++i) {
      if (given_ == most_) return Fail(End::kTooLong);
      if (!Decoded(out[i])) return false;
      ++given_;
    }
    return true;
  }
  End end() const { return end_; }

 private:
  static constexpr int kWindow = 4096, kLookahead = 60, kThreshold = 2;
  static constexpr int kChars = 256 - kThreshold + kLookahead;  // literals and match lengths
  static constexpr int kNodes = 2 * kChars - 1, kRoot = kNodes - 1;
  static constexpr unsigned kMaxFreq = 0x8000;

  bool Fail(End why) {
    if (end_ == End::kNone) end_ = why;
    return false;
  }

  // The file's bytes as they are, a chunk at a time.
  bool Copy(unsigned char* out, std::size_t size) {
    while (size > 0) {
      if (given_ == most_) return Fail(End::kTooLong);
      if (next_ == chunk_.size() && !Refill()) return false;
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({size, chunk_.size() - next_, most_ - given_}));
      std::memcpy(out, chunk_.data() + next_, n);
      out += n, size -= n, next_ += n, given_ += n;
    }
    return true;
  }

  bool Refill() {
    if (at_ >= file_.Size()) return Fail(End::kFile);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, file_.Size() - at_));
    chunk_.resize(n);
    if (!file_.ReadAt(at_, chunk_.data(), n)) return Fail(End::kUnreadable);
    at_ += n;
    next_ = 0;
    return true;
  }

  bool FileByte(unsigned char& b) {
    if (next_ == chunk_.size() && !Refill()) return false;
    b = chunk_[next_++];
    return true;
  }

  bool Bit(unsigned& bit) {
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

  bool Bits(int count, unsigned& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      unsigned bit = 0;
      if (!Bit(bit)) return false;
      value = value << 1 | bit;
    }
    return true;
  }

  void StartModel() {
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
    window_.fill(' ');
    put_ = kWindow - kLookahead;
  }

  // Halves the counts and rebuilds the tree from its leaves, in order of count.
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, n = kChars; n < kNodes; i += 2, ++n) {
      const unsigned f = freq_[i] + freq_[i + 1];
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

  // Counts symbol c once more, moving nodes so that counts stay in order.
  void Update(int c) {
    if (freq_[kRoot] == kMaxFreq) Rebuild();
    c = parent_[c + kNodes];
    for (int steps = 0; steps <= kNodes; ++steps) {
      const unsigned k = ++freq_[c];
      int l = c + 1;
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
      if (c == 0) return;
    }
  }

  bool Symbol(int& c) {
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

  // A match's distance back: its upper 6 bits in a fixed code of 3 to 8
  // bits, its lower 6 as they are.
  bool Distance(unsigned& distance) {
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
    if (!Bits(length - 2, rest)) return false;
    distance = upper << 6 | (((first << (length - 2)) | rest) & 0x3F);
    return true;
  }

  bool Decoded(unsigned char& b) {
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
      copyFrom_ = (put_ - static_cast<int>(distance) - 1) & (kWindow - 1);
      copyLeft_ = c - 255 + kThreshold;
    }
    b = window_[copyFrom_];
    copyFrom_ = (copyFrom_ + 1) & (kWindow - 1);
    window_[put_] = b;
    put_ = (put_ + 1) & (kWindow - 1);
    --copyLeft_;
    return true;
  }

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

// A sector's data block expanded into out (its size); false when it does
// not fill it exactly.
bool Expand(const std::vector<unsigned char>& block, std::vector<unsigned char>& out) {
  if (block.empty()) return false;
  const std::size_t size = out.size();
  std::size_t put = 0, at = 1;
  switch (block[0]) {
    case 0:
      if (block.size() - 1 != size) return false;
      std::memcpy(out.data(), block.data() + 1, size);
      return true;
    case 1: {
      if (block.size() < 5) return false;
      const std::size_t count = Word(&block[1]);
      if (count * 2 != size) return false;
      for (std::size_t i = 0; i < count; ++i) out[2 * i] = block[3], out[2 * i + 1] = block[4];
      return true;
    }
    case 2:
      while (at < block.size()) {
        if (block.size() - at < 2) return false;
        const unsigned type = block[at], n = block[at + 1];
        at += 2;
        if (type == 0) {
          if (block.size() - at < n || size - put < n) return false;
          std::memcpy(out.data() + put, block.data() + at, n);
          at += n, put += n;
        } else if (type == 1) {
          if (block.size() - at < 2 || size - put < 2 * std::size_t{n}) return false;
          for (unsigned i = 0; i < n; ++i) out[put++] = block[at], out[put++] = block[at + 1];
          at += 2;
        } else {
          return false;
        }
      }
      return put == size;
    default:
      return false;
  }
}

struct Sector {
  unsigned cylinder, head, number, sizeCode;
  bool held;
  std::size_t data;  // where its bytes begin in the data kept
};

std::string Two(unsigned n) { return std::string(1, static_cast<char>('0' + n / 10 % 10)) + char('0' + n % 10); }

}  // namespace

bool LooksLikeTeleDisk(const ByteSource& file) {
  unsigned char h[kHeaderBytes];
  if (file.Size() < kHeaderBytes || !file.ReadAt(0, h, sizeof h)) return false;
  const bool signature = (h[0] == 'T' && h[1] == 'D') || (h[0] == 't' && h[1] == 'd');
  return signature && h[2] == 0 && Crc(h, 10) == Word(&h[10]);
}

Container OpenTeleDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                       const TeleDiskLimits& floppy) {
  Container c;
  c.kind = "TeleDisk";
  unsigned char h[kHeaderBytes];
  if (!LooksLikeTeleDisk(*file) || !file->ReadAt(0, h, sizeof h)) {
    c.problem = "TeleDisk header is damaged";
    return c;
  }
  const bool advanced = h[0] == 't';
  // The version in tenths, in decimal: 21 is 2.1. Before 2.0 the "td"
  // signature meant an older compression.
  const unsigned version = h[4];
  c.kind.append(" ").append(std::to_string(version / 10)).append(".").append(std::to_string(version % 10));
  if (advanced && version < 20) {
    c.kind = "TeleDisk 1.x image with the old compression";
    c.problem = c.kind + ": not read";
    return c;
  }
  if (advanced) c.kind += ", advanced compression";
  Records records(*file, kHeaderBytes, advanced, floppy.maxRecordBytes);
  const auto damaged = [&](const std::string& what) {
    switch (records.end()) {
      case Records::End::kFile:
        c.problem = "TeleDisk image ends early";
        break;
      case Records::End::kTooLong:
        c.problem = "TeleDisk records longer than " + SizeText(floppy.maxRecordBytes) + ": not read";
        break;
      case Records::End::kUnreadable:
        c.problem = "TeleDisk image cannot be read";
        break;
      case Records::End::kNone:
        c.problem = "TeleDisk image is damaged: " + what;
        break;
    }
    return c;
  };

  std::string comment;
  if ((h[7] & 0x80) != 0) {
    unsigned char ch[kCommentHeaderBytes];
    if (!records.Get(ch, sizeof ch)) return damaged("");
    std::vector<unsigned char> text(Word(&ch[2]));
    if (!records.Get(text.data(), text.size())) return damaged("");
    if (Crc(text.data(), text.size(), Crc(ch + 2, 8)) != Word(ch)) return damaged("its comment's CRC does not match");
    while (!text.empty() && (text.back() == 0 || text.back() == ' ')) text.pop_back();
    comment = ", made " + std::to_string(1900 + ch[4]) + "-" + Two(ch[5] + 1u) + "-" + Two(ch[6]) + " " + Two(ch[7]) +
              ":" + Two(ch[8]);
    if (!text.empty()) {
      comment += ", comment \"";
      for (unsigned char b : text) comment += b < 0x20 || b == 0x7F ? '_' : static_cast<char>(b);
      comment += "\"";
    }
  }

  BudgetShare room = InflationRoom(limits);
  std::vector<Sector> sectors;
  std::vector<unsigned char> data, block, expanded;
  unsigned cylinders = 0, heads = h[9] == 1 ? 1 : 2;
  int tracks = 0;
  for (;;) {
    if (Interrupted(limits)) {
      c.problem = "opening was interrupted";
      return c;
    }
    unsigned char t[4];
    if (!records.Get(t, 1)) return damaged("");
    if (t[0] == kEndOfTracks) break;
    if (++tracks > floppy.maxTracks) {
      c.problem = "TeleDisk image of more than " + std::to_string(floppy.maxTracks) + " tracks: not read";
      return c;
    }
    if (!records.Get(t + 1, 3)) return damaged("");
    if ((Crc(t, 3) & 0xFF) != t[3]) return damaged("a track header's CRC does not match");
    const unsigned cylinder = t[1], head = t[2] & 0x7F;
    if (head > 1) return damaged("a track on head " + std::to_string(head));
    cylinders = std::max(cylinders, cylinder + 1);
    heads = std::max(heads, head + 1);
    for (unsigned s = 0; s < t[0]; ++s) {
      unsigned char sh[6];
      if (!records.Get(sh, sizeof sh)) return damaged("");
      const unsigned sizeCode = sh[3], flags = sh[4];
      const bool hasData = sizeCode < kSizeCodes && (flags & (kSkipped | kNoData)) == 0;
      Sector sector{cylinder, head, sh[2], sizeCode, false, data.size()};
      if (hasData) {
        unsigned char length[2];
        if (!records.Get(length, 2)) return damaged("");
        block.resize(Word(length));
        if (!records.Get(block.data(), block.size())) return damaged("");
        expanded.resize(std::size_t{128} << sizeCode);
        // A block that does not fill its sector, or whose CRC does not
        // match, leaves the sector not held.
        sector.held = Expand(block, expanded) && (Crc(expanded.data(), expanded.size()) & 0xFF) == sh[5];
        if (sector.held) {
          if (data.size() + expanded.size() > room.Bytes()) {
            c.problem = InflationProblem(limits, room, "TeleDisk image larger than " +
                                                           SizeText(limits.maxInflatedBytes) + " is not supported");
            return c;
          }
          data.insert(data.end(), expanded.begin(), expanded.end());
        }
      }
      // A sector without its ID field is no sector of the disk's layout.
      if ((flags & kNoId) == 0 && sizeCode < kSizeCodes) sectors.push_back(sector);
    }
  }

  // The layout: the sectors of the size most of them have, numbered from
  // the lowest number any of them has.
  std::array<std::size_t, kSizeCodes> bySize{};
  for (const Sector& s : sectors) ++bySize[s.sizeCode];
  const unsigned sizeCode =
      static_cast<unsigned>(std::max_element(bySize.begin(), bySize.end()) - bySize.begin());
  if (bySize[sizeCode] == 0) {
    c.problem = "TeleDisk image holds no sectors";
    return c;
  }
  unsigned first = 255, last = 0;
  for (const Sector& s : sectors) {
    if (s.sizeCode != sizeCode) continue;
    first = std::min(first, s.number);
    last = std::max(last, s.number);
  }
  const std::uint32_t sectorBytes = std::uint32_t{128} << sizeCode;
  const unsigned perTrack = last - first + 1;
  const std::uint64_t count = std::uint64_t{cylinders} * heads * perTrack;
  const std::uint64_t diskBytes = count * sectorBytes;
  if (diskBytes > floppy.maxDiskBytes) {
    c.problem = "TeleDisk image of " + SizeText(diskBytes) + ", more than a floppy's " +
                SizeText(floppy.maxDiskBytes) + ": not read";
    return c;
  }
  if (diskBytes + data.size() > room.Bytes()) {
    c.problem = InflationProblem(limits, room,
                                 "TeleDisk image larger than " + SizeText(limits.maxInflatedBytes) + " is not supported");
    return c;
  }
  std::vector<unsigned char> disk(static_cast<std::size_t>(diskBytes));
  std::vector<bool> held(static_cast<std::size_t>(count));
  for (const Sector& s : sectors) {
    if (s.sizeCode != sizeCode || !s.held) continue;
    const std::size_t index = (std::size_t{s.cylinder} * heads + s.head) * perTrack + (s.number - first);
    // A sector recorded twice: its first copy.
    if (held[index]) continue;
    held[index] = true;
    std::memcpy(disk.data() + index * sectorBytes, data.data() + s.data, sectorBytes);
  }
  data = {};
  room.Keep(diskBytes);
  auto source = std::make_shared<SectorMapSource>(std::move(disk), sectorBytes, std::move(held), std::move(room));
  c.kind += ", " + FloppyGeometryText(cylinders, heads, perTrack, sectorBytes) + ", " +
            CountOf(source->MissingSectors(), "sector") + " missing" + comment;
  c.disk = std::move(source);
  return c;
}

}  // namespace quennet
