#include "platform/file.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "platform/windows/error.h"
#include "platform/windows/handles.h"
#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"

namespace quennet {
namespace {

// Another program (an emulator with the image mounted) may hold the file
// open for writing: a listing must not be refused for it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// A handle closed when it goes, until it is handed on.
struct OwnedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;
  ~OwnedHandle() {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  }
  HANDLE Release() {
    const HANDLE h = handle;
    handle = INVALID_HANDLE_VALUE;
    return h;
  }
  bool Valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
};

// The handle of a descriptor as a number of the table (-1 with kTooManyOpen
// when it cannot be).
int Hand(OwnedHandle& opened) { return AdoptHandle(opened.Release()); }

OwnedHandle OpenByPath(std::string_view path, ACCESS_MASK access, bool followLinks) {
  std::wstring system;
  if (!SystemPath(path, system)) return OwnedHandle();
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  OwnedHandle h(CreateFileW(system.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.Valid()) SetLastPlatformError(PlatformErrorFrom(GetLastError()));
  return h;
}

// name (one part, or parts between "\") opened inside folder, as openat
// does: by the folder's handle, whatever its path is by now.
OwnedHandle OpenRelative(HANDLE folder, std::string_view name, ACCESS_MASK access, ULONG options) {
  std::wstring wide = WideFromUtf8(name);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.size() > 32767) {
    SetLastPlatformError(PlatformError::kOther);
    return OwnedHandle();
  }
  UNICODE_STRING objectName;
  objectName.Buffer = wide.data();
  objectName.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  objectName.MaximumLength = objectName.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, 0, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status < 0) {
    SetLastPlatformError(PlatformErrorFrom(RtlNtStatusToDosError(status)));
    return OwnedHandle();
  }
  return OwnedHandle(h);
}

// True when h, opened on the name itself, is a link: a symbolic link, a
// junction or a mount point. Other reparse points (files kept in the
// cloud, deduplicated files) are the files they stand for.
bool IsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
  }
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDirectory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// name in folder as a path, for the opens that follow links and ".."
// (backing files, an image's own folder).
bool PathInFolder(int folder, std::string_view name, std::string& path) {
  if (folder == kWorkingFolder || IsAbsoluteSystemPath(name)) {
    path = name;
    return true;
  }
  if (!FinalPathOf(HandleOf(folder), path)) return false;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += name;
  return true;
}

// Only disks, files and folders are opened: a name that the system takes
// for a device (CON, COM1, a pipe) is refused before it is opened.
int OpenChecked(OwnedHandle opened) {
  if (!opened.Valid()) return -1;
  if (GetFileType(opened.handle) != FILE_TYPE_DISK) {
    SetLastPlatformError(PlatformError::kNotRegularOrDevice);
    return -1;
  }
  return Hand(opened);
}

}  // namespace

Descriptor::~Descriptor() { CloseDescriptor(fd_); }

void CloseDescriptor(int fd) {
  if (fd >= 0) CloseHandleOf(fd);
}

FileKind KindOf(int fd) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return FileKind::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  // A disk or volume opened whole has no file information: an image.
  if (!GetFileInformationByHandle(h, &info)) return FileKind::kImage;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kImage;
}

bool KindAtPath(const std::string& path, FileKind& kind) {
  std::wstring system;
  if (!SystemPath(path, system)) return false;
  const DWORD attributes = GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder : FileKind::kImage;
  return true;
}

int OpenForReading(int folder, const char* name) {
  std::string path;
  if (!PathInFolder(folder, name, path)) return -1;
  return OpenChecked(OpenByPath(path, GENERIC_READ, true));
}

int OpenFolder(int folder, const char* name) {
  std::string path;
  if (!PathInFolder(folder, name, path)) return -1;
  OwnedHandle opened = OpenByPath(path, kFolderAccess, true);
  if (!opened.Valid()) return -1;
  if (!IsDirectory(opened.handle)) {
    SetLastPlatformError(PlatformError::kNotAFolder);
    return -1;
  }
  return Hand(opened);
}

int OpenSubfolder(int folder, const char* name) {
  OwnedHandle opened =
      OpenRelative(HandleOf(folder), name, kFolderAccess, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!opened.Valid()) return -1;
  if (IsLink(opened.handle)) {
    SetLastPlatformError(PlatformError::kLink);
    return -1;
  }
  return Hand(opened);
}

