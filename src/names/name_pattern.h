// DOS 8.3 name matching: a pattern and a name are compared field by field
// in their blank-padded eleven-character form, where "?" matches any
// character (the padding included) and "*" fills the rest of its field
// with "?". "*.*" matches every name, "." and ".." included.
#pragma once

#include <string_view>

namespace quennet {

class NamePattern {
 public:
  // An empty pattern, matching nothing.
  NamePattern() = default;
  // Compiles a search's last component, case-insensitively. A text that is
  // no 8.3 pattern (a field too long, a second dot) matches nothing.
  explicit NamePattern(std::string_view pattern);

  bool Matches(std::string_view dosName) const { return everything_ || MatchesField(dosName); }
  static bool HasWildcard(std::string_view text);

 private:
  bool MatchesField(std::string_view dosName) const;

  char form_[11] = {};
  bool valid_ = false;
  bool everything_ = false;
};

}  // namespace quennet
