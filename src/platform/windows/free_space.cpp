#include "platform/free_space.h"

#include <windows.h>

#include <cstdint>

#include "platform/windows/wide_text.h"

namespace quennet {

std::int64_t FreeBytesAt(const std::string& folder) {
  std::wstring wide = WideFromUtf8(folder);
  // A share's root is asked for with its separator.
  if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return -1;
  return available.QuadPart > static_cast<unsigned long long>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace quennet
