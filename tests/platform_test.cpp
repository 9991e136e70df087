// The host reader's own calls, as the walk relies on them: listing a
// folder when descriptors run out, and the stack floor; the terminal's,
// as the progress line relies on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::TempFolder;

std::vector<std::string> NamesOf(const std::string& names, const std::vector<ListedName>& listed) {
  std::vector<std::string> out;
  for (const ListedName& s : listed) out.emplace_back(names.data() + s.offset, s.length);
  std::sort(out.begin(), out.end());
  return out;
}

// Every descriptor number below the limit taken, so that no call can open
// one more; given back when it goes.
class NoDescriptorToSpare {
 public:
  NoDescriptorToSpare() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorToSpare() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Gives back the highest number taken.
  void GiveOneBack() {
    ::close(taken_.back());
    taken_.pop_back();
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// With every descriptor taken, a folder open already is still read in
// full, its names still stat, and closing it gives its number back.
TEST(FolderListing, ReadsAFolderWhenNoDescriptorIsLeft) {
  TempFolder t;
  t.MakeFolder("in/sub");
  t.MakeFile("in/a.txt", 3);
  t.MakeFile("in/b.txt", 5);
  int fd = ::open((t / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::uint64_t device = 0;
  ASSERT_TRUE(DeviceOf(fd, device));
  std::vector<char> buffer(4096);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    NoDescriptorToSpare full;
    ASSERT_LT(::fcntl(0, F_DUPFD_CLOEXEC, 0), 0);
    std::string names;
    std::vector<ListedName> listed;
    ASSERT_EQ(ListFolderNames(fd, buffer, names, listed, nullptr), FolderRead::kDone);
    EXPECT_EQ(NamesOf(names, listed), (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
    ASSERT_TRUE(StatFolderNames(fd, device, names.data(), listed, MountTable::Process(), nullptr));
    std::int64_t bytes = 0;
    for (const ListedName& s : listed) bytes += s.size;
    EXPECT_EQ(bytes, 8);
    // Closed, its number is the one free, and a folder opened in it reads.
    CloseDescriptor(fd);
    fd = ::open((t / "in/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    names.clear();
    listed.clear();
    full.GiveOneBack();  // the copy the reader makes where it can
    EXPECT_EQ(ListFolderNames(fd, buffer, names, listed, nullptr), FolderRead::kDone);
    EXPECT_TRUE(listed.empty());
    CloseDescriptor(fd);
    fd = ::open((t / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  CloseDescriptor(fd);
}

// Each way an open fails comes up as its own code, whichever call made it
// and however a name beneath a folder is resolved.
TEST(PlatformError, TellsWhyAnOpenFailed) {
  TempFolder t;
  t.MakeFile("disk.img", 10);
  t.MakeFolder("folder/inner");
  t.MakeFile("folder/disk.img", 10);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "folder/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("..", (t / "folder/up").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (t / "loop").c_str()), 0);
  const Descriptor top(OpenFolder(kWorkingFolder, t.Path().c_str()));
  ASSERT_GE(top.Get(), 0);
  const Descriptor folder(OpenFolder(top.Get(), "folder"));
  ASSERT_GE(folder.Get(), 0);
  using E = PlatformError;
  struct Case {
    const char* call;
    std::function<int()> open;
    PlatformError error;
  };
  const int at = top.Get();
  const Case cases[] = {
      {"OpenForReading missing", [&] { return OpenForReading(at, "missing"); }, E::kNotFound},
      {"OpenForReading through a file", [&] { return OpenForReading(at, "disk.img/x"); }, E::kNotAFolder},
      {"OpenForReading FIFO", [&] { return OpenForReading(at, "fifo"); }, E::kNotRegularOrDevice},
      {"OpenForReading /dev/null", [&] { return OpenForReading(at, "/dev/null"); }, E::kNotRegularOrDevice},
      {"OpenForReading looping link", [&] { return OpenForReading(at, "loop"); }, E::kLink},
      {"OpenFolder file", [&] { return OpenFolder(at, "disk.img"); }, E::kNotAFolder},
      {"OpenFolder missing", [&] { return OpenFolder(at, "missing"); }, E::kNotFound},
      {"OpenSubfolder missing", [&] { return OpenSubfolder(at, "missing"); }, E::kNotFound},
      {"OpenSubfolder file", [&] { return OpenSubfolder(at, "disk.img"); }, E::kNotAFolder},
  };
  for (const Case& c : cases) {
    SetLastPlatformError(E::kNone);
    EXPECT_EQ(Descriptor(c.open()).Get(), -1) << c.call;
    EXPECT_EQ(LastPlatformError(), c.error) << c.call;
  }
  struct Beneath {
    std::string name;
    PlatformError error;
  };
  const Beneath beneath[] = {
      {"missing", E::kNotFound},           {"", E::kNotFound},
      {"disk.img/x", E::kNotAFolder},      {"fifo", E::kNotRegularOrDevice},
      {"../disk.img", E::kOutsideFolder},  {"up/disk.img", E::kOutsideFolder},
      {t / "disk.img", E::kOutsideFolder},
  };
  for (const Resolution resolution : {Resolution::kKernel, Resolution::kWalk}) {
    for (const Beneath& c : beneath) {
      SetLastPlatformError(E::kNone);
      EXPECT_EQ(Descriptor(OpenBeneath(folder.Get(), c.name, resolution)).Get(), -1) << c.name;
      EXPECT_EQ(LastPlatformError(), c.error) << c.name << (resolution == Resolution::kWalk ? " walked" : "");
    }
  }
  std::string found;
  SetLastPlatformError(E::kNone);
  EXPECT_FALSE(FindNameIgnoringCase(at, "NONE.IMG", found));
  EXPECT_EQ(LastPlatformError(), E::kNotFound);
  {
    NoDescriptorToSpare full;
    EXPECT_EQ(OpenFolder(at, "folder"), -1);
    EXPECT_EQ(LastPlatformError(), E::kTooManyOpen);
  }
  // Each thread has its own: a failure elsewhere does not show here.
  std::thread([&] { EXPECT_EQ(OpenFolder(at, "missing"), -1); }).join();
  EXPECT_EQ(LastPlatformError(), E::kTooManyOpen);
}

// The stack's size limit, as the floor takes it.
std::uintptr_t StackLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 8u << 20;
  return static_cast<std::uintptr_t>(limit.rlim_cur);
}

// The floor lies below this frame, by no more than the limit and by no
// less than the limit less what lies above main (this test's frames, the
// arguments, the environment).
TEST(StackFloor, LiesTheLimitBelowTheStacksTop) {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t floor = StackFloor();
  const std::uintptr_t limit = StackLimit();
  ASSERT_LT(floor, frame);
  EXPECT_LE(frame - floor, limit);
  EXPECT_GE(frame - floor, limit - std::min<std::uintptr_t>(limit, 512u << 10));
}

// Never below where the limit lets the stack reach (a walk would crash
// there before it saw the floor), and above it by a page at most
// (or the walk would stop short).
TEST(StackFloor, IsWhereTheLimitLetsTheStackReach) {
#if defined(__GLIBC__)
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* low = nullptr;
  std::size_t room = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &low, &room), 0);
  pthread_attr_destroy(&attr);
  const std::uintptr_t limit = StackLimit();
  const auto top = reinterpret_cast<std::uintptr_t>(low) + room;
  const std::uintptr_t reach = top - std::min<std::uintptr_t>(room, limit);
  const std::uintptr_t floor = StackFloor();
  EXPECT_GE(floor, reach);
  EXPECT_LE(floor - reach, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
#else
  GTEST_SKIP() << "no pthread_getattr_np here to find the stack's mapping by";
#endif
}

// A pseudo-terminal's width as set, 0 when unset; what is
// written arrives as written; a pipe is no terminal.
TEST(Terminal, TellsItsWidthAndTakesTheText) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios mode{};
  ::tcgetattr(terminal, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal, TCSANOW, &mode);
  EXPECT_TRUE(StreamIsTerminal(terminal));
  EXPECT_TRUE(TerminalIsOurs(terminal)) << "a terminal that controls no job of ours";

  winsize size{};
  size.ws_col = 123;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(TerminalColumns(terminal), 123);
  size.ws_col = 0;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(TerminalColumns(terminal), 0);

  ASSERT_TRUE(WriteTerminal(terminal, "\r12 folders  C:\\\xC3\x87\r"));
  char got[64];
  const ssize_t n = ::read(master, got, sizeof got);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "\r12 folders  C:\\\xC3\x87\r");
  ::close(terminal);
  ::close(master);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_FALSE(StreamIsTerminal(ends[1]));
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace quennet