bool DeviceOf(int fd, std::uint64_t& device) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HandleOf(fd), &info)) return false;
  device = info.dwVolumeSerialNumber;
  return true;
}

std::int64_t AllocatedBytesOf(int fd) {
  FILE_STANDARD_INFO info;
  if (!GetFileInformationByHandleEx(HandleOf(fd), FileStandardInfo, &info, sizeof info)) return 0;
  return static_cast<std::int64_t>(info.AllocationSize.QuadPart);
}

// Links are not followed beneath a folder: where one leads is the file
// system's to say, and a link that stays inside is rare in what is opened
// so (the tracks of a cue sheet).
int OpenBeneath(int folder, std::string_view name, Resolution) {
  if (name.empty()) {
    SetLastPlatformError(PlatformError::kNotFound);
    return -1;
  }
  if (IsAbsoluteSystemPath(name) || name.find(':') != std::string_view::npos) {
    SetLastPlatformError(PlatformError::kOutsideFolder);
    return -1;
  }
  std::vector<OwnedHandle> entered;  // the folders below folder on the way, deepest last
  std::string_view rest = name;
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '\\') ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    const bool last = rest.empty();
    const HANDLE at = entered.empty() ? HandleOf(folder) : entered.back().handle;
    if (part == "..") {
      if (entered.empty()) {
        SetLastPlatformError(PlatformError::kOutsideFolder);
        return -1;
      }
      entered.pop_back();
    }
    if (part == ".." || part == "." || part.empty()) {
      if (!last) continue;
      // The folder reached is what is opened.
      std::string path;
      if (!FinalPathOf(entered.empty() ? HandleOf(folder) : entered.back().handle, path)) return -1;
      return OpenChecked(OpenByPath(path, GENERIC_READ, false));
    }
    OwnedHandle opened = last ? OpenRelative(at, part, GENERIC_READ, FILE_OPEN_REPARSE_POINT)
                              : OpenRelative(at, part, kFolderAccess, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    if (!opened.Valid()) return -1;
    if (IsLink(opened.handle)) {
      SetLastPlatformError(PlatformError::kOutsideFolder);
      return -1;
    }
    if (last) return OpenChecked(std::move(opened));
    entered.push_back(std::move(opened));
  }
}

bool FindNameIgnoringCase(int folder, const std::string& name, std::string& found) {
  const HANDLE h = HandleOf(folder);
  std::vector<char> buffer(64 * 1024);
  std::string candidate;
  bool first = true;
  for (;;) {
    if (!GetFileInformationByHandleEx(h, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size()))) {
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND)
        SetLastPlatformError(PlatformErrorFrom(error));
      else
        SetLastPlatformError(PlatformError::kNotFound);
      return false;
    }
    first = false;
    for (std::size_t pos = 0;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + pos);
      candidate.clear();
      AppendUtf8(std::wstring_view(record->FileName, record->FileNameLength / sizeof(wchar_t)), candidate);
      if (candidate.size() == name.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < name.size(); ++i) {
          char a = candidate[i], b = name[i];
          if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
          if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
          same = a == b;
        }
        if (same) {
          found = candidate;
          return true;
        }
      }
      if (record->NextEntryOffset == 0) break;
      pos += record->NextEntryOffset;
    }
  }
}

ImageCheck PrepareImage(int fd, std::uint64_t& size, FileIdentity& identity) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return ImageCheck::kUnreadable;
  if (GetFileType(h) != FILE_TYPE_DISK) return ImageCheck::kNotAnImage;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ImageCheck::kNotAnImage;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity = {info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return ImageCheck::kImage;
  }
  // A disk or a volume opened whole: its size is its length.
  GET_LENGTH_INFORMATION length;
  DWORD returned = 0;
  if (!DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned, nullptr)) {
    return ImageCheck::kUnreadable;
  }
  size = static_cast<std::uint64_t>(length.Length.QuadPart);
  identity = {};
  return ImageCheck::kImage;
}

bool ReadFileAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  const HANDLE h = HandleOf(fd);
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(h, out, chunk, &got, &at) || got == 0) return false;
    out += got;
    offset += got;
    size -= got;
  }
  return true;
}

}  // namespace quennet
