#include "formats/savedskf/savedskf_container.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/floppy/floppy_image.h"
#include "media/byte_order.h"

namespace quennet {
namespace {

constexpr std::size_t kHeaderBytes = 40;
constexpr std::uint16_t kOlder = 0x58AA, kPlain = 0x59AA, kCompressed = 0x5AAA;
// The older form's sectors begin at a fixed offset, one sector in; so do a
// newer file's whose header leaves the offset 0.
constexpr std::uint64_t kOlderDataAt = 0x200;

// Where the header keeps its figures.
constexpr std::size_t kMediaAt = 2, kSectorBytesAt = 4, kReservedAt = 8, kFatsAt = 10, kRootEntriesAt = 11,
                      kFatSectorsAt = 17, kCylindersAt = 24, kHeadsAt = 26, kSectorsPerTrackAt = 28,
                      kSavedSectorsAt = 34, kDataAt = 38;

// ", header and boot sector differ (...)", naming the figures of header h
// that boot (the disk's first sector) does not repeat; empty when it
// repeats them all.
std::string BootSectorDiffers(const unsigned char* h, const unsigned char* boot, const FloppyGeometry& geometry) {
  const unsigned char* b = boot;
  std::string differ;
  const auto check = [&](bool same, const char* what) {
    if (!same) differ += (differ.empty() ? "" : ", ") + std::string(what);
  };
  check(Le16(b + 0x0B) == geometry.sectorBytes, "sector size");
  check(Le16(b + 0x0E) == Le16(h + kReservedAt), "reserved sectors");
  check(b[0x10] == h[kFatsAt], "FAT copies");
  check(Le16(b + 0x11) == Le16(h + kRootEntriesAt), "root entries");
  check(b[0x15] == h[kMediaAt], "media byte");
  check(Le16(b + 0x16) == h[kFatSectorsAt], "FAT sectors");
  check(Le16(b + 0x18) == geometry.sectorsPerTrack, "sectors per track");
  check(Le16(b + 0x1A) == geometry.heads, "heads");
  return differ.empty() ? std::string() : ", header and boot sector differ (" + differ + ")";
}

}  // namespace

bool LooksLikeSaveDskF(const ByteSource& file) {
  unsigned char head[2];
  if (file.Size() < kHeaderBytes || !file.ReadAt(0, head, sizeof head)) return false;
  const std::uint16_t magic = Le16(head);
  return magic == kOlder || magic == kPlain || magic == kCompressed;
}

Opening OpenSaveDskF(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                     const FloppyLimits& floppy) {
  Opening c;
  c.layers.emplace_back();
  c.layers.back() = "IBM SaveDskF image";
  unsigned char h[kHeaderBytes];
  if (file->Size() < kHeaderBytes || !file->ReadAt(0, h, sizeof h)) {
    c.Refuse("IBM SaveDskF header is cut short");
    return c;
  }
  const std::uint16_t magic = Le16(h);
  if (magic == kCompressed) {
    // Its compression is not publicly described.
    c.layers.back() += ", compressed";
    c.Refuse("IBM SaveDskF image, compressed: not read");
    return c;
  }
  const std::uint32_t sectorBytes = Le16(h + kSectorBytesAt), cylinders = Le16(h + kCylindersAt),
                      heads = Le16(h + kHeadsAt), sectorsPerTrack = Le16(h + kSectorsPerTrackAt);
  const bool sizeKnown = sectorBytes >= 128 && sectorBytes <= 8192 && (sectorBytes & (sectorBytes - 1)) == 0;
  if (!sizeKnown || cylinders == 0 || heads == 0 || sectorsPerTrack == 0) {
    c.Refuse("IBM SaveDskF header's geometry is damaged");
    return c;
  }
  const FloppyGeometry geometry{cylinders, heads, sectorsPerTrack, sectorBytes};
  c.layers.back() += ", " + geometry.Text();
  FloppyImage image("IBM SaveDskF", geometry);
  if ((c.failure = image.WithinLimit(floppy.maxFloppyBytes, FloppyTooLarge::kHeaderClaims))) return c;
  const std::uint64_t sectors = geometry.Sectors();
  std::uint64_t dataAt = magic == kOlder ? kOlderDataAt : Le16(h + kDataAt);
  if (dataAt == 0) dataAt = kOlderDataAt;
  if (dataAt < kHeaderBytes || dataAt > file->Size()) {
    c.Refuse("IBM SaveDskF header puts the sectors past the file's end");
    return c;
  }
  // SaveDskF saves the sectors up to the last one in use; the file may
  // also have been cut short. Either way the rest is not in it.
  const std::uint64_t heldSectors = std::min<std::uint64_t>((file->Size() - dataAt) / sectorBytes, sectors);
  const std::uint64_t heldBytes = heldSectors * sectorBytes;
  if ((c.failure = image.AllocateAsTable(limits))) return c;
  if (heldBytes != 0 && !file->ReadAt(dataAt, image.Bytes(), static_cast<std::size_t>(heldBytes))) {
    c.Refuse("IBM SaveDskF file cannot be read");
    return c;
  }
  image.HoldFirst(heldSectors);
  const std::uint64_t saved = Le16(h + kSavedSectorsAt);
  if (heldSectors < sectors) {
    c.layers.back() += ", " + SectorsNotSavedText(sectors - heldSectors);
  }
  if (saved != 0 && heldSectors < std::min(saved, sectors)) c.layers.back() += ", the file is cut short";

  // The header repeats the boot sector's figures; where they disagree, the
  // boot sector is what the listing goes by, and --drives says so.
  if (heldSectors != 0 && sectorBytes >= 0x1C) c.layers.back() += BootSectorDiffers(h, image.Bytes(), geometry);
  c.image = image.Finish();
  return c;
}

}  // namespace quennet
