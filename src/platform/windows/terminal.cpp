#include "platform/terminal.h"

#include <windows.h>

#include "platform/streams.h"

namespace quennet {
namespace {

HANDLE ConsoleHandle(int stream) {
  return GetStdHandle(stream == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// How many of the first bytes of text (at most limit) end on a whole
// UTF-8 character.
std::size_t WholeCharacters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n > 0 ? n : limit;
}

}  // namespace

bool StreamIsTerminal(int stream) { return IsConsole(ConsoleHandle(stream)); }

// A console has no background jobs.
bool TerminalIsOurs(int) { return true; }

int TerminalColumns(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(ConsoleHandle(stream), &info) != 0) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 0;
}

// The console is written in UTF-16, so that no name depends on its code
// page, through a buffer of its own: the line is erased on the way out
// of a run that ran out of memory too. A handle that is no console takes
// the bytes.
bool WriteTerminal(int stream, std::string_view utf8) {
  const HANDLE h = ConsoleHandle(stream);
  if (!IsConsole(h)) return WriteAll(stream, utf8.data(), utf8.size());
  constexpr std::size_t kChunk = 1024;
  wchar_t wide[kChunk];
  while (!utf8.empty()) {
    const std::size_t take = WholeCharacters(utf8, kChunk);
    const int made =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take), wide, static_cast<int>(kChunk));
    if (made <= 0) return false;
    const wchar_t* data = wide;
    DWORD left = static_cast<DWORD>(made);
    while (left > 0) {
      DWORD written = 0;
      if (WriteConsoleW(h, data, left, &written, nullptr) == 0 || written == 0) return false;
      data += written;
      left -= written;
    }
    utf8.remove_prefix(take);
  }
  return true;
}

}  // namespace quennet
