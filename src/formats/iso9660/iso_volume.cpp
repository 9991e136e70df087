/*
 * Reads the directories of an ISO 9660 or High Sierra disc and lists them as DOS directory entries
 * with 8.3 names. The constructor checks the volume descriptors and keeps the root's place;
 * ReadRoot or ReadDirectory then walks the records through ReadExtent and ReadRecords, and aliases
 * are given out last. A directory's place travels as one 64-bit start, handed out in
 * listing.starts and passed back to ReadDirectory. The map of sectors already read lasts as long
 * as the volume. Two free functions deal with volumes whose recorded sector numbers are disc
 * addresses, not places in the track.
 */
#include "formats/iso9660/iso_volume.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "formats/cdrom/disc_track.h"
#include "media/byte_order.h"
#include "names/ascii.h"

namespace quennet {
namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kFirstDescriptor = 16;
constexpr std::size_t kMinRecord = 34;  // 33 bytes and a one-byte identifier
// Directory sectors read at a time.
constexpr std::uint64_t kChunkSectors = 32;

// Directory record flags.
constexpr std::uint8_t kExistence = 0x01;  // hidden from the user
constexpr std::uint8_t kIsDirectory = 0x02;
constexpr std::uint8_t kAssociated = 0x04;
constexpr std::uint8_t kMultiExtent = 0x80;  // the file goes on in the next record

// Where a descriptor keeps its fields, on an ISO 9660 and a High Sierra disc.
struct Layout {
  // Byte offsets from the start of the descriptor's sector, except recordFlags, which counts from
  // the start of a directory record.
  std::size_t type, id, volumeId, blockSize, root, recordFlags;
  const char* standard;
};
constexpr Layout kIso{0, 1, 40, 128, 156, 25, "CD001"};
constexpr Layout kHighSierra{8, 9, 48, 136, 180, 24, "CDROM"};

constexpr std::uint8_t kPrimary = 1;
constexpr std::uint8_t kTerminator = 255;

bool IsDescriptor(const unsigned char* sector, const Layout& layout) {
  return std::memcmp(sector + layout.id, layout.standard, 5) == 0;
}

// The high half is the sector and the low half the length in bytes: sector 20 with 4096 bytes
// gives 0x0000001400001000. A sector past 32 bits would lose its top bits, so directories are
// checked for that before they are packed.
std::uint64_t StartOf(std::uint64_t sector, std::uint32_t length) { return (sector << 32) | length; }

// For each byte of an identifier, what its DOS name shows: small letters
// upper-cased, control bytes as "_".
struct ShownBytes {
  char shown[256] = {};
  constexpr ShownBytes() {
    for (int c = 0; c < 256; ++c) shown[c] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) shown[c] = UpperAscii(static_cast<char>(c));
    for (int c = 0; c < 0x20; ++c) shown[c] = '_';
    shown[0x7F] = '_';
  }
};
constexpr ShownBytes kShown;

// The DOS name of a file identifier: without its version and trailing
// dots, cut to 8.3 as the CD-ROM extensions could hold it. Returns the
// length of the identifier without them, the name the cut came from.
std::size_t DosNameOf(const unsigned char* id, std::size_t length, DosName& name) {
  // "README.TXT;1" ends at 10 and gives "README.TXT"; "LONGFILENAME.HTML;1" gives "LONGFILE.HTM"
  // and returns 17. The extension stops at a second dot, so "A.B.C" gives "A.B". An identifier of
  // dots alone gives an empty name.
  std::size_t end = 0;
  while (end < length && id[end] != ';') ++end;
  while (end > 0 && id[end - 1] == '.') --end;
  std::size_t dot = 0;
  while (dot < end && id[dot] != '.') ++dot;
  std::size_t out = 0;
  for (std::size_t i = 0; i < dot && i < 8; ++i) name.text[out++] = kShown.shown[id[i]];
  if (dot < end) {
    name.text[out++] = '.';
    for (std::size_t i = dot + 1; i < end && i < dot + 4 && id[i] != '.'; ++i) name.text[out++] = kShown.shown[id[i]];
  }
  name.length = static_cast<std::uint8_t>(out);
  return end;
}

}  // namespace

IsoVolume::IsoVolume(std::shared_ptr<const ByteSource> source, IsoLimits limits, std::uint32_t firstSector)
    : source_(std::move(source)),
      limits_(limits),
      firstSector_(firstSector),
      held_(std::make_shared<MemoryBudget>(limits.maxHeldDirectoryBytes)) {
  if (ReadDescriptors()) {
    status_ = kDosSuccess;
    // With the root's sectors marked, a record further down that leads back to the root is refused
    // by ReadDirectory.
    MarkRead(rootStart_);
  }
}

