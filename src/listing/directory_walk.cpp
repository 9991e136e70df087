#include "listing/directory_walk.h"

#include "dos/dos_services.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"

namespace quennet {

std::int64_t DirBytes = 0;
std::int64_t DirFiles = 0;
BoundedText<20> CountText;
std::int64_t GrandTotal = 0;
std::int16_t WalkFailure = 0;
WalkPath TreePath;

namespace {

// s filled out with spaces, or cut, to width characters.
Text PadText(NameText s, std::size_t width) {
  Text padded(s);
  padded.Append("                                                  ");
  padded.Truncate(width);
  return padded;
}

BoundedText<20> DecimalText(std::int64_t value) {
  char digits[kDecimalDigits];
  const char* p = FormatDecimal(value, digits);
  return std::string_view(p, static_cast<std::size_t>(digits + kDecimalDigits - p));
}

}  // namespace

void NotePassEnd() {
  if (LastDosStatus != kNoMoreFiles && WalkFailure == 0) WalkFailure = LastDosStatus;
}

void SearchAll(WalkPath& path, std::uint16_t mask, FindRecord& record, SearchedDirectory* searched) {
  const std::size_t length = path.Length();
  if (!path.Append("*.*")) {
    path.Truncate(length);
    LastDosStatus = kPathNotFound;
    if (searched != nullptr) *searched = {kPathNotFound, 0};
    return;
  }
  if (searched != nullptr) {
    FindFirstEntry(path.View(), mask, record, *searched);
  } else {
    FindFirstEntry(path.View(), mask, record);
  }
  path.Truncate(length);
}

void ListTree(WalkPath& path, NameText name, std::int64_t indent) {
  CheckBreak();
  CheckStack();
  DirBytes = 0;
  DirFiles = 0;
  FindRecord record;

  SearchAll(path, kFileMask, record);
  while (LastDosStatus == kDosSuccess) {
    DirBytes += record.size;
    ++DirFiles;
    FindNextEntry(record);
  }
  NotePassEnd();

  if (indent > 0) WriteSpaces(indent);
  CountText = DecimalText(DirFiles);
  WriteText(PadText(name, 20).View());
  // A count too wide for its field still keeps a space before the bytes.
  if (CountText.Length() < 7) {
    WriteText(PadText(CountText, 7).View());
  } else {
    WriteText(CountText.View());
    WriteText(" ");
  }
  WriteDecimal(DirBytes);
  WriteLineEnd();
  GrandTotal += DirBytes;
  NoteFolderListed(path.View(), DirFiles, DirBytes);

  const std::size_t length = path.Length();
  SearchAll(path, kSubdirectoryMask, record);
  while (LastDosStatus == kDosSuccess) {
    CheckBreak();
    // Only "." and ".." are passed over: an image may store other names
    // that begin with a dot.
    if ((record.attribute & kDirectory) && record.Name() != "." && record.Name() != "..") {
      if (path.Append(record.Name()) && path.Append('\\')) {
        ListTree(path, record.Name(), indent + 3);
      } else if (WalkFailure == 0) {
        WalkFailure = kPathNotFound;
      }
      path.Truncate(length);
    }
    FindNextEntry(record);
  }
  NotePassEnd();
}

}  // namespace quennet
