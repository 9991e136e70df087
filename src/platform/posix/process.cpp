#include "platform/process.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix/reader_choice.h"
#if QUENNET_LINUX_READER
#include <sched.h>
#include <sys/auxv.h>
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__OpenBSD__)
#include <pthread_np.h>
#endif

#if !QUENNET_LINUX_READER
extern char** environ;
#endif

namespace quennet {
namespace {

// What an unlimited stack is taken to hold.
constexpr std::uintptr_t kUnlimitedStackSize = 8u << 20;

void (*breakHandler)() = nullptr;

void OnInterrupt(int) { breakHandler(); }

#if !QUENNET_LINUX_READER
// The stack's size limit: RLIMIT_STACK, or the usual size when unlimited.
std::uintptr_t StackSizeLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return static_cast<std::uintptr_t>(limit.rlim_cur);
  }
  return kUnlimitedStackSize;
}

// The floor of a stack that lies from low for room bytes and may hold size.
std::uintptr_t FloorOf(std::uintptr_t low, std::size_t room, std::uintptr_t size) {
  return room > size ? low + room - size : low;
}

// The top of the main thread's stack where the system tells of none: the
// kernel puts the environment strings at the very top (above those of the
// arguments), so the end of the highest, rounded up to its page, is the
// top or lies a page below it; with no environment, the environment's
// own list, lower still. Only what lies within size above this frame can
// be on this stack.
std::uintptr_t StackTopFromEnvironment(std::uintptr_t size) {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto onStack = [&](std::uintptr_t at) { return at > frame && at - frame <= size; };
  std::uintptr_t top = frame;
  if (environ != nullptr) {
    const auto list = reinterpret_cast<std::uintptr_t>(environ);
    if (onStack(list)) top = list;
    for (char** e = environ; *e != nullptr; ++e) {
      const auto end = reinterpret_cast<std::uintptr_t>(*e) + std::strlen(*e) + 1;
      if (onStack(end) && end > top) top = end;
    }
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return (top + page - 1) & ~(page - 1);
}
#endif

}  // namespace

void TakeProgramArguments(int&, char**&) {}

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
#if QUENNET_LINUX_READER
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
#else
std::uintptr_t StackFloor() {
  const std::uintptr_t size = StackSizeLimit();
#if defined(__APPLE__)
  // The address macOS gives is the stack's top.
  const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
  const std::size_t room = pthread_get_stacksize_np(pthread_self());
  return FloorOf(top - room, room, size);
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    void* low = nullptr;
    std::size_t room = 0;
    const bool known =
        pthread_attr_get_np(pthread_self(), &attr) == 0 && pthread_attr_getstack(&attr, &low, &room) == 0;
    pthread_attr_destroy(&attr);
    if (known) return FloorOf(reinterpret_cast<std::uintptr_t>(low), room, size);
  }
#elif defined(__OpenBSD__)
  // The segment's sp is its top.
  stack_t segment;
  if (pthread_stackseg_np(pthread_self(), &segment) == 0) {
    const auto top = reinterpret_cast<std::uintptr_t>(segment.ss_sp);
    return FloorOf(top - segment.ss_size, segment.ss_size, size);
  }
#endif
  // Nothing below the top is known: it may reach down to 0.
  return FloorOf(0, StackTopFromEnvironment(size), size);
}
#endif

long OpenDescriptorLimit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(r.rlim_cur);
}

int UsableProcessorCount() {
#if QUENNET_LINUX_READER
  cpu_set_t cpus;
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
#else
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
#endif
}

}  // namespace quennet
