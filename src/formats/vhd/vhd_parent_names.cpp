#include "formats/vhd/vhd_parent_names.h"

#include <algorithm>
#include <string_view>

#include "media/byte_order.h"
#include "names/code_page_437.h"

namespace quennet {
namespace {

constexpr std::size_t kParentNameAt = 64;  // UTF-16, high byte first
constexpr std::size_t kParentNameBytes = 512;
constexpr std::size_t kLocatorsAt = 576;
constexpr std::size_t kLocatorBytes = 24;
constexpr std::size_t kLocators = 8;

constexpr std::uint32_t Code(const char (&c)[5]) {
  return static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
         static_cast<std::uint32_t>(c[2]) << 8 | static_cast<std::uint32_t>(c[3]);
}
constexpr std::uint32_t kWindowsRelative = Code("W2ru");
constexpr std::uint32_t kWindowsAbsolute = Code("W2ku");
constexpr std::uint32_t kMacUrl = Code("MacX");
constexpr std::uint32_t kMacAlias = Code("Mac ");

// UTF-16 text up to its first NUL, as UTF-8; a lone surrogate as U+FFFD.
std::string FromUtf16(const unsigned char* p, std::size_t bytes, bool highFirst) {
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(highFirst ? p[2 * i] << 8 | p[2 * i + 1] : p[2 * i + 1] << 8 | p[2 * i]);
  };
  std::string out;
  const std::size_t units = bytes / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(static_cast<char32_t>(c), out);
  }
  return out;
}

std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file URL ("file://localhost/a%20b" is "/a b"); anything
// else as it is.
std::string UrlPath(std::string url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return url;
  const std::size_t path = url.find('/', kScheme.size());  // after the host, if one is named
  if (path == std::string::npos) return "";
  std::string out;
  for (std::size_t i = path; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && HexDigit(url[i + 1]) >= 0 && HexDigit(url[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(url[i + 1]) * 16 + HexDigit(url[i + 2]));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> VhdParentNames(const ByteSource& file, const unsigned char* header,
                                                std::uint32_t maxLocatorBytes) {
  std::vector<std::string> relative, absolute, urls;
  for (std::size_t i = 0; i < kLocators; ++i) {
    const unsigned char* locator = header + kLocatorsAt + i * kLocatorBytes;
    const std::uint32_t code = Be32(locator);
    if (code != kWindowsRelative && code != kWindowsAbsolute && code != kMacUrl && code != kMacAlias) continue;
    const std::uint32_t length = Be32(locator + 8);
    const std::uint64_t at = Be64(locator + 16);
    if (length > maxLocatorBytes) {
      return Unreadable("VHD parent locator is longer than " + std::to_string(maxLocatorBytes) + " bytes");
    }
    if (at > file.Size() || file.Size() - at < length) {
      return Unreadable("VHD parent locator lies outside the file");
    }
    if (length == 0) continue;
    std::vector<unsigned char> data(length);
    if (!file.ReadAt(at, data.data(), data.size())) {
      return Unreadable("VHD parent locator cannot be read");
    }
    if (code == kWindowsRelative) {
      relative.push_back(WithSlashes(FromUtf16(data.data(), data.size(), false)));
    } else if (code == kWindowsAbsolute) {
      absolute.push_back(WithSlashes(FromUtf16(data.data(), data.size(), false)));
    } else {
      const auto* text = reinterpret_cast<const char*>(data.data());
      urls.push_back(UrlPath(std::string(text, std::find(text, text + data.size(), '\0'))));
    }
  }
  std::vector<std::string> names;
  const auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const auto& n : relative) add(n);
  for (const auto& n : absolute) add(n);
  for (const auto& n : urls) add(n);
  add(WithSlashes(FromUtf16(header + kParentNameAt, kParentNameBytes, true)));
  return names;
}

}  // namespace quennet
