// Numbers in decimal, for the listing and the progress line alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quennet {

// Writes value in decimal ("-" first when negative) into digits; returns
// where the text begins (it ends at digits + kDecimalDigits).
inline constexpr std::size_t kDecimalDigits = 20;
char* FormatDecimal(std::int64_t value, char (&digits)[kDecimalDigits]);
// Appends value in decimal to out.
void AppendDecimal(std::int64_t value, std::string& out);

}  // namespace quennet
