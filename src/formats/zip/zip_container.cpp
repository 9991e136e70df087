#include "formats/zip/zip_container.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "formats/deflate/deflate_decoder.h"
#include "formats/deflate/inflate_stream.h"
#include "media/byte_order.h"
#include "media/byte_window.h"
#include "media/decoded_source.h"
#include "media/memory_source.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kMaxCommentBytes = 65535;
constexpr std::uint16_t kEncrypted = 1 << 0;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// Zip64 archives keep these in their own records instead (an archive
// whose own values fit reads as one without).
constexpr std::uint16_t kZip64Count = 0xFFFF;
constexpr std::uint32_t kZip64Value = 0xFFFFFFFF;

constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::uint16_t kZip64Extra = 0x0001;

constexpr const char* kDamagedDirectory = "zip central directory is damaged";

// The end of central directory record: where the directory lies and how
// many entries it holds, or why it cannot be read.
struct EndRecord {
  std::uint64_t at = 0;  // of the record (the zip64 one, when there is one) in the file
  std::uint64_t directoryOffset = 0;
  std::uint64_t directoryBytes = 0;
  std::uint64_t entries = 0;
  Failure failure;  // why the archive cannot be read, when it cannot
};

// A zip64 archive's own end record, which the locator just before the
// classic one points to; false when there is no locator.
bool ReadZip64End(const ByteSource& file, EndRecord& end) {
  unsigned char locator[kZip64LocatorBytes];
  if (end.at < sizeof locator || !file.ReadAt(end.at - sizeof locator, locator, sizeof locator) ||
      Le32(locator) != kZip64LocatorSignature) {
    return false;
  }
  // Where the locator says, or, in a file with bytes before the archive (a
  // self-extracting program's), just before the locator.
  const std::uint64_t locatorAt = end.at - sizeof locator;
  unsigned char record[kZip64EndBytes];
  const auto recordAt = [&](std::uint64_t at) {
    return at <= locatorAt && locatorAt - at >= sizeof record && file.ReadAt(at, record, sizeof record) &&
           Le32(record) == kZip64EndSignature;
  };
  std::uint64_t at = Le64(locator + 8);
  if (Le32(locator + 4) == 0 && Le32(locator + 16) <= 1 && !recordAt(at) && locatorAt >= sizeof record) {
    at = locatorAt - sizeof record;
  }
  if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1 || !recordAt(at)) {
    end.failure = Unreadable("zip64 end record is damaged", kSectorNotFound);
    return true;
  }
  if (Le32(record + 16) != 0 || Le32(record + 20) != 0 || Le64(record + 24) != Le64(record + 32)) {
    end.failure = Unreadable("zip archives in several parts are not supported");
    return true;
  }
  end.at = at;
  end.entries = Le64(record + 32);
  end.directoryBytes = Le64(record + 40);
  end.directoryOffset = Le64(record + 48);
  return true;
}

// The record lies in the file's last 22 bytes, or before a comment of up to
// 64 KiB: the last signature whose comment fits the file is taken.
EndRecord FindEndRecord(const ByteSource& file) {
  EndRecord end;
  const std::uint64_t fileSize = file.Size();
  const std::size_t tailBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndBytes + kMaxCommentBytes));
  std::vector<unsigned char> tail(tailBytes);
  const std::uint64_t tailStart = fileSize - tailBytes;
  if (!file.ReadAt(tailStart, tail.data(), tail.size())) {
    end.failure = Unreadable("zip archive cannot be read", kReadFault);
    return end;
  }
  for (std::size_t p = tailBytes >= kEndBytes ? tailBytes - kEndBytes + 1 : 0; p-- > 0;) {
    const unsigned char* r = tail.data() + p;
    if (Le32(r) != kEndSignature || kEndBytes + Le16(r + 20) > tailBytes - p) continue;
    end.at = tailStart + p;
    const std::uint16_t disk = Le16(r + 4), directoryDisk = Le16(r + 6), entriesHere = Le16(r + 8);
    end.entries = Le16(r + 10);
    end.directoryBytes = Le32(r + 12);
    end.directoryOffset = Le32(r + 16);
    if (ReadZip64End(file, end)) return end;
    if (end.entries == kZip64Count || end.directoryBytes == kZip64Value || end.directoryOffset == kZip64Value) {
      end.failure = Unreadable("zip64 end record is missing", kSectorNotFound);
    } else if (disk != 0 || directoryDisk != 0 || entriesHere != end.entries) {
      end.failure = Unreadable("zip archives in several parts are not supported");
    }
    return end;
  }
  end.failure = Unreadable("zip archive has no central directory");
  return end;
}

