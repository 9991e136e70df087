#include "formats/copyqm/copyqm_container.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/floppy/floppy_image.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::size_t kHeaderBytes = 133;
constexpr unsigned char kSignature[] = {'C', 'Q', 0x14};

// Where the header keeps its figures.
constexpr std::size_t kSectorBytesAt = 0x03, kSectorsPerTrackAt = 0x10, kHeadsAt = 0x12, kUsedCylindersAt = 0x5A,
                      kCylindersAt = 0x5B, kCrcAt = 0x5C, kCommentBytesAt = 0x6F;

// CopyQM's data CRC: CRC-32 (reflected, 0xEDB88320), but with the table
// indexed by the low six bits only, as CopyQM computes it; starts at 0.
class CopyQmCrc {
 public:
  CopyQmCrc() {
    for (std::uint32_t i = 0; i < table_.size(); ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      table_[i] = c;
    }
  }
  std::uint32_t Of(const unsigned char* data, std::size_t size) const {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = table_[(data[i] ^ crc) & 0x3F] ^ (crc >> 8);
    return crc;
  }

 private:
  std::array<std::uint32_t, 64> table_{};
};

// Characters of the comment --drives shows; a longer one ends in "...".
constexpr std::size_t kCommentShown = 200;

// The comment as one line: up to its first NUL, control bytes shown as
// '_', trailing blanks dropped.
std::string CommentLine(const std::vector<unsigned char>& bytes) {
  std::string line;
  for (unsigned char b : bytes) {
    if (b == 0) break;
    if (line.size() == kCommentShown) {
      line += "...";
      break;
    }
    line.push_back(b < 0x20 || b == 0x7F ? '_' : static_cast<char>(b));
  }
  while (!line.empty() && (line.back() == '_' || line.back() == ' ')) line.pop_back();
  return line;
}

// Reads the runs a window at a time: a run's length and fill byte are a
// few bytes each, too small to ask the file for one by one.
class RunReader {
 public:
  RunReader(const ByteSource& file, std::uint64_t at) : file_(file), at_(at) {}
  std::uint64_t Left() const { return file_.Size() - at_; }
  // The next size bytes into out; false when the file cannot be read.
  bool Take(unsigned char* out, std::size_t size) {
    while (size != 0) {
      if (next_ == window_.size()) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, Left()));
        window_.resize(step);
        if (step == 0 || !file_.ReadAt(at_, window_.data(), step)) return false;
        at_ += step;
        next_ = 0;
      }
      const std::size_t part = std::min(size, window_.size() - next_);
      std::memcpy(out, window_.data() + next_, part);
      next_ += part, out += part, size -= part;
    }
    return true;
  }
  // Bytes not yet taken, those in the window included.
  std::uint64_t Remaining() const { return Left() + (window_.size() - next_); }

 private:
  static constexpr std::size_t kWindowBytes = 64 * 1024;
  const ByteSource& file_;
  std::uint64_t at_;
  std::vector<unsigned char> window_;
  std::size_t next_ = 0;
};

}  // namespace

bool LooksLikeCopyQm(const ByteSource& file) {
  unsigned char head[sizeof kSignature];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) && head[0] == kSignature[0] &&
         head[1] == kSignature[1] && head[2] == kSignature[2];
}

