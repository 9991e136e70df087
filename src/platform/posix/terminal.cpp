#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/streams.h"

namespace quennet {

bool StreamIsTerminal(int stream) { return ::isatty(stream) == 1; }

bool TerminalIsOurs(int stream) {
  const pid_t foreground = ::tcgetpgrp(stream);
  return foreground < 0 || foreground == ::getpgrp();
}

int TerminalColumns(int stream) {
  winsize size{};
  if (::ioctl(stream, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

// A terminal on POSIX takes UTF-8 as it comes.
bool WriteTerminal(int stream, std::string_view utf8) { return WriteAll(stream, utf8.data(), utf8.size()); }

}  // namespace quennet