// How far the directory the end record tells of lies past where it says:
// 0 when a central header begins where it says, else the distance to the
// place right before the end record where one begins, when bytes before the
// archive (a self-extracting program's) moved it all, as unzip finds it.
// False when a header begins at neither place.
bool DirectoryShift(const ByteSource& file, const EndRecord& end, std::uint64_t& shift) {
  shift = 0;
  const auto headerAt = [&file](std::uint64_t at) {
    unsigned char signature[4];
    return file.ReadAt(at, signature, sizeof signature) && Le32(signature) == kCentralHeaderSignature;
  };
  if (headerAt(end.directoryOffset)) return true;
  const std::uint64_t before = end.at - end.directoryBytes;  // the directory fits before the record
  if (before == end.directoryOffset || !headerAt(before)) return false;
  shift = before - end.directoryOffset;
  return true;
}

// The 64-bit values of a zip64 extra field, in the order the header's
// saturated fields name them; false when the field is too short for them.
bool ReadZip64Extra(const unsigned char* extra, std::size_t bytes, ZipEntry& e, bool sizeIn, bool compressedIn,
                    bool localIn) {
  std::size_t at = 0;
  while (bytes - at >= 4) {
    const std::uint16_t id = Le16(extra + at), length = Le16(extra + at + 2);
    if (bytes - at - 4 < length) return false;
    if (id == kZip64Extra) {
      const unsigned char* v = extra + at + 4;
      std::size_t left = length;
      for (auto [wanted, field] :
           {std::pair{sizeIn, &e.size}, {compressedIn, &e.compressedSize}, {localIn, &e.localHeader}}) {
        if (!wanted) continue;
        if (left < 8) return false;
        *field = Le64(v);
        v += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return !sizeIn && !compressedIn && !localIn;
}

// The directory is read a window at a time, never held whole (a million
// entries take some 100 MB of it): a header with its name, extra field and
// comment takes at most 46 + 3 x 65,535 bytes, so one window always holds
// the next whole header.
constexpr std::size_t kDirectoryWindow = std::size_t{1} << 20;
static_assert(kDirectoryWindow >= kCentralHeaderBytes + 3 * 65535);

// Entries read between two looks at whether opening is interrupted.
constexpr std::uint64_t kEntriesBetweenAsks = 4096;

// What reading the directory's entries found.
enum class DirectoryRead { kRead, kDamaged, kNamesTooLarge, kReadFault, kInterrupted };

// Reads the header at h into e, its name the next nameLength bytes and its
// extra field the extraBytes after them; false when the zip64 field it needs
// is not there.
bool ParseHeader(const unsigned char* h, std::size_t nameLength, std::size_t extraBytes, ZipEntry& e) {
  e.madeBy = Le16(h + 4);
  e.flags = Le16(h + 8);
  e.method = Le16(h + 10);
  e.crc = Le32(h + 16);
  e.compressedSize = Le32(h + 20);
  e.size = Le32(h + 24);
  e.external = Le32(h + 38);
  e.localHeader = Le32(h + 42);
  e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderBytes), nameLength);
  return ReadZip64Extra(h + kCentralHeaderBytes + nameLength, extraBytes, e, e.size == kZip64Value,
                        e.compressedSize == kZip64Value, e.localHeader == kZip64Value);
}

// offset moved by shift, never past the largest offset.
std::uint64_t Shifted(std::uint64_t offset, std::uint64_t shift) {
  return offset > UINT64_MAX - shift ? UINT64_MAX : offset + shift;
}

// The count entries of the directory of bytes at offset in file, their
// names at most limits.maxTableBytes in all, each given to visit in turn
// with its local header's offset moved by shift.
DirectoryRead ParseDirectory(const ByteSource& file, std::uint64_t offset, std::uint64_t bytes, std::uint64_t count,
                             std::uint64_t shift, const ContainerLimits& limits, const ZipVisitor& visit) {
  std::vector<unsigned char> window(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kDirectoryWindow)));
  std::uint64_t windowAt = 0;  // in the directory
  std::size_t windowBytes = 0;
  std::uint64_t at = 0;
  std::uint64_t nameBytes = 0;
  // Makes the window hold need bytes from at; false when the directory has
  // not that many left (fault set when the read failed).
  bool fault = false;
  const auto hold = [&](std::uint64_t need) {
    if (bytes - at < need) return false;
    if (at >= windowAt && at + need <= windowAt + windowBytes) return true;
    windowAt = at;
    windowBytes = static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), bytes - at));
    if (!file.ReadAt(offset + windowAt, window.data(), windowBytes)) {
      fault = true;
      return false;
    }
    return true;
  };
  ZipEntry e;  // one for all, so that its name keeps its room
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % kEntriesBetweenAsks == 0 && Interrupted(limits)) return DirectoryRead::kInterrupted;
    if (!hold(kCentralHeaderBytes)) return fault ? DirectoryRead::kReadFault : DirectoryRead::kDamaged;
    const unsigned char* h = window.data() + (at - windowAt);
    if (Le32(h) != kCentralHeaderSignature) return DirectoryRead::kDamaged;
    const std::size_t nameLength = Le16(h + 28), extraBytes = Le16(h + 30);
    const std::size_t whole = kCentralHeaderBytes + nameLength + extraBytes + Le16(h + 32);  // + comment
    if (!hold(whole)) return fault ? DirectoryRead::kReadFault : DirectoryRead::kDamaged;
    h = window.data() + (at - windowAt);
    nameBytes += nameLength;
    if (nameBytes > limits.maxTableBytes) return DirectoryRead::kNamesTooLarge;
    if (!ParseHeader(h, nameLength, extraBytes, e)) return DirectoryRead::kDamaged;
    e.localHeader = Shifted(e.localHeader, shift);
    visit(e, offset + at);
    at += whole;
  }
  return DirectoryRead::kRead;
}

