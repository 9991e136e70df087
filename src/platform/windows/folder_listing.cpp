#include "platform/folder_listing.h"

#include <windows.h>

#include <algorithm>

#include "platform/windows/handles.h"
#include "platform/windows/wide_text.h"

namespace quennet {
namespace {

// What one call may fill: network redirectors refuse more than 64 KiB.
constexpr std::size_t kMostPerCall = 64 * 1024;

std::uint8_t AttributesOf(const FILE_ID_BOTH_DIR_INFO& record, bool& folder) {
  const DWORD a = record.FileAttributes;
  // A link (symbolic link, junction, mount point) is never followed: it
  // counts as a file, as a link does on other systems. The tag of a
  // reparse point comes in the field of the extended attributes' size.
  const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(record.EaSize);
  folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
  std::uint8_t attribute = folder ? kListedFolder : kListedFile;
  if ((a & FILE_ATTRIBUTE_READONLY) != 0) attribute |= kListedReadOnly;
  if ((a & FILE_ATTRIBUTE_HIDDEN) != 0) attribute |= kListedHidden;
  if ((a & FILE_ATTRIBUTE_SYSTEM) != 0) attribute |= kListedSystem;
  return attribute;
}

}  // namespace

// The listing tells each name's attributes and size with the name: no
// second look is needed.
FolderRead ListFolderNames(int fd, std::vector<char>& buffer, std::string& names, std::vector<ListedName>& listed,
                           const std::atomic<bool>* stop) {
  const HANDLE h = HandleOf(fd);
  const DWORD capacity = static_cast<DWORD>(std::min(buffer.size(), kMostPerCall));
  for (bool first = true;; first = false) {
    if (stop && stop->load(std::memory_order_relaxed)) return FolderRead::kFailed;
    // The first call starts from the top, whoever read the folder before.
    if (!GetFileInformationByHandleEx(h, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), capacity)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND)) return FolderRead::kDone;
      return FolderRead::kFailed;
    }
    for (std::size_t pos = 0;;) {
      const auto& record = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + pos);
      const std::wstring_view name(record.FileName, record.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const std::size_t offset = names.size();
        AppendUtf8(name, names);
        const std::size_t length = names.size() - offset;
        names += '\0';
        bool folder = false;
        const std::uint8_t attribute = AttributesOf(record, folder);
        listed.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                          folder ? 0 : static_cast<std::int64_t>(record.EndOfFile.QuadPart),
                          static_cast<std::int64_t>(record.AllocationSize.QuadPart), attribute, true, false});
      }
      if (record.NextEntryOffset == 0) break;
      pos += record.NextEntryOffset;
    }
  }
}

// Volumes mounted in a folder are links, never entered: every folder read
// lies on the drive's own volume, and none is a pseudo-filesystem.
bool StatFolderNames(int, std::uint64_t, const char*, std::span<ListedName>, const MountTable&,
                     const std::atomic<bool>* stop) {
  return !(stop && stop->load(std::memory_order_relaxed));
}

}  // namespace quennet
