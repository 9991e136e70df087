#include "names/name_pattern.h"

#include <cstring>

#include "names/ascii.h"

namespace quennet {
namespace {

// Fills form with the padded eleven-character form of text; false when the
// text has no such form. Wildcards are kept when allowWildcards is set.
bool ToPaddedForm(std::string_view text, bool allowWildcards, char form[11]) {
  std::memset(form, ' ', 11);
  if (text == "." || text == "..") {
    std::memcpy(form, text.data(), text.size());
    return true;
  }
  std::size_t field = 0;  // 0: name, 1: extension
  std::size_t pos = 0;
  bool filled = false;  // a "*" closed the current field
  for (char c : text) {
    if (c == '.') {
      if (field == 1) return false;
      field = 1;
      pos = 0;
      filled = false;
      continue;
    }
    const std::size_t width = field == 0 ? 8 : 3;
    char* out = form + (field == 0 ? 0 : 8);
    if (filled) continue;  // what follows "*" in a field counts for nothing
    if (c == '*' && allowWildcards) {
      std::memset(out + pos, '?', width - pos);
      pos = width;
      filled = true;
      continue;
    }
    if (!allowWildcards && c == '?') return false;
    if (pos == width) return false;
    out[pos++] = UpperAscii(c);
  }
  return true;
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) {
  valid_ = !pattern.empty() && ToPaddedForm(pattern, true, form_);
  everything_ = valid_ && std::memcmp(form_, "???????????", 11) == 0;
}

bool NamePattern::MatchesField(std::string_view dosName) const {
  if (!valid_) return false;
  char name[11];
  if (!ToPaddedForm(dosName, false, name)) return false;
  for (int i = 0; i < 11; ++i) {
    if (form_[i] != '?' && form_[i] != name[i]) return false;
  }
  return true;
}

bool NamePattern::HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace quennet
