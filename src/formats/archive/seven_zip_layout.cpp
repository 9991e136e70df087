/*
 * Parses a 7z's header into, per file, its solid block and the block's bytes before its data, and
 * the largest allocation one coder asks for. ReadSevenZipLayout finds the header through the first
 * 32 bytes, lets ReadStreams and Unpack replace it while it is packed, then walks its sections.
 * ReadStreams gathers blocks and file sizes in a Streams, which ReadFiles then deals out to the
 * files, so the main streams have to come before the file list. Reading goes through Cursor, whose
 * methods return false at the end of the bytes, and that false is passed up to the caller.
 */
#include "formats/archive/seven_zip_layout.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "media/byte_order.h"
#include "media/memory_budget.h"

namespace quennet {
namespace {

// The header's property ids.
constexpr std::uint64_t kEnd = 0x00;
constexpr std::uint64_t kHeader = 0x01;
constexpr std::uint64_t kArchiveProperties = 0x02;
constexpr std::uint64_t kAdditionalStreamsInfo = 0x03;
constexpr std::uint64_t kMainStreamsInfo = 0x04;
constexpr std::uint64_t kFilesInfo = 0x05;
constexpr std::uint64_t kPackInfo = 0x06;
constexpr std::uint64_t kUnpackInfo = 0x07;
constexpr std::uint64_t kSubStreamsInfo = 0x08;
constexpr std::uint64_t kSize = 0x09;
constexpr std::uint64_t kCrc = 0x0A;
constexpr std::uint64_t kFolder = 0x0B;
constexpr std::uint64_t kCodersUnpackSize = 0x0C;
constexpr std::uint64_t kNumUnpackStream = 0x0D;
constexpr std::uint64_t kEmptyStream = 0x0E;
constexpr std::uint64_t kEncodedHeader = 0x17;

constexpr std::size_t kSignatureHeader = 32;
// Coders and streams a block may have: 7-Zip writes at most four coders.
constexpr std::uint64_t kMostCoders = 64;

// The header's bytes, read front to back; every read past the end fails.
class Cursor {
 public:
  // Keeps the pointer without copying, so the bytes must outlive the cursor and must not be
  // resized while it is in use.
  Cursor(const unsigned char* bytes, std::size_t size) : p_(bytes), size_(size) {}

  bool Byte(unsigned char& b) {
    if (at_ >= size_) return false;
    b = p_[at_++];
    return true;
  }
  // A number: the first byte's leading one bits count the bytes that
  // follow (low first), its other bits the top of the value.
  bool Number(std::uint64_t& value) {
    // 0x81 0x02 gives 258: the top bit is set, so 0x02 becomes the low byte; the next bit is
    // clear, so the first byte's remaining bits, 1, are shifted up by 8. A first byte of 0xFF
    // leaves no bits of its own and takes eight bytes after it.
    unsigned char first = 0;
    if (!Byte(first)) return false;
    value = 0;
    unsigned char mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) {
        value |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
        return true;
      }
      unsigned char b = 0;
      if (!Byte(b)) return false;
      value |= static_cast<std::uint64_t>(b) << (8 * i);
    }
    return true;
  }
  // A count of things, at most most.
  bool Count(std::uint64_t& value, std::uint64_t most) { return Number(value) && value <= most; }
  // Compares with what is left instead of adding to at_, so that a huge count cannot wrap round
  // and pass.
  bool Skip(std::uint64_t bytes) {
    if (bytes > Left()) return false;
    at_ += static_cast<std::size_t>(bytes);
    return true;
  }
  // n bits, the first the top bit of the first byte.
  bool Bits(std::uint64_t n, std::vector<bool>& bits) {
    // Rounds up without adding 7 first, which could wrap for a huge n. The check also comes before
    // the assignment, so the bits allocated are never more than the remaining bytes hold.
    if (n / 8 + (n % 8 != 0) > Left()) return false;
    bits.assign(static_cast<std::size_t>(n), false);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (p_[at_ + i / 8] & (0x80 >> (i % 8))) != 0;
    at_ += static_cast<std::size_t>((n + 7) / 8);
    return true;
  }
  // Which of n things have a CRC recorded, and passes over the CRCs.
  bool Digests(std::uint64_t n, std::vector<bool>& defined) {
    // A nonzero first byte means that all n are recorded and no bits follow. In that case n is not
    // checked against the bytes left before n bits are allocated, so callers pass an n they have
    // already bounded.
    unsigned char all = 0;
    if (!Byte(all)) return false;
    if (all != 0) {
      defined.assign(static_cast<std::size_t>(n), true);
    } else if (!Bits(n, defined)) {
      return false;
    }
    // Each CRC recorded takes four bytes; things without one take none.
    return Skip(4 * static_cast<std::uint64_t>(std::count(defined.begin(), defined.end(), true)));
  }
  const unsigned char* Here() const { return p_ + at_; }
  std::size_t Left() const { return size_ - at_; }

