// An ISO 9660 or High Sierra disc, read-only, as DOS saw it through its
// CD-ROM extensions: the primary volume only, names cut to 8.3 and
// upper-cased (a name that an earlier entry of its directory already has
// gets a "~N" alias, so that every entry can be reached), files read-only,
// no free space. Every field is checked before it is used: a
// damaged disc gives a status, never a read outside the image, a loop or
// an unbounded allocation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/byte_source.h"
#include "media/volume.h"
#include "names/dos_name.h"

namespace quennet {

struct IsoLimits {
  // Volume descriptors read from sector 16 on, looking for the terminator.
  std::uint32_t maxDescriptors = 64;
  // Bytes of one directory read; what lies past them ends it with 158.
  std::uint64_t maxDirectoryBytes = 32u << 20;
  // Bytes of directory records held at once, by every directory of the
  // disc still held (the root and the open path, in a walk): a directory
  // is read only as far as they go, and then ends with 158. An entry takes
  // about as much memory as its record on the disc, and naming the
  // directory being read up to three times that again (when every name
  // needs an alias). 8 MiB is some 170,000 entries, more than any real
  // disc holds along one path.
  std::uint64_t maxHeldDirectoryBytes = 8u << 20;
};

class IsoVolume : public Volume {
 public:
  // Reads the volume descriptors of source (2048-byte sectors); Status()
  // tells whether the disc is usable: 157 when source holds no disc, or
  // one whose descriptors do not add up.
  // firstSector is the sector its session begins at: a second session's
  // volume keeps its descriptors there + 16, and counts its addresses
  // from the disc's start (source holds the disc's sectors at their
  // addresses, as DiscSectors does).
  explicit IsoVolume(std::shared_ptr<const ByteSource> source, IsoLimits limits = {}, std::uint32_t firstSector = 0);

  // True when the root directory's first record is its own: the "." entry,
  // which names the root's sector. Tells whether a volume's addresses are
  // read as they were written.
  bool RootNamesItself() const;

  std::int16_t Status() const { return status_; }
  bool IsHighSierra() const { return highSierra_; }

  // Directories in the order of their records on the disc; starts hold a
  // directory's first sector (high 32 bits) and its length in bytes (low
  // 32). A directory whose sectors overlap those of one read before is
  // cross-linked (158). Names are unique within a directory.
  std::int16_t ReadRoot(VolumeListing& listing) override;
  std::int16_t ReadDirectory(std::uint64_t start, VolumeListing& listing) override;
  std::uint64_t RootStart() const override { return rootStart_; }
  // A disc has no free space; -1 when unusable.
  std::int64_t FreeBytes() override { return status_ == kDosSuccess ? 0 : -1; }
  // A disc's logical blocks are the 2048 bytes of its sectors (a volume
  // with other blocks is refused).
  std::uint32_t AllocationUnit() const override { return 2048; }
  std::string Kind() const override { return status_ != kDosSuccess ? "" : highSierra_ ? "High Sierra" : "ISO 9660"; }
  std::string Problem() const override {
    return status_ == kDosSuccess ? "" : "the disc's volume descriptors do not add up";
  }

 private:
  bool ReadDescriptors();
  // Appends the entries of the directory at start; the root lists no "."
  // and "..". Returns 0 or the status that ended it.
  std::int16_t ReadExtent(std::uint64_t start, bool root, VolumeListing& listing);
  // Where the records of the directory being read have got to.
  struct RecordRun {
    // The identifier of a file recorded in several extents, while its
    // records go on.
    unsigned char continued[255];
    std::size_t continuedLength = 0;
    // A disc keeps its records sorted by identifier, so names mostly come
    // in rising byte order, and names that rise are unique: only from the
    // first that does not are names looked up in the table.
    std::size_t firstRecord = 0;
    bool rising = true;
    DosName last;
  };
  std::int16_t ReadRecords(std::uint64_t first, std::uint64_t readable, VolumeListing& listing);
  // Names the entry just appended for identifier id, or leaves it for an alias.
  void NameEntry(const unsigned char* id, std::size_t idLength, RecordRun& run, VolumeListing& listing);
  // Claims name for the entry being read; the first time in a directory
  // (rising is then set, and cleared), claims the names of the entries
  // read from firstRecord on before it.
  bool Claim(const DosName& name, bool& rising, std::size_t firstRecord, VolumeListing& listing);
  // Gives the entries whose names were taken their aliases.
  void GiveAliases(VolumeListing& listing);
  // Marks the sectors of the directory at start read; false when one of
  // them was read before.
  bool MarkRead(std::uint64_t start);

  std::shared_ptr<const ByteSource> source_;
  IsoLimits limits_;
  std::uint64_t firstSector_;
  std::int16_t status_ = kUnknownMedia;
  bool highSierra_ = false;
  std::uint64_t rootStart_ = 0;
  std::string label_;  // the volume identifier, as a label
  // The sectors of the directories read: first sector to the one past the
  // last, none overlapping.
  std::map<std::uint32_t, std::uint64_t> directories_;
  // Bytes of records the directories still held may take, shared with them.
  std::shared_ptr<MemoryBudget> held_;

  // The directory being read: its names, and those that need an alias
  // (their entries, and their identifiers without the version).
  AliasTable names_;
  struct Unnamed {
    std::uint32_t entry;
    std::uint32_t offset;  // into unnamedIds_
    std::uint32_t length;
  };
  std::vector<Unnamed> unnamed_;
  std::string unnamedIds_;
};

// The volume on a track (its 2048-byte sectors) that begins at disc
// address address > 0, when the volume counts its addresses from the
// start of the disc, as a second session's does: its descriptors at the
// track's sector 16, its directories and files by disc address. Null
// when it does not (a volume that counts from the track's own start is
// read as any other).
std::unique_ptr<IsoVolume> DiscAddressedVolume(std::shared_ptr<const ByteSource> track, std::uint32_t address,
                                               IsoLimits limits = {});

// Where on the disc a track that holds a volume begins, read from the
// volume itself, for a track whose place no descriptor gives (one after
// audio tracks of compressed files): the root directory is looked for in
// the track's sectors 17 to maxSectors, by its "." record, which names the
// root's disc address. 0 when the root lies where the volume names it (the
// track counts from its own start), -1 when it is not found.
std::int64_t VolumeDiscAddress(const ByteSource& track, std::uint32_t maxSectors = 1024);

}  // namespace quennet
