/*
 * Opens xz and LZMA_Alone files as images that are decoded when read. For xz, ReadLayout walks the
 * streams backwards to build the block table, DecoderMemory reads the block headers for what
 * decoding needs, and OpenXz turns the table into restart points for an XzDecoder inside a
 * DecodedSource. For LZMA_Alone, OpenLzma works from the 13-byte header and measures the stream
 * when that gives no size. Both draw their room from one MemoryBudget, and a failure on the way
 * comes back as a refusal in the Opening.
 */
#include "formats/xz/xz_container.h"

#include <lzma.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drives/dos_status.h"
#include "formats/xz/xz_decoder.h"
#include "media/byte_order.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr unsigned char kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// An xz stream's header and footer.
constexpr std::uint64_t kEdgeBytes = LZMA_STREAM_HEADER_SIZE;
// Output a byte of LZMA2 can make, at most, with room to spare: a run of
// zeros makes under 7,000 times its size.
constexpr std::uint64_t kMostDecodedPerByte = std::uint64_t{1} << 16;
// One properties byte, four of dictionary size and eight of decoded size.
constexpr std::uint64_t kLzmaHeaderBytes = 13;
// All ones in the size field means the header records no size.
constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// A variable-length integer of an xz index at p; false when it runs past end
// or is not as the format writes it.
bool ReadVli(const unsigned char*& p, const unsigned char* end, std::uint64_t& value) {
  value = 0;
  // Seven bits a byte, lowest first, the top bit telling that more follow: 0xAC 0x02 gives 0x2C +
  // (2 << 7) = 300. Nine bytes at most, so a value stays below 2^63.
  for (int shift = 0; shift < 63; shift += 7) {
    if (p == end) return false;
    const unsigned char b = *p++;
    value |= std::uint64_t{b & 0x7Fu} << shift;
    // A last byte of zero after others adds nothing to the value, so it is refused as a longer
    // spelling than needed; zero itself is the single byte 0x00.
    if ((b & 0x80) == 0) return b != 0 || shift == 0;
  }
  return false;
}

struct XzLayout {
  std::vector<XzBlock> blocks;  // every stream's, in the file's order
  std::uint64_t size = 0;
  BudgetShare table;  // the blocks' room
};

// The blocks one stream's index at [at, at + bytes) lists, appended to
// blocks with their check; false when the index is not valid.
bool ReadIndex(const std::vector<unsigned char>& index, lzma_check check, std::vector<XzBlock>& blocks,
               std::uint64_t& blockBytes) {
  const unsigned char* p = index.data();
  // The last four bytes are the index's CRC-32, so parsing stops before them.
  const unsigned char* end = index.data() + index.size() - 4;
  std::uint64_t count = 0;
  // Each record is two integers of at least a byte each, so a count above half the index's bytes
  // cannot be true.
  if (index.size() < 8 || *p++ != 0 || !ReadVli(p, end, count) || count > index.size() / 2) return false;
  blockBytes = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    XzBlock b;
    b.check = check;
    if (!ReadVli(p, end, b.unpadded) || !ReadVli(p, end, b.size)) return false;
    // Below 5 is no valid unpadded size, and the upper bound keeps Total() from wrapping. The last
    // test refuses output out of proportion: a block of 10 bytes may claim anything below 11 x
    // 65,536 = 720,896.
    if (b.unpadded < 5 || b.unpadded > (std::uint64_t{1} << 62) || b.size / kMostDecodedPerByte > b.unpadded) {
      return false;
    }
    blockBytes += b.Total();
    // Tested after each block, so the next addition starts from 2^62 at most and cannot wrap.
    if (blockBytes > (std::uint64_t{1} << 62)) return false;
    blocks.push_back(b);
  }
  // Zero bytes pad the index to a multiple of four, counted from its start.
  while ((p - index.data()) % 4 != 0) {
    if (p == end || *p++ != 0) return false;
  }
  return p == end && lzma_crc32(index.data(), index.size() - 4, 0) == Le32(end);
}

