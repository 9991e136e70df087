#include "formats/imagedisk/imagedisk_container.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/floppy/floppy_image.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr unsigned char kHeaderEnd = 0x1A;
constexpr unsigned char kCylinderMap = 0x80, kHeadMap = 0x40;
constexpr unsigned char kSizesTable = 0xFF;  // each sector's size given: not read
constexpr unsigned char kLastMode = 5;
constexpr unsigned char kLastSizeCode = 6;  // 8 KiB sectors
constexpr unsigned char kLastRecord = 8;
constexpr int kTracksMost = 256 * 2;  // every cylinder number, both heads
constexpr std::size_t kCommentShown = 200;
constexpr std::size_t kVersionShown = 32;
constexpr std::size_t kWindowBytes = 64 * 1024;

// The file read forward through a window, so that a sector's record byte
// and its data cost no read of their own.
class Forward {
 public:
  explicit Forward(const ByteSource& file) : file_(file) {}
  std::uint64_t At() const { return at_; }
  void Seek(std::uint64_t at) { at_ = at; }
  // False at the file's end or when it cannot be read.
  bool Read(void* out, std::size_t size) {
    if (file_.Size() < at_ || file_.Size() - at_ < size) return false;
    if (size > kWindowBytes) {
      if (!file_.ReadAt(at_, out, size)) return false;
      at_ += size;
      return true;
    }
    if (at_ < windowAt_ || at_ + size > windowAt_ + window_.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(kWindowBytes, file_.Size() - at_);
      window_.resize(static_cast<std::size_t>(n));
      if (!file_.ReadAt(at_, window_.data(), window_.size())) {
        window_.clear();
        return false;
      }
      windowAt_ = at_;
    }
    std::copy_n(window_.data() + (at_ - windowAt_), size, static_cast<unsigned char*>(out));
    at_ += size;
    return true;
  }
  bool Skip(std::uint64_t size) {
    if (file_.Size() < at_ || file_.Size() - at_ < size) return false;
    at_ += size;
    return true;
  }

 private:
  const ByteSource& file_;
  std::uint64_t at_ = 0;
  std::uint64_t windowAt_ = 0;
  std::vector<unsigned char> window_;
};

struct Sector {
  unsigned char number;
  unsigned char record;
  std::uint64_t data;  // where its bytes (or its fill byte) lie in the file
};

struct Track {
  unsigned char cylinder, head, sizeCode;
  std::vector<Sector> sectors;
};

}  // namespace

bool LooksLikeImageDisk(const ByteSource& file) {
  unsigned char head[5];
  return file.Size() >= sizeof head && file.ReadAt(0, head, sizeof head) && head[0] == 'I' && head[1] == 'M' &&
         head[2] == 'D' && head[3] == ' ' && head[4] > ' ' && head[4] < 0x7F;
}

