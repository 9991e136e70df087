#include "formats/vmdk/vmdk_container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/vmdk/vmdk_disk.h"
#include "media/byte_order.h"
#include "media/size_text.h"

namespace quennet {
namespace {

constexpr unsigned char kMagic[] = {'K', 'D', 'M', 'V'};
constexpr std::string_view kDescriptorStart = "# Disk DescriptorFile";
constexpr std::uint32_t kFlagNewLineTest = 1 << 0;
constexpr std::uint32_t kFlagRedundantTables = 1 << 1;
constexpr std::uint32_t kFlagZeroedGrains = 1 << 2;
constexpr std::uint32_t kFlagCompressed = 1 << 16;
constexpr std::uint32_t kFlagMarkers = 1 << 17;
constexpr std::uint32_t kKnownFlags =
    kFlagNewLineTest | kFlagRedundantTables | kFlagZeroedGrains | kFlagCompressed | kFlagMarkers;
constexpr std::uint16_t kDeflate = 1;
// A stream-optimised extent written in one pass keeps its directory's
// place in the footer, a copy of the header near the file's end.
constexpr std::uint64_t kDirectoryAtEnd = ~std::uint64_t{0};
constexpr std::uint32_t kFooterMarker = 3;
constexpr std::uint32_t kEndOfStreamMarker = 0;
// As qemu: a larger grain (1 GiB) is a damaged header.
constexpr std::uint64_t kMaxGrainSectors = std::uint64_t{1} << 21;
constexpr std::uint32_t kMaxTableEntries = 512;

// The fields of a sparse extent's header (or footer) this reader uses.
struct SparseHeader {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  std::uint64_t capacity = 0;  // sectors
  std::uint64_t grainSectors = 0;
  std::uint64_t descriptorSector = 0;
  std::uint64_t descriptorSectors = 0;
  std::uint32_t tableEntries = 0;
  std::uint64_t directorySector = 0;
  std::uint16_t compression = 0;

  static SparseHeader Of(const unsigned char* h) {
    SparseHeader s;
    s.version = Le32(h + 4);
    s.flags = Le32(h + 8);
    s.capacity = Le64(h + 12);
    s.grainSectors = Le64(h + 20);
    s.descriptorSector = Le64(h + 28);
    s.descriptorSectors = Le64(h + 36);
    s.tableEntries = Le32(h + 44);
    s.directorySector = Le64(h + 56);
    s.compression = Le16(h + 77);
    return s;
  }
};

// Why the header cannot be read; nothing failed when it can.
Failure CheckHeader(const SparseHeader& h, const ContainerLimits& limits, const VmdkLimits& vmdk) {
  if (h.version < 1 || h.version > 3) {
    return Unreadable("VMDK version " + std::to_string(h.version) + " is not supported");
  }
  if ((h.flags & ~kKnownFlags) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", h.flags & ~kKnownFlags);
    return Unreadable(std::string("VMDK with unknown flags 0x") + hex + " is not supported");
  }
  const bool compressed = (h.flags & kFlagCompressed) != 0;
  const bool markers = (h.flags & kFlagMarkers) != 0;
  if (compressed && !markers) return Unreadable("VMDK compressed without grain markers is not supported");
  if (markers && !compressed) return Unreadable("VMDK with grain markers but no compression is not supported");
  if (compressed && h.compression != kDeflate) {
    return Unreadable("VMDK compressed with method " + std::to_string(h.compression) + " is not supported");
  }
  if (h.grainSectors == 0 || h.grainSectors > kMaxGrainSectors) {
    return Unreadable("VMDK grain size of " + std::to_string(h.grainSectors) + " sectors is not supported");
  }
  if (h.tableEntries == 0 || h.tableEntries > kMaxTableEntries) {
    return Unreadable("VMDK grain tables of " + std::to_string(h.tableEntries) + " entries are not supported");
  }
  if (h.capacity > ~std::uint64_t{0} / kVmdkSectorBytes) return Unreadable("VMDK disk size is damaged");
  const std::uint64_t grainBytes = h.grainSectors * kVmdkSectorBytes;
  // Each read of a grain inflates it whole: a grain past what VMware
  // writes would have every directory inflate that much.
  if (compressed && grainBytes > vmdk.maxGrainBytes) {
    return Unreadable("VMDK compressed grains larger than " + SizeText(vmdk.maxGrainBytes) + " are not supported");
  }
  if (compressed && grainBytes > limits.maxInflatedBytes) {
    return Unreadable("VMDK grains larger than " + SizeText(limits.maxInflatedBytes) + " are not supported");
  }
  return {};
}

// The header the footer holds in place of one whose directory is at the
// end: the file's last three sectors are a footer marker, the footer and
// an end-of-stream marker. False when they are not there.
bool ReadFooter(const ByteSource& file, unsigned char* footer) {
  const std::uint64_t sectors = file.Size() / kVmdkSectorBytes;
  if (sectors < 4) return false;  // the header and those three
  const std::uint64_t at = (sectors - 3) * kVmdkSectorBytes;
  unsigned char marker[16];
  if (!file.ReadAt(at, marker, sizeof marker) || Le32(marker + 8) != 0 || Le32(marker + 12) != kFooterMarker) {
    return false;
  }
  if (!file.ReadAt(at + kVmdkSectorBytes, footer, kVmdkSectorBytes) || std::memcmp(footer, kMagic, 4) != 0) {
    return false;
  }
  return file.ReadAt(at + 2 * kVmdkSectorBytes, marker, sizeof marker) && Le64(marker) == 0 && Le32(marker + 8) == 0 &&
         Le32(marker + 12) == kEndOfStreamMarker;
}

// True when the descriptor text names a parent disk: its parentCID is
// other than ffffffff.
bool NamesParent(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto skipBlanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with("parentCID")) continue;
    line.remove_prefix(9);
    skipBlanks();
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skipBlanks();
    std::string value;
    for (char ch : line) {
      if (ch == ' ' || ch == '\t' || ch == '\r') break;
      value += static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
    }
    return value != "ffffffff";
  }
  return false;
}

