#include "setup/cue_opening.h"

#include <cerrno>
#include <string>
#include <utility>

#include "drives/dos_status.h"
#include "drives/image/byte_window.h"
#include "drives/image/file_source.h"
#include "formats/cdrom/raw_sectors.h"
#include "formats/cue/cue_sheet.h"
#include "platform/file.h"

namespace quennet {
namespace {

// name in folder, else the one entry whose name differs from it only in
// case (cue sheets made on DOS and Windows name files in any case); -1
// with errno when there is none or it cannot be opened.
int OpenInFolder(int folder, const std::string& name, Resolution resolution) {
  const int fd = OpenBeneath(folder, name, resolution);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::string found;
  if (!FindNameIgnoringCase(folder, name, found)) return -1;
  return OpenBeneath(folder, found, resolution);
}

constexpr const char* kCannotBeOpened = "the cue sheet's track file cannot be opened";
constexpr const char* kNotAnImage = "the cue sheet's track file is not a regular file or block device";

}  // namespace

std::int16_t OpenCueTrack(std::string_view sheet, const CueFileOpener& open, std::shared_ptr<const ByteSource>& track,
                          std::string& problem) {
  CueDataTrack data;
  const std::int16_t status = ReadCueSheet(sheet, data);
  if (status != kDosSuccess) {
    problem = "the cue sheet names no data track that can be read";
    return status;
  }
  std::int16_t opened = kDosSuccess;
  std::shared_ptr<const ByteSource> file = open(data.fileName, problem, opened);
  if (!file) return opened;
  if (data.sectorBytes == kRawSectorBytes) {
    // The sectors' own headers tell their mode best; the sheet's word stands
    // when they are not those of a disc.
    const std::uint32_t offset = RawDataOffset(*file, data.start);
    track = std::make_shared<RawSectorSource>(std::move(file), data.start, offset != 0 ? offset : data.dataOffset);
  } else if (data.start == 0) {
    track = std::move(file);
  } else {
    track = std::make_shared<ByteWindow>(std::move(file), data.start);
  }
  return kDosSuccess;
}

std::int16_t OpenCueTrack(std::string_view sheet, int folder, std::shared_ptr<const ByteSource>& track,
                          std::string& problem, Resolution resolution) {
  const auto open = [folder, resolution](const std::string& name, std::string& problem,
                                         std::int16_t& status) -> std::shared_ptr<const ByteSource> {
    const int fd = folder < 0 ? -1 : OpenInFolder(folder, name, resolution);
    if (fd < 0) {
      const int error = folder < 0 ? ENOENT : errno;
      problem = error == ENXIO   ? kNotAnImage
                : error == EXDEV ? "the cue sheet's track file lies outside the cue sheet's folder"
                                 : kCannotBeOpened;
      status = error == ENXIO ? kUnknownMedia : kReadFault;
      return nullptr;
    }
    auto file = std::make_shared<FileSource>(fd);
    if (file->Status() != kDosSuccess) {
      problem = file->Status() == kUnknownMedia ? kNotAnImage : kCannotBeOpened;
      status = file->Status();
      return nullptr;
    }
    return file;
  };
  return OpenCueTrack(sheet, open, track, problem);
}

}  // namespace quennet
