#include "util/textutil.h"

#include "names/ascii.h"
#include "runtime/runtime.h"

namespace quennet {

void InitTextUtil() {}

Text UpperCaseText(Text s) {
  Text result;
  for (char c : s.View()) result.Append(UpperAscii(c));
  return result;
}

Text TextFrom(Text s, std::int16_t index) { return s.Part(index < 1 ? 1 : index, 300); }

std::uint8_t ScanForAny(Text chars, Text s, std::int16_t start) {
  const auto isWanted = [&](std::size_t pos) { return chars.View().find(s.At(pos)) != std::string_view::npos; };
  if (start > 0) {
    for (std::size_t pos = static_cast<std::size_t>(start); pos <= s.Length(); ++pos) {
      if (isWanted(pos)) return static_cast<std::uint8_t>(pos);
    }
    return 0;
  }
  for (std::size_t pos = s.Length(); pos >= 1; --pos) {
    if (isWanted(pos)) return static_cast<std::uint8_t>(pos);
  }
  return 0;
}

void FatalToConsole(Text message) {
  CloseOutput();
  WriteConsoleLine(message.View());
  EndRun(1);
}

}  // namespace quennet
