/*
 * Opens disc images whose tracks are listed apart from their sectors. Each open reads its
 * descriptor into a track list, gets the file holding the sectors (a companion for CloneCD and
 * Alcohol, the same file for Nero) and passes both to OpenVolumeTrack. That picks the track,
 * corrects its start in the file where the sector headers prove it off, and fills in the image and
 * disc address, or the failure.
 */
#include "dispatch/disc_opening.h"

#include <string>
#include <vector>

#include "dispatch/cue_opening.h"
#include "drives/dos_status.h"
#include "formats/alcohol/mds_descriptor.h"
#include "formats/cdrom/disc_track.h"
#include "formats/cdrom/raw_sectors.h"
#include "formats/clonecd/ccd_sheet.h"
#include "formats/iso9660/iso_volume.h"
#include "formats/nero/nrg_image.h"

namespace quennet {
namespace {

// name with its extension (from its last dot on) replaced by extension.
std::string WithExtension(std::string_view name, std::string_view extension) {
  // Without a dot rfind gives npos and substr keeps the whole name, so "disc" becomes "disc.img"
  // just as "disc.ccd" does.
  const std::size_t dot = name.rfind('.');
  std::string out(name.substr(0, dot));
  out += extension;
  return out;
}

// The data track of tracks in file that holds the disc's volume, read as
// Opening tells.
void OpenVolumeTrack(Opening& disc, std::string_view kind, const std::vector<DiscTrack>& tracks,
                     const std::shared_ptr<const ByteSource>& file, std::uint32_t searchSectors) {
  const std::size_t i = VolumeTrack(tracks);
  // Replaces the caller's plain layer, which served for failures before this point.
  disc.layers = {std::string(kind)};
  if (i == tracks.size()) {
    disc.failure.status = kUnknownMedia;
    disc.failure.reason = "the disc holds no data track";
    return;
  }
  disc.layers.back() += ", track " + std::to_string(tracks[i].number) + " of " + std::to_string(tracks.size());
  DiscTrack track = tracks[i];
  // Where the sectors' headers put the track elsewhere than the
  // descriptor's offset does, the headers are right.
  const std::int64_t header = HeaderAddress(*file, track);
  if (header >= 0 && track.discAddress >= 0 && header != track.discAddress) {
    // A header lower than expected means the track lies further on: with 11700 expected and 11550
    // read, the start moves 150 sectors, 352800 bytes at 2352 each.
    const std::int64_t shift = (track.discAddress - header) * track.sectorBytes;
    const auto moved = static_cast<std::int64_t>(track.fileStart) + shift;
    if (moved >= 0 && static_cast<std::uint64_t>(moved) < file->Size()) {
      DiscTrack movedTrack = track;
      movedTrack.fileStart = static_cast<std::uint64_t>(moved);
      // The move is kept only if the header there gives exactly the expected address; otherwise
      // the descriptor's offset stands.
      if (HeaderAddress(*file, movedTrack) == track.discAddress) track = movedTrack;
    }
  }
  disc.image = TrackSectors(file, track);
  if (!disc.image) {
    disc.failure.status = kUnknownMedia;
    disc.failure.reason = "its data track holds no 2048-byte sectors";
    return;
  }
  disc.discAddress = track.discAddress >= 0 ? track.discAddress : HeaderAddress(*file, track);
  if (disc.discAddress < 0) disc.discAddress = VolumeDiscAddress(*disc.image, searchSectors);
}

}  // namespace

bool LooksLikeCloneCd(const ByteSource& file) {
  std::string text;
  return ReadSmallText(file, kMaxCcdBytes, text) && LooksLikeCcd(text);
}

Opening OpenCloneCd(const OpeningRequest& request) {
  Opening disc;
  disc.layers = {"CloneCD"};
  std::string text;
  ReadSmallText(*request.file, kMaxCcdBytes, text);
  std::vector<DiscTrack> tracks;
  if ((disc.failure = ReadCcd(text, tracks))) return disc;
  // The name comes from the control file's own: GAME.CCD asks for GAME.img, and OpenCompanion also
  // takes GAME.IMG.
  auto img = OpenCompanion(request.folder, WithExtension(request.name, ".img"), "the CloneCD image's .img file",
                           "the control file's", request.resolution);
  if (!img) {
    disc.failure = img.TakeError();
    return disc;
  }
  OpenVolumeTrack(disc, "CloneCD", tracks, *img, request.limits.maxVolumeSearchSectors);
  return disc;
}

Opening OpenAlcohol(const OpeningRequest& request) {
  Opening disc;
  disc.layers = {"Alcohol"};
  MdsDisc mds;
  if ((disc.failure = ReadMds(*request.file, mds, MdsLimits{}))) return disc;
  std::string mdf = mds.sectorFile;
  // A leading star stands for the descriptor's own name: "*.mdf" in disc.mds gives disc.mdf.
  if (mdf.starts_with("*")) mdf = WithExtension(request.name, mdf.substr(1));
  // Only the last part is looked up in the folder, whichever separator is used: C:\images\disc.mdf
  // becomes disc.mdf.
  const std::size_t slash = mdf.find_last_of("/\\");
  if (slash != std::string::npos) mdf.erase(0, slash + 1);
  auto sectors =
      OpenCompanion(request.folder, mdf, "the Alcohol image's .mdf file", "the descriptor's", request.resolution);
  if (!sectors) {
    disc.failure = sectors.TakeError();
    return disc;
  }
  OpenVolumeTrack(disc, "Alcohol", mds.tracks, *sectors, request.limits.maxVolumeSearchSectors);
  return disc;
}

Opening OpenNero(const OpeningRequest& request) {
  Opening disc;
  NrgDisc nrg;
  disc.layers = {"Nero"};
  if ((disc.failure = ReadNrg(*request.file, nrg, NrgLimits{}))) {
    // A disc that a converter cut out of a Nero image keeps its footer,
    // which now points at nothing: the disc is what the file holds.
    if (disc.failure.status == kUnknownMedia && IsoVolume(request.file).Status() == kDosSuccess) {
      // Passing drops the failure and layer set here, and OpenOuterFormat goes on to the table's
      // next rows.
      return Opening::Passed();
    }
    return disc;
  }
  OpenVolumeTrack(disc, nrg.version == 2 ? "Nero 2" : "Nero 1", nrg.tracks, request.file,
                  request.limits.maxVolumeSearchSectors);
  return disc;
}

}  // namespace quennet
