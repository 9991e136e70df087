#include "mapping/drives_report.h"

#include <string>

#include "platform/paths.h"
#include "platform/process.h"

#include "dispatch/archive_opening.h"
#include "dispatch/image_opening.h"
#include "mapping/drive_mapping.h"
#include "runtime/runtime.h"

namespace quennet {
namespace {

// What value (a QUENNET_DRIVE_ value) maps; usable says whether it can be used.
std::string Describe(const std::string& value, bool& usable) {
  usable = false;
  DriveMapping mapping = ReadMapping(value);
  if (mapping.kind == DriveMapping::Kind::kMissing) return "cannot be used: the folder does not exist (" + value + ")";
  if (mapping.kind == DriveMapping::Kind::kOther) {
    return "cannot be used: neither a folder nor an image file (" + value + ")";
  }
  if (mapping.kind == DriveMapping::Kind::kFolder) {
    std::string real;
    if (!FolderOpens(value) || !RealPath(value, real)) {
      return "cannot be used: the folder cannot be read (" + value + ")";
    }
    usable = true;
    return "host folder " + real;
  }
  const std::string shown =
      mapping.member.empty() ? mapping.path : mapping.path + std::string(kMemberSeparator) + mapping.member;
  std::string what = "image " + shown;
  if (mapping.partition < 0) {
    return "cannot be used: " + value.substr(value.rfind(':') + 1) + " names no partition (" + what + ")";
  }
  ImageDescription description;
  OpenImageDrive(mapping.image.Release(), mapping.path, mapping.partition, &description, RunLimits(), mapping.member);
  CheckBreak();
  what = description.what + " " + shown;
  for (const std::string& layer : description.layers) what += ", " + layer;
  if (!description.problem.empty()) return "cannot be used: " + description.problem + " (" + what + ")";
  usable = true;
  return what;
}

// A line of the report quotes names as they come: a path as typed, an
// image's backing file as the image records it, a problem that names one.
// Control bytes (below 0x20, and 0x7F) are shown as "_", as listings show
// names, so that nothing a file holds or is called forges a line or
// steers a terminal.
void WriteLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  WriteText(text);
  WriteLineEnd();
}

}  // namespace

int WriteDrivesReport() {
  std::string mapped[26];
  bool any = false;
  std::string variable = "QUENNET_DRIVE_?";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    variable.back() = letter;
    std::string& value = mapped[letter - 'A'];
    if (EnvironmentValue(variable.c_str(), value) && !value.empty()) any = true;
  }
  // The host's own drives, where the run maps them: each letter a mapping
  // leaves free, or only when nothing is mapped.
  const HostVolumes host = TheHostVolumes();
  if (!any || !host.mappingReplacesThem) {
    for (const HostVolume& volume : host.volumes) {
      std::string& value = mapped[volume.letter - 'A'];
      if (value.empty()) value = volume.root;
    }
  }
  bool all = true;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string& value = mapped[letter - 'A'];
    if (value.empty()) continue;
    bool usable = false;
    WriteLine(std::string(1, letter) + ": " + Describe(value, usable));
    all = all && usable;
  }
  return all ? 0 : 1;
}

}  // namespace quennet
