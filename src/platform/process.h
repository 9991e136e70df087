// What the run asks of its own process: Ctrl-C, broken pipes, how far the
// stack may grow and how many processors it may use.
#pragma once

#include <cstdint>
#include <string>

namespace quennet {

// The program's own arguments in UTF-8, in place of main's where the
// system hands them over in another form (on Windows, the C runtime's are
// in the ANSI code page, whatever main was given: they come from the wide
// command line instead).
void TakeProgramArguments(int& argc, char**& argv);
// Readies the process for the run, first of all: no dialog of the
// system's about a missing disk.
void StartProcess(int& argc, char**& argv);
// The value of the environment variable name in UTF-8; false when it is
// not set.
bool EnvironmentValue(const char* name, std::string& value);

// From here on Ctrl-C calls onBreak, which runs as a signal handler (it
// may only set a flag). Ctrl-C ignored from the start (a background job of
// a shell without job control) stays ignored, as the shell meant it to.
void CatchBreak(void (*onBreak)());
// A write to a closed pipe fails as a write instead of ending the process.
void IgnoreBrokenPipe();

// The lowest address the main thread's stack may grow to, as its size
// limit allows (an unlimited stack is taken to hold 8 MiB).
std::uintptr_t StackFloor();

// The process's limit on open descriptors; -1 when it has none or it
// cannot be told.
long OpenDescriptorLimit();

// How many processors the process may run on (at least 1).
int UsableProcessorCount();

}  // namespace quennet
