#include "dispatch/archive_opening.h"

#include <algorithm>
#include <utility>

#include "dispatch/cue_opening.h"
#include "drives/dos_status.h"
#include "formats/archive/archive.h"
#include "formats/archive/archive_volume.h"
#include "formats/cue/cue_sheet.h"
#include "formats/zip/zip_container.h"
#include "names/ascii.h"
#include "platform/text_locale.h"

namespace quennet {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool SamePath(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameIgnoringCase);
}

bool EndsWith(std::string_view name, std::string_view ext) {
  return name.size() > ext.size() && SameIgnoringCase(name.substr(name.size() - ext.size()), ext);
}

bool EndsWithAny(std::string_view name, std::initializer_list<std::string_view> extensions) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [name](std::string_view ext) { return EndsWith(name, ext); });
}

}  // namespace

bool NamesImage(std::string_view name, std::span<const FormatRow> formats) {
  if (NamesDiskImage(name)) return true;
  for (const FormatRow& row : formats) {
    for (const std::string_view extension : row.extensions) {
      if (EndsWith(name, extension)) return true;
    }
  }
  return false;
}

namespace {

bool NamesNote(std::string_view name) { return EndsWithAny(name, {".txt", ".diz", ".nfo"}); }
// What a cue sheet's FILE lines name besides its data: audio tracks.
bool NamesTrack(std::string_view name) {
  return NamesDiskImage(name) || EndsWithAny(name, {".wav", ".mp3", ".ogg", ".flac", ".raw"});
}

// The one entry that is the image the archive holds, or none.
std::size_t OnlyImage(const Archive& archive, std::span<const FormatRow> formats) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t image = kNone, cue = kNone, cues = 0, images = 0, containers = 0, audio = 0, others = 0;
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < archive.Entries().size(); ++i) {
    PathParts(archive.Entries().Name(i), parts);
    if (archive.Entries()[i].folder || parts.empty()) continue;
    const std::string_view name = parts.back();
    if (EndsWith(name, ".cue")) {
      ++cues;
      cue = i;
    } else if (NamesDiskImage(name)) {
      ++images;  // an image, or a cue sheet's data track
      image = i;
    } else if (NamesImage(name, formats)) {
      ++containers;
      image = i;
    } else if (NamesTrack(name)) {
      ++audio;
    } else if (!NamesNote(name)) {
      ++others;
    }
  }
  if (others > 0) return kNone;
  // A cue sheet with its tracks; or one image alone.
  if (cues == 1) return containers == 0 ? cue : kNone;
  if (cues == 0 && images + containers == 1 && audio == 0) return image;
  return kNone;
}

std::string Shown(std::string_view name) { return ShownZipName(name); }

// The entry whose path is parts'; none when there is none.
std::size_t EntryAt(const Archive& archive, const std::vector<std::string_view>& wanted, bool folder) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < archive.Entries().size(); ++i) {
    if (archive.Entries()[i].folder != folder) continue;
    PathParts(archive.Entries().Name(i), parts);
    if (SamePath(parts, wanted)) return i;
  }
  return static_cast<std::size_t>(-1);
}

constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);

// The archive itself as the drive's tree, when it holds no one image.
Opening ArchiveTree(OpenedArchive opened, const ContainerLimits& limits) {
  Opening opening;
  const std::string kind = opened.archive->Kind();
  const std::size_t count = opened.archive->Entries().size();
  Result<std::unique_ptr<ArchiveVolume>> tree = ArchiveVolume::Open(std::move(opened.archive), limits);
  if (!tree) {
    opening.layers.push_back(kind + " archive");
    opening.failure = tree.TakeError();
    return opening;
  }
  opening.tree = std::move(*tree);
  opening.layers.push_back(kind);
  opening.layers.push_back(std::to_string(count) + (count == 1 ? " entry" : " entries"));
  return opening;
}

// The data track of the cue sheet text, entry entryName of archive, its
// track files found beside it in the archive.
void OpenCueSheetEntry(const Archive& archive, std::string_view entryName, const std::string& text,
                       const ContainerLimits& limits, Opening& opening) {
  opening.layers.emplace_back("cue sheet");
  std::vector<std::string_view> folder;
  PathParts(entryName, folder);
  folder.pop_back();
  const auto open = [&](const std::string& name) -> Result<std::shared_ptr<const ByteSource>> {
    std::vector<std::string_view> wanted = folder;
    wanted.push_back(name);
    const std::size_t track = EntryAt(archive, wanted, false);
    if (track == kNoEntry) return Unreadable("the cue sheet's track file " + Shown(name) + " is not in the archive");
    Opening bytes = archive.OpenEntry(track, limits);
    if (!bytes.image) return Unreadable(std::move(bytes.failure.reason));
    return std::move(bytes.image);
  };
  auto track = OpenCueTrack(text, open, &opening.discAddress, limits.maxVolumeSearchSectors);
  if (!track) {
    opening.failure = track.TakeError();
    return;
  }
  opening.image = std::move(*track);
}

// The image in entry chosen of archive, or the data track it names when it
// is a cue sheet.
Opening OpenImageEntry(const Archive& archive, std::size_t chosen, const ContainerLimits& limits) {
  Opening opening;
  const std::string_view entryName = archive.Entries().Name(chosen);
  opening.layers.push_back(archive.Kind() + " archive (" + Shown(entryName) + ")");
  Opening image = archive.OpenEntry(chosen, limits);
  if (!image.image) {
    opening.failure.reason = std::move(image.failure.reason);
    opening.failure.status = kUnknownMedia;
    return opening;
  }
  if (image.image->Size() <= kMaxCueSheetBytes) {
    std::string text(static_cast<std::size_t>(image.image->Size()), '\0');
    if (image.image->ReadAt(0, text.data(), text.size()) && LooksLikeCueSheet(text)) {
      OpenCueSheetEntry(archive, entryName, text, limits, opening);
      return opening;
    }
  }
  opening.image = std::move(image.image);
  return opening;
}

}  // namespace

Opening OpenArchiveDrive(std::shared_ptr<const ByteSource> file, std::string_view member, const ContainerLimits& limits,
                         std::span<const FormatRow> formats) {
  // The archive's names come in UTF-8 (its reader converts them to the
  // thread's locale).
  const Utf8Conversions utf8;
  Opening opening;
  OpenedArchive opened = OpenArchive(std::move(file), limits);
  if (!opened.archive) {
    opening.layers.push_back(opened.kind + " archive");
    opening.failure = std::move(opened.failure);
    return opening;
  }
  const Archive& archive = *opened.archive;
  std::size_t chosen = kNoEntry;
  if (member.empty()) {
    chosen = OnlyImage(archive, formats);
  } else {
    std::vector<std::string_view> wanted;
    PathParts(member, wanted);
    chosen = wanted.empty() ? kNoEntry : EntryAt(archive, wanted, false);
    if (chosen == kNoEntry) {
      opening.layers.push_back(archive.Kind() + " archive");
      opening.failure.reason = "the archive holds no file " + std::string(member);
      opening.failure.status = kUnknownMedia;
      return opening;
    }
  }
  if (chosen == kNoEntry) return ArchiveTree(std::move(opened), limits);
  return OpenImageEntry(archive, chosen, limits);
}

}  // namespace quennet