// The name as a problem text may show it: no control characters.
std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  return shown;
}

// Where the entry's data starts, after its local header.
Result<std::uint64_t> DataStart(const ByteSource& file, const ZipEntry& e, const std::string& name) {
  const std::uint64_t fileSize = file.Size();
  unsigned char local[kLocalHeaderBytes];
  if (e.localHeader > fileSize || fileSize - e.localHeader < sizeof local) {
    return Unreadable("zip entry " + name + " lies outside the file");
  }
  if (!file.ReadAt(e.localHeader, local, sizeof local)) {
    return Unreadable("zip archive cannot be read");
  }
  if (Le32(local) != kLocalHeaderSignature) {
    return Unreadable("zip entry " + name + " is damaged");
  }
  // The local header's own name and extra field lie before the data.
  const std::uint64_t data = e.localHeader + sizeof local + Le16(local + 26) + Le16(local + 28);
  if (data > fileSize || fileSize - data < e.compressedSize) {
    return Unreadable("zip entry " + name + " lies outside the file");
  }
  return data;
}

}  // namespace

bool LooksLikeZip(const ByteSource& file) {
  unsigned char head[4];
  if (file.Size() < sizeof head || !file.ReadAt(0, head, sizeof head)) return false;
  const std::uint32_t signature = Le32(head);
  if (signature == kLocalHeaderSignature || (signature == kEndSignature && file.Size() >= kEndBytes)) return true;
  // A self-extracting one: a DOS program with the archive after it, told
  // by its end record and a central header where that leads.
  if (head[0] != 'M' || head[1] != 'Z') return false;
  const EndRecord end = FindEndRecord(file);
  std::uint64_t shift = 0;
  return !end.failure && end.entries > 0 && end.directoryOffset <= end.at &&
         end.at - end.directoryOffset >= end.directoryBytes && DirectoryShift(file, end, shift);
}

