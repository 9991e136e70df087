#include "formats/imagedisk/imagedisk_container.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drives/image/sector_map_source.h"
#include "drives/image/size_text.h"

namespace quennet {
namespace {

constexpr unsigned char kHeaderEnd = 0x1A;
constexpr unsigned char kCylinderMap = 0x80, kHeadMap = 0x40;
constexpr unsigned char kSizesTable = 0xFF;  // each sector's size given: not read
constexpr unsigned char kLastMode = 5;
constexpr unsigned char kLastSizeCode = 6;  // 8 KiB sectors
constexpr unsigned char kLastRecord = 8;
constexpr int kTracksMost = 256 * 2;     // every cylinder number, both heads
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

Container OpenImageDisk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits) {
  Container c;
  c.kind = "ImageDisk";
  Forward in(*file);

  // "IMD 1.18: date time", CR LF, the comment, 0x1A.
  std::string header;
  for (unsigned char b = 0;;) {
    if (header.size() >= limits.maxDescriptorBytes) {
      c.problem = "ImageDisk header longer than " + SizeText(limits.maxDescriptorBytes);
      return c;
    }
    if (!in.Read(&b, 1)) {
      c.problem = "ImageDisk header has no end";
      return c;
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
  c.kind += " " + version;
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
    if (!comment.empty()) c.kind += " (\"" + comment + (cut ? "...\")" : "\")");
  }

  // The tracks as recorded; their data is read once the disk's size is known.
  std::vector<Track> tracks;
  bool seen[kTracksMost] = {};
  int sizeCode = -1;
  unsigned first = 256, last = 0, cylinders = 0, heads = 0;
  while (in.At() < file->Size()) {
    if (Interrupted(limits)) {
      c.problem = "opening was interrupted";
      return c;
    }
    unsigned char h[5];
    if (!in.Read(h, sizeof h)) {
      c.problem = "ImageDisk track header is cut short";
      return c;
    }
    const unsigned char mode = h[0], cylinder = h[1], head = h[2] & 0x3F, count = h[3], size = h[4];
    if (mode > kLastMode || head > 1 || (h[2] & 0x30) != 0) {
      c.problem = "ImageDisk track header is damaged";
      return c;
    }
    bool& again = seen[cylinder * 2 + head];
    if (again) {
      c.problem = "ImageDisk image records cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) +
                  " twice";
      return c;
    }
    again = true;
    if (size == kSizesTable) {
      c.problem = "ImageDisk image with sectors of several sizes in a track: not read";
      return c;
    }
    if (size > kLastSizeCode) {
      c.problem = "ImageDisk track header is damaged";
      return c;
    }
    Track t{cylinder, head, size, std::vector<Sector>(count)};
    unsigned char numbers[256];
    if (!in.Read(numbers, count) || ((h[2] & kCylinderMap) && !in.Skip(count)) ||
        ((h[2] & kHeadMap) && !in.Skip(count))) {
      c.problem = "ImageDisk track header is cut short";
      return c;
    }
    const std::uint64_t bytes = std::uint64_t{128} << size;
    for (unsigned i = 0; i < count; ++i) {
      Sector& s = t.sectors[i];
      s.number = numbers[i];
      if (!in.Read(&s.record, 1) || s.record > kLastRecord) {
        c.problem = s.record > kLastRecord ? "ImageDisk sector record is damaged" : "ImageDisk track is cut short";
        return c;
      }
      s.data = in.At();
      if (s.record != 0 && !in.Skip(s.record % 2 == 1 ? bytes : 1)) {
        c.problem = "ImageDisk track is cut short";
        return c;
      }
    }
    cylinders = std::max<unsigned>(cylinders, cylinder + 1u);
    heads = std::max<unsigned>(heads, head + 1u);
    if (count > 0) {
      if (sizeCode >= 0 && sizeCode != size) {
        c.problem = "ImageDisk image with sectors of several sizes: not read";
        return c;
      }
      sizeCode = size;
      for (const Sector& s : t.sectors) {
        first = std::min<unsigned>(first, s.number);
        last = std::max<unsigned>(last, s.number);
      }
    }
    tracks.push_back(std::move(t));
  }
  if (sizeCode < 0) {
    c.problem = "ImageDisk image holds no sectors";
    return c;
  }

  const std::uint32_t sectorBytes = std::uint32_t{128} << sizeCode;
  const std::uint64_t perTrack = last - first + 1;
  const std::uint64_t sectors = std::uint64_t{cylinders} * heads * perTrack;
  c.kind += ", " + FloppyGeometryText(cylinders, heads, perTrack, sectorBytes);
  if (sectors * sectorBytes > limits.maxFloppyBytes) {
    c.problem = "ImageDisk image larger than " + SizeText(limits.maxFloppyBytes) + " is not supported";
    return c;
  }
  BudgetShare room = InflationRoom(limits);
  if (room.Bytes() < sectors * sectorBytes) {
    c.problem = InflationProblem(limits, room, "ImageDisk image larger than " + SizeText(limits.maxInflatedBytes) +
                                                   " is not supported");
    return c;
  }
  room.Keep(sectors * sectorBytes);

  std::vector<unsigned char> disk(static_cast<std::size_t>(sectors * sectorBytes));
  std::vector<bool> held(static_cast<std::size_t>(sectors));
  std::uint64_t dataErrors = 0;
  for (const Track& t : tracks) {
    for (const Sector& s : t.sectors) {
      const std::uint64_t index = (std::uint64_t{t.cylinder} * heads + t.head) * perTrack + (s.number - first);
      // A sector recorded twice in a track: the first that holds data stands.
      if (s.record == 0 || held[index]) continue;
      unsigned char* out = disk.data() + index * sectorBytes;
      in.Seek(s.data);
      unsigned char fill = 0;
      if (s.record % 2 == 1 ? !in.Read(out, sectorBytes) : !in.Read(&fill, 1)) {
        c.problem = "ImageDisk image cannot be read";
        return c;
      }
      if (s.record % 2 == 0) std::fill_n(out, sectorBytes, fill);
      held[index] = true;
      // Records 5 to 8: the drive met a data error reading it.
      if (s.record >= 5) ++dataErrors;
    }
  }
  auto source = std::make_shared<SectorMapSource>(std::move(disk), sectorBytes, std::move(held), std::move(room));
  c.kind += ", " + CountOf(source->MissingSectors(), "sector") + " missing";
  if (dataErrors > 0) c.kind += ", " + CountOf(dataErrors, "sector") + " with data errors";
  c.disk = std::move(source);
  return c;
}

}  // namespace quennet
