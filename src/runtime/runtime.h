// The run's runtime: buffered standard output, the console device, the
// ends of the run, Ctrl-C and the stack check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/decimal.h"

namespace quennet {

// Where a runtime error happened, shown as "SSSS:OOOO" in its report.
enum class FaultSite : std::uint32_t {
  kOutputWrite = 0x00010040,
  kOutputClose = 0x00010072,
  kConsoleOpen = 0x00020010,
  kConsoleWrite = 0x00020024,
  kStackCheck = 0x00030016,
};

inline constexpr int kOutputErrorCode = 101;
inline constexpr int kStackOverflowCode = 202;
inline constexpr int kBreakExitStatus = 255;

// Opens standard output, installs the Ctrl-C and broken-pipe handling and
// notes how far the stack may grow. Called once, first thing in the run.
void StartRuntime(int argc, char** argv);

int RuntimeArgumentCount();
const char* RuntimeArgument(int index);  // 1-based, as typed
// Counts the starts: what a layer above keeps of one run's arguments is
// of the run whose count it noted (a process runs once; a test, often).
unsigned RuntimeStarts();
// Takes the first argument off, an option the run has read: the second is
// the first from here on.
void DropFirstArgument();

// Standard output, buffered. A failed write ends the run with runtime
// error 101.
void WriteText(std::string_view text);
void WriteSpaces(std::int64_t count);
void WriteDecimal(std::int64_t value);
void WriteLineEnd();
// Writes out what the buffer holds; a failure ends the run with error 101.
void CloseOutput();
// Sends standard output to fd from here on (tests capture output this way).
void RedirectOutput(int fd);

// Writes one line to the console device, which is standard error.
void WriteConsoleLine(std::string_view text);

// Closes standard output and ends the run with status.
[[noreturn]] void EndRun(int status);
// An allocation failed: "Not enough memory" on the console, and the run
// ends with status 1 (what standard output holds is written out).
[[noreturn]] void ReportOutOfMemory();
// Reports "Runtime error NNN at SSSS:OOOO." on the console and ends the
// run with code as its status.
[[noreturn]] void RuntimeError(int code, FaultSite site);
// Tests and fuzzers: the run's ends call hook(status) before exiting, so it can throw.
void SetEndRunHook(void (*hook)(int status));

// Ends the run with status 255 when Ctrl-C was pressed.
void CheckBreak();
// True once Ctrl-C was pressed: for work below the runtime, which stops
// and leaves the ending of the run to CheckBreak.
bool BreakPending();
// Ends the run with runtime error 202 when the stack is nearly used up.
void CheckStack();

}  // namespace quennet
