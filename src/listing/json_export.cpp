#include "listing/json_export.h"

#include <chrono>

#include "listing/listing_run.h"
#include "names/code_page_437.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "util/pathutil.h"

#ifndef QUENNET_SHORT_VERSION
#error "QUENNET_SHORT_VERSION is set by the build"
#endif

namespace quennet {
namespace {

// One entry's text, built whole and then written: kept between entries so
// that its room is allocated once.
std::string entryText;

// {"name":NAME,"asize":SIZE,"dsize":ALLOCATED and, when it has any, the
// DOS attributes ncdu has no field for; the object is left open.
void AppendEntry(std::string_view name, std::int64_t size, std::int64_t allocated, std::uint8_t attribute,
                 std::string& out) {
  out += "{\"name\":";
  AppendJsonString(name, out);
  out += ",\"asize\":";
  AppendDecimal(size, out);
  out += ",\"dsize\":";
  AppendDecimal(allocated, out);
  if (attribute & (kReadOnly | kHidden | kSystem)) {
    out += ",\"dosattr\":\"";
    if (attribute & kReadOnly) out += 'R';
    if (attribute & kHidden) out += 'H';
    if (attribute & kSystem) out += 'S';
    out += '"';
  }
}

// Empties the entry's text and starts it with head (clear and append: an
// assignment of a literal, GCC 12 at -O3 takes for an overlapping copy).
void StartEntry(std::string_view head) {
  entryText.clear();
  entryText.append(head);
}

void WriteEntryText() { WriteText(entryText); }

}  // namespace

void AppendJsonString(std::string_view name, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (b < 0x80) {
      out += c;
    } else {
      AppendUtf8(UnicodeOfCp437(b), out);
    }
  }
  out += '"';
}

void ExportTree(WalkPath& path, std::string_view name, std::uint8_t attribute, std::int64_t allocated) {
  CheckBreak();
  CheckStack();
  FindRecord record;
  SearchedDirectory searched;

  // The directory's own object comes first: whether its reading was cut
  // short is known once its search starts.
  SearchAll(path, kFileMask, record, &searched);
  StartEntry("[");
  AppendEntry(name, 0, allocated + searched.ownAllocatedBytes, attribute, entryText);
  if (searched.endStatus != kNoMoreFiles) entryText += ",\"read_error\":true";
  entryText += '}';
  WriteEntryText();
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  while (LastDosStatus == kDosSuccess) {
    ++files;
    bytes += record.size;
    StartEntry(",\n");
    AppendEntry(record.Name(), record.size, FoundAllocatedBytes(record), record.attribute, entryText);
    entryText += '}';
    WriteEntryText();
    FindNextEntry(record);
  }
  NotePassEnd();
  NoteFolderListed(path.View(), files, bytes);

  const std::size_t length = path.Length();
  SearchAll(path, kSubdirectoryMask | kLeftOut, record);
  while (LastDosStatus == kDosSuccess) {
    CheckBreak();
    if (record.attribute & kLeftOut) {
      StartEntry(",\n{\"name\":");
      AppendJsonString(record.Name(), entryText);
      entryText += ",\"excluded\":\"kernfs\"}";
      WriteEntryText();
    } else if ((record.attribute & kDirectory) && record.Name() != "." && record.Name() != "..") {
      WriteText(",\n");
      if (path.Append(record.Name()) && path.Append('\\')) {
        ExportTree(path, record.Name(), record.attribute, FoundAllocatedBytes(record));
      } else {
        // A path with no room left cannot be searched: the directory is
        // there, unread.
        StartEntry("[");
        AppendEntry(record.Name(), 0, FoundAllocatedBytes(record), record.attribute, entryText);
        entryText += ",\"read_error\":true}]";
        WriteEntryText();
        if (WalkFailure == 0) WalkFailure = kPathNotFound;
      }
      path.Truncate(length);
    }
    FindNextEntry(record);
  }
  NotePassEnd();
  WriteText("]");
}

void ExportRun() {
  ResolveTarget();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  WriteText("[1,2,{\"progname\":\"quennet\",\"progver\":\"" QUENNET_SHORT_VERSION "\",\"timestamp\":");
  WriteDecimal(now);
  WriteText("},\n");

  // The top is named by its DOS path, as the listing's header gives it.
  PathText top = TargetPath;
  if (top.Length() == 2) top.Append('\\');
  TreePath = TargetPath;
  if (TreePath.Length() != 3) TreePath.Append('\\');
  ExportTree(TreePath, top.View(), kDirectory, 0);
  WriteText("]\n");

  // An export that a failed search cut short must not pass for a whole one.
  if (WalkFailure != 0) {
    LastDosStatus = WalkFailure;
    ReportDosError("");
  }
  EndRun(0);
}

}  // namespace quennet
