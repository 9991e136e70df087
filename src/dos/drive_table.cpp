#include "dos/drive_table.h"

#include "names/ascii.h"

namespace quennet {
namespace {

DriveSlot slots[kDriveCount];
int currentDrive = 0;

int NumberOf(char letter) {
  letter = UpperAscii(letter);
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' + 1 : 0;
}

}  // namespace

DriveSlot* DriveSlotOf(int driveNumber) {
  if (driveNumber < 1 || driveNumber > kDriveCount) return nullptr;
  DriveSlot& slot = slots[driveNumber - 1];
  return slot.drive ? &slot : nullptr;
}

void MountDrive(char letter, std::unique_ptr<Drive> drive, std::vector<std::string> currentDirectory) {
  const int number = NumberOf(letter);
  if (number == 0) return;
  DriveSlot& slot = slots[number - 1];
  slot.openPath.clear();
  slot.drive = std::move(drive);
  slot.currentDirectory = std::move(currentDirectory);
  slot.currentDirectoryLost = false;
}

void UnmountAllDrives() {
  for (DriveSlot& slot : slots) {
    slot.openPath.clear();
    slot.drive.reset();
    slot.currentDirectory.clear();
    slot.currentDirectoryLost = false;
  }
  currentDrive = 0;
}

void SetCurrentDrive(char letter) { currentDrive = NumberOf(letter); }

int CurrentDriveNumber() { return currentDrive; }

}  // namespace quennet
