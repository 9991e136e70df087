#include "dos/dos_services.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/drive_table.h"
#include "names/ascii.h"
#include "runtime/runtime.h"

namespace quennet {

std::int16_t LastDosStatus = 0;

namespace {

std::uint64_t nameLookups = 0;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsNamed(const DirEntry& e, std::string_view name) {
  return SameName(e.Name(), name) && !(e.attribute & (kVolumeLabel | kLeftOut));
}

// Notes which entries of level's directory have the name of an earlier
// one (a label has none: no lookup finds it).
void FindRepeats(OpenLevel& level) {
  static NameTable seen;
  const auto& entries = level.directory->entries;
  seen.Reset(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    if ((e.attribute & (kVolumeLabel | kLeftOut)) || e.nameLength == 0) continue;
    char key[kDosNameLength] = {};
    for (std::size_t j = 0; j < e.nameLength; ++j) key[j] = UpperAscii(e.name[j]);
    if (key[0] == '\0') continue;  // no drive gives such a name
    bool found;
    seen.Find(key, found);
    if (found) level.repeats.push_back(static_cast<std::uint32_t>(i));
  }
  level.repeatsKnown = true;
}

bool Repeats(OpenLevel& level, std::size_t index) {
  if (!level.repeatsKnown) FindRepeats(level);
  return std::binary_search(level.repeats.begin(), level.repeats.end(), static_cast<std::uint32_t>(index));
}

// The index of the first entry of level's directory named name, or the
// number of entries when there is none. A walk asks for the children in
// order, so the search starts where the last lookup in that directory
// matched; a match there is the first unless an earlier entry has the
// same name (only where a drive lets names repeat).
std::size_t FindChild(OpenLevel& level, std::string_view name) {
  ++nameLookups;
  const Directory& dir = *level.directory;
  const auto& entries = dir.entries;
  const std::size_t count = entries.size();
  const std::size_t hint = level.lastChild < count ? level.lastChild : 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t i = hint + k;
    if (i >= count) i -= count;
    if (!IsNamed(entries[i], name)) continue;
    // Once the search came round, every entry before i was looked at.
    if (i >= hint && hint > 0 && !dir.uniqueNames && Repeats(level, i)) {
      i = 0;
      while (!IsNamed(entries[i], name)) ++i;
    }
    level.lastChild = static_cast<std::uint32_t>(i);
    return i;
  }
  return count;
}

// Notes that level was looked up by name: the open path's text names it.
void NameLevel(DriveSlot& slot, std::size_t level, std::string_view name) {
  slot.openText.append(name);
  slot.openText += '\\';
  slot.openPath[level].textEnd = slot.openText.size();
}

// Opens the directory that names leads to from the level base of the
// drive's open path (the root when the path is empty), reusing what the
// open path already holds below it: a level that the lookup of its name
// still leads to.
std::int16_t OpenPath(DriveSlot& slot, std::size_t base, const std::vector<std::string_view>& names,
                      DirectoryRef& directory) {
  auto& open = slot.openPath;
  if (open.empty()) {
    DirectoryRef root;
    const std::int16_t status = slot.drive->OpenRoot(root);
    if (status != kDosSuccess) return status;
    open.emplace_back().directory = std::move(root);
    base = 0;
  }
  std::size_t keep = base + 1;
  while (keep < open.size() && keep - 1 - base < names.size() &&
         FindChild(open[keep - 1], names[keep - 1 - base]) == open[keep].index) {
    ++keep;
  }
  open.resize(keep);
  slot.openText.resize(open[base].textEnd);
  for (std::size_t level = base + 1; level < keep; ++level) NameLevel(slot, level, names[level - 1 - base]);
  for (std::size_t i = keep - 1 - base; i < names.size(); ++i) {
    Directory& parent = *open.back().directory;
    const std::size_t index = FindChild(open.back(), names[i]);
    if (index == parent.entries.size() || !(parent.entries[index].attribute & kDirectory)) return kPathNotFound;
    DirectoryRef child;
    const std::int16_t status = parent.OpenSubdirectory(index, child);
    if (status != kDosSuccess) return status;
    OpenLevel& level = open.emplace_back();
    level.directory = std::move(child);
    level.index = static_cast<std::uint32_t>(index);
    NameLevel(slot, open.size() - 1, names[i]);
  }
  directory = open.back().directory;
  return kDosSuccess;
}

// How many characters a and b have in common from their start.
std::size_t CommonLength(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0 || std::memcmp(a.data(), b.data(), n) == 0) return n;
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (a[i] == b[i]) ++i;
  return i;
}

// The deepest level of the drive's open path that path (its directories
// from the root, each with a backslash after it) begins with the very
// names of: the same text looks up the same levels, so a walk going down
// looks up one name per directory, however deep it is.
std::size_t LevelNamedBy(const DriveSlot& slot, std::string_view path) {
  const auto& open = slot.openPath;
  if (open.empty()) return 0;
  const std::size_t same = CommonLength(slot.openText, path);
  std::size_t level = open.size() - 1;
  while (level > 0 && (open[level].textEnd == 0 || open[level].textEnd > same)) --level;
  return level;
}