// Reads the streams of file from its end: each footer, index and header,
// the padding between them, and every size against the file.
Failure ReadLayout(const ByteSource& file, const ContainerLimits& limits, XzLayout& layout) {
  const Failure damaged = Unreadable("xz data is damaged");
  std::vector<std::vector<XzBlock>> streams;  // last first
  std::uint64_t end = file.Size();
  std::uint64_t tableBytes = 0;
  while (end > 0) {
    if (Interrupted(limits)) return Unreadable("opening was interrupted");
    // Streams and their padding are whole four-byte words. This also makes n a multiple of four,
    // so the words looked at from the chunk's end line up.
    if (end % 4 != 0) return damaged;
    // Stream padding: zero words after a stream.
    unsigned char chunk[4096];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end));
    if (!file.ReadAt(end - n, chunk, n)) return Unreadable("xz file cannot be read");
    std::size_t zeros = 0;
    while (zeros + 4 <= n && Le32(chunk + n - zeros - 4) == 0) zeros += 4;
    end -= zeros;
    // The whole chunk was padding and more may lie before it. A file of nothing but zeros ends the
    // loop with no streams and is refused below.
    if (zeros == n) continue;
    unsigned char word[kEdgeBytes];
    if (end < 2 * kEdgeBytes) return damaged;
    lzma_stream_flags footer, header;
    if (!file.ReadAt(end - kEdgeBytes, word, kEdgeBytes)) return Unreadable("xz file cannot be read");
    if (lzma_stream_footer_decode(&footer, word) != LZMA_OK) return damaged;
    const std::uint64_t indexBytes = footer.backward_size;
    // Leaves room for the header as well as the footer, so indexAt is at least kEdgeBytes and the
    // subtractions below cannot wrap.
    if (indexBytes > end - 2 * kEdgeBytes) return damaged;
    if (indexBytes > limits.maxTableBytes)
      return Unreadable("xz index larger than " + SizeText(limits.maxTableBytes) + " is not supported");
    BudgetShare indexRoom;  // while it is read
    if (Failure f = TakeTableRoom(limits, indexBytes, indexRoom)) return f;
    std::vector<unsigned char> index(static_cast<std::size_t>(indexBytes));
    const std::uint64_t indexAt = end - kEdgeBytes - indexBytes;
    if (!file.ReadAt(indexAt, index.data(), index.size())) return Unreadable("xz file cannot be read");
    std::vector<XzBlock> blocks;
    std::uint64_t blockBytes = 0;
    if (!ReadIndex(index, footer.check, blocks, blockBytes) || blockBytes > indexAt - kEdgeBytes) return damaged;
    // Worked back from the footer: with end at 100 and an index of 8 bytes, indexAt is 80, and
    // blocks of 68 bytes put start at 80 - 68 - 12 = 0.
    const std::uint64_t start = indexAt - blockBytes - kEdgeBytes;
    if (!file.ReadAt(start, word, kEdgeBytes)) return Unreadable("xz file cannot be read");
    // Header and footer carry the same stream flags, so a mismatch shows that the sizes led to the
    // wrong place or that one of the two is damaged.
    if (lzma_stream_header_decode(&header, word) != LZMA_OK || lzma_stream_flags_compare(&header, &footer) != LZMA_OK) {
      return damaged;
    }
    std::uint64_t at = start + kEdgeBytes;
    for (XzBlock& b : blocks) {
      // The index gives only lengths; blocks lie back to back after the header, so each offset
      // follows from those before it.
      b.at = at;
      at += b.Total();
    }
    tableBytes += blocks.size() * sizeof(XzBlock);
    // Summed over the streams, so that many small indexes cannot together pass the limit each one
    // meets alone.
    if (tableBytes > limits.maxTableBytes)
      return Unreadable("xz index larger than " + SizeText(limits.maxTableBytes) + " is not supported");
    streams.push_back(std::move(blocks));
    end = start;
  }
  if (streams.empty()) return damaged;
  if (Failure f = TakeTableRoom(limits, tableBytes, layout.table)) return f;
  // Gathered last first, so walked in reverse for the file's order. Output offsets run on across
  // streams: blocks of 100 and 50 bytes in the first put the second stream's first block at 150.
  for (auto s = streams.rbegin(); s != streams.rend(); ++s) {
    for (XzBlock& b : *s) {
      if (b.size > (std::uint64_t{1} << 63) - layout.size) return damaged;
      b.out = layout.size;
      layout.size += b.size;
      layout.blocks.push_back(b);
    }
  }
  return {};
}

