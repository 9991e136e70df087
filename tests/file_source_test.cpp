#include "media/file_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drives/dos_status.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::TempFolder;

std::uint64_t InodeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::uint64_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The first block device under /dev that opens for reading, and its size
// as the kernel's block layer gives it in /sys; empty when there is none.
std::string ReadableBlockDevice(std::uint64_t& bytes) {
  DIR* dev = ::opendir("/dev");
  if (dev == nullptr) return "";
  std::string found;
  while (const dirent* e = ::readdir(dev)) {
    const std::string path = std::string("/dev/") + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    std::ifstream sectors("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                          std::to_string(minor(st.st_rdev)) + "/size");
    if (!(sectors >> bytes)) continue;
    bytes *= 512;
    found = path;
    break;
  }
  ::closedir(dev);
  return found;
}

// What a descriptor is decides: a regular file or a block device is an
// image, anything else is refused, however it was opened.
TEST(FileSource, IsARegularFileOrABlockDeviceAndNothingElse) {
  TempFolder t;
  t.MakeFile("disk.img", 5000);
  t.MakeFolder("folder");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);
  struct Case {
    const char* what;
    int fd;
    FileKind kind;
    std::int16_t status;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"a regular file", ::open((t / "disk.img").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), FileKind::kImage,
       kDosSuccess, 5000},
      {"a folder", ::open((t / "folder").c_str(), O_RDONLY | O_CLOEXEC), FileKind::kFolder, kUnknownMedia, 0},
      {"a character device", ::open("/dev/null", O_RDONLY | O_CLOEXEC), FileKind::kOther, kUnknownMedia, 0},
      {"a FIFO", ::open((t / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), FileKind::kOther, kUnknownMedia, 0},
      {"a socket", pair[0], FileKind::kOther, kUnknownMedia, 0},
      {"no descriptor", -1, FileKind::kOther, kReadFault, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KindOf(c.fd), c.kind);
    const FileSource source(c.fd);
    EXPECT_EQ(source.Status(), c.status);
    EXPECT_EQ(source.Size(), c.size);
    char byte;
    EXPECT_EQ(source.ReadAt(0, &byte, 1), c.status == kDosSuccess);
  }

  // A block device is an image of the device's size, read as it waits for
  // its data. Where the machine has none that opens, the cases above stand.
  std::uint64_t bytes = 0;
  const std::string device = ReadableBlockDevice(bytes);
  RecordProperty("block_device", device.empty() ? "none opens here" : device);
  if (!device.empty()) {
    SCOPED_TRACE(device);
    const int fd = OpenForReading(AT_FDCWD, device.c_str());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(KindOf(fd), FileKind::kImage);
    const FileSource source(fd);
    EXPECT_EQ(source.Status(), kDosSuccess);
    EXPECT_EQ(source.Size(), bytes);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  }
}

// Only what may be an image or a folder is opened at all, and nothing
// waits: a FIFO, a device or a missing name is an answer at once.
TEST(FileSource, OpensForReadingOnlyWhatCanBeAnImageOrAFolder) {
  TempFolder t;
  t.MakeFile("disk.img", 10);
  t.MakeFolder("folder");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", (t / "to-fifo").c_str()), 0);
  struct Case {
    std::string name;
    FileKind kind;  // of what opened
    int error;      // 0: it opens
  };
  const Case cases[] = {
      {t / "disk.img", FileKind::kImage, 0},  {t / "folder", FileKind::kFolder, 0},
      {t / "fifo", FileKind::kOther, ENXIO},  {t / "to-fifo", FileKind::kOther, ENXIO},
      {"/dev/null", FileKind::kOther, ENXIO}, {t / "missing", FileKind::kOther, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const Descriptor fd(OpenForReading(AT_FDCWD, c.name.c_str()));
    EXPECT_EQ(fd.Get() < 0 ? errno : 0, c.error);
    if (fd.Get() >= 0) {
      EXPECT_EQ(KindOf(fd.Get()), c.kind);
    }
  }
}

// A name resolved beneath a folder follows links only while they stay
// inside it, the kernel's way and the program's own alike.
TEST(FileSource, OpensBeneathAFolderWhateverItsLinksSay) {
  TempFolder t;
  t.MakeFolder("in/sub");
  t.MakeFile("in/disc.bin", 10);
  t.MakeFile("in/sub/inner.bin", 20);
  t.MakeFile("outside.bin", 30);
  ASSERT_EQ(::mkfifo((t / "in/fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> links = {
      {"in/same", "disc.bin"},       {"in/chain", "same"},         {"in/through", "sub/../disc.bin"},
      {"in/sub/up", "../disc.bin"},  {"in/via-sub", "sub/up"},     {"in/sub-link", "sub"},
      {"in/dot", "./disc.bin"},      {"in/out", "../outside.bin"}, {"in/sub/out", "../../outside.bin"},
      {"in/via-sub-out", "sub/out"}, {"in/up-dir", ".."},          {"in/absolute", t / "in/disc.bin"},
      {"in/null", "/dev/null"},      {"in/loop", "loop"},          {"in/dangling", "gone.bin"},
      {"in/to-fifo", "fifo"},
  };
  for (const auto& [link, target] : links) ASSERT_EQ(::symlink(target.c_str(), (t / link).c_str()), 0) << link;
  struct Case {
    const char* name;
    std::string opens;  // the file it opens, or empty
    int error;          // else why not
  };
  const Case cases[] = {
      {"disc.bin", t / "in/disc.bin", 0},
      {"same", t / "in/disc.bin", 0},
      {"chain", t / "in/disc.bin", 0},
      {"through", t / "in/disc.bin", 0},
      {"via-sub", t / "in/disc.bin", 0},
      {"sub-link/inner.bin", t / "in/sub/inner.bin", 0},
      {"sub/../disc.bin", t / "in/disc.bin", 0},
      {"dot", t / "in/disc.bin", 0},
      {"sub", t / "in/sub", 0},
      {"sub/./inner.bin", t / "in/sub/inner.bin", 0},
      {"sub/../../outside.bin", "", EXDEV},
      {"disc.bin/inner.bin", "", ENOTDIR},
      {"missing/inner.bin", "", ENOENT},
      {"out", "", EXDEV},
      {"via-sub-out", "", EXDEV},
      {"up-dir/outside.bin", "", EXDEV},
      {"../outside.bin", "", EXDEV},
      {"absolute", "", EXDEV},
      {"null", "", EXDEV},
      {"loop", "", ELOOP},
      {"dangling", "", ENOENT},
      {"missing.bin", "", ENOENT},
      {"fifo", "", ENXIO},
      {"to-fifo", "", ENXIO},
  };
  const int folder = ::open((t / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const Resolution resolution : {Resolution::kKernel, Resolution::kWalk}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (resolution == Resolution::kKernel ? " (kernel)" : " (walk)"));
      errno = 0;
      const Descriptor fd(OpenBeneath(folder, c.name, resolution));
      if (c.opens.empty()) {
        EXPECT_LT(fd.Get(), 0);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
      } else {
        ASSERT_GE(fd.Get(), 0) << std::strerror(errno);
        EXPECT_EQ(InodeOf(fd.Get()), InodeOf(c.opens));
      }
    }
  }
  ::close(folder);
}

}  // namespace
}  // namespace quennet
