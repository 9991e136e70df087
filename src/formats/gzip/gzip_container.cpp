#include "formats/gzip/gzip_container.h"

#include <algorithm>
#include <vector>

#include "drives/dos_status.h"
#include "formats/deflate/deflate_decoder.h"
#include "formats/deflate/inflate_stream.h"
#include "media/memory_source.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr unsigned char kMagic[] = {0x1F, 0x8B};
constexpr unsigned char kDeflate = 8;
constexpr std::uint64_t kTrailerBytes = 8;  // CRC-32 and the size modulo 2^32

bool BeginsMember(const ByteSource& file, std::uint64_t at) {
  unsigned char head[2];
  return file.Size() - at >= sizeof head && file.ReadAt(at, head, sizeof head) && head[0] == kMagic[0] &&
         head[1] == kMagic[1];
}

// The size the last member records of itself: the whole image's size when
// there is one member smaller than 4 GiB, and only a hint otherwise (0 when
// the file's end is not at hand: a .gz itself decoded lazily).
std::uint64_t RecordedSize(const ByteSource& file) {
  unsigned char size[4];
  if (!file.EndAtHand() || file.Size() < kTrailerBytes || !file.ReadAt(file.Size() - sizeof size, size, sizeof size))
    return 0;
  return std::uint64_t{size[0]} | std::uint64_t{size[1]} << 8 | std::uint64_t{size[2]} << 16 |
         std::uint64_t{size[3]} << 24;
}

}  // namespace

bool LooksLikeGzip(const ByteSource& file) {
  unsigned char head[3];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) && head[0] == kMagic[0] &&
         head[1] == kMagic[1] && head[2] == kDeflate;
}

Opening OpenGzip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                 const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "gzip";
  BudgetShare room = InflationRoom(limits);
  const std::uint64_t whole = room.Bytes();
  // What the last member records is the size of most images: one past the
  // room is decoded once through, not inflated into memory.
  if (RecordedSize(*file) <= whole) {
    std::vector<unsigned char> bytes;
    bytes.reserve(
        static_cast<std::size_t>(std::min({RecordedSize(*file), whole, file->Size() * kMostInflatedPerByte})));
    std::uint64_t at = 0;
    bool fits = true;
    do {
      const Inflated member = InflateStream(*file, at, file->Size() - at, DeflateWrapping::kGzip, whole, bytes,
                                            kInflateChunkBytes, limits.interrupted);
      switch (member.end) {
        case InflateEnd::kEnded: break;
        case InflateEnd::kTooLong: fits = false; break;
        case InflateEnd::kDamaged: c.Refuse("gzip data is damaged"); return c;
        case InflateEnd::kUnreadable: c.Refuse("gzip file cannot be read"); return c;
        case InflateEnd::kInterrupted: c.Refuse("opening was interrupted"); return c;
      }
      at += member.consumed;
    } while (fits && BeginsMember(*file, at));
    if (fits) {
      bytes.shrink_to_fit();
      room.Keep(bytes.size());
      c.image = std::make_shared<MemorySource>(std::move(bytes), std::move(room));
      return c;
    }
  }
  // Decoded once to its end now, for its size and its restart points and
  // to check every member; read lazily after.
  const bool roomy = room.Bytes() >= limits.maxInflatedBytes;
  room = BudgetShare();
  const std::shared_ptr<MemoryBudget> budget =
      limits.budget ? limits.budget : std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
  auto decoder = std::make_unique<DeflateDecoder>(file, 0, file->Size(), DeflateFraming::kGzip);
  // The cache's room is kept from the restart points taken on the way.
  BudgetShare cache(budget, lazy.cacheBytes);
  Result<MeasuredStream> measured = MeasureStream(*decoder, RestartTable(budget), lazy, limits.interrupted);
  cache = BudgetShare();
  if (!measured) {
    c.Refuse(MeasureProblem("gzip", measured.Error()));
    return c;
  }
  const std::uint64_t size = measured->size;
  if (!decoder->Restart(nullptr)) {
    c.Refuse("gzip data is damaged");
    return c;
  }
  const std::shared_ptr<DecodedSource> image =
      DecodedSource::Make(std::move(decoder), size, std::move(measured->points), budget, lazy, limits.interrupted);
  if (image != nullptr) image->KeepLast(std::move(measured->last));
  c.image = image;
  if (c.image == nullptr) {
    c.Refuse(roomy ? "gzip image larger than " + SizeText(limits.maxInflatedBytes) + " is not supported"
                   : "the images inflate to more than " + SizeText(budget->Bytes()) + " in all");
  }
  return c;
}

}  // namespace quennet