// The sparse header (the footer's, when the grain directory lies at the
// end) into h, the kind of VMDK into kind; the failure when it
// is not one read.
Failure ReadSparseHeader(const ByteSource& file, const ContainerLimits& limits, const VmdkLimits& vmdk, SparseHeader& h,
                         std::string& kind) {
  unsigned char header[kVmdkSectorBytes];
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size(), sizeof header));
  if (!file.ReadAt(0, header, got)) {
    return Unreadable("VMDK file cannot be read");
  }
  if (std::string_view(reinterpret_cast<const char*>(header), got).starts_with(kDescriptorStart)) {
    kind = "VMDK descriptor";
    return Unreadable("VMDK descriptor files are not read; list the extent file itself");
  }
  if (got < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    kind = "sparse VMDK";
    return Unreadable("VMDK header is damaged");
  }
  h = SparseHeader::Of(header);
  kind = (h.flags & kFlagCompressed) != 0 ? "stream-optimised VMDK" : "sparse VMDK";
  if (Failure refused = CheckHeader(h, limits, vmdk)) return refused;
  if (h.directorySector == kDirectoryAtEnd) {
    if (!ReadFooter(file, header)) {
      return Unreadable("VMDK footer is missing or damaged");
    }
    h = SparseHeader::Of(header);
    if (Failure refused = CheckHeader(h, limits, vmdk)) return refused;
    if (h.directorySector == kDirectoryAtEnd) {
      return Unreadable("VMDK footer is missing or damaged");
    }
  }
  return {};
}

