// One run of a program as the end-to-end tests start it: its arguments, its
// whole environment, where its output goes and what limits it runs under.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/outcome.h"

namespace quennet::testing {

// The built quennet, which a launch runs unless it names another program.
const std::string& ProgramUnderTest();

// The user an unprivileged run becomes when the tests run as root.
inline constexpr uid_t kUnprivilegedId = 65534;

// True when an unprivileged run really changes user: only root can.
bool CanDropPrivileges();

// A copy of program that user kUnprivilegedId can run: in a folder of the
// system's temporary folder open to every user, made once a program and
// removed when the tests end. The build folder may lie in a folder of mode
// 0700 (root's home), which that user cannot pass. Throws when the
// temporary folder itself is out of that user's reach.
const std::string& ReachableCopy(const std::string& program);

enum class Output { kPipe, kDevFull, kClosedPipe };

// Which standard streams go to a pseudo-terminal of the test's, in raw
// mode (every byte arrives as written), which the test reads as stderr.
enum class Terminal { kNone, kError, kOutputAndError };

struct Launch {
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // the whole environment, NAME=value
  std::string cwd = "/";
  Output output = Output::kPipe;
  bool errorToDevFull = false;  // stderr to /dev/full instead of a pipe
  int pipeSize = 0;             // stdout pipe capacity when not 0
  rlim_t stackLimit = 0;        // the run's stack size limit when not 0
  bool errorClosed = false;     // no stderr at all (before errorToDevFull)
  rlim_t fileLimit = 0;         // the run's descriptor limit when not 0
  rlim_t memoryLimit = 0;       // the run's address space limit (RLIMIT_AS) in bytes when not 0
  // Runs as user and group 65534 with no supplementary groups when the
  // tests run as root, from ReachableCopy of the program; otherwise as
  // the current user, who is not root, from the program itself.
  bool unprivileged = false;
  int timeLimitSeconds = 0;     // killed when still running after this, if not 0
  std::size_t outputLimit = 0;  // killed when stdout grows beyond this, if not 0
  // Starts with SIGINT ignored, as a shell without job control starts a
  // background job; else with SIGINT at its default.
  bool interruptIgnored = false;
  std::string program;                  // empty: ProgramUnderTest()
  Terminal terminal = Terminal::kNone;  // before output and the error settings
  int terminalColumns = 80;             // the pseudo-terminal's width
  bool searchPath = false;              // program looked up on the test's own PATH
};

// One run, stdin from /dev/null, started by the constructor. A program that
// cannot be started (no such file, not executable by the user it runs as,
// no such working directory) throws, with the reason.
class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for some standard output and returns it (empty at its end).
  std::string ReadSomeOutput();
  // Waits for some of standard error and returns it (empty at its end);
  // empty too when none came within milliseconds.
  std::string ReadSomeError(int milliseconds);
  void Signal(int signal);
  // Waits until the program catches signal (its handler is in place), for
  // at most the run's time limit; false when it never does.
  bool WaitUntilCatching(int signal);
  // Stops reading standard output for good: the reader is gone.
  void CloseOutput();
  // Reads both streams to their end and waits for the exit; outSoFar is
  // what ReadSomeOutput returned before. The time and output limits kill
  // the run here.
  Outcome Finish(std::string outSoFar = "");

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int timeLimitSeconds_ = 0;
  std::size_t outputLimit_ = 0;
  std::chrono::steady_clock::time_point startedAt_;
};

// The whole run of launch.
Outcome Run(const Launch& launch);

}  // namespace quennet::testing
