#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/system_tools.h"

namespace quennet::testing {
namespace {

// What the child could not do before it became the program.
enum class Stage : int { kRedirect, kStackLimit, kFileLimit, kMemoryLimit, kUser, kChdir, kExec };

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kRedirect: return "redirect the standard streams";
    case Stage::kStackLimit: return "set the stack limit";
    case Stage::kFileLimit: return "set the descriptor limit";
    case Stage::kMemoryLimit: return "set the address space limit";
    case Stage::kUser: return "drop root's privileges";
    case Stage::kChdir: return "change to the working directory";
    case Stage::kExec: return "start the program";
  }
  return "?";
}

struct StartFailure {
  Stage stage;
  int error;
};

// In the child: tells the parent what failed, through the pipe that the
// program's start would have closed, and ends.
[[noreturn]] void FailStart(int report, Stage stage) {
  const StartFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// A pseudo-terminal of columns columns in raw mode: its side for the test
// in master, the program's in terminal.
void OpenTerminal(int columns, int& master, int& terminal) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* name = ::ptsname(master);
  terminal = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) throw std::runtime_error("cannot open the pseudo-terminal's side");
  termios mode{};
  ::tcgetattr(terminal, &mode);
  ::cfmakeraw(&mode);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  if (::tcsetattr(terminal, TCSANOW, &mode) != 0 || ::ioctl(terminal, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("cannot set up the pseudo-terminal");
  }
}

bool SetLimit(int resource, rlim_t value) {
  rlimit limit;
  if (::getrlimit(resource, &limit) != 0) return false;
  limit.rlim_cur = value;
  return ::setrlimit(resource, &limit) == 0;
}

int OpenOrThrow(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open ") + path);
  return fd;
}

// The folder of the reachable copies, made at the first and removed with
// them when the tests end.
class CopyFolder {
 public:
  ~CopyFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // program's copy, made when it is asked for first.
  const std::string& CopyOf(const std::string& program) {
    const std::lock_guard<std::mutex> hold(mutex_);
    auto at = copies_.find(program);
    if (at != copies_.end()) return at->second;
    if (path_.empty()) Make();
    // A folder of its own each, so that the copy keeps its name.
    const std::string folder = path_ + "/" + std::to_string(copies_.size());
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copies_.emplace(program, copy).first->second;
  }

 private:
  void Make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quennet-programs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    // mkdtemp made it its owner's alone.
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
    for (std::filesystem::path up = path_; up != up.parent_path();) {
      up = up.parent_path();
      struct stat st;
      if (::stat(up.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        throw std::runtime_error("user " + std::to_string(kUnprivilegedId) + " cannot pass through " + up.string() +
                                 " to the temporary folder " + path_ + ": set TMPDIR to a folder every user can reach");
      }
    }
  }

  std::mutex mutex_;
  std::string path_;
  std::map<std::string, std::string> copies_;
};

}  // namespace

const std::string& ReachableCopy(const std::string& program) {
  static CopyFolder folder;
  return folder.CopyOf(program);
}

const std::string& ProgramUnderTest() {
  static const std::string program = QUENNET_BINARY;
  return program;
}

bool CanDropPrivileges() { return ::geteuid() == 0; }