// True when name holds a character DOS refuses in a name: a control
// character, a colon (but the drive's), or one of " + , ; < = > [ ] |.
bool HasRefusedCharacter(std::string_view name) {
  constexpr std::string_view kRefused = "\":+,;<=>[]|";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Splits pattern into its drive, the directories down to the searched one
// and the last component, then opens that directory. A last component with
// a character DOS refuses is no pattern at all; a directory with one is
// found only when the drive holds that very name (an image may), so that
// the walk reaches every directory it lists.
std::int16_t ResolveSearch(std::string_view pattern, DirectoryRef& directory, std::string_view& last) {
  int driveNumber = CurrentDriveNumber();
  if (pattern.size() >= 2 && pattern[1] == ':') {
    const char letter = UpperAscii(pattern[0]);
    driveNumber = (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1 : 0;
    pattern.remove_prefix(2);
  }
  DriveSlot* slot = DriveSlotOf(driveNumber);
  if (slot == nullptr) return kInvalidDrive;

  static std::vector<std::string_view> names;
  names.clear();
  const bool fromRoot = !pattern.empty() && pattern[0] == '\\';
  if (fromRoot) {
    pattern.remove_prefix(1);
  } else {
    if (slot->currentDirectoryLost) return kPathNotFound;
    for (const std::string& name : slot->currentDirectory) names.push_back(name);
  }
  const std::size_t lastBackslash = pattern.rfind('\\');
  last = lastBackslash == std::string_view::npos ? pattern : pattern.substr(lastBackslash + 1);
  std::string_view rest =
      lastBackslash == std::string_view::npos ? std::string_view() : pattern.substr(0, lastBackslash + 1);
  // The levels of the open path that rest begins with are looked up already.
  std::size_t base = 0;
  if (fromRoot) {
    base = LevelNamedBy(*slot, rest);
    rest.remove_prefix(slot->openPath.empty() ? 0 : slot->openPath[base].textEnd);
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (name.empty() || NamePattern::HasWildcard(name)) return kPathNotFound;
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) {
        names.pop_back();
      } else if (base > 0) {
        --base;
      } else {
        return kPathNotFound;
      }
      continue;
    }
    names.push_back(name);
  }
  if (last.empty() || HasRefusedCharacter(last)) return kPathNotFound;
  return OpenPath(*slot, base, names, directory);
}

}  // namespace

int ArgumentCount() { return RuntimeArgumentCount(); }

std::uint64_t NameLookups() { return nameLookups; }

namespace {

// The first argument of the run that RuntimeStarts counted (0: none read).
std::string firstArgument;
unsigned firstArgumentOfRun = 0;

}  // namespace

std::string_view FirstArgument() {
  if (firstArgumentOfRun != RuntimeStarts()) {
    firstArgumentOfRun = RuntimeStarts();
    firstArgument = RuntimeArgument(1);
  }
  return firstArgument;
}

void ReplaceFirstArgument(std::string_view argument) {
  firstArgumentOfRun = RuntimeStarts();
  firstArgument = argument;
}

std::string CurrentDirectoryOf(std::uint8_t drive) {
  const int number = drive == 0 ? CurrentDriveNumber() : drive;
  std::string path;
  path += static_cast<char>((number + 64) & 0xFF);
  path += ":\\";
  if (const DriveSlot* slot = DriveSlotOf(number)) {
    for (std::size_t i = 0; i < slot->currentDirectory.size(); ++i) {
      if (i > 0) path += '\\';
      path += slot->currentDirectory[i];
    }
  }
  return path;
}

bool CurrentDirectoryKnown(std::uint8_t drive) {
  const DriveSlot* slot = DriveSlotOf(drive == 0 ? CurrentDriveNumber() : drive);
  return slot == nullptr || !slot->currentDirectoryLost;
}

namespace {

void StartSearch(std::string_view pattern, std::uint16_t mask, FindRecord& record, SearchedDirectory* searched) {
  record.directory.reset();
  record.next = 0;
  record.mask = mask;
  record.endStatus = kNoMoreFiles;
  DirectoryRef directory;
  std::string_view last;
  const std::int16_t status = ResolveSearch(pattern, directory, last);
  if (status != kDosSuccess) {
    if (searched != nullptr) *searched = {status, 0};
    LastDosStatus = status;
    return;
  }
  if (searched != nullptr) *searched = {directory->endStatus, directory->ownAllocatedBytes};
  record.pattern = NamePattern(last);
  directory->Expect();
  record.directory = std::move(directory);
  FindNextEntry(record);
}

}  // namespace

void FindFirstEntry(std::string_view pattern, std::uint16_t mask, FindRecord& record) {
  StartSearch(pattern, mask, record, nullptr);
}

void FindFirstEntry(std::string_view pattern, std::uint16_t mask, FindRecord& record, SearchedDirectory& searched) {
  StartSearch(pattern, mask, record, &searched);
}

std::int64_t FoundAllocatedBytes(const FindRecord& record) {
  return record.directory && record.next > 0 ? record.directory->AllocatedBytes(record.next - 1) : 0;
}

void FindNextEntry(FindRecord& record) {
  const Directory* directory = record.directory.get();
  if (directory == nullptr) {
    LastDosStatus = record.endStatus;
    return;
  }
  const auto& entries = directory->entries;
  const std::uint8_t excluded = static_cast<std::uint8_t>(~record.mask);
  for (std::size_t i = record.next; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    if (e.attribute & (kHidden | kSystem | kDirectory | kVolumeLabel | kLeftOut) & excluded) continue;
    if (!record.pattern.Matches(e.Name())) continue;
    record.attribute = e.attribute;
    record.size = e.size;
    record.nameLength = e.nameLength;
    std::memcpy(record.name, e.name, sizeof record.name);
    record.next = static_cast<std::uint32_t>(i + 1);
    LastDosStatus = kDosSuccess;
    return;
  }
  // The search is over: let go of the listing now.
  record.endStatus = directory->endStatus;
  record.directory.reset();
  LastDosStatus = record.endStatus;
}

std::int64_t DriveFreeBytes(std::uint8_t drive) {
  const int number = drive == 0 ? CurrentDriveNumber() : drive;
  DriveSlot* slot = DriveSlotOf(number);
  return slot ? slot->drive->FreeBytes() : -1;
}

}  // namespace quennet
