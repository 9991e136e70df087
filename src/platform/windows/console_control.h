// What the console's control handler does with each event.
#pragma once

#include <windows.h>

namespace quennet {

// Ctrl-C and Ctrl-Break call the handler that CatchBreak set and are
// handled (TRUE); every other event (the console closed, a logoff) is
// left to the next handler (FALSE).
BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace quennet
