#include "platform/process.h"

#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace quennet {
namespace {

// What an unlimited stack is taken to hold.
constexpr std::uintptr_t kUnlimitedStackSize = 8u << 20;

void (*breakHandler)() = nullptr;

void OnInterrupt(int) { breakHandler(); }

}  // namespace

void StartProcess(int&, char**&) {}

bool EnvironmentValue(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value = text;
  return true;
}

void CatchBreak(void (*onBreak)()) {
  breakHandler = onBreak;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction inherited;
  if (sigaction(SIGINT, nullptr, &inherited) != 0 || inherited.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &action, nullptr);
  }
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

// The size limit counts the whole stack mapping from its top, and above
// main's frames lie the arguments, the environment and a random gap of up
// to 8 KiB.
std::uintptr_t StackFloor() {
  rlimit limit;
  std::uintptr_t size = kUnlimitedStackSize;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size = static_cast<std::uintptr_t>(limit.rlim_cur);
  }
  // glibc finds the mapping in /proc/self/maps and gives the main thread
  // what the limit allows below its top; an unlimited stack ends as far
  // as the next mapping, so it is taken to hold the usual size instead.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    std::size_t room = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &room) == 0;
    pthread_attr_destroy(&attr);
    if (known) {
      const auto floor = reinterpret_cast<std::uintptr_t>(low);
      return room > size ? floor + room - size : floor;
    }
  }
  // Without /proc: the kernel put the program's file name at the very top.
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    top = (reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + page) & ~(page - 1);
  }
  return top > size ? top - size : 0;
}

long OpenDescriptorLimit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(r.rlim_cur);
}

int UsableProcessorCount() {
  cpu_set_t cpus;
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

}  // namespace quennet
