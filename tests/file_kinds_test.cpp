// The built quennet given files that are not regular files where it needs
// an image: FIFOs, sockets and devices as the image, a cue sheet's track or
// a backing file are refused at once, by name; a block device is an image.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/cross_check.h"
#include "support/expected_listing.h"
#include "support/image_tools.h"
#include "support/test_support.h"

namespace {

using quennet::testing::DriveVar;
using quennet::testing::ExpectNotAccessible;
using quennet::testing::ImagesChangingMeanwhile;
using quennet::testing::Outcome;
using quennet::testing::RunQuennet;
using quennet::testing::TempFolder;
using quennet::testing::Tool;
using quennet::testing::WriteBytes;

void MakeFifo(const std::string& path) {
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + path);
}

// A listening socket bound at path, for as long as it lives.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("cannot make socket " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot bind socket " + path);
    }
  }
  ~BoundSocket() { ::close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

// Nothing that is not a regular file or block device is read as an image,
// wherever it is named, and nothing waits for it: a FIFO would hold open()
// until a writer came. The report says what it is; a listing cannot use it.
TEST(NotAFile, IsRefusedAtOnceWhereverItIsNamed) {
  TempFolder t;
  const std::string tmp = t.Path();
  MakeFifo(t / "fifo.img");
  const BoundSocket socket(t / "socket.img");
  // A cue sheet whose track is a FIFO.
  MakeFifo(t / "track.bin");
  WriteBytes(t / "game.cue", 0, "FILE \"TRACK.BIN\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  // qcow2 images whose backing file is a FIFO (as the image records it,
  // and found by its last part beside it), a character device, a folder.
  Tool({"mkfs.fat", "-C", t / "base.img", "1440"});
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.img", "-F", "raw", t / "child.qcow2"});
  MakeFifo(t / "base.img");
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "/elsewhere/base.img", "-F", "raw", t / "moved.qcow2",
        "1440K"});
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "/dev/null", "-F", "raw", t / "null.qcow2", "1440K"});
  t.MakeFolder("sub");
  Tool({"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "sub", "-F", "raw", t / "folder.qcow2", "1440K"});

  const std::string other = "cannot be used: neither a folder nor an image file (";
  const std::string backing = " is not a regular file or block device (image ";
  const struct {
    std::string value;
    std::string line;  // what --drives says of it
  } cases[] = {
      {t / "fifo.img", "A: " + other + tmp + "/fifo.img)"},
      {t / "fifo.img:1", "A: cannot be used: the folder does not exist (" + tmp + "/fifo.img:1)"},
      {t / "socket.img", "A: " + other + tmp + "/socket.img)"},
      {"/dev/null", "A: " + other + "/dev/null)"},
      {t / "game.cue", "A: cannot be used: the cue sheet's track file is not a regular file or block device (image " +
                           tmp + "/game.cue, cue sheet)"},
      {t / "child.qcow2",
       "A: cannot be used: backing file base.img" + backing + tmp + "/child.qcow2, qcow2 version 3)"},
      {t / "moved.qcow2",
       "A: cannot be used: backing file /elsewhere/base.img" + backing + tmp + "/moved.qcow2, qcow2 version 3)"},
      {t / "null.qcow2", "A: cannot be used: backing file /dev/null" + backing + tmp + "/null.qcow2, qcow2 version 3)"},
      {t / "folder.qcow2", "A: cannot be used: backing file sub" + backing + tmp + "/folder.qcow2, qcow2 version 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', c.value)});
    EXPECT_FALSE(report.killed);
    EXPECT_EQ(report.out, c.line + "\r\n");
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(report.status, 1);
    ExpectNotAccessible(RunQuennet({"a:"}, {DriveVar('A', c.value)}));
  }
}

// The name is opened once and what was opened decides: an image that a
// rename swaps with a FIFO while runs start is either the one or the
// other, and never holds a run.
TEST(NotAFile, AnImageSwappedWithAFifoNeverHoldsARun) {
  TempFolder t;
  const std::string image = t / "disk.img";
  Tool({"mkfs.fat", "-C", t / "real.img", "1440"});
  MakeFifo(t / "fifo");
  const Outcome listed = RunQuennet({"a:"}, {DriveVar('A', t / "real.img")});
  ASSERT_EQ(listed.status, 0);
  const std::string imageLine = "A: image " + image + ", FAT12 file system\r\n";
  const std::string fifoLine = "A: cannot be used: neither a folder nor an image file (" + image + ")\r\n";

  const ImagesChangingMeanwhile swapping;
  // The name is there from the first run on, whatever the swapper has done.
  ASSERT_EQ(::link((t / "real.img").c_str(), image.c_str()), 0);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const std::string next = t / "next";
    while (!stop) {
      for (const char* source : {"real.img", "fifo"}) {
        ::link((t / source).c_str(), next.c_str());
        std::rename(next.c_str(), image.c_str());
      }
    }
  });
  int asImage = 0, asFifo = 0;
  for (int run = 0; run < 24; ++run) {
    SCOPED_TRACE(run);
    const bool report = run % 2 == 0;
    const Outcome r = RunQuennet({report ? "--drives" : "a:"}, {DriveVar('A', image)});
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.signal, 0);
    if (r.status == 0) {
      ++asImage;
      EXPECT_EQ(r.out, report ? imageLine : listed.out);
    } else {
      ++asFifo;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, report ? fifoLine : "");
    }
  }
  stop = true;
  swapper.join();
  RecordProperty("runs_as_image", asImage);
  RecordProperty("runs_as_fifo", asFifo);
}

// A block device (a floppy drive, a USB stick, a CD drive) is an image, read
// only: here a loop device over an image file, which lists as the file
// does. Where no loop device can be had, any block device that opens must
// at least be taken for an image.
TEST(BlockDevice, IsAnImage) {
  TempFolder t;
  const std::string image = t / "floppy.img";
  Tool({"mkfs.fat", "-C", "-n", "ONDEVICE", image, "1440"});
  WriteBytes(t / "a.txt", 0, "on the device\n");
  Tool({"mmd", "-i", image, "::DOS"});
  Tool({"mcopy", "-i", image, t / "a.txt", "::DOS/A.TXT"});
  std::string loop;
  try {
    loop = Tool({"losetup", "--find", "--show", "--read-only", image});
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
  } catch (const std::exception&) {
    loop.clear();
  }
  struct Detach {
    const std::string& device;
    ~Detach() {
      if (!device.empty()) {
        try {
          Tool({"losetup", "-d", device});
        } catch (const std::exception&) {
        }
      }
    }
  } detach{loop};
  RecordProperty("loop_device", loop.empty() ? "none to be had here" : loop);
  if (!loop.empty()) {
    const Outcome file = RunQuennet({"a:"}, {DriveVar('A', image)});
    ASSERT_EQ(file.status, 0);
    quennet::testing::ExpectListed(RunQuennet({"a:"}, {DriveVar('A', loop)}), file.out);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', loop)});
    EXPECT_EQ(report.out, "A: image " + loop + ", FAT12 file system\r\n");
    EXPECT_EQ(report.status, 0);
    return;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string device = entry.path().string();
    struct stat st;
    if (::lstat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || ::access(device.c_str(), R_OK) != 0) continue;
    SCOPED_TRACE(device);
    RecordProperty("block_device", device);
    const Outcome report = RunQuennet({"--drives"}, {DriveVar('A', device)});
    EXPECT_FALSE(report.killed);
    EXPECT_TRUE(report.out.starts_with("A: image " + device) ||
                report.out.find("(image " + device) != std::string::npos)
        << report.out;
    break;
  }
}

}  // namespace
