// The listing as the end-to-end tests expect it, written out line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quennet::testing {

inline constexpr std::string_view kBanner =
    "Quennet V2.3, directory tree with sizes, for DOS drives and host folders";

// The lines of a raw literal (its first line break dropped), each ended by CR LF.
inline std::string Lines(std::string_view text) {
  if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The five lines before the tree.
inline std::string Head(std::string_view target) {
  return "\r\n" + std::string(kBanner) + "\r\n\r\nDirectory tree structure listing of " +
         std::string(target) + "\r\n\r\n";
}

// One tree line: indent, name in 20 columns, count in 7 (or count and one
// space when it is wider), bytes.
inline std::string Row(std::size_t depth, std::string_view name, std::int64_t count, std::int64_t bytes) {
  std::string line(3 * depth, ' ');
  line += name;
  line.resize(3 * depth + 20, ' ');
  std::string countText = std::to_string(count);
  countText.resize(countText.size() < 7 ? 7 : countText.size() + 1, ' ');
  return line + countText + std::to_string(bytes) + "\r\n";
}

}  // namespace quennet::testing
