// The terminal behind a standard stream: whether there is one, how wide it
// is and writing text on it, for a line of status that is rewritten in place.
#pragma once

#include <string_view>

namespace quennet {

// True when stream is a terminal (on Windows, a console).
bool StreamIsTerminal(int stream);
// True when the process may draw on the terminal at stream now: its job is
// the terminal's foreground job (a run sent to the background keeps quiet).
bool TerminalIsOurs(int stream);
// The terminal's width in columns; 0 when it cannot tell.
int TerminalColumns(int stream);
// Writes utf8 on the terminal at stream as characters (never as another
// code page's bytes); false on failure.
bool WriteTerminal(int stream, std::string_view utf8);

}  // namespace quennet
