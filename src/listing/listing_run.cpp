#include "listing/listing_run.h"

#include "dos/dos_services.h"
#include "listing/directory_walk.h"
#include "listing/usage.h"
#include "runtime/runtime.h"
#include "util/pathutil.h"
#include "util/textutil.h"

namespace quennet {

PathText TargetPath;
BoundedText<10> TargetKind;
NameText TopName;

namespace {

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

// An empty argument (a script's empty variable) names nothing, and one
// longer than a path is refused, not cut to another path.
void TakeTarget() {
  if (ArgumentCount() >= 1) {
    const std::string_view argument = FirstArgument();
    if (argument.empty() || argument.size() > PathText::Capacity()) {
      LastDosStatus = kPathNotFound;
      ReportDosError("");
    }
    TargetPath = argument;
  } else {
    // The current drive is the one that holds the working directory; with
    // that directory deleted there is none to list.
    if (!CurrentDirectoryKnown(0)) {
      LastDosStatus = kPathNotFound;
      ReportDosError("");
    }
    TargetPath = PathText(CurrentDirectoryOf(0)).Part(1, 2);
  }
}

}  // namespace

void ResolveTarget() {
  TakeTarget();
  if (TargetPath.Length() == 2 && TargetPath.At(2) == ':') {
    TargetKind = "drive ";
    TargetPath = UpperCaseText(TargetPath);
    if (!DirectoryExists(TargetPath + "\\")) ReportDosError("");
    TopName = "Root Dir";
  } else {
    TargetKind = "directory ";
    if (!DirectoryExists(TargetPath)) ReportDosError("");
    TargetPath = DropBackslash(ExpandPath(TargetPath));
    if (TargetPath.Length() == 3) {
      TopName = TargetPath;
    } else {
      TopName = TextFrom(TargetPath, static_cast<std::int16_t>(ScanForAny("\\:", TargetPath, -1) + 1));
    }
  }
}

void ListingRun() {
  // Four words ask about the program itself instead of naming a target.
  if (ArgumentCount() >= 1) {
    if (AsksForHelp(FirstArgument())) {
      WriteUsage();
      EndRun(0);
    }
    if (AsksForVersion(FirstArgument())) {
      WriteVersion();
      EndRun(0);
    }
  }
  ResolveTarget();
  GrandTotal = 0;

  WriteLine("");
  WriteLine(kBanner);
  WriteLine("");
  WriteLine((Text("Directory tree structure listing of ") + TargetKind + TargetPath).View());
  WriteLine("");

  // The backslash goes on in the walk's path: a target path may use all
  // 79 characters, and cut it would name the parent instead.
  TreePath = TargetPath;
  if (TreePath.Length() != 3) TreePath.Append('\\');
  ListTree(TreePath, TopName, 0);

  WriteLine("");
  WriteText("Total bytes used ");
  WriteDecimal(GrandTotal);
  WriteLine(".");
  TargetPath = TargetPath.Part(1, 2);
  WriteText((Text("Free on drive ") + TargetPath + " ").View());
  WriteDecimal(DriveFreeBytes(DriveNumberOf(TargetPath)));
  WriteLine(" bytes.");

  // A listing that a failed search cut short must not pass for a whole one.
  if (WalkFailure != 0) {
    LastDosStatus = WalkFailure;
    ReportDosError("");
  }
  EndRun(0);
}

}  // namespace quennet
