#include "mapping/drive_mapping.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/archive_opening.h"
#include "dispatch/image_opening.h"
#include "dos/dos_services.h"
#include "dos/drive_table.h"
#include "drives/dos_status.h"
#include "drives/host/host_drive.h"
#include "drives/image/image_drive.h"
#include "names/dos_name.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace quennet {
namespace {

bool Holds(const std::string& root, std::string_view path) {
  if (root.empty() || path.substr(0, root.size()) != root) return false;
  // A root ends in its separator ("/", "C:\"); other folders do not.
  return path.size() == root.size() || IsHostSeparator(root.back()) || IsHostSeparator(path[root.size()]);
}

// The mapped host drive with the deepest root that holds realPath, or 0.
int DriveHolding(std::string_view realPath, HostDrive*& drive) {
  int best = 0;
  std::size_t bestLength = 0;
  drive = nullptr;
  for (int number = 1; number <= kDriveCount; ++number) {
    DriveSlot* slot = DriveSlotOf(number);
    auto* host = slot ? dynamic_cast<HostDrive*>(slot->drive.get()) : nullptr;
    if (host == nullptr || !Holds(host->RootFolder(), realPath)) continue;
    if (best == 0 || host->RootFolder().size() > bestLength) {
      best = number;
      bestLength = host->RootFolder().size();
      drive = host;
    }
  }
  return best;
}

// How many threads read a host drive's folders: QUENNET_THREADS, else one
// per processor the run may use, up to kDefaultThreadCap.
int ReadThreads() {
  std::string text;
  if (!EnvironmentValue("QUENNET_THREADS", text) || text.empty()) {
    return std::clamp(UsableProcessorCount(), 1, kDefaultThreadCap);
  }
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > kMaxThreads) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxThreads) {
    WriteConsoleLine("QUENNET_THREADS must be a whole number from 1 to " + std::to_string(kMaxThreads));
    EndRun(1);
  }
  return value;
}

// What path is, from opening it once; image holds it when it is an image.
// A name that is there but cannot be opened (no read permission) is told
// by the name: nothing is opened, and only the message depends on it.
DriveMapping::Kind OpenMapped(const std::string& path, Descriptor& image) {
  const int fd = OpenForReading(kWorkingFolder, path.c_str());
  const PlatformError error = LastPlatformError();
  if (fd >= 0) {
    Descriptor opened(fd);
    switch (KindOf(fd)) {
      case FileKind::kImage: image = std::move(opened); return DriveMapping::Kind::kImage;
      case FileKind::kFolder: return DriveMapping::Kind::kFolder;
      case FileKind::kOther: return DriveMapping::Kind::kOther;
    }
  }
  FileKind kind;
  if (error == PlatformError::kNotRegularOrDevice) return DriveMapping::Kind::kOther;
  if (error == PlatformError::kNotFound || error == PlatformError::kNotAFolder || !KindAtPath(path, kind)) {
    return DriveMapping::Kind::kMissing;
  }
  if (kind == FileKind::kFolder) return DriveMapping::Kind::kFolder;
  return kind == FileKind::kImage ? DriveMapping::Kind::kImage : DriveMapping::Kind::kOther;
}

// A folder is a host drive; a regular file or a block device is a disk
// image, and "IMAGE:N" (when no file has that whole name) is partition N
// of the image: N of at most 3 digits, from 1 on. Partition 0, or a number
// written with a leading zero, is no partition (157), never the image's
// first FAT one. Every image of the run inflates within the one budget of
// limits.
std::unique_ptr<Drive> MakeDrive(const std::string& value, int threads, const ContainerLimits& limits) {
  DriveMapping mapping = ReadMapping(value);
  if (mapping.kind != DriveMapping::Kind::kImage) {
    return std::make_unique<HostDrive>(value, DescriptorBudget::Process(), threads);  // missing: not ready
  }
  if (mapping.partition < 0) return std::make_unique<ImageDrive>(nullptr, kUnknownMedia);
  // Opened the first time the run reads the drive: a letter the run never
  // uses costs nothing but the descriptor that told it is an image.
  auto image = std::make_shared<Descriptor>(std::move(mapping.image));
  return std::make_unique<ImageDrive>(
      [image, path = mapping.path, partition = mapping.partition, member = mapping.member, limits] {
        auto drive = OpenImageDrive(image->Release(), path, partition, nullptr, limits, member);
        // Ctrl-C while the image was opened (a long chain, a large inflation).
        CheckBreak();
        return drive;
      });
}

// Makes the listings read for names the drive's open path, so that the
// searches that follow see the same folders (and the same aliases) even
// when a folder on the way changes meanwhile.
void KeepOpenPath(DriveSlot& slot, const std::vector<std::string>& names, std::vector<DirectoryRef>& listings) {
  slot.openPath.clear();
  for (std::size_t i = 0; i < listings.size(); ++i) {
    // Where the name is in its parent (a folder's names are unique).
    std::size_t index = 0;
    if (i > 0) {
      const auto& entries = slot.openPath.back().directory->entries;
      while (index < entries.size() && entries[index].Name() != names[i - 1]) ++index;
    }
    OpenLevel& level = slot.openPath.emplace_back();
    level.directory = std::move(listings[i]);
    level.index = static_cast<std::uint32_t>(index);
  }
}

}  // namespace