bool NamesDiskImage(std::string_view name) {
  static constexpr std::string_view kExtensions[] = {".img", ".ima", ".dsk", ".vfd", ".flp", ".bin", ".iso"};
  for (std::string_view ext : kExtensions) {
    if (name.size() <= ext.size()) continue;  // a bare ".img" is no name
    const std::string_view tail = name.substr(name.size() - ext.size());
    if (std::equal(tail.begin(), tail.end(), ext.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return true;
    }
  }
  return false;
}

Failure ReadZipDirectory(const ByteSource& file, const ContainerLimits& limits, const ZipVisitor& visit,
                         std::uint64_t& shift) {
  shift = 0;
  const EndRecord end = FindEndRecord(file);
  if (end.failure) return end.failure;
  if (end.directoryOffset > end.at || end.at - end.directoryOffset < end.directoryBytes) {
    return Unreadable("zip central directory lies outside the file", kSectorNotFound);
  }
  if (end.entries > limits.maxArchiveEntries) {
    return Unreadable("zip archive of more than " + std::to_string(limits.maxArchiveEntries) +
                      " entries is not supported");
  }
  // Each entry takes at least a header's bytes of the directory.
  if (end.entries > end.directoryBytes / kCentralHeaderBytes) {
    return Unreadable(kDamagedDirectory, kSectorNotFound);
  }
  if (end.entries > 0) DirectoryShift(file, end, shift);
  const DirectoryRead read =
      ParseDirectory(file, Shifted(end.directoryOffset, shift), end.directoryBytes, end.entries, shift, limits, visit);
  switch (read) {
    case DirectoryRead::kRead: break;
    case DirectoryRead::kDamaged: return Unreadable(kDamagedDirectory, kSectorNotFound);
    case DirectoryRead::kNamesTooLarge:
      return Unreadable("archive's names larger than " + SizeText(limits.maxTableBytes) + " in all are not supported");
    case DirectoryRead::kReadFault: return Unreadable("zip archive cannot be read", kReadFault);
    case DirectoryRead::kInterrupted: return Unreadable("opening was interrupted");
  }
  return {};
}

Failure ReadZipEntry(const ByteSource& file, std::uint64_t header, std::uint64_t shift, ZipEntry& e) {
  const std::uint64_t fileSize = file.Size();
  unsigned char fixed[kCentralHeaderBytes];
  if (header > fileSize || fileSize - header < sizeof fixed) return Unreadable(kDamagedDirectory);
  if (!file.ReadAt(header, fixed, sizeof fixed)) return Unreadable("zip archive cannot be read");
  const std::size_t nameLength = Le16(fixed + 28), extraBytes = Le16(fixed + 30);
  std::vector<unsigned char> h(kCentralHeaderBytes + nameLength + extraBytes);
  if (Le32(fixed) != kCentralHeaderSignature || fileSize - header < h.size()) return Unreadable(kDamagedDirectory);
  if (!file.ReadAt(header, h.data(), h.size())) return Unreadable("zip archive cannot be read");
  if (!ParseHeader(h.data(), nameLength, extraBytes, e)) return Unreadable(kDamagedDirectory);
  e.localHeader = Shifted(e.localHeader, shift);
  return {};
}

std::string ShownZipName(std::string_view name) { return Shown(name); }

Opening OpenZipEntry(std::shared_ptr<const ByteSource> file, const ZipEntry& e, const ContainerLimits& limits,
                     const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back();
  const std::string name = Shown(e.name);
  if ((e.flags & kEncrypted) != 0) {
    c.Refuse("encrypted zip entries are not supported");
    return c;
  }
  if (e.method != kStored && e.method != kDeflated) {
    c.Refuse("zip entry compressed with method " + std::to_string(e.method) + " is not supported");
    return c;
  }
  const Result<std::uint64_t> start = DataStart(*file, e, name);
  if (!start) {
    c.failure = start.Error();
    return c;
  }
  const std::uint64_t data = *start;
  if (e.method == kStored) {
    // Read where it lies: a window on the archive, nothing copied.
    if (e.compressedSize != e.size) {
      c.Refuse("zip entry " + name + " is damaged");
      return c;
    }
    c.image = std::make_shared<ByteWindow>(std::move(file), data, e.size);
    return c;
  }
  // The recorded size is only believed as far as the compressed data could make it.
  if (e.size / kMostInflatedPerByte > e.compressedSize + 1) {
    c.Refuse("zip entry " + name + " is damaged");
    return c;
  }
  BudgetShare room = InflationRoom(limits);
  if (e.size > std::min(room.Bytes(), lazy.cacheBytes)) {
    // Read as the reads need it, its CRC-32 checked once a read reaches its end.
    const bool roomy = room.Bytes() >= limits.maxInflatedBytes;
    room = BudgetShare();
    const std::shared_ptr<MemoryBudget> budget =
        limits.budget ? limits.budget : std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
    c.image = DecodedSource::Make(
        std::make_unique<DeflateDecoder>(std::move(file), data, e.compressedSize, DeflateFraming::kRaw,
                                         DeflateCheck{e.crc, e.size}),
        e.size, RestartTable(budget), budget, lazy, limits.interrupted);
    if (c.image == nullptr) {
      c.Refuse(roomy ? "zip entry larger than " + SizeText(limits.maxInflatedBytes) + " is not supported"
                     : "the images inflate to more than " + SizeText(budget->Bytes()) + " in all");
    }
    return c;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(e.size, (e.compressedSize + 1) * kMostInflatedPerByte)));
  const Inflated inflated = InflateStream(*file, data, e.compressedSize, DeflateWrapping::kRaw, e.size, bytes,
                                          kInflateChunkBytes, limits.interrupted);
  if (inflated.end == InflateEnd::kUnreadable) {
    c.Refuse("zip archive cannot be read");
  } else if (inflated.end == InflateEnd::kInterrupted) {
    c.Refuse("opening was interrupted");
  } else if (inflated.end != InflateEnd::kEnded || bytes.size() != e.size ||
             crc32_z(0, bytes.data(), bytes.size()) != e.crc) {
    c.Refuse("zip entry " + name + " is damaged");
  } else {
    room.Keep(bytes.size());
    c.image = std::make_shared<MemorySource>(std::move(bytes), std::move(room));
  }
  return c;
}

Opening OpenZip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                const DecodedSourceLimits& lazy) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "zip archive";
  std::optional<ZipEntry> image, first;
  const auto visit = [&](const ZipEntry& e, std::uint64_t) {
    if (e.IsFolder()) return;
    if (!image && NamesDiskImage(e.name)) image = e;
    if (!first) first = e;
  };
  std::uint64_t shift = 0;
  // Refused as any container is, whatever the directory's own status.
  if (Failure refused = ReadZipDirectory(*file, limits, visit, shift)) {
    c.Refuse(std::move(refused.reason));
    return c;
  }
  const std::optional<ZipEntry>& chosen = image ? image : first;
  if (!chosen) {
    c.Refuse("zip archive holds no files");
    return c;
  }
  c.layers.back() = "zip archive (" + Shown(chosen->name) + ")";
  Opening entry = OpenZipEntry(std::move(file), *chosen, limits, lazy);
  c.image = std::move(entry.image);
  c.failure = std::move(entry.failure);
  return c;
}

}  // namespace quennet