 private:
  const unsigned char* p_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Coder {
  std::vector<unsigned char> id;
  std::vector<unsigned char> properties;
};

// A solid block: a few numbers, so that a header of a million blocks
// stays small.
struct Folder {
  // Needed after the block is read: the sizes of all blocks' outputs follow in one run, and this
  // says how many of them belong to this block.
  std::uint64_t outs = 0;     // its coders' outputs, each with its size recorded
  std::uint64_t mainOut = 0;  // the output no other coder takes: the block's data
  std::uint64_t size = 0;     // that output's
  std::uint64_t coders = 0;
  bool crc = false;
  std::uint64_t Size() const { return size; }
};

// What one ReadStreams call gathers. Sizes and counts are as the header claims them; only Unpack
// compares the packed position and size with the file, before it reads there.
struct Streams {
  explicit Streams(std::uint64_t mostFiles) : mostFiles(mostFiles) {}
  std::uint64_t mostFiles;
  std::uint64_t packAt = 0;  // after the signature header
  std::uint64_t packStreams = 0;
  std::uint64_t firstPackSize = 0;
  Coder firstCoder;          // the first block's
  std::uint64_t memory = 0;  // the most one coder allocates (CoderMemory)
  std::vector<Folder> folders;
  std::vector<std::uint64_t> files;      // per folder: the files it holds
  std::vector<std::uint64_t> fileSizes;  // per file, block after block
};

// The whole id must match, length included, so that a longer id beginning with the same bytes is
// another coder.
bool Is(const Coder& coder, std::initializer_list<unsigned char> id) {
  return std::equal(coder.id.begin(), coder.id.end(), id.begin(), id.end());
}

// What a coder allocates before it decodes, where that is large.
std::uint64_t CoderMemory(const Coder& coder) {
  const auto& p = coder.properties;
  if (Is(coder, {0x03, 0x01, 0x01}) && p.size() == 5) return Le32(p.data() + 1);  // LZMA: its dictionary
  if (Is(coder, {0x03, 0x04, 0x01}) && p.size() == 5) return Le32(p.data() + 1);  // PPMd: its model
  if (Is(coder, {0x21}) && p.size() == 1 && p[0] <= 40) {                         // LZMA2
    // The property's low bit picks 2 or 3 and the rest the shift: 24 gives 2 << 23, 16 MiB, and 25
    // gives 3 << 23, 24 MiB. 40 stands apart because 2 << 31 would be 4 GiB, one more than 32 bits
    // hold.
    return p[0] == 40 ? 0xFFFFFFFFu : std::uint64_t{2 | (p[0] & 1u)} << (p[0] / 2 + 11);
  }
  return 0;
}

// Reads one block's coders, then the pairs that join them, then the list of packed inputs. Its
// output sizes are not here but follow after the last block, so size stays 0 until ReadStreams
// fills it in. Only the first block's first coder is kept, for Unpack; of the others just the
// memory counts.
bool ReadFolder(Cursor& c, Folder& f, Streams& s, bool first) {
  std::uint64_t coders = 0, outs = 0, ins = 0;
  if (!c.Number(coders) || coders == 0 || coders > kMostCoders) return false;
  for (std::uint64_t i = 0; i < coders; ++i) {
    unsigned char flags = 0;
    if (!c.Byte(flags) || (flags & 0x80) != 0) return false;  // alternative methods were never written
    Coder coder;
    const std::size_t idBytes = flags & 0x0F;
    if (idBytes > c.Left()) return false;
    coder.id.assign(c.Here(), c.Here() + idBytes);
    c.Skip(idBytes);
    std::uint64_t in = 1, out = 1;
    // Without this flag a coder has one input and one output. The limit on each keeps the sums
    // small: 64 coders of 64 outputs make 4096 at most, which bounds the vector below.
    if ((flags & 0x10) != 0 && (!c.Number(in) || !c.Number(out) || in > kMostCoders || out > kMostCoders)) {
      return false;
    }
    ins += in;
    outs += out;
    if ((flags & 0x20) != 0) {
      std::uint64_t size = 0;
      if (!c.Number(size) || size > c.Left()) return false;
      coder.properties.assign(c.Here(), c.Here() + size);
      c.Skip(size);
    }
    s.memory = std::max(s.memory, CoderMemory(coder));
    if (first && i == 0) s.firstCoder = std::move(coder);
  }
  f.coders = coders;
  // All outputs but one feed an input, so there must be at least outs - 1 inputs; this also keeps
  // the subtraction for packed from wrapping.
  if (outs == 0 || ins < outs - 1) return false;
  std::vector<bool> bound(static_cast<std::size_t>(outs), false);
  for (std::uint64_t i = 0; i + 1 < outs; ++i) {
    std::uint64_t in = 0, out = 0;
    if (!c.Number(in) || !c.Number(out) || out >= outs) return false;
    bound[static_cast<std::size_t>(out)] = true;
  }
  // At most outs - 1 outputs were marked, so an unmarked one is always found. With two coders in a
  // chain and output 0 bound, it is output 1.
  f.mainOut = static_cast<std::uint64_t>(std::find(bound.begin(), bound.end(), false) - bound.begin());
  const std::uint64_t packed = ins - (outs - 1);
  // The indexes of the packed inputs are written only when there are several; a single one is
  // implied. They are read merely to get past them.
  for (std::uint64_t i = 0; packed > 1 && i < packed; ++i) {
    std::uint64_t index = 0;
    if (!c.Number(index)) return false;
  }
  f.outs = outs;
  return true;
}

// Reads sections up to the end mark and leaves one count in files per block and one size in
// fileSizes per file. A section's meaning rests on those before it: the file counts and sizes need
// the blocks, their sizes and their CRC flags.
bool ReadStreams(Cursor& c, Streams& s) {
  std::vector<bool> defined;
  bool subStreams = false;
  s.files.clear();
  s.fileSizes.clear();
  for (;;) {
    std::uint64_t type = 0;
    if (!c.Number(type)) return false;
    if (type == kEnd) break;
    if (type == kPackInfo) {
      std::uint64_t n = 0;
      // Each packed size takes at least one byte, so a count above the bytes left cannot be true.
      if (!c.Number(s.packAt) || !c.Count(n, c.Left())) return false;
      s.packStreams = n;
      for (;;) {
        if (!c.Number(type)) return false;
        if (type == kEnd) break;
        if (type == kSize) {
          for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t size = 0;
            if (!c.Number(size)) return false;
            // The first size is all that Unpack needs, as it accepts a single packed stream; the
            // others are only passed over.
            if (i == 0) s.firstPackSize = size;
          }
        } else if (type != kCrc || !c.Digests(n, defined)) {
          return false;
        }
      }
    } else if (type == kUnpackInfo) {
      std::uint64_t n = 0;
      unsigned char external = 0;
      // A block takes four bytes at the least (a coder's count, flags and
      // id, an output's size).
      if (!c.Number(type) || type != kFolder || !c.Count(n, std::min<std::uint64_t>(c.Left() / 4, s.mostFiles)) ||
          !c.Byte(external) || external != 0) {
        return false;
      }
      s.folders.resize(static_cast<std::size_t>(n));
      // The definitions of all blocks come first and the sizes of all their outputs after them,
      // hence two loops over the same folders.
      for (Folder& f : s.folders) {
        if (!ReadFolder(c, f, s, &f == s.folders.data())) return false;
      }
      if (!c.Number(type) || type != kCodersUnpackSize) return false;
      for (Folder& f : s.folders) {
        for (std::uint64_t i = 0; i < f.outs; ++i) {
          std::uint64_t size = 0;
          if (!c.Number(size)) return false;
          if (i == f.mainOut) f.size = size;
        }
      }
      for (;;) {
        if (!c.Number(type)) return false;
        if (type == kEnd) break;
        if (type != kCrc || !c.Digests(n, defined)) return false;
        // Kept because the files' CRC list further on leaves out a file that is alone in a block
        // with a CRC.
        for (std::size_t i = 0; i < s.folders.size(); ++i) s.folders[i].crc = defined[i];
      }
    } else if (type == kSubStreamsInfo) {
      // A second such section would append its sizes to fileSizes after the first one's and break
      // the match with files.
      if (subStreams) return false;
      subStreams = true;
      // A block holds one file unless the counts say otherwise.
      s.files.assign(s.folders.size(), 1);
      bool sized = false;
      for (;;) {
        if (!c.Number(type)) return false;
        if (type == kEnd) break;
        if (type == kNumUnpackStream) {
          if (sized) return false;  // the counts come before the sizes
          std::uint64_t all = 0;
          for (auto& files : s.files) {
            // The limit shrinks by what earlier blocks took, so the sum stays within mostFiles and
            // the subtraction cannot wrap.
            if (!c.Count(files, s.mostFiles - all)) return false;
            all += files;
          }
        } else if (type == kSize) {
          if (sized) return false;
          sized = true;
          for (std::size_t i = 0; i < s.folders.size(); ++i) {
            std::uint64_t left = s.folders[i].Size();
            for (std::uint64_t k = 0; k < s.files[i]; ++k) {
              // The last file's size is not written; it is what remains. A block of 100 bytes with
              // three files records 30 and 50, and the third gets 20. A size above the remainder
              // is refused, which keeps left from wrapping.
              std::uint64_t size = left;
              if (k + 1 < s.files[i] && (!c.Number(size) || size > left)) return false;
              s.fileSizes.push_back(size);
              left -= size;
            }
          }
        } else if (type == kCrc) {
          // Counts the files whose CRC is not already known from their block, since the list has
          // entries for these alone.
          std::uint64_t unknown = 0;
          for (std::size_t i = 0; i < s.folders.size(); ++i) {
            if (s.files[i] != 1 || !s.folders[i].crc) unknown += s.files[i];
          }
          if (!c.Digests(unknown, defined)) return false;
        } else {
          return false;
        }
      }
      if (!sized) {
        for (std::size_t i = 0; i < s.folders.size(); ++i) {
          if (s.files[i] > 1) return false;  // their sizes must be told
          if (s.files[i] == 1) s.fileSizes.push_back(s.folders[i].Size());
        }
      }
    } else {
      return false;
    }
  }
  if (!subStreams) {
    s.files.assign(s.folders.size(), 1);
    for (const Folder& f : s.folders) s.fileSizes.push_back(f.Size());
  }
  return true;
}

