#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"

namespace quennet {
// The working directory as the drive holds it: its case, and with its
// links resolved, as a real path compares with the drives' roots.
bool WorkingDirectory(std::string& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return false;
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  return RealPath(Utf8FromWide(std::wstring_view(buffer.data(), buffer.size())), path);
}

bool RealPath(const std::string& path, std::string& real) {
  std::wstring system;
  if (!SystemPath(path, system)) return false;
  const HANDLE h =
      CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool known = FinalPathOf(h, real);
  CloseHandle(h);
  return known;
}

bool IsFolder(const std::string& path) {
  std::wstring system;
  if (!SystemPath(path, system)) return false;
  const DWORD attributes = GetFileAttributesW(system.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FolderOpens(const std::string& path) {
  std::wstring system;
  if (!SystemPath(path, system)) return false;
  const HANDLE h =
      CreateFileW(system.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool folder = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return folder;
}

bool IsHostSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsoluteHostPath(std::string_view path) { return IsAbsoluteSystemPath(path); }

std::string HostFolderOf(std::string_view path) {
  std::size_t last = path.size();
  while (last > 0 && !IsHostSeparator(path[last - 1])) --last;
  const bool drive = path.size() >= 2 && path[1] == ':';
  if (last == 0) return drive ? std::string(path.substr(0, 2)) : ".";
  // At a root ("\NAME", "C:\NAME") the root, with its separator.
  if (last == 1 || (drive && last == 3)) return std::string(path.substr(0, last));
  return std::string(path.substr(0, last - 1));
}

// Every volume with a letter that can hold files: fixed, removable,
// network, CD and RAM drives.
HostVolumes TheHostVolumes() {
  HostVolumes host{{}, false};
  const DWORD letters = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((letters & (1u << i)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    switch (GetDriveTypeW(root)) {
      case DRIVE_REMOVABLE:
      case DRIVE_FIXED:
      case DRIVE_REMOTE:
      case DRIVE_CDROM:
      case DRIVE_RAMDISK:
        host.volumes.push_back({static_cast<char>('A' + i), std::string{static_cast<char>('A' + i), ':', '\\'}});
        break;
      default: break;
    }
  }
  return host;
}

}  // namespace quennet
