#include "drives/host/host_drive.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "dos/drive_table.h"
#include "listing/json_export.h"
#include "mapping/drive_mapping.h"
#include "platform/mount_table.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::Listed;

std::vector<Listed> Search(std::string_view pattern, std::uint16_t mask = 0x3F) {
  std::vector<Listed> found;
  FindRecord record;
  FindFirstEntry(pattern, mask, record);
  while (LastDosStatus == kDosSuccess) {
    found.push_back({std::string(record.Name()), record.attribute, record.size});
    FindNextEntry(record);
  }
  return found;
}

class HostDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MountDrive('C', std::make_unique<HostDrive>(folder_.Path()));
    SetCurrentDrive('C');
  }
  void TearDown() override { UnmountAllDrives(); }

  testing::TempFolder folder_;
};

TEST_F(HostDriveTest, ListsInHostNameOrderWithDosNamesAndAttributes) {
  folder_.MakeFolder("work/sub");
  folder_.MakeFile("work/zeta.txt", 3);
  folder_.MakeFile("work/Alpha.TXT", 5);
  folder_.MakeFile("work/.profile", 7);
  folder_.MakeFile("work/a long name.html", 11);
  folder_.MakeFile("work/readonly", 13);
  ::chmod((folder_ / "work/readonly").c_str(), 0444);
  folder_.MakeFile("work/big.img", 5'000'000'000);
  std::filesystem::create_symlink("..", folder_ / "work/up");
  std::filesystem::create_symlink("zeta.txt", folder_ / "work/link");
  ASSERT_EQ(::mkfifo((folder_ / "work/pipe").c_str(), 0644), 0);

  EXPECT_EQ(Search("C:\\WORK\\*.*"), (std::vector<Listed>{
                                         {".", 0x10, 0},
                                         {"..", 0x10, 0},
                                         {"PROFIL~1", 0x22, 7},  // ".profile": a dot first starts no extension
                                         {"ALPHA.TXT", 0x20, 5},
                                         {"ALONGN~1.HTM", 0x20, 11},  // "a long name.html"
                                         {"BIG.IMG", 0x20, 5'000'000'000},
                                         {"LINK", 0x20, 8},  // the link itself, not what it points at
                                         {"PIPE", 0x20, 0},
                                         {"READONLY", 0x21, 13},
                                         {"SUB", 0x10, 0},
                                         {"UP", 0x20, 2},
                                         {"ZETA.TXT", 0x20, 3},
                                     }));
  // The root has no "." or "..".
  EXPECT_EQ(Search("C:\\*.*"), (std::vector<Listed>{{"WORK", 0x10, 0}}));
}

TEST_F(HostDriveTest, OrdersByHostNameBytesWhateverPrefixTheyShare) {
  // Names that share sixteen bytes and more, differ in length, in case and
  // in bytes from 0x80 up, in byte order; each file's size is its rank.
  const std::string p = "0123456789abcdef";
  const std::vector<std::string> host = {
      p,           p + "0123456789abcdeF", p + "0123456789abcdef", p + "0123456789abcdef!", p + "XYZ", p + "XYZ-A",
      p + "XYZ-a", p + "XYZ-\xc3\xa9",     "0123456789abcdeg",
  };
  // Made out of order, so that no directory order can pass for the sort.
  for (std::size_t i : {4u, 8u, 0u, 6u, 2u, 7u, 1u, 5u, 3u}) {
    folder_.MakeFile(host[i], static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(Search("C:\\*.*"), (std::vector<Listed>{{"012345~1", 0x20, 1},
                                                    {"012345~2", 0x20, 2},
                                                    {"012345~3", 0x20, 3},
                                                    {"012345~4", 0x20, 4},
                                                    {"012345~5", 0x20, 5},
                                                    {"012345~6", 0x20, 6},
                                                    {"012345~7", 0x20, 7},
                                                    {"012345~8", 0x20, 8},
                                                    {"012345~9", 0x20, 9}}));
}

TEST_F(HostDriveTest, ResolvesComponentsByTheirDosNames) {
  folder_.MakeFolder("Program Files/Game");
  folder_.MakeFile("Program Files/Game/run.exe", 4);
  folder_.MakeFile("notes.txt", 1);
  struct Case {
    const char* pattern;
    std::int16_t status;
  };
  for (const Case& c :
       {Case{"C:\\progra~1\\GAME\\*.*", 0}, Case{"c:\\PROGRA~1\\game\\run.EXE", 0},
        Case{"C:\\PROGRA~1\\GAME\\*.BAT", 18}, Case{"C:\\Program Files\\*.*", 3}, Case{"C:\\NOTES.TXT\\*.*", 3},
        Case{"C:\\MISSING\\*.*", 3}, Case{"C:\\..\\*.*", 3}, Case{"C:\\PROGRA~1\\..\\NOTES.TXT", 0}}) {
    FindRecord record;
    FindFirstEntry(c.pattern, 0x3F, record);
    EXPECT_EQ(LastDosStatus, c.status) << c.pattern;
  }
}

// What AsUnprivilegedUser returns where root has no setresuid to leave by.
constexpr int kNoSetresuid = 249;

// Runs check in a child process as an unprivileged user, since root reads
// every folder; returns what check returned.
int AsUnprivilegedUser(const std::function<int()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(250);
    }
#else
    if (::geteuid() == 0) ::_exit(kNoSetresuid);
#endif
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 251;
}

TEST_F(HostDriveTest, AnUnreadableFolderFailsWithAccessDenied) {
  ::chmod(folder_.Path().c_str(), 0755);  // for the unprivileged user
  folder_.MakeFolder("locked");
  folder_.MakeFolder("open");
  ::chmod((folder_ / "locked").c_str(), 0);
  const int status = AsUnprivilegedUser([&] {
    HostDrive drive(folder_.Path());
    DirectoryRef root, child;
    if (drive.OpenRoot(root) != kDosSuccess || root->entries.size() != 2) return 252;
    if (root->OpenSubdirectory(1, child) != kDosSuccess) return 253;  // OPEN
    return static_cast<int>(root->OpenSubdirectory(0, child));        // LOCKED
  });
  if (status == kNoSetresuid) GTEST_SKIP() << "no setresuid here for root to run the check as another user";
  EXPECT_EQ(status, kAccessDenied);
}

TEST_F(HostDriveTest, AMissingRootIsADriveNotReady) {
  MountDrive('D', std::make_unique<HostDrive>(folder_ / "not-there"));
  FindRecord record;
  FindFirstEntry("D:\\*.*", 0x3F, record);
  EXPECT_EQ(LastDosStatus, kDriveNotReady);
  EXPECT_EQ(DriveFreeBytes(4), -1);
  EXPECT_EQ(CurrentDirectoryOf(4), "D:\\");
  EXPECT_GT(DriveFreeBytes(3), 0);
}

TEST_F(HostDriveTest, KeepsDeepTreesWithinTheDescriptorLimit) {
  // Far deeper than the directories the drive may keep open at once.
  DescriptorBudget budget(8);
  MountDrive('C', std::make_unique<HostDrive>(folder_.Path(), budget));
  std::string dos = "C:";
  std::string host = folder_.Path();
  for (int i = 0; i < 300; ++i) {
    host += "/d";
    ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
    dos += "\\D";
  }
  // Walk it as the listing does: each level's search open while the next runs.
  std::vector<std::unique_ptr<FindRecord>> open;
  std::string path = "C:\\";
  for (int i = 0; i < 300; ++i) {
    path += "D\\";
    open.push_back(std::make_unique<FindRecord>());
    FindFirstEntry(path + "*.*", 0x16, *open.back());
    ASSERT_EQ(LastDosStatus, kDosSuccess) << "level " << i;
    ASSERT_LE(budget.Open(), budget.Limit()) << "level " << i;
  }
  EXPECT_EQ(Search(dos + "\\..\\*.*", 0x16).size(), 3u);
  // Back at the top, a sibling is opened from a directory closed on the way down.
  folder_.MakeFolder("d/e");
  UnmountAllDrives();
  MountDrive('C', std::make_unique<HostDrive>(folder_.Path(), budget));
  SetCurrentDrive('C');
  for (auto& record : open) FindFirstEntry(path + "*.*", 0x16, *record);
  EXPECT_EQ(Search("C:\\D\\E\\*.*", 0x16).size(), 2u);
  open.clear();
  UnmountAllDrives();
  EXPECT_EQ(budget.Open(), 0) << "every descriptor is given back";
}

// As if every folder took long to read: workers start whenever there is
// work in sight.
constexpr std::chrono::nanoseconds kEveryFolderWorthAWorker{0};
constexpr std::chrono::nanoseconds kNoFolderTooSlow = std::chrono::hours(1);

// Walks path as the listing does (files, then each subfolder in turn) and
// writes down every entry it meets.
void WalkInto(const std::string& path, std::vector<std::string>& seen) {
  FindRecord record;
  FindFirstEntry(path + "*.*", 0x3F, record);
  std::vector<std::string> subfolders;
  while (LastDosStatus == kDosSuccess) {
    seen.push_back(path + std::string(record.Name()) + " " + std::to_string(record.size));
    if ((record.attribute & kDirectory) && record.Name() != "." && record.Name() != "..") {
      subfolders.push_back(path + std::string(record.Name()) + "\\");
    }
    FindNextEntry(record);
  }
  seen.push_back(path + " ends " + std::to_string(LastDosStatus));
  for (const std::string& sub : subfolders) WalkInto(sub, seen);
}

// Workers under the tightest budgets (one folder held at a time, eight
// descriptors) hand the walk what it would have read itself; workers whose
// stack the system refuses leave the walk to read alone.
TEST_F(HostDriveTest, ReadAheadUnderTightBudgetsListsWhatOneThreadLists) {
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 6; ++j) {
      const std::string folder = "t" + std::to_string(i) + "/u" + std::to_string(j) + "/v";
      folder_.MakeFolder(folder);
      folder_.MakeFile(folder + "/f" + std::to_string(i * j), i + j);
    }
  }
  std::vector<std::string> alone;
  WalkInto("C:\\", alone);
  // The root: 12 entries and its end; each t: 8 entries and its end; each
  // u and v: 3 entries and its end.
  ASSERT_EQ(alone.size(), 13u + 12 * (9 + 6 * (4 + 4)));
  DescriptorBudget budget(8);
  struct Case {
    std::size_t heldBytes;
    std::size_t stackBytes;
  };
  for (const Case& c :
       {Case{1, HostDrive::kWorkerStackBytes}, Case{HostDrive::kReadAheadBytes, HostDrive::kWorkerStackBytes},
        Case{HostDrive::kReadAheadBytes, std::size_t{1} << 50}}) {
    MountDrive('C', std::make_unique<HostDrive>(folder_.Path(), budget, 6, c.heldBytes, c.stackBytes,
                                                HostDrive::kStatChunkNames, kEveryFolderWorthAWorker));
    std::vector<std::string> together;
    WalkInto("C:\\", together);
    EXPECT_EQ(together, alone) << c.heldBytes << " " << c.stackBytes;
    UnmountAllDrives();
    EXPECT_EQ(budget.Open(), 0) << "every descriptor is given back";
  }
  SetUp();
}

// Threads of this process: the test's own and any workers.
int LiveThreads() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Workers start only for work that is in sight and pays for handing
// folders over: none for a folder with one subfolder or for a chain of
// folders each with one (the walk reads the next itself), none for many
// empty folders read fast, some for empty folders read slowly or for
// folders with names to stat, and for a large folder no more than its
// chunks of names can use besides the walk's own.
TEST_F(HostDriveTest, WorkersStartOnlyForWorkInSight) {
  struct Case {
    const char* tree;
    std::function<void(const testing::TempFolder&)> make;
    std::size_t chunkNames;
    std::chrono::nanoseconds worthTime;
    int least;  // workers that start
    int most;   // workers that may start
  };
  const auto folders = [](int files) {
    return [files](const testing::TempFolder& f) {
      for (int i = 0; i < 300; ++i) {
        f.MakeFolder("d" + std::to_string(i));
        for (int j = 0; j < files; ++j) f.MakeFile("d" + std::to_string(i) + "/f" + std::to_string(j), j);
      }
    };
  };
  const std::vector<Case> cases = {
      {"two files and an empty folder",
       [](const testing::TempFolder& f) {
         f.MakeFile("a.txt", 1000);
         f.MakeFile("b.dat", 5000);
         f.MakeFolder("sub");
       },
       HostDrive::kStatChunkNames, kEveryFolderWorthAWorker, 0, 0},
      {"a chain of 40 folders",
       [](const testing::TempFolder& f) {
         std::string path = "d";
         for (int i = 0; i < 40; ++i, path += "/d") f.MakeFolder(path);
       },
       HostDrive::kStatChunkNames, kEveryFolderWorthAWorker, 0, 0},
      {"300 empty folders read fast", folders(0), HostDrive::kStatChunkNames, kNoFolderTooSlow, 0, 0},
      {"300 empty folders read slowly", folders(0), HostDrive::kStatChunkNames, kEveryFolderWorthAWorker, 1, 7},
      {"300 folders of 5 files", folders(5), HostDrive::kStatChunkNames, kNoFolderTooSlow, 1, 7},
      {"a folder of 40 files in chunks of 8",
       [](const testing::TempFolder& f) {
         for (int i = 0; i < 40; ++i) f.MakeFile("f" + std::to_string(i), i);
       },
       8, kNoFolderTooSlow, 1, 4},
  };
  for (const Case& c : cases) {
    testing::TempFolder folder;
    c.make(folder);
    MountDrive('C', std::make_unique<HostDrive>(folder.Path()));
    std::vector<std::string> alone;
    WalkInto("C:\\", alone);
    const int before = LiveThreads();
    MountDrive('C',
               std::make_unique<HostDrive>(folder.Path(), DescriptorBudget::Process(), 8, HostDrive::kReadAheadBytes,
                                           HostDrive::kWorkerStackBytes, c.chunkNames, c.worthTime));
    std::vector<std::string> together;
    WalkInto("C:\\", together);
    EXPECT_EQ(together, alone) << c.tree;
    EXPECT_GE(LiveThreads() - before, c.least) << c.tree;
    EXPECT_LE(LiveThreads() - before, c.most) << c.tree;
    UnmountAllDrives();
  }
  SetUp();
}

// A large folder's names are told in chunks by the reading thread and the
// workers free to help, whoever reads the folder (the walk, or a worker
// ahead of it), under the tightest budgets: the same listing as one
// thread's.
TEST_F(HostDriveTest, ALargeFolderToldInChunksListsWhatOneThreadLists) {
  for (int i = 0; i < 150; ++i) folder_.MakeFile("root file " + std::to_string(i), i);
  for (int i = 0; i < 6; ++i) {
    const std::string sub = "sub" + std::to_string(i);
    folder_.MakeFolder(sub);
    for (int j = 0; j < 60; ++j) folder_.MakeFile(sub + "/f" + std::to_string(j * 7 % 60) + ".txt", i * j);
    folder_.MakeFolder(sub + "/inner" + std::to_string(i));
    folder_.MakeFile(sub + "/inner" + std::to_string(i) + "/deep.bin", i);
  }
  std::vector<std::string> alone;
  WalkInto("C:\\", alone);
  ASSERT_EQ(alone.size(), 157u + 6 * (64 + 4));
  struct Case {
    int threads;
    std::size_t chunkNames;
    int descriptors;
    std::size_t heldBytes;
  };
  for (const Case& c : {Case{4, 1, 64, HostDrive::kReadAheadBytes}, Case{4, 7, 64, HostDrive::kReadAheadBytes},
                        Case{16, 3, 8, HostDrive::kReadAheadBytes}, Case{6, 5, 8, 1}}) {
    DescriptorBudget budget(c.descriptors);
    MountDrive('C', std::make_unique<HostDrive>(folder_.Path(), budget, c.threads, c.heldBytes,
                                                HostDrive::kWorkerStackBytes, c.chunkNames, kEveryFolderWorthAWorker));
    std::vector<std::string> together;
    WalkInto("C:\\", together);
    EXPECT_EQ(together, alone) << c.threads << " threads, chunks of " << c.chunkNames;
    UnmountAllDrives();
    EXPECT_EQ(budget.Open(), 0) << "every descriptor is given back";
  }
  SetUp();
}

// Names that go between the folder's read and the status of their chunk
// are left out, wherever in the chunks they lie; a stop set before the
// chunks are told fails the folder as it fails one thread's read.
TEST_F(HostDriveTest, SharedStatusLeavesOutNamesGoneAndEndsAtAStop) {
  std::vector<Listed> kept;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    folder_.MakeFile(name, i);
    if (i % 3 != 1) kept.push_back({"F" + std::to_string(100 + i), 0x20, i});
  }
  HostDrive drive(folder_.Path(), DescriptorBudget::Process(), 4, HostDrive::kReadAheadBytes,
                  HostDrive::kWorkerStackBytes, 4);
  ReadAhead workers(drive, 3, HostDrive::kReadAheadBytes, HostDrive::kWorkerStackBytes, 4);
  const auto read = [&](const std::atomic<bool>* stop, std::vector<Listed>& listed) {
    auto dir = std::make_shared<HostDirectory>(drive, std::string());
    dir->Adopt(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    EXPECT_EQ(::fstat(dir->Fd(), &st), 0);
    dir->device = st.st_dev;
    HostDirectoryReader reader;
    reader.ShareStatsWith(&workers);
    EXPECT_EQ(reader.ListNames(*dir), kDosSuccess);
    for (int i = 1; i < 40 && !stop; i += 3) ::unlink((folder_ / ("f" + std::to_string(100 + i))).c_str());
    const std::int16_t status = reader.StatNames(*dir, stop);
    if (status == kDosSuccess) reader.MakeEntries(*dir, true);
    for (const DirEntry& e : dir->entries) listed.push_back({std::string(e.Name()), e.attribute, e.size});
    return status;
  };
  std::vector<Listed> listed;
  EXPECT_EQ(read(nullptr, listed), kDosSuccess);
  EXPECT_EQ(listed, kept);
  const std::atomic<bool> stopped{true};
  listed.clear();
  EXPECT_EQ(read(&stopped, listed), kAccessDenied);
  EXPECT_GE(workers.Workers(), 1) << "the chunks were shared";
}

// The drive goes (the run ends, or is interrupted) while a worker reading
// ahead has a large folder's chunks out: every thread ends and gives back
// its descriptors.
TEST_F(HostDriveTest, ADriveEndingWhileChunksAreOutStopsEveryThread) {
  folder_.MakeFolder("a");
  folder_.MakeFolder("big");
  for (int i = 0; i < 3000; ++i) folder_.MakeFile("big/" + std::to_string(i), i);
  folder_.MakeFolder("c");
  DescriptorBudget budget(16);
  for (int round = 0; round < 20; ++round) {
    MountDrive('C', std::make_unique<HostDrive>(folder_.Path(), budget, 6, HostDrive::kReadAheadBytes,
                                                HostDrive::kWorkerStackBytes, 1, kEveryFolderWorthAWorker));
    FindRecord record;
    FindFirstEntry("C:\\*.*", 0x3F, record);
    ASSERT_EQ(LastDosStatus, kDosSuccess);
    if (round % 2) {
      FindRecord inside;
      FindFirstEntry("C:\\A\\*.*", 0x3F, inside);  // a worker reads BIG meanwhile
    }
    record.directory.reset();
    UnmountAllDrives();
    EXPECT_EQ(budget.Open(), 0) << "round " << round;
  }
  SetUp();
}

// Entries that go between the folder's read and their stat are left out;
// the rest of the folder is read as usual.
TEST_F(HostDriveTest, AnEntryRemovedBeforeItsStatIsLeftOut) {
  folder_.MakeFile("a.txt", 1);
  folder_.MakeFile("b.txt", 2);
  folder_.MakeFolder("gone");
  folder_.MakeFile("z.txt", 3);
  HostDrive drive(folder_.Path());
  auto dir = std::make_shared<HostDirectory>(drive, std::string());
  dir->Adopt(::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  ASSERT_EQ(::fstat(dir->Fd(), &st), 0);
  dir->device = st.st_dev;
  HostDirectoryReader reader;
  ASSERT_EQ(reader.ListNames(*dir), kDosSuccess);
  ASSERT_EQ(::unlink((folder_ / "b.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((folder_ / "gone").c_str()), 0);
  ASSERT_EQ(reader.StatNames(*dir), kDosSuccess);
  reader.MakeEntries(*dir, true);
  std::vector<Listed> listed;
  for (const DirEntry& e : dir->entries) listed.push_back({std::string(e.Name()), e.attribute, e.size});
  EXPECT_EQ(listed, (std::vector<Listed>{{"A.TXT", 0x20, 1}, {"Z.TXT", 0x20, 3}}));
}

// A folder removed after it was opened is not found, as one removed
// before: the walk's own race with a folder going away.
TEST_F(HostDriveTest, AFolderRemovedAfterItsOpenIsNotFound) {
  folder_.MakeFolder("gone");
  HostDrive drive(folder_.Path());
  auto dir = std::make_shared<HostDirectory>(drive, std::string("gone"));
  dir->Adopt(::open((folder_ / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir->Fd(), 0);
  ASSERT_EQ(::rmdir((folder_ / "gone").c_str()), 0);
  HostDirectoryReader reader;
  EXPECT_EQ(reader.ListNames(*dir), kPathNotFound);
}

TEST(PseudoFilesystems, AreToldByType) {
  for (const char* type : {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs", "tracefs", "devfs",
                           "procfs", "fdescfs", "linprocfs", "kernfs"}) {
    EXPECT_TRUE(IsPseudoFilesystemType(type)) << type;
  }
  for (const char* type : {"ext4", "tmpfs", "xfs", "btrfs", "overlay", "vfat", "nfs", "fuse", "apfs", "hfs", "ufs",
                           "zfs", "nullfs", "msdosfs", "cd9660"}) {
    EXPECT_FALSE(IsPseudoFilesystemType(type)) << type;
  }
}

TEST(PseudoFilesystems, ProcIsLeftOutOfAListing) {
#if defined(__linux__)
  struct statfs info;
  if (::statfs("/proc", &info) != 0 || info.f_type != 0x9fa0) GTEST_SKIP() << "no procfs here";
#else
  GTEST_SKIP() << "no Linux procfs at /proc on this system";
#endif
  MountDrive('C', std::make_unique<HostDrive>("/"));
  SetCurrentDrive('C');
  FindRecord record;
  FindFirstEntry("C:\\PROC\\*.*", 0x3F, record);
  EXPECT_EQ(LastDosStatus, kPathNotFound);
  UnmountAllDrives();
}

TEST(PseudoFilesystems, AreToldByMountinfoOrElseByMagicNumber) {
#if defined(__linux__)
  struct statfs info;
  if (::statfs("/proc", &info) != 0 || info.f_type != 0x9fa0) GTEST_SKIP() << "no procfs at /proc here";
  testing::TempFolder folder;
  const std::string mountinfo = folder / "mountinfo";
  {
    std::FILE* f = std::fopen(mountinfo.c_str(), "w");
    std::fputs(
        "36 35 98:0 / /a rw,relatime shared:1 - proc proc rw\n"
        "37 35 98:1 / /b rw - ext4 /dev/sda1 rw\n"
        "38 35 98:1 / /c rw - sysfs sysfs rw\n",
        f);
    std::fclose(f);
  }
  const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  const MountTable listed(mountinfo.c_str());
  EXPECT_TRUE(listed.IsOnPseudoFilesystem(makedev(98, 0), root, "etc"));
  EXPECT_TRUE(listed.IsOnPseudoFilesystem(makedev(98, 1), root, "etc")) << "the last mount counts";
  // A device it does not list, and a table that cannot be read: the
  // filesystem's magic number tells.
  const MountTable unread((folder / "missing").c_str());
  for (const MountTable* table : {&listed, &unread}) {
    EXPECT_TRUE(table->IsOnPseudoFilesystem(makedev(99, 9), root, "proc"));
    EXPECT_FALSE(table->IsOnPseudoFilesystem(makedev(99, 9), root, "etc"));
  }
  ::close(root);
#else
  GTEST_SKIP() << "no Linux procfs at /proc, nor Linux's device numbers, on this system";
#endif
}

// Mounts made for the test (root only; skipped where mounting is not allowed).
class MountedFolders : public HostDriveTest {
 protected:
  void TearDown() override {
#if defined(__linux__)
    for (const std::string& path : mounted_) ::umount2(path.c_str(), MNT_DETACH);
#endif
    HostDriveTest::TearDown();
  }
  // Mounts type at relative; false, with why in refusal_, when the kernel
  // refuses (a container without CAP_SYS_ADMIN).
  bool Mount(const char* type, const std::string& relative) {
    folder_.MakeFolder(relative);
    const std::string path = folder_ / relative;
#if defined(__linux__)
    if (::mount(type, path.c_str(), type, 0, nullptr) != 0) {
      refusal_ = std::string("mount -t ") + type + " refused: " + std::strerror(errno);
      return false;
    }
    mounted_.push_back(path);
    return true;
#else
    refusal_ = std::string("no Linux mount(2) here to mount ") + type + " with";
    return false;
#endif
  }
  std::string refusal_;
  std::vector<std::string> mounted_;
};

TEST_F(MountedFolders, ARealFilesystemIsAFolderAndAPseudoOneIsLeftOut) {
  if (!Mount("tmpfs", "real") || !Mount("proc", "kernel")) GTEST_SKIP() << refusal_;
  folder_.MakeFolder("real/inner/deeper");
  folder_.MakeFile("real/inner/deeper/f", 9);
  EXPECT_EQ(Search("C:\\*.*", 0x16), (std::vector<Listed>{{"REAL", 0x10, 0}}));
  EXPECT_EQ(Search("C:\\REAL\\INNER\\DEEPER\\*.*", 0x27), (std::vector<Listed>{{"F", 0x20, 9}}));
  FindRecord record;
  FindFirstEntry("C:\\KERNEL\\*.*", 0x3F, record);
  EXPECT_EQ(LastDosStatus, kPathNotFound);
}

// An export names a pseudo-filesystem where the listing shows nothing, and
// no other name changes for it: one that would take its DOS name keeps it.
TEST_F(MountedFolders, APseudoFilesystemIsExcludedFromAnExportAndTakesNoName) {
  if (!Mount("proc", "kernel") || !Mount("sysfs", "sys")) GTEST_SKIP() << refusal_;
  folder_.MakeFile("Kernel", 3);
  EXPECT_EQ(Search("C:\\*.*"), (std::vector<Listed>{{"KERNEL", 0x20, 3}}));
  FindRecord record;
  FindFirstEntry("C:\\SYS\\*.*", 0x3F, record);
  EXPECT_EQ(LastDosStatus, kPathNotFound);
  testing::OutputCapture capture;
  TreePath = "C:\\";
  ExportTree(TreePath, "C:\\", kDirectory, 0);
  const std::string exported = capture.Take();
  EXPECT_NE(exported.find("\n{\"name\":\"KERNEL\",\"asize\":3,"), std::string::npos) << exported;
  EXPECT_NE(exported.find(",\n{\"name\":\"SYS\",\"excluded\":\"kernfs\"}]"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("\"KERNEL\",\"excluded"), std::string::npos) << exported;
}

class HostSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("QUENNET_DRIVE_") + letter).c_str());
    }
    previous_ = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("QUENNET_DRIVE_") + letter).c_str());
    }
    UnmountAllDrives();
  }

  testing::TempFolder folder_;
  std::filesystem::path previous_;
};

