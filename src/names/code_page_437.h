// Code page 437, the character set of DOS names: its bytes as Unicode
// characters and back, and written out in UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace quennet {

// The character byte b stands for (bytes below 0x80 are ASCII).
char16_t UnicodeOfCp437(unsigned char b);
// The code page 437 byte of code point c; 0 when it has none.
unsigned char Cp437Of(char32_t c);
// Appends the code page 437 text cp437 to out in UTF-8.
void AppendCp437AsUtf8(std::string_view cp437, std::string& out);

}  // namespace quennet
