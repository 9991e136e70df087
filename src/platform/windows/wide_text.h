// Names between the system's UTF-16 and the program's UTF-8. A lone
// surrogate (NTFS allows one in a name) keeps its own three bytes, so
// that every name comes back as the system stores it.
#pragma once

#include <string>
#include <string_view>

namespace quennet {

std::string Utf8FromWide(std::wstring_view wide);
// Appends wide to out in UTF-8, allocating only when out must grow.
void AppendUtf8(std::wstring_view wide, std::string& out);
std::wstring WideFromUtf8(std::string_view text);

}  // namespace quennet