TEST_F(HostSetupTest, TheDeepestRootHoldingTheWorkingDirectoryIsCurrent) {
  folder_.MakeFolder("outer/My Stuff/inner");
  ::setenv("QUENNET_DRIVE_D", folder_.Path().c_str(), 1);
  ::setenv("QUENNET_DRIVE_E", (folder_ / "outer").c_str(), 1);
  std::filesystem::current_path(folder_ / "outer/My Stuff/inner");
  SetUpDrivesFromEnvironment();
  EXPECT_EQ(CurrentDirectoryOf(0), "E:\\MYSTUF~1\\INNER");
  EXPECT_EQ(CurrentDirectoryOf(4), "D:\\");
  EXPECT_EQ(DriveSlotOf(3), nullptr);

  std::string dos;
  ASSERT_TRUE(TranslateHostPath(folder_ / "outer/My Stuff/../My Stuff", dos));
  EXPECT_EQ(dos, "E:\\MYSTUF~1");
  ASSERT_TRUE(TranslateHostPath("./", dos));
  EXPECT_EQ(dos, "E:\\MYSTUF~1\\INNER");
  EXPECT_FALSE(TranslateHostPath(folder_ / "outer/none", dos));
  EXPECT_FALSE(TranslateHostPath("/", dos)) << "outside every drive";
}