// The most memory any block's decoder takes, and the largest dictionary
// among them, read from each block's header.
Failure DecoderMemory(const ByteSource& file, const XzLayout& layout, const ContainerLimits& limits,
                      std::uint64_t& memory, std::uint64_t& dictionary) {
  // XzDecoder has one block open at a time, so the largest need counts, not the sum.
  memory = 0;
  dictionary = 0;
  for (const XzBlock& b : layout.blocks) {
    if (Interrupted(limits)) return Unreadable("opening was interrupted");
    unsigned char header[LZMA_BLOCK_HEADER_SIZE_MAX];
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = b.check;
    block.filters = filters;
    if (!file.ReadAt(b.at, header, 1)) return Unreadable("xz file cannot be read");
    // A block header's first byte gives its length, which is why one byte is read before the rest.
    // Zero there marks an index, not a block.
    block.header_size = lzma_block_header_size_decode(header[0]);
    if (header[0] == 0 || block.header_size > b.unpadded) return Unreadable("xz data is damaged");
    if (!file.ReadAt(b.at + 1, header + 1, block.header_size - 1)) return Unreadable("xz file cannot be read");
    if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) {
      return Unreadable("xz data is damaged");
    }
    // Reads the filters' options, so it has to come before they are freed below.
    memory = std::max(memory, lzma_raw_decoder_memusage(filters));
    for (int i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
      if (filters[i].id == LZMA_FILTER_LZMA2 || filters[i].id == LZMA_FILTER_LZMA1) {
        dictionary =
            std::max<std::uint64_t>(dictionary, static_cast<lzma_options_lzma*>(filters[i].options)->dict_size);
      }
      // Decoding the header without an allocator leaves these on the C heap, for the caller to
      // free.
      std::free(filters[i].options);
    }
    // liblzma's answer for a filter chain it cannot use; tested after the loop so that the options
    // are freed first.
    if (memory == UINT64_MAX) return Unreadable("xz data is damaged");
  }
  return {};
}

// The decoder's memory taken from budget, or the refusal naming the
// dictionary that needs it.
Failure TakeDecoderRoom(const std::shared_ptr<MemoryBudget>& budget, std::uint64_t memory, std::uint64_t dictionary,
                        const char* kind, BudgetShare& share) {
  share = BudgetShare(budget, memory);
  // The share is compared with what was asked, and one that falls short is dropped at once rather
  // than kept in part.
  if (share.Bytes() >= memory) return {};
  share = BudgetShare();
  return Unreadable(std::string(kind) + " dictionary of " + SizeText(dictionary) +
                    " is more than the images' memory budget allows");
}

std::shared_ptr<MemoryBudget> BudgetOf(const ContainerLimits& limits) {
  // Without a shared budget the file gets one of its own, as large as maxInflatedBytes.
  return limits.budget ? limits.budget : std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
}

std::string CacheProblem(const std::shared_ptr<MemoryBudget>& budget) {
  return "the images inflate to more than " + SizeText(budget->Bytes()) + " in all";
}

}  // namespace

bool LooksLikeXz(const ByteSource& file) {
  unsigned char head[sizeof kXzMagic];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) &&
         std::memcmp(head, kXzMagic, sizeof head) == 0;
}

Opening OpenXz(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits, const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back("xz");
  const std::shared_ptr<MemoryBudget> budget = BudgetOf(limits);
  ContainerLimits within = limits;
  // Makes ReadLayout take its tables from the same budget as the decoder and the cache, even when
  // that budget was made here.
  within.budget = budget;
  XzLayout layout;
  std::uint64_t memory = 0, dictionary = 0;
  BudgetShare decoderRoom;
  if (Failure f = ReadLayout(*file, within, layout); !f) {
    f = DecoderMemory(*file, layout, within, memory, dictionary);
    if (!f) f = TakeDecoderRoom(budget, memory, dictionary, "xz", decoderRoom);
    if (f) {
      c.Refuse(f.reason, f.status);
      return c;
    }
  } else {
    c.Refuse(f.reason, f.status);
    return c;
  }
  auto blocks = std::make_shared<const std::vector<XzBlock>>(std::move(layout.blocks));
  RestartTable points(budget);
  // Once the table is full, later blocks have no point of their own and are reached by decoding on
  // from an earlier one.
  for (std::size_t i = 0; i < blocks->size() && !points.Full(); ++i) {
    // An empty block begins where the next one does: sizes 100, 0 and 50 give outputs at 0, 100
    // and 100, and only the first and third get points.
    if ((*blocks)[i].size > 0) points.Add(XzBlockPoint(i, (*blocks)[i].out));
  }
  const std::shared_ptr<DecodedSource> image = DecodedSource::Make(
      std::make_unique<XzDecoder>(file, blocks), layout.size, std::move(points), budget, lazy, limits.interrupted);
  if (image == nullptr) {
    c.Refuse(CacheProblem(budget));
    return c;
  }
  // The shares go with the returned image instead of ending with this function's locals.
  BudgetShare held[] = {std::move(layout.table), std::move(decoderRoom)};
  c.image = Holding(Holding(image, std::move(held[0])), std::move(held[1]));
  return c;
}

