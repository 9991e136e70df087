// An archive of files kept as a drive: zip (and .dosz), 7z, rar (versions
// 4 and 5), LHA, tar (ustar or the older v7; plain, or compressed by gzip,
// bzip2 or xz), told by content. Only the headers are read to list it; an entry's bytes are read
// only when it is an image to look into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/archive/archive_entries.h"
#include "media/byte_source.h"
#include "media/container.h"

namespace quennet {

class Archive {
 public:
  virtual ~Archive() = default;
  // "zip", "7z", "RAR 4", "RAR 5", "LHA", "tar", "tar.gz", "tar.bz2", "tar.xz".
  const std::string& Kind() const { return kind_; }
  const ArchiveEntries& Entries() const { return entries_; }
  // The bytes of entry index: read in place where it is stored without
  // compression, else decompressed into memory within limits.maxInflatedBytes
  // and the run's budget. A null disk, refused with the reason, when it cannot be.
  virtual Opening OpenEntry(std::size_t index, const ContainerLimits& limits) const = 0;

 protected:
  std::string kind_;
  ArchiveEntries entries_;
};

struct ArchiveLimits {
  // Bytes decompressed only to be passed over in one opening: a compressed
  // tar's entries on the way to the next header (listing one reads every
  // header), the entries before the one opened in a solid 7z or RAR. Past
  // it the archive is refused: a bomb of a few KB that decompresses to
  // terabytes stops here, while a dual-layer DVD's image (8.5 GB) and a few
  // GiB of games still list.
  std::uint64_t maxSkippedBytes = std::uint64_t{16} << 30;
};

// True when file begins as one of the archive kinds above (a compressed
// file is one when what it holds begins as a tar archive).
bool LooksLikeArchive(const ByteSource& file);

// What opening an archive found.
struct OpenedArchive {
  std::unique_ptr<Archive> archive;  // null when it cannot be used
  std::string kind;                  // as Archive::Kind, when it was told
  // Why it cannot be used, in plain words; nothing failed when archive is
  // set. Its status: 157 when it is not one that can be read (or holds
  // more than limits.maxArchiveEntries entries), 158 when its directory is
  // damaged, 161 when the file cannot be read.
  Failure failure;
};

// The archive in file, its entries listed: at most limits.maxArchiveEntries
// of them, their names at most limits.maxTableBytes in all (a zip's central
// directory too), at most archive.maxSkippedBytes decompressed to pass over
// data, listing it and opening an entry. An xz dictionary (its first
// block's) is taken from the run's budget while the archive lives, and
// the archive refused when the budget has not that much. A 7z's or a RAR's names outside ASCII come
// only when the calling thread converts characters in UTF-8 (an LHA's and
// an old RAR's are code page 437, turned into UTF-8 and back).
OpenedArchive OpenArchive(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                          const ArchiveLimits& archive = {});

}  // namespace quennet