bool IsoVolume::ReadDescriptors() {
  std::vector<unsigned char> sector(kSector);
  if (!source_->ReadAt((firstSector_ + kFirstDescriptor) * kSector, sector.data(), kSector)) return false;
  // What is not ISO 9660 is tried as High Sierra; the first descriptor settles the layout, and the
  // rest of the set must follow it.
  highSierra_ = !IsDescriptor(sector.data(), kIso);
  const Layout& layout = highSierra_ ? kHighSierra : kIso;
  if (!IsDescriptor(sector.data(), layout)) return false;

  bool primary = false;
  for (std::uint32_t i = 0;; ++i) {
    // A set without its terminator is no disc to trust.
    if (i == limits_.maxDescriptors) return false;
    if (i > 0 && !source_->ReadAt((firstSector_ + kFirstDescriptor + i) * kSector, sector.data(), kSector)) {
      return false;
    }
    const unsigned char* d = sector.data();
    if (!IsDescriptor(d, layout)) return false;
    if (d[layout.type] == kTerminator) break;
    // The first primary descriptor counts; later ones and descriptors of other types are passed
    // over, but the walk still goes on to the terminator.
    if (d[layout.type] != kPrimary || primary) continue;
    primary = true;
    // Extents are counted in logical blocks, and the code multiplies them by kSector, so another
    // block size would put every directory in the wrong place.
    if (Le16(d + layout.blockSize) != kSector) return false;
    const unsigned char* root = d + layout.root;
    if (root[0] < kMinRecord || !(root[layout.recordFlags] & kIsDirectory)) return false;
    // The byte at 1 is the length of the extended attribute record in blocks, which comes before
    // the data: extent 20 with 1 such block starts at 21.
    const std::uint64_t first = std::uint64_t{Le32(root + 2)} + root[1];
    const std::uint32_t length = Le32(root + 10);
    if (first > UINT32_MAX || length == 0 || first * kSector + length > source_->Size()) return false;
    rootStart_ = StartOf(first, length);
    std::size_t labelLength = 32;
    while (labelLength > 0 && d[layout.volumeId + labelLength - 1] == ' ') --labelLength;
    // The field is 32 bytes padded with spaces; a DOS volume label holds 11.
    label_.assign(reinterpret_cast<const char*>(d + layout.volumeId), std::min<std::size_t>(labelLength, 11));
  }
  return primary;
}

namespace {

// True when the sector at disc address first, read from source at the
// sector one less than it by shift, opens with the "." record of a
// directory at first.
bool HoldsOwnRecord(const ByteSource& source, std::uint64_t first, std::uint64_t shift) {
  unsigned char record[kMinRecord];
  if (first < shift || !source.ReadAt((first - shift) * kSector, record, sizeof record)) return false;
  // A one-byte identifier of 0 is ".", whose extent is the directory's own. That ties a recorded
  // address to the sector really read.
  return record[0] >= kMinRecord && record[32] == 1 && record[33] == 0 && std::uint64_t{Le32(record + 2)} == first;
}

}  // namespace

bool IsoVolume::RootNamesItself() const {
  return status_ == kDosSuccess && !highSierra_ && HoldsOwnRecord(*source_, rootStart_ >> 32, 0);
}

std::unique_ptr<IsoVolume> DiscAddressedVolume(std::shared_ptr<const ByteSource> track, std::uint32_t address,
                                               IsoLimits limits) {
  if (address == 0) return nullptr;
  // The address is given twice: DiscSectors takes it to place the track, and the volume to look
  // for its descriptors at address + 16. A root that does not name itself means the address does
  // not fit.
  auto volume = std::make_unique<IsoVolume>(std::make_shared<DiscSectors>(std::move(track), address), limits, address);
  if (!volume->RootNamesItself()) return nullptr;
  return volume;
}

std::int64_t VolumeDiscAddress(const ByteSource& track, std::uint32_t maxSectors) {
  unsigned char descriptor[kSector];
  if (!track.ReadAt(kFirstDescriptor * kSector, descriptor, kSector) || !IsDescriptor(descriptor, kIso) ||
      descriptor[kIso.type] != kPrimary) {
    return -1;
  }
  // If the root is recorded at 11720 but its "." record lies in sector 20 of the track, the answer
  // is 11700. 0 means that the recorded numbers already fit the track, and -1 that no match was
  // found below maxSectors.
  const std::uint64_t root = Le32(descriptor + kIso.root + 2);
  if (HoldsOwnRecord(track, root, 0)) return 0;
  for (std::uint64_t sector = kFirstDescriptor + 1; sector < maxSectors && sector < root; ++sector) {
    if (HoldsOwnRecord(track, root, root - sector)) return static_cast<std::int64_t>(root - sector);
  }
  return -1;
}

