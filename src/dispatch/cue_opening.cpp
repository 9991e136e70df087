/*
 * Turns a cue sheet into a byte source over its data track, and opens files kept beside a sheet or
 * descriptor. OpenCueSheet hands the sheet's text to the folder overload of OpenCueTrack, which
 * wraps OpenCompanion as an opener for the overload that does the work. That one parses the sheet,
 * opens the track's file, lays a sector view over it and, on request, looks for the track's disc
 * address.
 */
#include "dispatch/cue_opening.h"

#include <string>
#include <utility>

#include "drives/dos_status.h"
#include "formats/cdrom/disc_track.h"
#include "formats/cdrom/raw_sectors.h"
#include "formats/cue/cue_sheet.h"
#include "formats/iso9660/iso_volume.h"
#include "platform/error.h"
#include "platform/file.h"

namespace quennet {
namespace {

// The exact spelling goes first, so a folder holding both TRACK.BIN and track.bin gives the one
// asked for. Only a not-found error starts the search by case; another error returns at once, left
// for OpenCompanion to put into words.
int OpenInFolder(int folder, const std::string& name, Resolution resolution) {
  const int fd = OpenBeneath(folder, name, resolution);
  if (fd >= 0 || LastPlatformError() != PlatformError::kNotFound) return fd;
  std::string found;
  if (!FindNameIgnoringCase(folder, name, found)) return -1;
  return OpenBeneath(folder, found, resolution);
}

// The disc address of the data track from the sheet: the sectors of the
// files before its own, when each is BINARY and its size is known, and
// what the sheet adds; -1 when one of them cannot be counted.
std::int64_t SheetAddress(const CueDiscPlace& data, const CueFileOpener& open) {
  std::int64_t address = data.addressInFiles;
  for (const CueEarlierFile& file : data.earlierFiles) {
    if (!file.binary || !file.known) return -1;
    const auto opened = open(file.fileName);
    // In a file shorter than lastStartBytes the unsigned subtraction below would wrap to a huge
    // count.
    if (!opened || (*opened)->Size() < file.lastStartBytes) return -1;
    // The frames up to lastStartBytes are given and the rest counted from the size: 1000 frames,
    // then 4704000 - 2352000 bytes at 2352 each, make 2000. The division drops a partial sector at
    // the end.
    const std::uint64_t frames =
        file.lastStartFrames + ((*opened)->Size() - file.lastStartBytes) / file.lastSectorBytes;
    if (frames > static_cast<std::uint64_t>(INT32_MAX)) return -1;
    address += static_cast<std::int64_t>(frames);
  }
  // Each file passed the bound alone, but the sum can still exceed it.
  return address > INT32_MAX ? -1 : address;
}

}  // namespace

Result<std::shared_ptr<const ByteSource>> OpenCompanion(int folder, std::string_view name, std::string_view what,
                                                        std::string_view whose, Resolution resolution) {
  const int fd = folder < 0 ? -1 : OpenInFolder(folder, std::string(name), resolution);
  const std::string of(what);
  if (fd < 0) {
    // With no folder nothing was opened, so the platform's last error would belong to some earlier
    // call; not found stands in for it.
    const PlatformError error = folder < 0 ? PlatformError::kNotFound : LastPlatformError();
    if (error == PlatformError::kNotRegularOrDevice) return Unreadable(of + " is not a regular file or block device");
    return Unreadable(error == PlatformError::kOutsideFolder ? of + " lies outside " + std::string(whose) + " folder"
                                                             : of + " cannot be opened",
                      kReadFault);
  }
  auto file = std::make_shared<FileSource>(fd);
  if (file->Status() != kDosSuccess) {
    return Unreadable(
        of + (file->Status() == kUnknownMedia ? " is not a regular file or block device" : " cannot be opened"),
        file->Status());
  }
  return std::shared_ptr<const ByteSource>(std::move(file));
}

Result<std::shared_ptr<const ByteSource>> OpenCueTrack(std::string_view sheet, const CueFileOpener& open,
                                                       std::int64_t* discAddress, std::uint32_t maxSearchSectors) {
  CueDataTrack data;
  CueDiscPlace place;
  if (Failure failed = ReadCueSheet(sheet, data, &place)) return failed;
  auto opened = open(data.fileName);
  if (!opened) return opened.TakeError();
  const std::shared_ptr<const ByteSource>& file = *opened;
  DiscTrack disc;
  disc.data = true;
  disc.number = place.number;
  disc.session = place.session;
  disc.sectorBytes = data.sectorBytes;
  disc.dataOffset = data.dataOffset;
  disc.fileStart = data.start;
  auto track = TrackSectors(file, disc);
  if (!track) return Unreadable("the cue sheet names no data track that can be read");
  if (discAddress != nullptr) {
    *discAddress = HeaderAddress(*file, disc);
    // Zero is a real address, so only a negative one moves on to the next source. An answer from
    // the headers spares opening the earlier files.
    if (*discAddress < 0) *discAddress = SheetAddress(place, open);
    if (*discAddress < 0) *discAddress = VolumeDiscAddress(*track, maxSearchSectors);
  }
  return std::shared_ptr<const ByteSource>(std::move(track));
}

Result<std::shared_ptr<const ByteSource>> OpenCueTrack(std::string_view sheet, int folder, Resolution resolution,
                                                       std::int64_t* discAddress, std::uint32_t maxSearchSectors) {
  const auto open = [folder, resolution](const std::string& name) {
    return OpenCompanion(folder, name, "the cue sheet's track file", "the cue sheet's", resolution);
  };
  // open is no int, so this picks the overload taking a CueFileOpener, not this function again.
  return OpenCueTrack(sheet, open, discAddress, maxSearchSectors);
}

bool ReadSmallText(const ByteSource& file, std::size_t maxBytes, std::string& text) {
  // Checked before the allocation, so a huge image probed as text costs no memory. text keeps its
  // old value here, while a failed read leaves it resized.
  if (file.Size() > maxBytes) return false;
  text.assign(static_cast<std::size_t>(file.Size()), '\0');
  return file.ReadAt(0, text.data(), text.size());
}

bool LooksLikeCueSheetFile(const ByteSource& file) {
  std::string text;
  return ReadSmallText(file, kMaxCueSheetBytes, text) && LooksLikeCueSheet(text);
}

Opening OpenCueSheet(const OpeningRequest& request) {
  Opening cue;
  std::string text;
  ReadSmallText(*request.file, kMaxCueSheetBytes, text);
  // Added before the track is opened, so that a failed Opening still tells what the file was taken
  // for.
  cue.layers.emplace_back("cue sheet");
  auto track =
      OpenCueTrack(text, request.folder, request.resolution, &cue.discAddress, request.limits.maxVolumeSearchSectors);
  if (!track) {
    cue.failure = track.TakeError();
    return cue;
  }
  cue.image = std::move(*track);
  return cue;
}

}  // namespace quennet
