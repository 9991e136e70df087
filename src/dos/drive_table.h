// The drives A: to Z:, the current drive, and each drive's current
// directory and open path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drives/drive.h"
#include "names/dos_name.h"

namespace quennet {

inline constexpr int kDriveCount = 26;

// One directory of the path the last search went down.
struct OpenLevel {
  DirectoryRef directory;
  std::uint32_t index = 0;      // the entry of its parent it was opened from (0 for the root)
  std::uint32_t lastChild = 0;  // where the last lookup in it matched
  // Where its name and backslash end in the slot's openText; 0 for the root
  // and for a level the text does not name.
  std::size_t textEnd = 0;
  // Where names repeat, once a lookup needed to know: the entries whose
  // name an earlier entry has, in order (none in a sound directory).
  bool repeatsKnown = false;
  std::vector<std::uint32_t> repeats;
};

struct DriveSlot {
  std::unique_ptr<Drive> drive;
  std::vector<std::string> currentDirectory;  // DOS names from the root down
  std::vector<OpenLevel> openPath;            // root first
  // The names the open path was last looked up by, each with a backslash
  // after it: the levels from the root down as far as their textEnd is set.
  std::string openText;
  bool currentDirectoryLost = false;  // the working directory was deleted
};

// The slot of drive 1 (A:) to 26 (Z:); null when the drive is not mapped.
DriveSlot* DriveSlotOf(int driveNumber);
void MountDrive(char letter, std::unique_ptr<Drive> drive, std::vector<std::string> currentDirectory = {});
void UnmountAllDrives();
void SetCurrentDrive(char letter);
// The current drive's number, 1 to 26, or 0 when no drive is mapped.
int CurrentDriveNumber();

}  // namespace quennet
