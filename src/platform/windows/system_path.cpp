#include "platform/windows/system_path.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "platform/windows/error.h"
#include "platform/windows/wide_text.h"

namespace quennet {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::towupper(text[i]) != std::towupper(head[i])) return false;
  }
  return true;
}

bool AllDigits(std::wstring_view text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// The devices a disk image may be read from: whole disks, CD drives and
// volumes.
bool IsDiskDevice(std::wstring_view name) {
  if (StartsWith(name, L"PhysicalDrive")) return AllDigits(name.substr(13));
  if (StartsWith(name, L"CdRom")) return AllDigits(name.substr(5));
  return name.size() == 2 && name[1] == L':' && std::iswalpha(name[0]);
}

}  // namespace

bool IsAbsoluteSystemPath(std::string_view path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool SystemPath(std::string_view path, std::wstring& system) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    SetLastPlatformError(PlatformError::kNotFound);
    return false;
  }
  const std::wstring wide = WideFromUtf8(path);
  if (StartsWith(wide, L"\\\\?\\")) {
    system = wide;
    return true;
  }
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) {
      SetLastPlatformError(PlatformError::kNotFound);
      return false;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n + 1);
  }
  const std::wstring_view made(full.data(), full.size());
  if (StartsWith(made, L"\\\\.\\")) {
    if (!IsDiskDevice(made.substr(4))) {
      SetLastPlatformError(PlatformError::kNotRegularOrDevice);
      return false;
    }
    system = made;
  } else if (StartsWith(made, L"\\\\")) {
    system = L"\\\\?\\UNC\\";
    system += made.substr(2);
  } else {
    system = L"\\\\?\\";
    system += made;
  }
  return true;
}

bool FinalPathOf(HANDLE h, std::string& path) {
  std::vector<wchar_t> buffer(512);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      SetLastPlatformError(PlatformErrorFrom(GetLastError()));
      return false;
    }
    if (n < buffer.size()) {
      path = PlainPath(std::wstring_view(buffer.data(), n));
      return true;
    }
    buffer.resize(n + 1);
  }
}

std::string PlainPath(std::wstring_view system) {
  if (StartsWith(system, L"\\\\?\\UNC\\")) return "\\\\" + Utf8FromWide(system.substr(8));
  if (StartsWith(system, L"\\\\?\\")) return Utf8FromWide(system.substr(4));
  return Utf8FromWide(system);
}

}  // namespace quennet
