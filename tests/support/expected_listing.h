// The listing as the end-to-end tests expect it, written out line by line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/outcome.h"

namespace quennet::testing {

inline constexpr std::string_view kBanner = "Quennet V2.3, directory tree with sizes, for DOS drives and host folders";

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
  return "\r\n" + std::string(kBanner) + "\r\n\r\nDirectory tree structure listing of " + std::string(target) +
         "\r\n\r\n";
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

// The total line after the tree. The free-space line that follows is the
// machine's own on a host folder, so it is not part of this.
inline std::string Tail(std::int64_t total) { return "\r\nTotal bytes used " + std::to_string(total) + ".\r\n"; }

// The total line and the free-space line, for a drive whose free space is known.
inline std::string Tail(std::int64_t total, char drive, std::int64_t freeBytes) {
  return Tail(total) + "Free on drive " + drive + ": " + std::to_string(freeBytes) + " bytes.\r\n";
}

// A target refused with message (a line without its CR LF): nothing on
// standard output, the message on standard error, status 1.
inline void ExpectRefusal(const Outcome& r, std::string_view message) {
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(message) + "\r\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace quennet::testing
