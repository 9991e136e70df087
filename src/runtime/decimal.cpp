#include "runtime/decimal.h"

namespace quennet {

char* FormatDecimal(std::int64_t value, char (&digits)[kDecimalDigits]) {
  char* p = digits + kDecimalDigits;
  // Negate through the unsigned type so that the smallest value survives.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return p;
}

void AppendDecimal(std::int64_t value, std::string& out) {
  char digits[kDecimalDigits];
  const char* p = FormatDecimal(value, digits);
  out.append(p, static_cast<std::size_t>(digits + kDecimalDigits - p));
}

}  // namespace quennet