// The packed header: one block of one LZMA coder, unpacked into out.
bool Unpack(const ByteSource& file, const Streams& s, const ContainerLimits& limits, std::vector<unsigned char>& out,
            BudgetShare& room) {
  // The first block and first coder are all that Streams keeps in full, so anything beyond one of
  // each could not be decoded from it.
  if (s.folders.size() != 1 || s.packStreams != 1 || s.folders[0].coders != 1) return false;
  const Folder& f = s.folders[0];
  const Coder& coder = s.firstCoder;
  const std::uint64_t packed = s.firstPackSize, size = f.Size();
  if (!Is(coder, {0x03, 0x01, 0x01}) || coder.properties.size() != 5 || packed > limits.maxTableBytes ||
      size > limits.maxTableBytes || size == 0) {
    return false;
  }
  // The caller has checked that the file holds the 32 bytes. Subtracting packAt only after it is
  // known to fit keeps the room from wrapping.
  if (s.packAt > file.Size() - kSignatureHeader || packed > file.Size() - kSignatureHeader - s.packAt) return false;
  if (TakeTableRoom(limits, packed + size, room)) return false;
  std::vector<unsigned char> in(static_cast<std::size_t>(packed));
  if (!file.ReadAt(kSignatureHeader + s.packAt, in.data(), in.size())) return false;
  // The data is a bare LZMA stream whose properties stand in the header, so the raw decoder is
  // given them through a filter list.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK) {
    return false;
  }
  // No match reaches further back than the output: a dictionary larger
  // than it is never used, and is not allocated.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // For an output of 10000 bytes a 16 MiB dictionary becomes 10000; for one of 100 bytes it
  // becomes 4096, the least liblzma takes.
  options->dict_size = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(options->dict_size, size), LZMA_DICT_SIZE_MIN));
  lzma_stream z = LZMA_STREAM_INIT;
  const bool ready = lzma_raw_decoder(&z, filters) == LZMA_OK;
  // liblzma allocated the options with malloc, as it was given no allocator, and the decoder no
  // longer needs them once it is set up.
  std::free(options);
  out.resize(static_cast<std::size_t>(size));
  z.next_in = in.data();
  z.avail_in = in.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  lzma_ret result = LZMA_OK;
  while (ready && result == LZMA_OK && z.avail_out > 0) {
    if (Interrupted(limits)) break;
    const std::size_t before = z.avail_in + z.avail_out;
    result = lzma_code(&z, LZMA_RUN);
    // A call that neither took input nor made output would repeat for ever on cut data.
    if (z.avail_in + z.avail_out == before) break;
  }
  lzma_end(&z);
  // Success is a full output, not an end mark: a raw LZMA stream may have none, and then the last
  // result is still LZMA_OK.
  return ready && z.avail_out == 0 && (result == LZMA_OK || result == LZMA_STREAM_END);
}

