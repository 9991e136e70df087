// A floppy image kept in a zip archive (.imz, as WinImage writes them, or
// any .zip): the one entry that is the image, read in place or decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "media/container.h"
#include "media/decoded_source.h"

namespace quennet {

// True when file begins as a zip archive (a local file header, or the end
// record of an archive with nothing in it), or is a self-extracting one: a
// DOS program ("MZ") whose end record leads to a central header.
bool LooksLikeZip(const ByteSource& file);

// True when an entry of this name is taken for a disk image before the
// archive's other entries: it ends in .img, .ima, .dsk, .vfd, .flp, .bin or
// .iso, in any case.
bool NamesDiskImage(std::string_view name);

// An entry as the central directory records it (zip64's sizes read).
struct ZipEntry {
  std::string name;          // the bytes as stored: code page 437 unless Utf8Name()
  std::uint16_t madeBy = 0;  // high byte: the host it was made on, 0 for DOS
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t external = 0;  // low byte: DOS attributes, on DOS-made entries
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;

  bool IsFolder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool Utf8Name() const { return (flags & (1 << 11)) != 0; }
  bool Encrypted() const { return (flags & 1) != 0; }
  // Made on DOS, or on Windows (NTFS, VFAT): the low byte of external
  // holds the DOS attributes.
  bool RecordsDosAttributes() const {
    const int host = madeBy >> 8;
    return host == 0 || host == 11 || host == 14;
  }
};

// Given each entry of a central directory in turn, with where its central
// header lies in the file.
using ZipVisitor = std::function<void(const ZipEntry& e, std::uint64_t header)>;

// Gives visit the central directory's entries, in its order; the failure
// when it cannot. It holds at most limits.maxArchiveEntries entries, whose names
// take at most limits.maxTableBytes; every entry must fit in it. It is read
// a window at a time, never held whole. Where bytes before the archive (a
// self-extracting program's) moved it, shift is by how much: every offset
// the archive records is moved by it. The failure's status: 157 for an
// archive not read (or opening interrupted), 158 for a damaged directory,
// 161 for a read that fails.
Failure ReadZipDirectory(const ByteSource& file, const ContainerLimits& limits, const ZipVisitor& visit,
                         std::uint64_t& shift);

// The entry whose central header lies at header, as ReadZipDirectory gave
// it with shift; the failure when it cannot be read.
Failure ReadZipEntry(const ByteSource& file, std::uint64_t header, std::uint64_t shift, ZipEntry& e);

// One entry's bytes: a stored one where it lies in file (no copy, its
// CRC-32 not checked); a deflated one no larger than lazy.cacheBytes
// inflated into memory within limits.maxInflatedBytes and the run's budget,
// its CRC-32 checked; a larger one decoded as the reads need it, its cache
// and restart points within the budget, its CRC-32 checked when a read
// reaches its end. A null disk, refused with the reason, when it cannot be
// read.
Opening OpenZipEntry(std::shared_ptr<const ByteSource> file, const ZipEntry& e, const ContainerLimits& limits,
                     const DecodedSourceLimits& lazy = {});

// name with its control bytes as "?", for a problem's text.
std::string ShownZipName(std::string_view name);

// The bytes of the archive's first entry NamesDiskImage takes (else its
// first entry that is not a folder), stored or deflated, as OpenZipEntry
// reads them. Its central
// directory may take limits.maxTableBytes. Never throws; a damaged or
// unsupported archive is refused with the reason. The kind names the
// entry: "zip archive (DISK1.IMA)".
Opening OpenZip(std::shared_ptr<const ByteSource> file, const ContainerLimits& limits,
                const DecodedSourceLimits& lazy = {});

}  // namespace quennet
