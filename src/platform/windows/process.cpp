#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/console_control.h"
#include "platform/windows/handles.h"
#include "platform/windows/wide_text.h"

namespace quennet {
namespace {

// What the system keeps at the foot of a stack to raise a stack overflow:
// the guard page and the guarantee, with room to spare.
constexpr std::uintptr_t kStackFootReserve = 64 * 1024;

void (*breakHandler)() = nullptr;

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  breakHandler();
  return TRUE;
}

void TakeProgramArguments(int& argc, char**& argv) {
  // Always the wide command line: mingw-w64's start-up hands main a copy
  // of the C runtime's ANSI arguments, never __argv itself.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  static std::vector<std::string>* texts = new std::vector<std::string>;
  static std::vector<char*>* pointers = new std::vector<char*>;
  texts->clear();
  pointers->clear();
  for (int i = 0; i < count; ++i) texts->push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  for (std::string& text : *texts) pointers->push_back(text.data());
  pointers->push_back(nullptr);
  argc = count;
  argv = pointers->data();
}

void StartProcess(int&, char**&) {
  // A drive with no disk in it is not ready, never a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool EnvironmentValue(const char* name, std::string& value) {
  const std::wstring wideName = WideFromUtf8(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (n < buffer.size()) {
      value = Utf8FromWide(std::wstring_view(buffer.data(), n));
      return true;
    }
    buffer.resize(n);
  }
}

// Ctrl-C and Ctrl-Break both end the run. A program started with Ctrl-C
// turned off (a new process group) is never told of it, as its starter
// meant.
void CatchBreak(void (*onBreak)()) {
  breakHandler = onBreak;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// A write to a closed pipe fails as a write here already.
void IgnoreBrokenPipe() {}

std::uintptr_t StackFloor() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::uintptr_t>(low) + kStackFootReserve;
}

long OpenDescriptorLimit() { return kMostDescriptors; }

int UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace quennet