// Deals the blocks' sizes out in file order, passing over files marked as having no data. With
// block counts 2, 0, 1 and sizes 100, 50, 70, the files with data get before 0, 100, 0 and blocks
// 0, 0, 2.
bool ReadFiles(Cursor& c, const Streams& s, SevenZipLayout& layout) {
  std::uint64_t n = 0;
  if (!c.Count(n, s.mostFiles)) return false;
  std::vector<bool> empty(static_cast<std::size_t>(n), false);
  for (;;) {
    std::uint64_t type = 0, size = 0;
    if (!c.Number(type)) return false;
    if (type == kEnd) break;
    if (!c.Number(size) || size > c.Left()) return false;
    // A cursor of its own keeps the bits within the property, and the main one moves on by the
    // stated size whatever the property was.
    Cursor property(c.Here(), static_cast<std::size_t>(size));
    if (type == kEmptyStream && !property.Bits(n, empty)) return false;
    c.Skip(size);
  }
  layout.before.assign(static_cast<std::size_t>(n), 0);
  layout.block.assign(static_cast<std::size_t>(n), SevenZipLayout::kNoBlock);
  std::size_t folder = 0, file = 0;
  std::uint64_t inFolder = 0, before = 0;
  for (std::size_t i = 0; i < empty.size(); ++i) {
    if (empty[i]) continue;
    // A loop, since blocks holding no file may stand between two that do.
    while (folder < s.files.size() && inFolder == s.files[folder]) {
      ++folder;
      inFolder = 0;
      before = 0;
    }
    if (folder == s.files.size() || file == s.fileSizes.size()) return false;
    layout.before[i] = before;
    layout.block[i] = folder;
    before += s.fileSizes[file++];
    ++inFolder;
  }
  // Sizes left over mean that the file list and the blocks disagree.
  return file == s.fileSizes.size();
}

}  // namespace

