#include "util/pathutil.h"

#include <string>

#include "dos/dos_services.h"
#include "util/textutil.h"

namespace quennet {
namespace {

// Position of what in s followed by a backslash, so that a component at
// the very end is found too.
std::size_t FindBeforeBackslash(const Text& s, std::string_view what) {
  BoundedText<kTextCapacity + 1> probe(s);
  probe.Append('\\');
  return probe.Find(what);
}

// p with a backslash after it, unless p is empty or ends in ":" or "\";
// unchanged when it has no room left.
template <std::size_t N>
BoundedText<N> WithBackslash(BoundedText<N> p) {
  if (p.Empty() || p.Last() == ':' || p.Last() == '\\') return p;
  p.Append('\\');
  return p;
}

[[noreturn]] void PathDoesNotFit() {
  LastDosStatus = kPathNotFound;
  ReportDosError("");  // status 3 always ends the run
  __builtin_unreachable();
}

}  // namespace

void InitPathUtil() {}

PathText AddBackslash(PathText p) { return WithBackslash(p); }

PathText DropBackslash(PathText p) {
  if (p.Last() != '\\' || p.View() == "\\") return p;
  if (p.Length() == 3 && p.At(2) == ':') return p;
  p.Truncate(p.Length() - 1);
  return p;
}

std::uint8_t DriveNumberOf(PathText p) {
  if (p.Length() < 2 || p.At(2) != ':') return 0;
  return static_cast<std::uint8_t>(UpperCaseText(p.Part(1, 1)).At(1) - 64);
}

bool DirectoryExists(PathText p) {
  FindRecord record;
  // In a working text, where a path of 79 characters still has room for
  // the backslash: without it the search would look for p*.* in p's parent.
  FindFirstEntry((WithBackslash(Text(p)) + "*.*").View(), 0x3F, record);
  if (LastDosStatus == kNoMoreFiles) LastDosStatus = kDosSuccess;
  return LastDosStatus == kDosSuccess;
}

void ReportDosError(Text prefix) {
  if (!prefix.Empty()) prefix = prefix + " - ";
  switch (LastDosStatus) {
    case kDosSuccess:
    case kNoMoreFiles: return;
    case kFileNotFound: FatalToConsole(prefix + "File not found");
    case kPathNotFound: FatalToConsole(prefix + "Path not found");
    default: FatalToConsole(prefix + "Drive/path not accessible");
  }
}

PathText ExpandPath(PathText p) {
  const std::uint8_t i = ScanForAny("\\:", p, -1);
  Text head = p.Part(1, i);
  const Text tail = TextFrom(p, static_cast<std::int16_t>(i + 1));
  const std::uint8_t drive = DriveNumberOf(head);

  const std::string current = CurrentDirectoryOf(drive);
  if (drive > 0) head.Delete(1, 2);
  Text cur;
  if (!head.Empty() && head.At(1) == '\\') {
    // From the root: only the drive counts, however long its current
    // directory is.
    cur = std::string_view(current).substr(0, 2);
  } else {
    if (current.size() > kTextCapacity) PathDoesNotFit();
    cur = current;
    if (cur.Last() != '\\' && !cur.Append('\\')) PathDoesNotFit();
  }

  // The whole joined text is normalised before it has to fit a path.
  Text full(cur);
  if (!full.Append(head.View()) || !full.Append(tail.View())) PathDoesNotFit();

  for (;;) {  // "\.\" goes, keeping the root backslash
    std::size_t k = FindBeforeBackslash(full, "\\.\\");
    if (k == 0) break;
    if (k == 3) k = 4;
    full.Delete(static_cast<long>(k), 2);
  }
  for (;;) {  // "\..\" goes with the component before it; never above the root
    std::size_t k = FindBeforeBackslash(full, "\\..\\");
    if (k == 0) break;
    std::size_t j = k;
    if (k > 3) {
      do {
        --j;
      } while (j > 3 && full.At(j) != '\\');
    }
    if (j == 3) {
      ++j;
      ++k;
    }
    full.Delete(static_cast<long>(j), static_cast<long>(k - j + 3));
  }
  if (full.Length() > PathText::Capacity()) PathDoesNotFit();
  return UpperCaseText(full);
}

}  // namespace quennet