std::int16_t IsoVolume::ReadRoot(VolumeListing& listing) {
  if (status_ != kDosSuccess) return status_;
  if (!label_.empty()) {
    DirEntry& label = listing.entries.emplace_back();
    label.attribute = kVolumeLabel;
    label.SetName(label_);
    // A label has no sectors, but starts must stay index for index with entries.
    listing.starts.push_back(0);
  }
  // The root skips MarkRead, done once by the constructor, so it can be listed again; a second
  // ReadDirectory of the same start fails.
  return ReadExtent(rootStart_, true, listing);
}

std::int16_t IsoVolume::ReadDirectory(std::uint64_t start, VolumeListing& listing) {
  if (status_ != kDosSuccess) return status_;
  // Two records that lead into one directory's sectors would list a tree
  // twice, and a few such levels list without end.
  if (!MarkRead(start)) return kSectorNotFound;
  return ReadExtent(start, false, listing);
}

bool IsoVolume::MarkRead(std::uint64_t start) {
  const std::uint32_t first = static_cast<std::uint32_t>(start >> 32);
  const std::uint64_t length = start & 0xFFFFFFFF;
  // A directory of no bytes still takes its first sector.
  const std::uint64_t end = first + std::max<std::uint64_t>(1, (length + kSector - 1) / kSector);
  // directories_ maps a first sector to the sector past the end, and its ranges never overlap, so
  // checking the two neighbours is enough. With 20 to 22 held, a directory starting at 21 is
  // refused and one at 22 is taken.
  const auto next = directories_.lower_bound(first);
  if (next != directories_.end() && next->first < end) return false;
  if (next != directories_.begin() && std::prev(next)->second > first) return false;
  directories_.emplace_hint(next, first, end);
  return true;
}

std::int16_t IsoVolume::ReadExtent(std::uint64_t start, bool root, VolumeListing& listing) {
  const std::uint64_t first = start >> 32;
  const std::uint64_t length = start & 0xFFFFFFFF;
  if (first * kSector + length > source_->Size()) return kSectorNotFound;
  // What the directories still held leave of the budget, in whole sectors.
  std::uint64_t readable = std::min(length, limits_.maxDirectoryBytes);
  BudgetShare share(held_, readable);
  if (share.Bytes() < readable) {
    // Records do not cross sectors, so a cut at a sector's end splits none: a share of 5000 bytes
    // reads 4096. The entries read are kept, but the status at the end tells that the listing is
    // short.
    readable = share.Bytes() / kSector * kSector;
    share.Keep(readable);
  }
  listing.held = std::move(share);
  listing.uniqueNames = true;
  // No record is shorter than kMinRecord: entries never grow past this.
  const std::size_t most = static_cast<std::size_t>(readable / kMinRecord) + 3;
  listing.entries.reserve(most);
  listing.starts.reserve(most);
  if (!root) {
    for (const char* dots : {".", ".."}) {
      DirEntry& e = listing.entries.emplace_back();
      e.attribute = kDirectory;
      e.SetName(dots);
      // Both entries carry this directory's own start; ".." does not lead to the parent.
      listing.starts.push_back(start);
    }
  }
  unnamed_.clear();
  unnamedIds_.clear();
  const std::int16_t status = ReadRecords(first, readable, listing);
  // Done even after a failed read, so that the entries listed so far are named or dropped.
  GiveAliases(listing);
  if (status != kDosSuccess) return status;
  return readable < length ? kSectorNotFound : kDosSuccess;
}