Child::Child(const Launch& launch)
    : timeLimitSeconds_(launch.timeLimitSeconds),
      outputLimit_(launch.outputLimit),
      startedAt_(std::chrono::steady_clock::now()) {
  std::string program = launch.program.empty() ? ProgramUnderTest() : launch.program;
  // Root's build folder may be out of the other user's reach; a program
  // looked up on PATH is the system's, which every user can run.
  if (launch.unprivileged && CanDropPrivileges() && !launch.searchPath) program = ReachableCopy(program);
  // A tool keeps its own name as argv[0] and runs from where it was found.
  const std::string file = launch.searchPath ? FindTool(program) : program;
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = launch.env;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int in = OpenOrThrow("/dev/null", O_RDONLY);
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
  int errWrite = -1;
  int terminal = -1;
  if (launch.terminal != Terminal::kNone) {
    OpenTerminal(launch.terminalColumns, err_, terminal);
    errWrite = terminal;
  } else if (!launch.errorClosed) {
    if (launch.errorToDevFull) {
      errWrite = OpenOrThrow("/dev/full", O_WRONLY);
    } else {
      if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
      errWrite = errPipe[1];
      err_ = errPipe[0];
    }
  }
  int outWrite;
  if (launch.terminal == Terminal::kOutputAndError) {
    outWrite = ::fcntl(terminal, F_DUPFD_CLOEXEC, 0);
  } else if (launch.output == Output::kDevFull) {
    outWrite = OpenOrThrow("/dev/full", O_WRONLY);
  } else {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    if (launch.pipeSize > 0) ::fcntl(outPipe[0], F_SETPIPE_SZ, launch.pipeSize);
    outWrite = outPipe[1];
    if (launch.output == Output::kClosedPipe) {
      // No reader from the very start, so no write can ever succeed.
      ::close(outPipe[0]);
    } else {
      out_ = outPipe[0];
    }
  }

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (::dup2(in, 0) < 0 || ::dup2(outWrite, 1) < 0) FailStart(report[1], Stage::kRedirect);
    if (launch.errorClosed && launch.terminal == Terminal::kNone) {
      ::close(2);
    } else if (::dup2(errWrite, 2) < 0) {
      FailStart(report[1], Stage::kRedirect);
    }
    // What the test runner ignores or blocks must not carry over.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, launch.interruptIgnored ? &ignore : &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (launch.stackLimit != 0 && !SetLimit(RLIMIT_STACK, launch.stackLimit)) {
      FailStart(report[1], Stage::kStackLimit);
    }
    if (launch.fileLimit != 0 && !SetLimit(RLIMIT_NOFILE, launch.fileLimit)) {
      FailStart(report[1], Stage::kFileLimit);
    }
    if (launch.memoryLimit != 0 && !SetLimit(RLIMIT_AS, launch.memoryLimit)) {
      FailStart(report[1], Stage::kMemoryLimit);
    }
    if (launch.unprivileged && CanDropPrivileges()) {
      // Groups first: once the user is not root, they can no longer change.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
          ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
        FailStart(report[1], Stage::kUser);
      }
    }
    if (::chdir(launch.cwd.c_str()) != 0) FailStart(report[1], Stage::kChdir);
    ::execve(file.c_str(), argv.data(), envp.data());
    FailStart(report[1], Stage::kExec);
  }
  ::close(in);
  ::close(outWrite);
  if (errWrite >= 0) ::close(errWrite);
  ::close(report[1]);

  // The report pipe closes unread when the program starts.
  StartFailure failure{};
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (const int fd : {out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
    const std::string user =
        launch.unprivileged && CanDropPrivileges() ? " as user " + std::to_string(kUnprivilegedId) : "";
    throw std::runtime_error("cannot " + std::string(StageName(failure.stage)) + " for " + program + user + " in " +
                             launch.cwd + ": " + std::strerror(failure.error));
  }
}

Child::~Child() {
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

namespace {

std::string ReadSome(int fd) {
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::string Child::ReadSomeOutput() { return ReadSome(out_); }

std::string Child::ReadSomeError(int milliseconds) {
  pollfd ready{err_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, milliseconds);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? ReadSome(err_) : std::string();
}

void Child::Signal(int signal) { ::kill(pid_, signal); }

bool Child::WaitUntilCatching(int signal) {
  const auto deadline = startedAt_ + std::chrono::seconds(timeLimitSeconds_ > 0 ? timeLimitSeconds_ : 60);
  const std::string statusFile = "/proc/" + std::to_string(pid_) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    // The caught signals' mask, in hexadecimal: "SigCgt:\t0000000000004002".
    std::ifstream status(statusFile);
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("State:") && line.find("zombie") != std::string::npos) return false;  // it has ended
      if (!line.starts_with("SigCgt:")) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught >> (signal - 1)) & 1) return true;
    }
    if (!status.is_open() && ::kill(pid_, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void Child::CloseOutput() {
  ::close(out_);
  out_ = -1;
}

Outcome Child::Finish(std::string outSoFar) {
  Outcome result;
  result.out = std::move(outSoFar);
  const auto deadline = startedAt_ + std::chrono::seconds(timeLimitSeconds_);
  char buffer[65536];
  while (out_ >= 0 || err_ >= 0) {
    int timeout = -1;
    if (timeLimitSeconds_ > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if ((timeLimitSeconds_ > 0 && timeout == 0) || (outputLimit_ > 0 && result.out.size() > outputLimit_)) {
      result.killed = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const bool isOut = fds[i].fd == out_;
      if (n <= 0) {
        ::close(fds[i].fd);
        (isOut ? out_ : err_) = -1;
      } else {
        (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

Outcome Run(const Launch& launch) { return Child(launch).Finish(); }

}  // namespace quennet::testing