namespace {

// The disk's figures from a header whose checksum matches; fails when it
// is cut short or damaged.
Failure ReadHeader(const ByteSource& file, unsigned char (&h)[kHeaderBytes], FloppyGeometry& geometry,
                   std::uint32_t& used) {
  if (file.Size() < kHeaderBytes || !file.ReadAt(0, h, sizeof h)) {
    return Unreadable("CopyQM header is cut short");
  }
  unsigned sum = 0;
  for (unsigned char b : h) sum += b;
  if (sum % 256 != 0) {
    return Unreadable("CopyQM header checksum does not match");
  }
  const std::uint32_t sectorBytes = Le16(h + kSectorBytesAt), sectorsPerTrack = Le16(h + kSectorsPerTrackAt),
                      heads = Le16(h + kHeadsAt), cylinders = h[kCylindersAt];
  used = h[kUsedCylindersAt];
  const bool sizeKnown = sectorBytes >= 128 && sectorBytes <= 8192 && (sectorBytes & (sectorBytes - 1)) == 0;
  if (!sizeKnown || sectorsPerTrack == 0 || heads == 0 || cylinders == 0 || used > cylinders) {
    return Unreadable("CopyQM header's geometry is damaged");
  }
  geometry = {cylinders, heads, sectorsPerTrack, sectorBytes};
  return {};
}

// The runs into disk (diskBytes of it): a 16-bit length, positive for that
// many bytes as they are, negative for one byte repeated. Each run moves on
// through the file, so the loop ends with it; what would fill past the disk
// is damage. filled: how far the runs reached. Fails when the file cannot
// be read or opening is interrupted.
Failure ReadRuns(RunReader& runs, const ContainerLimits& limits, unsigned char* disk, std::uint64_t diskBytes,
                 std::uint64_t& filled, bool& damaged) {
  const auto unreadable = [] { return Unreadable("CopyQM file cannot be read"); };
  while (filled < diskBytes && runs.Remaining() >= 2) {
    if (Interrupted(limits)) {
      return Unreadable("opening was interrupted");
    }
    unsigned char lengthBytes[2];
    if (!runs.Take(lengthBytes, 2)) return unreadable();
    const auto length = static_cast<std::int16_t>(Le16(lengthBytes));
    if (length >= 0) {
      std::uint64_t count = static_cast<std::uint64_t>(length);
      if (count > diskBytes - filled) count = diskBytes - filled, damaged = true;
      // The file may end inside a run: what it holds of it still counts.
      count = std::min(count, runs.Remaining());
      if (!runs.Take(disk + filled, static_cast<std::size_t>(count))) return unreadable();
      filled += count;
    } else {
      unsigned char fill;
      if (runs.Remaining() < 1) break;
      if (!runs.Take(&fill, 1)) return unreadable();
      std::uint64_t count = static_cast<std::uint64_t>(-static_cast<std::int32_t>(length));
      if (count > diskBytes - filled) count = diskBytes - filled, damaged = true;
      std::fill_n(disk + filled, count, fill);
      filled += count;
    }
  }
  return {};
}

}  // namespace

Opening OpenCopyQm(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits, const FloppyLimits& floppy) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "CopyQM";
  unsigned char h[kHeaderBytes];
  FloppyGeometry geometry;
  std::uint32_t used = 0;
  if ((c.failure = ReadHeader(*file, h, geometry, used))) return c;
  c.layers.back() += ", " + geometry.Text();
  FloppyImage image("CopyQM", geometry);
  if ((c.failure = image.WithinLimit(floppy.maxFloppyBytes, FloppyTooLarge::kHeaderClaims))) return c;
  const std::uint64_t commentBytes = Le16(h + kCommentBytesAt);
  if (file->Size() - kHeaderBytes < commentBytes) {
    c.Refuse("CopyQM comment runs past the file's end");
    return c;
  }
  std::vector<unsigned char> comment(static_cast<std::size_t>(commentBytes));
  if (!comment.empty() && !file->ReadAt(kHeaderBytes, comment.data(), comment.size())) {
    c.Refuse("CopyQM file cannot be read");
    return c;
  }
  if ((c.failure = image.AllocateAsTable(limits))) return c;
  RunReader runs(*file, kHeaderBytes + commentBytes);
  std::uint64_t filled = 0;
  bool damaged = false;
  if ((c.failure = ReadRuns(runs, limits, image.Bytes(), geometry.Bytes(), filled, damaged))) return c;

  // A sector is held when the runs reached its end. CopyQM saves the
  // cylinders up to the last one in use: those past it are not saved, and
  // a sector before it the runs stop short of is missing (the file was cut
  // short). Neither is made up.
  const std::uint64_t heldSectors = filled / geometry.sectorBytes;
  const std::uint64_t usedSectors = std::uint64_t{used} * geometry.heads * geometry.sectorsPerTrack;
  image.HoldFirst(heldSectors);
  const std::uint64_t missing = heldSectors < usedSectors ? usedSectors - heldSectors : 0;
  const std::uint64_t unsaved = geometry.Sectors() - std::max(heldSectors, usedSectors);
  if (missing != 0) c.layers.back() += ", " + SectorsMissingText(missing);
  if (unsaved != 0) c.layers.back() += ", " + SectorsNotSavedText(unsaved);

  const std::uint64_t usedBytes = usedSectors * geometry.sectorBytes;
  if (damaged) {
    c.layers.back() += ", its data runs past the disk";
  } else if (filled >= usedBytes &&
             CopyQmCrc().Of(image.Bytes(), static_cast<std::size_t>(usedBytes)) != Le32(h + kCrcAt)) {
    c.layers.back() += ", data CRC does not match";
  }
  const std::string line = CommentLine(comment);
  if (!line.empty()) c.layers.back() += ": " + line;
  c.image = image.Finish();
  return c;
}

}  // namespace quennet
