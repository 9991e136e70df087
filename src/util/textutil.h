// Text utilities: upper-casing, the tail of a text, scanning for any of a
// set of characters, and the run's single error exit.
#pragma once

#include <cstdint>

#include "util/bounded_text.h"

namespace quennet {

void InitTextUtil();

// a to z become capitals; every other byte stays as it is.
Text UpperCaseText(Text s);
// The characters of s from position index to the end; an index below 1
// counts as 1, one beyond the end gives the empty text.
Text TextFrom(Text s, std::int16_t index);
// With start > 0: the first position at or after start whose character is
// in chars. With start <= 0: the last such position. 0 when there is none.
std::uint8_t ScanForAny(Text chars, Text s, std::int16_t start);
// Writes standard output out, then message to the console, and ends the
// run with status 1.
[[noreturn]] void FatalToConsole(Text message);

}  // namespace quennet