std::int16_t IsoVolume::ReadRecords(std::uint64_t first, std::uint64_t readable, VolumeListing& listing) {
  const Layout& layout = highSierra_ ? kHighSierra : kIso;
  // A full chunk is 65536 bytes, a whole number of sectors, so no valid record straddles two
  // chunks.
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min(readable, kChunkSectors * kSector)));
  RecordRun run;
  run.firstRecord = listing.entries.size();
  for (std::uint64_t done = 0; done < readable;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), readable - done));
    if (!source_->ReadAt(first * kSector + done, chunk.data(), size)) return kReadFault;
    for (std::size_t at = 0; at < size;) {
      const unsigned char* r = chunk.data() + at;
      const std::size_t sectorLeft = std::min<std::size_t>(kSector - (done + at) % kSector, size - at);
      // A zero length pads the rest of a sector: records go on in the next.
      if (r[0] == 0) {
        at += sectorLeft;
        continue;
      }
      const std::size_t recordLength = r[0];
      // Checked before the identifier is touched: a record of at least 34 bytes inside its sector
      // makes r[32] and the byte after it readable.
      if (recordLength < kMinRecord || recordLength > sectorLeft) return kSectorNotFound;
      const std::size_t idLength = r[32];
      if (idLength == 0 || 33 + idLength > recordLength) return kSectorNotFound;
      at += recordLength;
      const unsigned char* id = r + 33;
      const std::uint8_t flags = r[layout.recordFlags];
      const std::uint32_t dataLength = Le32(r + 10);
      if (idLength == 1 && id[0] <= 1) continue;  // "." and "..", given above
      // Skipped before the check for continued files, so that an associated file's length is not
      // added to the file of the same name.
      if (flags & kAssociated) continue;
      const bool more = !(flags & kIsDirectory) && (flags & kMultiExtent);
      // Pieces of one file become one entry: 2048 and then 500 bytes under the same identifier
      // give a size of 2548, with the first piece's start. An identifier is never empty here, so a
      // continuedLength of 0 matches nothing.
      if (run.continuedLength == idLength && std::memcmp(run.continued, id, idLength) == 0) {
        listing.entries.back().size += dataLength;
        if (!more) run.continuedLength = 0;
        continue;
      }
      run.continuedLength = 0;
      if (more) {
        std::memcpy(run.continued, id, idLength);
        run.continuedLength = idLength;
      }
      const std::uint64_t extent = std::uint64_t{Le32(r + 2)} + r[1];
      if ((flags & kIsDirectory) && (extent > UINT32_MAX || extent * kSector + dataLength > source_->Size())) {
        return kSectorNotFound;
      }
      DirEntry& e = listing.entries.emplace_back();
      e.attribute = (flags & kIsDirectory ? kDirectory : kReadOnly) | (flags & kExistence ? kHidden : 0);
      e.size = dataLength;
      NameEntry(id, idLength, run, listing);
      listing.starts.push_back(StartOf(extent, dataLength));
    }
    done += size;
  }
  return kDosSuccess;
}

void IsoVolume::NameEntry(const unsigned char* id, std::size_t idLength, RecordRun& run, VolumeListing& listing) {
  DosName name;
  const std::size_t stem = DosNameOf(id, idLength, name);
  DirEntry& e = listing.entries.back();
  // While each name sorts above the one before, it cannot repeat an earlier one, and no set of
  // names is needed. The first that does not goes to Claim, which ends this shortcut for the rest
  // of the directory.
  if (run.rising && name.length != 0 && name.text[0] != '.' &&
      std::memcmp(name.text, run.last.text, sizeof name.text) > 0) {
    run.last = name;
    e.nameLength = name.length;
    std::memcpy(e.name, name.text, sizeof e.name);
  } else if (Claim(name, run.rising, run.firstRecord, listing)) {
    e.nameLength = name.length;
    std::memcpy(e.name, name.text, sizeof e.name);
  } else {
    // Put off until all records are read, so that an alias cannot take a name that a later record
    // has by right.
    unnamed_.push_back({static_cast<std::uint32_t>(listing.entries.size() - 1),
                        static_cast<std::uint32_t>(unnamedIds_.size()), static_cast<std::uint32_t>(stem)});
    unnamedIds_.append(reinterpret_cast<const char*>(id), stem);
  }
}

bool IsoVolume::Claim(const DosName& name, bool& rising, std::size_t firstRecord, VolumeListing& listing) {
  // Runs once per directory: the names accepted while rising were not recorded, so they are
  // claimed now, before the new one. Entries before firstRecord, the label and the dots, stay out.
  if (rising) {
    rising = false;
    const std::size_t count = listing.entries.size() - 1;  // all but the one being named
    names_.Begin(count);
    for (std::size_t i = firstRecord; i < count; ++i) names_.Claim(DosName::Of(listing.entries[i].Name()));
  }
  return names_.Claim(name);
}

void IsoVolume::GiveAliases(VolumeListing& listing) {
  bool lost = false;
  // names_ is begun only by Claim. A directory whose names rose throughout never began it, but
  // then unnamed_ is empty and the old names are not consulted.
  for (const Unnamed& u : unnamed_) {
    DirEntry& e = listing.entries[u.entry];
    DosName alias;
    if (names_.Alias({unnamedIds_.data() + u.offset, u.length}, alias)) {
      e.nameLength = alias.length;
      std::memcpy(e.name, alias.text, sizeof e.name);
    } else {
      lost = true;  // stays without a name: no search could reach it
    }
  }
  if (lost) listing.DropUnnamed();
}

}  // namespace quennet