DriveMapping ReadMapping(const std::string& value) {
  DriveMapping mapping{DriveMapping::Kind::kMissing, value, 0, Descriptor(), {}};
  mapping.kind = OpenMapped(value, mapping.image);
  if (mapping.kind != DriveMapping::Kind::kMissing) return mapping;
  // ARCHIVE::ENTRY, at the first "::" that follows an image file's name.
  for (std::size_t at = value.find(kMemberSeparator); at != std::string::npos;
       at = value.find(kMemberSeparator, at + 1)) {
    std::string archive = value.substr(0, at);
    std::string member = value.substr(at + kMemberSeparator.size());
    Descriptor fd;
    if (archive.empty() || member.empty() || OpenMapped(archive, fd) != DriveMapping::Kind::kImage) continue;
    int partition = 0;
    const std::size_t colon = member.rfind(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < member.size() &&
        member.find_first_not_of("0123456789", colon + 1) == std::string::npos && member.size() - colon <= 4) {
      partition = member[colon + 1] == '0' ? -1 : std::stoi(member.substr(colon + 1));
      member.resize(colon);
    }
    return {DriveMapping::Kind::kImage, std::move(archive), partition, std::move(fd), std::move(member)};
  }
  const std::size_t colon = value.rfind(':');
  if (colon != std::string::npos && colon + 1 < value.size() &&
      value.find_first_not_of("0123456789", colon + 1) == std::string::npos && value.size() - colon <= 4) {
    std::string image = value.substr(0, colon);
    Descriptor fd;
    if (OpenMapped(image, fd) == DriveMapping::Kind::kImage) {
      // 0, and a number written with a leading zero, name no partition.
      const int partition = value[colon + 1] == '0' ? -1 : std::stoi(value.substr(colon + 1));
      return {DriveMapping::Kind::kImage, std::move(image), partition, std::move(fd), {}};
    }
  }
  return mapping;
}

ContainerLimits RunLimits() {
  ContainerLimits limits;
  limits.interrupted = BreakPending;
  return limits;
}

void SetUpDrivesFromEnvironment() {
  UnmountAllDrives();
  const int threads = ReadThreads();
  ContainerLimits limits = RunLimits();
  limits.budget = std::make_shared<MemoryBudget>(limits.maxInflatedBytes);
  int lowest = 0;
  std::string variable = "QUENNET_DRIVE_?";
  bool mapped[26] = {};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    variable.back() = letter;
    std::string value;
    if (!EnvironmentValue(variable.c_str(), value) || value.empty()) continue;
    MountDrive(letter, MakeDrive(value, threads, limits));
    mapped[letter - 'A'] = true;
    if (lowest == 0) lowest = letter - 'A' + 1;
  }
  // The host's own drives: where it has letters, every letter the
  // environment leaves free; else its one tree, when nothing is mapped.
  const HostVolumes own = TheHostVolumes();
  if (lowest == 0 || !own.mappingReplacesThem) {
    for (const HostVolume& volume : own.volumes) {
      if (mapped[volume.letter - 'A']) continue;
      MountDrive(volume.letter, std::make_unique<HostDrive>(volume.root, DescriptorBudget::Process(), threads));
      const int number = volume.letter - 'A' + 1;
      if (lowest == 0 || number < lowest) lowest = number;
    }
  }
  if (lowest == 0) {  // no drive at all: C: stands in, not ready
    MountDrive('C', std::make_unique<HostDrive>(std::string_view(), DescriptorBudget::Process(), threads));
    lowest = 3;
  }

  std::string cwd;
  if (!WorkingDirectory(cwd)) {
    // A working directory that was deleted is on no drive that can be
    // told: the lowest letter stands in, with a current directory lost.
    SetCurrentDrive(static_cast<char>('A' + lowest - 1));
    DriveSlotOf(lowest)->currentDirectoryLost = true;
    return;
  }
  HostDrive* host = nullptr;
  const int current = DriveHolding(cwd, host);
  if (current == 0) {
    SetCurrentDrive(static_cast<char>('A' + lowest - 1));
    return;
  }
  SetCurrentDrive(static_cast<char>('A' + current - 1));
  std::vector<std::string> names;
  std::vector<DirectoryRef> listings;
  if (host->DosNamesOf(cwd, names, listings)) {
    DriveSlot& slot = *DriveSlotOf(current);
    KeepOpenPath(slot, names, listings);
    slot.currentDirectory = std::move(names);
  }
}

bool TranslateHostPath(const std::string& hostPath, std::string& dosPath) {
  std::string real;
  if (!RealPath(hostPath, real) || !IsFolder(real)) return false;
  HostDrive* host = nullptr;
  const int number = DriveHolding(real, host);
  std::vector<std::string> names;
  std::vector<DirectoryRef> listings;
  if (number == 0 || !host->DosNamesOf(real, names, listings)) return false;
  KeepOpenPath(*DriveSlotOf(number), names, listings);
  dosPath.assign(1, static_cast<char>('A' + number - 1));
  dosPath += ":\\";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) dosPath += '\\';
    dosPath += names[i];
  }
  return true;
}

bool LooksLikeHostPath(std::string_view argument) {
  if (argument.find('/') != std::string_view::npos) return true;
  if (!IsHostSeparator('\\')) return false;
  if (argument.size() >= 2 && argument[1] == ':') argument.remove_prefix(2);
  while (!argument.empty()) {
    const std::size_t end = std::min(argument.find('\\'), argument.size());
    const std::string_view part = argument.substr(0, end);
    argument.remove_prefix(end < argument.size() ? end + 1 : end);
    DosName name;
    if (!part.empty() && part != "." && part != ".." && !ValidDosNameOf(part, name)) return true;
  }
  return false;
}

void TranslateHostPathArgument() {
  if (RuntimeArgumentCount() < 1) return;
  const std::string argument = RuntimeArgument(1);
  std::string dosPath;
  if (LooksLikeHostPath(argument) && TranslateHostPath(argument, dosPath)) {
    ReplaceFirstArgument(dosPath);
  }
}

}  // namespace quennet
