#include "formats/zip/zip_container.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "drives/image/byte_order.h"
#include "drives/image/memory_source.h"
#include "drives/image/size_text.h"
#include "formats/deflate/inflate_stream.h"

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
constexpr const char* kZip64Problem = "zip64 archives are not supported";

// An entry as the central directory records it.
struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t size = 0;
  std::uint32_t localHeader = 0;

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The end of central directory record: where the directory lies and how
// many entries it holds, or the problem.
struct EndRecord {
  std::uint64_t at = 0;  // of the record in the file
  std::uint32_t directoryOffset = 0;
  std::uint32_t directoryBytes = 0;
  std::uint16_t entries = 0;
  std::string problem;
};

// The record lies in the file's last 22 bytes, or before a comment of up to
// 64 KiB: the last signature whose comment fits the file is taken.
EndRecord FindEndRecord(const ByteSource& file) {
  EndRecord end;
  const std::uint64_t fileSize = file.Size();
  const std::size_t tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndBytes + kMaxCommentBytes));
  std::vector<unsigned char> tail(tailBytes);
  const std::uint64_t tailStart = fileSize - tailBytes;
  if (!file.ReadAt(tailStart, tail.data(), tail.size())) {
    end.problem = "zip archive cannot be read";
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
    if (end.entries == kZip64Count || end.directoryBytes == kZip64Value || end.directoryOffset == kZip64Value) {
      end.problem = kZip64Problem;
    } else if (disk != 0 || directoryDisk != 0 || entriesHere != end.entries) {
      end.problem = "zip archives in several parts are not supported";
    }
    return end;
  }
  end.problem = "zip archive has no central directory";
  return end;
}

// The entries of the directory's bytes; false when one of them does not
// fit in them.
bool ParseDirectory(const std::vector<unsigned char>& directory, std::uint16_t count, std::vector<Entry>& entries) {
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (directory.size() - at < kCentralHeaderBytes) return false;
    const unsigned char* h = directory.data() + at;
    if (Le32(h) != kCentralHeaderSignature) return false;
    const std::size_t nameBytes = Le16(h + 28);
    const std::size_t rest = nameBytes + Le16(h + 30) + Le16(h + 32);  // name, extra field, comment
    if (directory.size() - at - kCentralHeaderBytes < rest) return false;
    Entry& e = entries.emplace_back();
    e.flags = Le16(h + 8);
    e.method = Le16(h + 10);
    e.crc = Le32(h + 16);
    e.compressedSize = Le32(h + 20);
    e.size = Le32(h + 24);
    e.localHeader = Le32(h + 42);
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderBytes), nameBytes);
    at += kCentralHeaderBytes + rest;
  }
  return true;
}

// The name as a problem text may show it: no control characters.
std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& ch : shown) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  }
  return shown;
}

// The entry's bytes, or the problem.
std::string ReadEntry(const ByteSource& file, const Entry& e, const ContainerLimits& limits, BudgetShare& room,
                      std::vector<unsigned char>& bytes) {
  const std::string name = Shown(e.name);
  if ((e.flags & kEncrypted) != 0) return "encrypted zip entries are not supported";
  if (e.compressedSize == kZip64Value || e.size == kZip64Value || e.localHeader == kZip64Value) return kZip64Problem;
  if (e.method != kStored && e.method != kDeflated) {
    return "zip entry compressed with method " + std::to_string(e.method) + " is not supported";
  }
  if (e.size > room.Bytes()) {
    return InflationProblem(limits, room, "zip entry larger than " + SizeText(limits.maxInflatedBytes) + " is not supported");
  }
  const std::uint64_t fileSize = file.Size();
  unsigned char local[kLocalHeaderBytes];
  if (e.localHeader > fileSize || fileSize - e.localHeader < sizeof local) {
    return "zip entry " + name + " lies outside the file";
  }
  if (!file.ReadAt(e.localHeader, local, sizeof local)) return "zip archive cannot be read";
  if (Le32(local) != kLocalHeaderSignature) return "zip entry " + name + " is damaged";
  // The local header's own name and extra field lie before the data.
  const std::uint64_t data = std::uint64_t{e.localHeader} + sizeof local + Le16(local + 26) + Le16(local + 28);
  if (data > fileSize || fileSize - data < e.compressedSize) return "zip entry " + name + " lies outside the file";
  // The recorded size is only believed as far as the compressed data could make it.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(e.size, (std::uint64_t{e.compressedSize} + 1) * kMostInflatedPerByte)));
  if (e.method == kStored) {
    if (e.compressedSize != e.size) return "zip entry " + name + " is damaged";
    bytes.resize(e.size);
    if (!file.ReadAt(data, bytes.data(), bytes.size())) return "zip archive cannot be read";
  } else {
    const Inflated inflated = InflateStream(file, data, e.compressedSize, DeflateWrapping::kRaw, e.size, bytes,
                                            kInflateChunkBytes, limits.interrupted);
    if (inflated.end == InflateEnd::kUnreadable) return "zip archive cannot be read";
    if (inflated.end == InflateEnd::kInterrupted) return "opening was interrupted";
    if (inflated.end != InflateEnd::kEnded || bytes.size() != e.size) return "zip entry " + name + " is damaged";
  }
  // crc32 takes at most 4 GiB at a time, more than an entry without zip64 holds.
  if (crc32(0, bytes.data(), static_cast<uInt>(bytes.size())) != e.crc) return "zip entry " + name + " is damaged";
  return "";
}

}  // namespace

bool LooksLikeZip(const ByteSource& file) {
  unsigned char head[4];
  if (file.Size() < sizeof head || !file.ReadAt(0, head, sizeof head)) return false;
  const std::uint32_t signature = Le32(head);
  return signature == kLocalHeaderSignature || (signature == kEndSignature && file.Size() >= kEndBytes);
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

Container OpenZip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits) {
  Container c;
  c.kind = "zip archive";
  const EndRecord end = FindEndRecord(*file);
  if (!end.problem.empty()) {
    c.problem = end.problem;
    return c;
  }
  if (end.directoryOffset > end.at || end.at - end.directoryOffset < end.directoryBytes) {
    c.problem = "zip central directory lies outside the file";
    return c;
  }
  if (end.directoryBytes > limits.maxTableBytes) {
    c.problem = "zip central directory larger than " + SizeText(limits.maxTableBytes) + " is not supported";
    return c;
  }
  std::vector<unsigned char> directory(end.directoryBytes);
  if (!file->ReadAt(end.directoryOffset, directory.data(), directory.size())) {
    c.problem = "zip archive cannot be read";
    return c;
  }
  std::vector<Entry> entries;
  if (!ParseDirectory(directory, end.entries, entries)) {
    c.problem = "zip central directory is damaged";
    return c;
  }
  auto chosen = std::find_if(entries.begin(), entries.end(),
                             [](const Entry& e) { return !e.IsFolder() && NamesDiskImage(e.name); });
  if (chosen == entries.end()) {
    chosen = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.IsFolder(); });
  }
  if (chosen == entries.end()) {
    c.problem = "zip archive holds no files";
    return c;
  }
  c.kind = "zip archive (" + Shown(chosen->name) + ")";
  BudgetShare room = InflationRoom(limits);
  std::vector<unsigned char> bytes;
  c.problem = ReadEntry(*file, *chosen, limits, room, bytes);
  if (c.problem.empty()) {
    room.Keep(bytes.size());
    c.disk = std::make_shared<MemorySource>(std::move(bytes), std::move(room));
  }
  return c;
}

}  // namespace quennet
