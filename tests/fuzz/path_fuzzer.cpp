// libFuzzer target for the path code: any bytes as a target argument and a
// current directory, through the path and text utilities and the directory
// searches, on drives held in memory. It checks what must always hold:
// ExpandPath gives what joining to the current directory and taking out "."
// and ".." component by component gives, or ends the run with "Path not
// found" exactly when that does not fit; a search lists exactly the entries
// of the directory it names, or fails with a known status; every search
// ends within the entries its directory has.
//
// An input is one byte of flags (bits 0-5: a search mask; bit 6: D: is the
// current drive), the argument (at most a path's 79 characters, as the run
// takes it), a NUL, and the current directory of the current drive: names
// separated by "\" or NUL.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_services.h"
#include "dos/drive_table.h"
#include "names/name_pattern.h"
#include "runtime/runtime.h"
#include "support/memory_drive.h"
#include "support/test_support.h"
#include "util/pathutil.h"
#include "util/textutil.h"

namespace {

using quennet::PathText;
using quennet::testing::Listed;

// The end of the run, thrown by the end-of-run hook where the run would exit.
struct RunEnded {
  int status;
};

[[noreturn]] void ThrowRunEnded(int status) { throw RunEnded{status}; }

// Standard error as it was before libFuzzer's -close_fd_mask could close it.
int reportFd = STDERR_FILENO;
std::string_view currentInput;

void Expect(bool holds, const std::string& what) {
  if (holds) return;
  std::string report = "path_fuzzer: ";
  report += what;
  report += "\ninput: ";
  for (unsigned char c : currentInput) {
    static const char hex[] = "0123456789abcdef";
    report += "\\x";
    report += hex[c >> 4];
    report += hex[c & 15];
  }
  report += '\n';
  if (::write(reportFd, report.data(), report.size()) < 0) {
    // Nothing more can be told.
  }
  std::abort();
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperString(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::vector<std::string> Split(std::string_view s, std::string_view separators) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = s.find_first_of(separators);
    parts.emplace_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

// The drives: what each holds, built into a MemoryDrive and also read here
// as the model the searches are compared with.
struct Node {
  const char* path;  // from the root, "\"-separated
  std::uint8_t attribute;
  std::int64_t size;
};

struct Cut {  // the listing of path ends after count entries with status
  const char* path;
  std::size_t count;
  std::int16_t status;
};

struct DriveModel {
  char letter;
  std::vector<Node> nodes;
  std::vector<std::pair<const char*, std::int16_t>> failedOpens;
  std::vector<Cut> cuts;
  bool ready = true;
  std::vector<std::string> fixedCurrent;  // when it is not the current drive
};

using quennet::kArchive;
using quennet::kDirectory;
using quennet::kHidden;
using quennet::kReadOnly;
using quennet::kSystem;
using quennet::kVolumeLabel;

// Every directory's listing differs from every other's, so that a listing
// tells which directory a search read.
const std::vector<DriveModel>& Drives() {
  static const std::vector<DriveModel> drives = {
      {'C',
       {
           {"QUENNET", kVolumeLabel, 0},
           {"COMMAND.COM", kArchive, 54619},
           {"IO.SYS", kReadOnly | kHidden | kSystem, 40774},
           {"DOS", kDirectory, 0},
           {"DOS\\FORMAT.COM", kArchive, 22717},
           {"DOS\\SYS.COM", kSystem, 9379},
           {"WORK", kDirectory, 0},
           {"WORK\\README.TXT", kArchive, 1546},
           {"WORK\\SRC", kDirectory, 0},
           {"WORK\\SRC\\MAIN.C", kArchive, 21603},
           {"WORK\\SRC\\OLD", kDirectory, 0},
           {"WORK\\SRC\\OLD\\MAIN.BAK", kArchive, 20001},
           {"WORK\\LIB", kDirectory | kReadOnly, 0},
           {"WORK\\LIB\\A.LIB", kArchive, 512},
           {"LONGNA~1", kDirectory, 0},
           {"LONGNA~1\\NOTE", kHidden, 12},
           {"HIDDEN", kDirectory | kHidden, 0},
           {"HIDDEN\\SECRET.TXT", kArchive, 7},
           {"EMPTY", kDirectory, 0},
           {"BAD", kDirectory, 0},
           {"CUT", kDirectory, 0},
           {"CUT\\ONE", kArchive, 1},
           {"CUT\\TWO", kArchive, 2},
           {"CUT\\INNER", kDirectory, 0},  // past the cut: never found
           {"CUT\\INNER\\DEEP.TXT", kArchive, 3},
           {"A", kDirectory, 0},
           {"A\\BBBBBBBB", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHH", kDirectory, 0},
           // C:\A\...\IIIIIIII is a path of 79 characters, the most there is.
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHH\\I.TXT", kArchive, 70},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHH\\IIIIIIII", kDirectory, 0},
           {"A\\BBBBBBBB\\CCCCCCCC.CCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHH\\IIIIIIII\\J.TXT", kArchive,
            85},
       },
       {{"BAD", quennet::kAccessDenied}},
       {{"CUT", 3, quennet::kDriveNotReady}},
       true,
       {"WORK", "SRC"}},
      {'D', {{"X", kDirectory, 0}, {"X\\TEMP", kDirectory, 0}, {"X\\TEMP\\T.TMP", kArchive, 3}}, {}, {}, true, {"X"}},
      {'E', {}, {}, {}, false, {}},
      {'F', {}, {}, {}, true, {}},  // a root with no entries at all
  };
  return drives;
}

const DriveModel* DriveOf(char letter) {
  for (const DriveModel& d : Drives()) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

// The listing of one directory of the model, or the status of its failure.
struct Listing {
  std::int16_t status = quennet::kDosSuccess;  // of the open
  std::vector<Listed> entries;
  std::int16_t endStatus = quennet::kNoMoreFiles;
};

Listing ListingOf(const DriveModel& drive, const std::string& path) {
  Listing listing;
  for (const auto& [failed, status] : drive.failedOpens) {
    if (path == failed) {
      listing.status = status;
      return listing;
    }
  }
  if (!path.empty()) {
    listing.entries.push_back({".", kDirectory, 0});
    listing.entries.push_back({"..", kDirectory, 0});
  }
  for (const Node& n : drive.nodes) {
    const std::string_view p = n.path;
    const std::size_t slash = p.rfind('\\');
    const std::string_view parent = slash == std::string_view::npos ? "" : p.substr(0, slash);
    if (parent == path) {
      listing.entries.push_back({std::string(p.substr(slash + 1)), n.attribute, n.size});
    }
  }
  for (const Cut& cut : drive.cuts) {
    if (path == cut.path) {
      if (listing.entries.size() > cut.count) listing.entries.resize(cut.count);
      listing.endStatus = cut.status;
    }
  }
  return listing;
}

// The listing of the directory that names lead to from the root of the
// drive with that letter: each name looked up, regardless of case, among
// what its parent's listing shows.
Listing ModelDirectory(char letter, const std::vector<std::string>& names) {
  Listing failed;
  const DriveModel* drive = DriveOf(letter);
  if (drive == nullptr) {
    failed.status = quennet::kInvalidDrive;
    return failed;
  }
  // A path that names no directory fails before the drive is asked.
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_of("*?") != std::string::npos) {
      failed.status = quennet::kPathNotFound;
      return failed;
    }
  }
  if (!drive->ready) {
    failed.status = quennet::kDriveNotReady;
    return failed;
  }
  std::string path;
  Listing listing = ListingOf(*drive, path);
  for (const std::string& name : names) {
    if (listing.status != quennet::kDosSuccess) return listing;
    const Listed* found = nullptr;
    for (const Listed& e : listing.entries) {
      if (e.name == UpperString(name) && !(e.attribute & kVolumeLabel)) {
        found = &e;
        break;
      }
    }
    if (found == nullptr || !(found->attribute & kDirectory) || found->name == "." || found->name == "..") {
      failed.status = quennet::kPathNotFound;
      return failed;
    }
    path += (path.empty() ? "" : "\\") + found->name;
    listing = ListingOf(*drive, path);
  }
  return listing;
}

std::string Names(const std::vector<Listed>& entries) {
  std::string names;
  for (const Listed& e : entries) names += e.name + " ";
  return names;
}

bool KnownStatus(std::int16_t status) {
  for (std::int16_t s : {quennet::kFileNotFound, quennet::kPathNotFound, quennet::kAccessDenied, quennet::kInvalidDrive,
                         quennet::kNoMoreFiles, quennet::kDriveNotReady, quennet::kUnknownMedia,
                         quennet::kSectorNotFound, quennet::kReadFault}) {
    if (status == s) return true;
  }
  return false;
}

// What the attribute rule of a search lets through.
bool Admitted(std::uint8_t attribute, std::uint16_t mask) {
  const std::uint8_t excluded = static_cast<std::uint8_t>(~mask);
  return !(attribute & (kHidden | kSystem | kDirectory | kVolumeLabel) & excluded);
}

// A whole search: the entries found and the status that ended it; it must
// end before it finds more than bound entries.
struct Found {
  std::vector<Listed> entries;
  std::int16_t firstStatus = quennet::kDosSuccess;  // of FindFirstEntry
  std::int16_t status = quennet::kDosSuccess;
};

Found Search(std::string_view pattern, std::uint16_t mask, std::size_t bound) {
  Found found;
  quennet::FindRecord record;
  quennet::FindFirstEntry(pattern, mask, record);
  found.firstStatus = quennet::LastDosStatus;
  while (quennet::LastDosStatus == quennet::kDosSuccess) {
    Expect(found.entries.size() < bound, "a search found more entries than its directory has");
    found.entries.push_back({std::string(record.Name()), record.attribute, record.size});
    quennet::FindNextEntry(record);
  }
  found.status = quennet::LastDosStatus;
  Expect(KnownStatus(found.status), "a search ended with an unknown status");
  return found;
}

std::size_t LargestDirectory() {
  std::size_t n = 0;
  for (const DriveModel& d : Drives()) n += d.nodes.size() + 2;
  return n;
}

struct Setting {
  char currentLetter;
  std::vector<std::string> current;  // of the current drive
};

const std::vector<std::string>& CurrentOf(const Setting& setting, char letter) {
  static const std::vector<std::string> none;
  if (letter == setting.currentLetter) return setting.current;
  const DriveModel* d = DriveOf(letter);
  return d ? d->fixedCurrent : none;
}

// An argument joined to the current directory of its drive unless it
// starts at a root, then "." and ".." taken out component by component
// (".." never above the root).
struct Normalised {
  char letter;                     // the drive's, upper-cased
  std::string joined;              // "X:\" and what was joined, before normalising
  std::vector<std::string> names;  // below the root, empty ones too
};

Normalised Normalise(std::string_view argument, const Setting& setting) {
  Normalised n{setting.currentLetter, {}, {}};
  std::string_view rest = argument;
  // The drive byte counts in eight bits from "@": "@:" names no drive and
  // stays part of a name, as DriveNumberOf tells.
  if (argument.size() >= 2 && argument[1] == ':' && Upper(argument[0]) != '@') {
    n.letter = Upper(argument[0]);
    rest.remove_prefix(2);
  }
  n.joined = std::string(1, n.letter) + ":";
  if (rest.empty() || rest[0] != '\\') {
    n.joined += "\\";
    for (const std::string& name : CurrentOf(setting, n.letter)) n.joined += name + "\\";
  }
  n.joined += rest;
  for (const std::string& name : Split(std::string_view(n.joined).substr(3), "\\")) {
    if (name == ".") continue;
    if (name == "..") {
      if (!n.names.empty()) n.names.pop_back();
      continue;
    }
    n.names.push_back(name);
  }
  return n;
}

// What ExpandPath must give for argument: the normalised path, upper-cased.
// Nothing when the joined text passes a working text's 255 characters or
// the result a path's 79: then the run must end.
std::optional<std::string> ExpectedExpansion(std::string_view argument, const Setting& setting) {
  const Normalised n = Normalise(argument, setting);
  if (n.joined.size() > quennet::kTextCapacity) return std::nullopt;
  std::string result = n.joined.substr(0, 3);
  for (std::size_t i = 0; i < n.names.size(); ++i) result += (i ? "\\" : "") + n.names[i];
  if (result.size() > PathText::Capacity()) return std::nullopt;
  return UpperString(result);
}

// ExpandPath's result, or nothing when it ended the run; an end must be
// the run's "Path not found".
std::optional<std::string> Expand(const PathText& p) {
  try {
    return std::string(quennet::ExpandPath(p).View());
  } catch (const RunEnded& end) {
    Expect(end.status == 1, "ExpandPath ended the run with a status other than 1");
    Expect(quennet::LastDosStatus == quennet::kPathNotFound,
           "ExpandPath ended the run for another reason than Path not found");
    return std::nullopt;
  }
}

void CheckTextUtilities(const PathText& arg, int index) {
  const std::string_view s = arg.View();
  Expect(quennet::UpperCaseText(arg).View() == UpperString(s), "UpperCaseText");
  const std::size_t from = index < 1 ? 0 : static_cast<std::size_t>(index - 1);
  Expect(quennet::TextFrom(arg, static_cast<std::int16_t>(index)).View() ==
             (from < s.size() ? s.substr(from) : std::string_view()),
         "TextFrom");
  const std::size_t last = s.find_last_of("\\:");
  Expect(quennet::ScanForAny("\\:", arg, -1) == (last == std::string_view::npos ? 0 : last + 1),
         "ScanForAny from the end");
  const std::size_t first = index < 1 ? std::string_view::npos : s.find_first_of("\\:", from);
  if (index >= 1) {
    Expect(quennet::ScanForAny("\\:", arg, static_cast<std::int16_t>(index)) ==
               (first == std::string_view::npos ? 0 : first + 1),
           "ScanForAny from a position");
  }
}

void CheckBackslashes(const PathText& arg) {
  const std::string_view s = arg.View();
  const PathText added = quennet::AddBackslash(arg);
  const bool ends = s.empty() || s.back() == '\\' || s.back() == ':';
  if (ends || s.size() == PathText::Capacity()) {
    Expect(added.View() == s, "AddBackslash changed a path that needs no backslash or has no room");
  } else {
    Expect(added.View() == std::string(s) + "\\", "AddBackslash");
    Expect(quennet::DropBackslash(added).View() == s, "DropBackslash did not undo AddBackslash");
  }
  const PathText dropped = quennet::DropBackslash(arg);
  const bool root = s == "\\" || (s.size() == 3 && s[1] == ':' && s[2] == '\\');
  if (!s.empty() && s.back() == '\\' && !root) {
    Expect(dropped.View() == s.substr(0, s.size() - 1), "DropBackslash");
  } else {
    Expect(dropped.View() == s, "DropBackslash changed a path without a trailing backslash");
  }
}

void CheckDriveNumber(const PathText& arg) {
  const std::string_view s = arg.View();
  const std::uint8_t expected = s.size() >= 2 && s[1] == ':' ? static_cast<std::uint8_t>(Upper(s[0]) - 64) : 0;
  Expect(quennet::DriveNumberOf(arg) == expected, "DriveNumberOf");
}

// A search of pattern with mask lists exactly what the model's directory
// that dirNames leads to shows through the attribute rule and the name
// pattern, ends as that listing ends, or fails as opening it fails.
void CheckSearchOf(std::string_view pattern, std::uint16_t mask, char letter, const std::vector<std::string>& dirNames,
                   std::string_view last) {
  const Listing model = ModelDirectory(letter, dirNames);
  const Found found = Search(pattern, mask, model.entries.size());
  if (model.status != quennet::kDosSuccess) {
    Expect(found.entries.empty() && found.status == model.status,
           "a search of a directory that cannot be opened did not fail as opening it fails");
    return;
  }
  const quennet::NamePattern names(last);
  std::vector<Listed> expected;
  for (const Listed& e : model.entries) {
    if (Admitted(static_cast<std::uint8_t>(e.attribute), mask) && names.Matches(e.name)) {
      expected.push_back(e);
    }
  }
  Expect(found.entries == expected, "a search of " + std::string(pattern) +
                                        " did not list exactly its directory's entries: " + Names(found.entries) +
                                        "instead of " + Names(expected));
  Expect(found.status == model.endStatus, "a search did not end as its directory's listing ends");
}

// The names of an expanded path "X:\A\B" below its root, empty ones too.
std::vector<std::string> NamesOf(std::string_view expanded) {
  if (expanded.size() <= 3) return {};
  return Split(expanded.substr(3), "\\");
}

void Mount(const Setting& setting) {
  for (const DriveModel& d : Drives()) {
    auto drive = std::make_unique<quennet::MemoryDrive>();
    for (const Node& n : d.nodes) {
      if (n.attribute & kDirectory) {
        drive->AddDirectory(n.path, n.attribute);
      } else {
        drive->AddFile(n.path, n.size, n.attribute);
      }
    }
    for (const auto& [path, status] : d.failedOpens) drive->FailOpen(path, status);
    for (const Cut& cut : d.cuts) drive->CutListing(cut.path, cut.count, cut.status);
    if (!d.ready) drive->SetNotReady();
    quennet::MountDrive(d.letter, std::move(drive), CurrentOf(setting, d.letter));
  }
  quennet::SetCurrentDrive(setting.currentLetter);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  reportFd = ::dup(STDERR_FILENO);
  quennet::SetEndRunHook(ThrowRunEnded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  currentInput = std::string_view(reinterpret_cast<const char*>(data), size);
  const std::uint8_t flags = data[0];
  const std::string_view rest = currentInput.substr(1);
  const std::size_t nul = rest.find('\0');
  const std::string_view argument = rest.substr(0, nul);
  if (argument.size() > PathText::Capacity()) return 0;  // the run refuses it whole

  Setting setting;
  setting.currentLetter = (flags & 0x40) ? 'D' : 'C';
  if (nul != std::string_view::npos) {
    // The drive mapping names real folders: no empty names, no "." or "..".
    for (std::string& name : Split(rest.substr(nul + 1), std::string_view("\\\0", 2))) {
      if (!name.empty() && name != "." && name != "..") setting.current.push_back(std::move(name));
    }
  }
  Mount(setting);

  const PathText target(argument);
  CheckTextUtilities(target, static_cast<int>(flags) - 64);
  CheckBackslashes(target);
  CheckDriveNumber(target);

  // As the run does: the directory must exist before it is expanded. It
  // exists when a search of target\*.* succeeds or finds nothing.
  const bool exists = quennet::DirectoryExists(target);
  const std::int16_t existsStatus = quennet::LastDosStatus;
  const bool needsBackslash = !argument.empty() && argument.back() != '\\' && argument.back() != ':';
  const Found probed = Search(std::string(argument) + (needsBackslash ? "\\" : "") + "*.*", 0x3F, LargestDirectory());
  Expect(exists == (probed.firstStatus == quennet::kDosSuccess || probed.firstStatus == quennet::kNoMoreFiles),
         "DirectoryExists does not tell whether a search of the path's *.* works");
  Expect(exists ? existsStatus == quennet::kDosSuccess : existsStatus == probed.firstStatus,
         "DirectoryExists left another status than its search");
  if (!exists) {
    try {
      quennet::ReportDosError("");
      Expect(false, "ReportDosError returned after a failed probe");
    } catch (const RunEnded& end) {
      Expect(end.status == 1, "ReportDosError ended the run with a status other than 1");
    }
  }

  const std::optional<std::string> expanded = Expand(target);
  const std::optional<std::string> expected = ExpectedExpansion(argument, setting);
  Expect(expanded == expected,
         expected ? "ExpandPath did not give the normalised path" : "ExpandPath returned a path that does not fit");
  if (expanded) {
    const std::string& r = *expanded;
    Expect(r.size() >= 3 && r.size() <= PathText::Capacity() && r[1] == ':' && r[2] == '\\',
           "ExpandPath's result is no absolute path");
    // What the listing then searches: the expanded path, as a directory.
    const std::string tree = std::string(quennet::DropBackslash(PathText(r)).View());
    const std::string pattern = tree + (tree.size() == 3 ? "" : "\\") + "*.*";
    CheckSearchOf(pattern, 0x3F, r[0], NamesOf(tree), "*.*");
    // A directory that exists stays the same directory once expanded.
    if (exists) {
      const Found after = Search(pattern, 0x3F, LargestDirectory());
      Expect(probed.entries == after.entries && probed.status == after.status,
             "the expanded path names another directory than the argument");
    }
  }

  // The argument as a search pattern of its own, with the input's mask:
  // what succeeds lists exactly the matching entries of the directory that
  // the part before the last name names.
  const std::uint16_t mask = flags & 0x3F;
  const std::size_t backslash = argument.rfind('\\');
  std::size_t lastStart = backslash == std::string_view::npos ? 0 : backslash + 1;
  if (backslash == std::string_view::npos && argument.size() >= 2 && argument[1] == ':') {
    lastStart = 2;
  }
  const std::string_view last = argument.substr(lastStart);
  const Found found = Search(argument, mask, LargestDirectory());
  if (found.firstStatus == quennet::kDosSuccess || found.firstStatus == quennet::kNoMoreFiles) {
    Expect(!last.empty(), "a search with no name to look for succeeded");
    Normalised directory = Normalise(argument.substr(0, lastStart), setting);
    // The part ends in "\" or in the current directory's: no name after it.
    if (!directory.names.empty() && directory.names.back().empty()) directory.names.pop_back();
    for (const std::string& name : directory.names) {
      Expect(!name.empty(), "a search succeeded on a path with an empty name");
    }
    CheckSearchOf(argument, mask, directory.letter, directory.names, last);
  }

  quennet::UnmountAllDrives();
  return 0;
}
