// ASCII's small letters and their capitals: how DOS upper-cases a name's
// letters, and how the names of a cue sheet or an archive compare.
#pragma once

namespace quennet {

// c's capital when c is a small ASCII letter, else c itself.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace quennet
