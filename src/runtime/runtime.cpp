#include "runtime/runtime.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/streams.h"
#include "runtime/progress.h"

namespace quennet {
namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;
// Room kept free on the stack for what runs after a check: the rest of a
// walk level (a first mount point deep in the tree reads the mount table
// there), the next level's frame and the way out through runtime error 202
// take up to about 8 KiB, and a signal's frame may come on top.
constexpr std::uintptr_t kStackReserve = 16 * 1024;

char outputBuffer[kOutputBufferSize];
std::size_t outputUsed = 0;
int outputFd = kStandardOutput;
volatile std::sig_atomic_t breakPending = 0;
std::uintptr_t stackGuard = 0;  // the lowest frame address a check lets pass
int argumentCount = 0;
char** arguments = nullptr;
void (*endRunHook)(int) = nullptr;

[[noreturn]] void Exit(int status) {
  if (endRunHook != nullptr) endRunHook(status);
  std::exit(status);
}

void OnBreak() { breakPending = 1; }

void FlushOutput(FaultSite site) {
  const std::size_t used = outputUsed;
  outputUsed = 0;
  if (used > 0 && !WriteAll(outputFd, outputBuffer, used)) RuntimeError(kOutputErrorCode, site);
}

void AppendHex(char* out, std::uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value >>= 4;
  }
}

// How many times the runtime was started.
unsigned starts = 0;

}  // namespace

void StartRuntime(int argc, char** argv) {
  ++starts;
  StartProcess(argc, argv);
  argumentCount = argc > 0 ? argc - 1 : 0;
  arguments = argv;

  CatchBreak(OnBreak);
  // A closed pipe must show as a failed write, not end the run unseen.
  IgnoreBrokenPipe();

  stackGuard = StackFloor() + kStackReserve;
}

unsigned RuntimeStarts() { return starts; }

void DropFirstArgument() {
  if (argumentCount == 0) return;
  --argumentCount;
  ++arguments;
}

int RuntimeArgumentCount() { return argumentCount; }

const char* RuntimeArgument(int index) { return (index >= 1 && index <= argumentCount) ? arguments[index] : ""; }

void WriteText(std::string_view text) {
  while (!text.empty()) {
    if (outputUsed == kOutputBufferSize) FlushOutput(FaultSite::kOutputWrite);
    const std::size_t n = std::min(text.size(), kOutputBufferSize - outputUsed);
    std::memcpy(outputBuffer + outputUsed, text.data(), n);
    outputUsed += n;
    text.remove_prefix(n);
  }
}

void WriteSpaces(std::int64_t count) {
  static const char spaces[] = "                                                                ";
  while (count > 0) {
    const std::int64_t n = count < 64 ? count : 64;
    WriteText({spaces, static_cast<std::size_t>(n)});
    count -= n;
  }
}

void WriteDecimal(std::int64_t value) {
  char digits[kDecimalDigits];
  const char* p = FormatDecimal(value, digits);
  WriteText({p, static_cast<std::size_t>(digits + kDecimalDigits - p)});
}

void WriteLineEnd() { WriteText("\r\n"); }

void CloseOutput() { FlushOutput(FaultSite::kOutputClose); }

void RedirectOutput(int fd) {
  outputUsed = 0;
  outputFd = fd;
}

void WriteConsoleLine(std::string_view text) {
  EraseProgress();
  if (!StreamIsOpen(kStandardError)) RuntimeError(kOutputErrorCode, FaultSite::kConsoleOpen);
  if (!WriteAll(kStandardError, text.data(), text.size()) || !WriteAll(kStandardError, "\r\n", 2)) {
    RuntimeError(kOutputErrorCode, FaultSite::kConsoleWrite);
  }
}

[[noreturn]] void EndRun(int status) {
  // What the console shows at the end is what the run wrote there.
  EraseProgress();
  CloseOutput();
  Exit(status);
}

[[noreturn]] void ReportOutOfMemory() {
  WriteConsoleLine("Not enough memory");
  EndRun(1);
}

[[noreturn]] void RuntimeError(int code, FaultSite site) {
  EraseProgress();
  // What standard output still holds is written out first, unless writing
  // it is what failed.
  if (site != FaultSite::kOutputWrite && site != FaultSite::kOutputClose && outputUsed > 0) {
    const std::size_t used = outputUsed;
    outputUsed = 0;
    WriteAll(outputFd, outputBuffer, used);
  }
  outputUsed = 0;
  char line[] = "Runtime error 000 at 0000:0000.\r\n";
  line[14] = static_cast<char>('0' + code / 100 % 10);
  line[15] = static_cast<char>('0' + code / 10 % 10);
  line[16] = static_cast<char>('0' + code % 10);
  const auto where = static_cast<std::uint32_t>(site);
  AppendHex(line + 21, where >> 16);
  AppendHex(line + 26, where & 0xFFFF);
  WriteAll(kStandardError, line, sizeof line - 1);
  Exit(code);
}

void SetEndRunHook(void (*hook)(int status)) { endRunHook = hook; }

void CheckBreak() {
  if (breakPending) EndRun(kBreakExitStatus);
}

bool BreakPending() { return breakPending != 0; }

void CheckStack() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < stackGuard) {
    RuntimeError(kStackOverflowCode, FaultSite::kStackCheck);
  }
}

}  // namespace quennet