// Whether the embedded descriptor, if any, lets the disk be read: it lies
// within the file and names no parent. The failure when not.
Failure DescriptorAllows(const ByteSource& file, const ContainerLimits& limits, const SparseHeader& h) {
  if (h.descriptorSector == 0 || h.descriptorSectors == 0) return {};
  const std::uint64_t fileSectors = file.Size() / kVmdkSectorBytes;
  if (h.descriptorSector > fileSectors || h.descriptorSectors > fileSectors - h.descriptorSector) {
    return Unreadable("VMDK descriptor lies outside the file");
  }
  if (h.descriptorSectors * kVmdkSectorBytes > limits.maxTableBytes) {
    return Unreadable("VMDK descriptor larger than " + SizeText(limits.maxTableBytes) + " is not supported");
  }
  std::string text(static_cast<std::size_t>(h.descriptorSectors * kVmdkSectorBytes), '\0');
  if (!file.ReadAt(h.descriptorSector * kVmdkSectorBytes, text.data(), text.size())) {
    return Unreadable("VMDK file cannot be read");
  }
  // Its grains not written would be read from the parent, not as zeros.
  if (NamesParent(text)) {
    return Unreadable("VMDK with a parent disk is not supported");
  }
  return {};
}

// The grain directory, each table it points to within the file, its bytes
// held in held; the failure when it cannot be.
Failure ReadDirectory(const ByteSource& file, const ContainerLimits& limits, const SparseHeader& h,
                      std::vector<std::uint32_t>& directory, BudgetShare& held) {
  const std::uint64_t fileSize = file.Size(), fileSectors = fileSize / kVmdkSectorBytes;
  const std::uint64_t sectorsPerTable = h.grainSectors * h.tableEntries;
  const std::uint64_t tables = h.capacity / sectorsPerTable + (h.capacity % sectorsPerTable != 0);
  const std::uint64_t directoryBytes = tables * 4;
  if (h.directorySector > fileSectors || directoryBytes > fileSize - h.directorySector * kVmdkSectorBytes) {
    return Unreadable("VMDK grain directory lies outside the file");
  }
  if (directoryBytes > limits.maxTableBytes) {
    return Unreadable("VMDK grain directory larger than " + SizeText(limits.maxTableBytes) + " is not supported");
  }
  if (Failure refused = TakeTableRoom(limits, directoryBytes, held)) return refused;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(directoryBytes));
  if (!file.ReadAt(h.directorySector * kVmdkSectorBytes, bytes.data(), bytes.size())) {
    return Unreadable("VMDK file cannot be read");
  }
  directory.assign(static_cast<std::size_t>(tables), 0);
  const std::uint64_t tableBytes = std::uint64_t{h.tableEntries} * 4;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    directory[i] = Le32(bytes.data() + i * 4);
    const std::uint64_t at = std::uint64_t{directory[i]} * kVmdkSectorBytes;
    if (directory[i] != 0 && (at > fileSize || fileSize - at < tableBytes)) {
      return Unreadable("VMDK grain table lies outside the file");
    }
  }
  return {};
}

}  // namespace

bool LooksLikeVmdk(const ByteSource& file) {
  char head[kDescriptorStart.size()];
  const std::size_t n = file.Size() < sizeof head ? 4 : sizeof head;
  if (file.Size() < n || !file.ReadAt(0, head, n)) return false;
  return std::memcmp(head, kMagic, sizeof kMagic) == 0 ||
         (n == sizeof head && std::string_view(head, n) == kDescriptorStart);
}

Opening OpenVmdk(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits, const VmdkLimits& vmdk) {
  Opening c;
  c.layers.emplace_back();
  SparseHeader h;
  c.failure = ReadSparseHeader(*file, limits, vmdk, h, c.layers.back());
  if (!c.failure) c.failure = DescriptorAllows(*file, limits, h);
  if (c.failure) return c;
  GrainLayout layout;
  layout.diskBytes = h.capacity * kVmdkSectorBytes;
  layout.grainBytes = static_cast<std::uint32_t>(h.grainSectors * kVmdkSectorBytes);
  layout.tableEntries = h.tableEntries;
  // The flag came with version 2; heeded in version 1 too, as qemu does
  // (an entry of 1 would lead into the header).
  layout.zeroedGrains = (h.flags & kFlagZeroedGrains) != 0;
  layout.compressed = (h.flags & kFlagCompressed) != 0;
  std::vector<std::uint32_t> directory;
  BudgetShare held;
  if ((c.failure = ReadDirectory(*file, limits, h, directory, held))) return c;
  c.image = Holding(std::make_shared<VmdkDisk>(std::move(file), layout, std::move(directory)), std::move(held));
  return c;
}

}  // namespace quennet