bool SevenZipHeaderLiesWithin(const ByteSource& file) {
  unsigned char signature[kSignatureHeader];
  if (file.Size() < kSignatureHeader || !file.ReadAt(0, signature, sizeof signature)) return false;
  // Both are taken from the file as they stand; the position counts from the end of the 32 bytes.
  // In a file of 1000 bytes, 968 remain, so a header at 900 may have 68 bytes.
  const std::uint64_t at = Le64(signature + 12), size = Le64(signature + 20);
  const std::uint64_t room = file.Size() - kSignatureHeader;
  return at <= room && size <= room - at;
}

// On false, layout may already be partly filled, as before and block are set while the sections
// are still being read; it is to be used only on true.
bool ReadSevenZipLayout(const ByteSource& file, const ContainerLimits& limits, SevenZipLayout& layout) {
  unsigned char signature[kSignatureHeader];
  if (file.Size() < kSignatureHeader || !file.ReadAt(0, signature, sizeof signature) ||
      std::memcmp(signature, "7z\xBC\xAF\x27\x1C", 6) != 0) {
    return false;
  }
  const std::uint64_t at = Le64(signature + 12), size = Le64(signature + 20);
  const std::uint64_t room = file.Size() - kSignatureHeader;
  if (size == 0 || at > room || size > room - at || size > limits.maxTableBytes) return false;
  BudgetShare held;
  if (TakeTableRoom(limits, size, held)) return false;
  std::vector<unsigned char> header(static_cast<std::size_t>(size));
  if (!file.ReadAt(kSignatureHeader + at, header.data(), header.size())) return false;
  // 7-Zip packs the header once; a header packed again and again is not read.
  for (int packings = 0;; ++packings) {
    Cursor c(header.data(), header.size());
    std::uint64_t type = 0;
    if (!c.Number(type)) return false;
    if (type == kHeader) break;
    Streams s(limits.maxArchiveEntries);
    std::vector<unsigned char> unpacked;
    BudgetShare unpackedRoom;
    // Two layers of packing are undone; a third is refused, which bounds the work.
    if (type != kEncodedHeader || packings == 2 || !ReadStreams(c, s) ||
        !Unpack(file, s, limits, unpacked, unpackedRoom)) {
      return false;
    }
    header = std::move(unpacked);
    // The budget share goes with the bytes it pays for, so the unpacked header stays counted while
    // it is parsed.
    held = std::move(unpackedRoom);
  }
  Cursor c(header.data() + 1, header.size() - 1);
  Streams main(limits.maxArchiveEntries);
  for (;;) {
    std::uint64_t type = 0;
    if (!c.Number(type)) return false;
    if (type == kEnd) break;
    if (type == kArchiveProperties) {
      for (std::uint64_t size = 0;;) {
        if (!c.Number(type)) return false;
        if (type == kEnd) break;
        if (!c.Number(size) || !c.Skip(size)) return false;
      }
    } else if (type == kAdditionalStreamsInfo) {
      Streams additional(limits.maxArchiveEntries);
      // Read only to get past them: their length is not stated, so they must be parsed to find the
      // next section.
      if (!ReadStreams(c, additional)) return false;
    } else if (type == kMainStreamsInfo) {
      if (!ReadStreams(c, main)) return false;
    } else if (type == kFilesInfo) {
      if (!ReadFiles(c, main, layout)) return false;
    } else {
      return false;
    }
  }
  layout.memory = main.memory;
  return true;
}

}  // namespace quennet