TEST_F(HostSetupTest, AHostPathKeepsNamingItsFolderWhenASiblingArrives) {
  folder_.MakeFolder("Long Folder B");
  folder_.MakeFile("Long Folder B/b.txt", 2);
  ::setenv("QUENNET_DRIVE_X", folder_.Path().c_str(), 1);
  SetUpDrivesFromEnvironment();
  std::string dos;
  ASSERT_TRUE(TranslateHostPath(folder_ / "Long Folder B", dos));
  EXPECT_EQ(dos, "X:\\LONGFO~1");
  // Read afresh, the new folder would take LONGFO~1 from it.
  folder_.MakeFolder("Long Folder A");
  folder_.MakeFile("Long Folder A/a.txt", 1);
  FindRecord record;
  FindFirstEntry(dos + "\\*.*", 0x27, record);
  ASSERT_EQ(LastDosStatus, kDosSuccess);
  EXPECT_EQ(record.Name(), "B.TXT");
}

TEST_F(HostSetupTest, WithoutMappingCIsTheHostRootAndTheWorkingDirectoryItsCurrent) {
  std::filesystem::current_path(folder_.Path());
  SetUpDrivesFromEnvironment();
  ASSERT_NE(DriveSlotOf(3), nullptr);
  const std::string current = CurrentDirectoryOf(0);
  EXPECT_EQ(current.substr(0, 3), "C:\\");
  EXPECT_NE(current, "C:\\");
}

TEST_F(HostSetupTest, OutsideEveryDriveTheLowestLetterIsCurrentAtItsRoot) {
  folder_.MakeFolder("a");
  folder_.MakeFolder("b");
  ::setenv("QUENNET_DRIVE_M", (folder_ / "b").c_str(), 1);
  ::setenv("QUENNET_DRIVE_K", (folder_ / "a").c_str(), 1);
  std::filesystem::current_path(folder_.Path());
  SetUpDrivesFromEnvironment();
  EXPECT_EQ(CurrentDirectoryOf(0), "K:\\");
}

}  // namespace
}  // namespace quennet
