// The drives A: to Z:, the current drive, and each drive's current
// directory and open path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "names/dos_name.h"
#include "drives/drive.h"

namespace quennet {

inline constexpr int kDriveCount = 26;

// One directory of the path the last search went down.
struct OpenLevel {
  DosName name;  // its name in its parent (empty for the root)
  DirectoryRef directory;
  std::uint32_t lastChild = 0;  // where the last lookup in it matched
};

struct DriveSlot {
  std::unique_ptr<Drive> drive;
  std::vector<std::string> currentDirectory;  // DOS names from the root down
  std::vector<OpenLevel> openPath;            // root first
  bool currentDirectoryLost = false;          // the working directory was deleted
};

// The slot of drive 1 (A:) to 26 (Z:); null when the drive is not mapped.
DriveSlot* DriveSlotOf(int driveNumber);
void MountDrive(char letter, std::unique_ptr<Drive> drive,
                std::vector<std::string> currentDirectory = {});
void UnmountAllDrives();
void SetCurrentDrive(char letter);
// The current drive's number, 1 to 26, or 0 when no drive is mapped.
int CurrentDriveNumber();

}  // namespace quennet