bool LooksLikeLzma(const ByteSource& file) {
  unsigned char h[kLzmaHeaderBytes + 1];
  if (file.Size() < sizeof h || !file.ReadAt(0, h, sizeof h)) return false;
  // As lzma writes it: 2^n or 2^n + 2^(n-1) bytes of dictionary, 4 KiB at least.
  const std::uint32_t dict = Le32(h + 1);
  // For 12 MiB, top is 8 MiB and 8 + 4 matches; 10 MiB matches neither form.
  const std::uint32_t top = std::bit_floor(dict);
  const bool usual = dict >= 4096 && (dict == top || dict == top + top / 2);
  const std::uint64_t size = Le64(h + 5);
  return h[0] < 9 * 5 * 5 && usual && (size == kUnknownSize || size < (std::uint64_t{1} << 62)) && h[13] == 0;
}

Opening OpenLzma(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                 const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back("LZMA");
  unsigned char h[kLzmaHeaderBytes];
  if (file->Size() < sizeof h || !file->ReadAt(0, h, sizeof h)) {
    c.Refuse("LZMA file cannot be read");
    return c;
  }
  const std::shared_ptr<MemoryBudget> budget = BudgetOf(limits);
  // The properties byte is (pb * 5 + lp) * 9 + lc; the literal coder's
  // memory grows with lc + lp.
  lzma_options_lzma options{};
  if (h[0] >= 9 * 5 * 5) {
    c.Refuse("LZMA data is damaged");
    return c;
  }
  options.dict_size = Le32(h + 1);
  // A properties byte of 0x5D is 93: lc = 93 % 9 = 3, lp = 10 % 5 = 0, pb = 93 / 45 = 2.
  options.lc = h[0] % 9;
  options.lp = h[0] / 9 % 5;
  options.pb = h[0] / 45;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  BudgetShare decoderRoom;
  if (Failure f = TakeDecoderRoom(budget, lzma_raw_decoder_memusage(filters), options.dict_size, "LZMA", decoderRoom)) {
    c.Refuse(f.reason, f.status);
    return c;
  }
  // A file of 1,000 bytes has 987 after the header, so it may make at most 987 x 65,536 =
  // 64,684,032.
  const std::uint64_t most = (file->Size() - sizeof h) * kMostDecodedPerByte;
  std::uint64_t size = Le64(h + 5);
  auto decoder = std::make_unique<LzmaAloneDecoder>(file, size == kUnknownSize ? most : size);
  // Stays empty, as this decoder can begin only at the stream's start.
  RestartTable points(budget);
  std::vector<unsigned char> last;  // the last block, when decoded through at open
  if (size == kUnknownSize) {
    Result<MeasuredStream> measured = MeasureStream(*decoder, RestartTable(budget), lazy, limits.interrupted);
    if (!measured) {
      c.Refuse(MeasureProblem("LZMA", measured.Error()));
      return c;
    }
    size = measured->size;
    last = std::move(measured->last);
    // Measuring ran the decoder to the stream's end, so it is rewound before the image takes it
    // over.
    if (!decoder->Restart(nullptr)) {
      c.Refuse("LZMA data is damaged");
      return c;
    }
  } else if (size > most) {
    c.Refuse("LZMA data is damaged: it records more than it could decode to");
    return c;
  }
  const std::shared_ptr<DecodedSource> image =
      DecodedSource::Make(std::move(decoder), size, std::move(points), budget, lazy, limits.interrupted);
  if (image == nullptr) {
    c.Refuse(CacheProblem(budget));
    return c;
  }
  // Spares a read near the end from decoding the whole stream again.
  if (!last.empty()) image->KeepLast(std::move(last));
  c.image = Holding(image, std::move(decoderRoom));
  return c;
}

}  // namespace quennet