namespace {

// "IMD 1.18: date time", CR LF, the comment, 0x1A: what the drives report
// shows of it appended to kind. Fails when it has no end.
Failure ReadHeader(Forward& in, const ImageDiskLimits& imd, std::string& kind) {
  std::string header;
  for (unsigned char b = 0;;) {
    if (header.size() >= imd.maxHeaderBytes) {
      return Unreadable("ImageDisk header longer than " + SizeText(imd.maxHeaderBytes));
    }
    if (!in.Read(&b, 1)) {
      return Unreadable("ImageDisk header has no end");
    }
    if (b == kHeaderEnd) break;
    header.push_back(static_cast<char>(b));
  }
  // The version up to the date's colon: "1.18", or a writer's name and
  // its version ("LibDsk 1.5.9").
  std::size_t versionEnd = 4;
  while (versionEnd < header.size() && versionEnd < 4 + kVersionShown && header[versionEnd] != ':' &&
         static_cast<unsigned char>(header[versionEnd]) >= 0x20) {
    ++versionEnd;
  }
  std::string version = header.substr(4, versionEnd - 4);
  for (char& ch : version) {
    if (ch == 0x7F) ch = '_';
  }
  kind += " " + version;
  const std::size_t lineEnd = header.find('\n');
  if (lineEnd != std::string::npos) {
    std::string comment = header.substr(lineEnd + 1);
    while (!comment.empty() && (comment.back() == '\r' || comment.back() == '\n' || comment.back() == ' ')) {
      comment.pop_back();
    }
    const bool cut = comment.size() > kCommentShown;
    if (cut) comment.resize(kCommentShown);
    for (char& ch : comment) {
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '_';
    }
    if (!comment.empty()) kind += " (\"" + comment + (cut ? "...\")" : "\")");
  }
  return {};
}

// The tracks as recorded and the layout they make; their data is read
// once the disk's size is known.
struct Layout {
  std::vector<Track> tracks;
  bool seen[kTracksMost] = {};
  int sizeCode = -1;
  unsigned first = 256, last = 0, cylinders = 0, heads = 0;
};

// One track's header, sector numbers and records into layout; fails when
// it is damaged or cut short.
Failure ReadTrack(Forward& in, Layout& layout) {
  unsigned char h[5];
  if (!in.Read(h, sizeof h)) {
    return Unreadable("ImageDisk track header is cut short");
  }
  const unsigned char mode = h[0], cylinder = h[1], head = h[2] & 0x3F, count = h[3], size = h[4];
  if (mode > kLastMode || head > 1 || (h[2] & 0x30) != 0) {
    return Unreadable("ImageDisk track header is damaged");
  }
  bool& again = layout.seen[cylinder * 2 + head];
  if (again) {
    return Unreadable("ImageDisk image records cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) +
                      " twice");
  }
  again = true;
  if (size == kSizesTable) {
    return Unreadable("ImageDisk image with sectors of several sizes in a track: not read");
  }
  if (size > kLastSizeCode) {
    return Unreadable("ImageDisk track header is damaged");
  }
  Track t{cylinder, head, size, std::vector<Sector>(count)};
  unsigned char numbers[256];
  if (!in.Read(numbers, count) || ((h[2] & kCylinderMap) && !in.Skip(count)) ||
      ((h[2] & kHeadMap) && !in.Skip(count))) {
    return Unreadable("ImageDisk track header is cut short");
  }
  const std::uint64_t bytes = std::uint64_t{128} << size;
  for (unsigned i = 0; i < count; ++i) {
    Sector& s = t.sectors[i];
    s.number = numbers[i];
    if (!in.Read(&s.record, 1) || s.record > kLastRecord) {
      return Unreadable(s.record > kLastRecord ? "ImageDisk sector record is damaged" : "ImageDisk track is cut short");
    }
    s.data = in.At();
    if (s.record != 0 && !in.Skip(s.record % 2 == 1 ? bytes : 1)) {
      return Unreadable("ImageDisk track is cut short");
    }
  }
  layout.cylinders = std::max<unsigned>(layout.cylinders, cylinder + 1u);
  layout.heads = std::max<unsigned>(layout.heads, head + 1u);
  if (count > 0) {
    if (layout.sizeCode >= 0 && layout.sizeCode != size) {
      return Unreadable("ImageDisk image with sectors of several sizes: not read");
    }
    layout.sizeCode = size;
    for (const Sector& s : t.sectors) {
      layout.first = std::min<unsigned>(layout.first, s.number);
      layout.last = std::max<unsigned>(layout.last, s.number);
    }
  }
  layout.tracks.push_back(std::move(t));
  return {};
}

// The sectors' data into floppy; false when the file cannot be read.
// dataErrors counts those the drive met a data error reading.
bool ReadSectors(Forward& in, const Layout& layout, FloppyImage& floppy, std::uint64_t& dataErrors) {
  const FloppyGeometry& g = floppy.Geometry();
  for (const Track& t : layout.tracks) {
    for (const Sector& s : t.sectors) {
      const std::uint64_t index = g.Index(t.cylinder, t.head, s.number - layout.first);
      // A sector recorded twice in a track: the first that holds data stands.
      if (s.record == 0 || floppy.Held(index)) continue;
      unsigned char* out = floppy.SectorBytes(index);
      in.Seek(s.data);
      unsigned char fill = 0;
      if (s.record % 2 == 1 ? !in.Read(out, g.sectorBytes) : !in.Read(&fill, 1)) return false;
      if (s.record % 2 == 0) std::fill_n(out, g.sectorBytes, fill);
      floppy.Hold(index);
      // Records 5 to 8: the drive met a data error reading it.
      if (s.record >= 5) ++dataErrors;
    }
  }
  return true;
}

}  // namespace

Opening OpenImageDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                      const ImageDiskLimits& imd) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "ImageDisk";
  Forward in(*file);
  if ((c.failure = ReadHeader(in, imd, c.layers.back()))) return c;
  Layout layout;
  while (in.At() < file->Size()) {
    if (Interrupted(limits)) {
      c.Refuse("opening was interrupted");
      return c;
    }
    if ((c.failure = ReadTrack(in, layout))) return c;
  }
  if (layout.sizeCode < 0) {
    c.Refuse("ImageDisk image holds no sectors");
    return c;
  }

  FloppyImage floppy("ImageDisk", {layout.cylinders, layout.heads, layout.last - layout.first + 1,
                                   std::uint32_t{128} << layout.sizeCode});
  c.layers.back() += ", " + floppy.Geometry().Text();
  if ((c.failure = floppy.WithinLimit(imd.maxFloppyBytes, FloppyTooLarge::kImageLargerThan))) return c;
  if ((c.failure = floppy.Allocate(limits, InflationRoom(limits), 0))) return c;
  std::uint64_t dataErrors = 0;
  if (!ReadSectors(in, layout, floppy, dataErrors)) {
    c.Refuse("ImageDisk image cannot be read");
    return c;
  }
  auto source = floppy.Finish();
  c.layers.back() += ", " + SectorsMissingText(source->MissingSectors());
  if (dataErrors > 0) c.layers.back() += ", " + CountOf(dataErrors, "sector") + " with data errors";
  c.image = std::move(source);
  return c;
}

}  // namespace quennet
