// The Windows platform on the system itself: names between UTF-16 and
// UTF-8, paths in the system's form, folders read by handle, the handle
// table, Ctrl-C and links.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_services.h"
#include "dos/drive_table.h"
#include "drives/host/host_drive.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows/console_control.h"
#include "platform/windows/error.h"
#include "platform/windows/handles.h"
#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"
#include "support/expected_listing.h"
#include "support/test_support.h"

namespace quennet {
namespace {

using testing::FsPath;
using testing::Listed;
using testing::TempFolder;

std::wstring Wide(const std::string& utf8) { return FsPath(utf8).wstring(); }

// The names of the open folder fd with their attributes and sizes.
std::map<std::string, std::pair<int, std::int64_t>> ListedIn(const std::string& folder) {
  const Descriptor fd(OpenFolder(kWorkingFolder, folder.c_str()));
  EXPECT_GE(fd.Get(), 0) << folder;
  std::vector<char> buffer(64 * 1024);
  std::string names;
  std::vector<ListedName> listed;
  EXPECT_EQ(ListFolderNames(fd.Get(), buffer, names, listed, nullptr), FolderRead::kDone);
  std::map<std::string, std::pair<int, std::int64_t>> out;
  for (const ListedName& n : listed) out[names.substr(n.offset, n.length)] = {n.attribute, n.size};
  return out;
}

void Store(const std::string& path, const std::string& bytes) {
  std::ofstream(FsPath(path), std::ios::binary) << bytes;
}

std::uint64_t SizeOfImage(const std::string& path) {
  const Descriptor fd(OpenForReading(kWorkingFolder, path.c_str()));
  EXPECT_GE(fd.Get(), 0) << path << ": platform error " << static_cast<int>(LastPlatformError());
  std::uint64_t size = 0;
  FileIdentity identity;
  EXPECT_EQ(PrepareImage(fd.Get(), size, identity), ImageCheck::kImage) << path;
  return size;
}

TEST(WideText, RoundTripsEveryCharacterAndKeepsLoneSurrogates) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"KEEN.EXE", "KEEN.EXE"},
      {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {L"\u20ac", "\xe2\x82\xac"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair of surrogates is one character of four bytes
      {L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {std::wstring(1, wchar_t(0xD800)), "\xed\xa0\x80"},                            // a lone high surrogate
      {std::wstring(1, wchar_t(0xDC00)) + L"x", "\xed\xb0\x80x"},                    // a lone low one
      {std::wstring{wchar_t(0xDBFF), wchar_t(0xD800)}, "\xed\xaf\xbf\xed\xa0\x80"},  // two highs
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},  // low, then high
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide) << c.utf8;
  }
  // Appending goes on from what the text holds.
  std::string out = "A\\";
  AppendUtf8(L"\U0001F600", out);
  EXPECT_EQ(out, "A\\\xf0\x9f\x98\x80");
}

TEST(WideText, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  const std::wstring bad(1, wchar_t(0xFFFD));
  EXPECT_EQ(WideFromUtf8("\xff"), bad);
  EXPECT_EQ(WideFromUtf8("a\xe2\x82"), L"a" + bad + bad);              // cut short
  EXPECT_EQ(WideFromUtf8("\xc0\x80"), bad + bad);                      // overlong
  EXPECT_EQ(WideFromUtf8("\xe0\x80\x80"), bad + bad + bad);            // overlong, three bytes
  EXPECT_EQ(WideFromUtf8("\xf4\x90\x80\x80"), bad + bad + bad + bad);  // past U+10FFFF
}

// Windows' errors come up as the program's codes, once, where the call
// failed; the ones no caller tells apart are kOther.
TEST(PlatformError, TranslatesWindowsErrors) {
  struct Code {
    DWORD error;
    PlatformError code;
  };
  const Code codes[] = {
      {ERROR_SUCCESS, PlatformError::kNone},
      {ERROR_FILE_NOT_FOUND, PlatformError::kNotFound},
      {ERROR_PATH_NOT_FOUND, PlatformError::kNotFound},
      {ERROR_INVALID_NAME, PlatformError::kNotFound},
      {ERROR_BAD_NET_NAME, PlatformError::kNotFound},
      {ERROR_NOT_READY, PlatformError::kNotFound},
      {ERROR_FILENAME_EXCED_RANGE, PlatformError::kNotFound},
      {ERROR_DIRECTORY, PlatformError::kNotAFolder},
      {ERROR_CANT_RESOLVE_FILENAME, PlatformError::kLink},
      {ERROR_TOO_MANY_OPEN_FILES, PlatformError::kTooManyOpen},
      {ERROR_ACCESS_DENIED, PlatformError::kOther},
      {ERROR_SHARING_VIOLATION, PlatformError::kOther},
      {ERROR_OUTOFMEMORY, PlatformError::kOther},
  };
  for (const Code& c : codes) EXPECT_EQ(PlatformErrorFrom(c.error), c.code) << c.error;

  TempFolder t;
  Store(t.Path() + "\\disk.img", "data");
  std::filesystem::create_directory(FsPath(t.Path() + "\\folder"));
  const std::string file = t.Path() + "\\disk.img";
  const std::string missing = t.Path() + "\\missing";
  const Descriptor top(OpenFolder(kWorkingFolder, t.Path().c_str()));
  ASSERT_GE(top.Get(), 0);
  const int at = top.Get();
  using E = PlatformError;
  struct Case {
    const char* call;
    std::function<int()> open;
    PlatformError error;
  };
  const Case cases[] = {
      {"OpenForReading missing", [&] { return OpenForReading(kWorkingFolder, missing.c_str()); }, E::kNotFound},
      {"OpenForReading NUL", [&] { return OpenForReading(kWorkingFolder, "NUL"); }, E::kNotRegularOrDevice},
      {"OpenFolder file", [&] { return OpenFolder(kWorkingFolder, file.c_str()); }, E::kNotAFolder},
      {"OpenFolder missing", [&] { return OpenFolder(kWorkingFolder, missing.c_str()); }, E::kNotFound},
      {"OpenSubfolder missing", [&] { return OpenSubfolder(at, "missing"); }, E::kNotFound},
      {"OpenBeneath missing", [&] { return OpenBeneath(at, "folder\\missing"); }, E::kNotFound},
      {"OpenBeneath nothing", [&] { return OpenBeneath(at, ""); }, E::kNotFound},
      {"OpenBeneath above", [&] { return OpenBeneath(at, "folder\\..\\..\\disk.img"); }, E::kOutsideFolder},
      {"OpenBeneath absolute", [&] { return OpenBeneath(at, file); }, E::kOutsideFolder},
  };
  for (const Case& c : cases) {
    SetLastPlatformError(E::kNone);
    EXPECT_EQ(Descriptor(c.open()).Get(), -1) << c.call;
    EXPECT_EQ(LastPlatformError(), c.error) << c.call;
  }
  std::string found;
  SetLastPlatformError(E::kNone);
  EXPECT_FALSE(FindNameIgnoringCase(at, "NONE.IMG", found));
  EXPECT_EQ(LastPlatformError(), E::kNotFound);
  // Each thread has its own: a failure elsewhere does not show here.
  std::thread([&] { EXPECT_EQ(OpenFolder(kWorkingFolder, file.c_str()), -1); }).join();
  EXPECT_EQ(LastPlatformError(), E::kNotFound);
}

TEST(SystemPath, RefusesDevicesThatAreNoDisksAndTakesDisksAndVolumes) {
  struct Case {
    const char* path;
    bool taken;
    const wchar_t* system;  // when taken
    PlatformError error;    // when not
  };
  const Case cases[] = {
      {"CON", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"con", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"COM1", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"NUL", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"\\\\.\\pipe\\x", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"\\\\.\\COM1", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"\\\\.\\PhysicalDriveX", false, nullptr, PlatformError::kNotRegularOrDevice},
      {"", false, nullptr, PlatformError::kNotFound},
      {"\\\\.\\PhysicalDrive0", true, L"\\\\.\\PhysicalDrive0", PlatformError::kNone},
      {"\\\\.\\CdRom1", true, L"\\\\.\\CdRom1", PlatformError::kNone},
      {"\\\\.\\A:", true, L"\\\\.\\A:", PlatformError::kNone},
      {"C:\\GAMES\\KEEN", true, L"\\\\?\\C:\\GAMES\\KEEN", PlatformError::kNone},
      {"C:/GAMES/KEEN", true, L"\\\\?\\C:\\GAMES\\KEEN", PlatformError::kNone},
      {"C:\\GAMES\\..\\DOS", true, L"\\\\?\\C:\\DOS", PlatformError::kNone},
      {"\\\\server\\share\\f", true, L"\\\\?\\UNC\\server\\share\\f", PlatformError::kNone},
      {"\\\\?\\C:\\as is\\.", true, L"\\\\?\\C:\\as is\\.", PlatformError::kNone},
      {"C:\\\xc3\xa9t\xc3\xa9", true, L"\\\\?\\C:\\\u00e9t\u00e9", PlatformError::kNone},
  };
  for (const Case& c : cases) {
    std::wstring system;
    SetLastPlatformError(PlatformError::kNone);
    EXPECT_EQ(SystemPath(c.path, system), c.taken) << c.path;
    if (c.taken) {
      EXPECT_EQ(system, c.system) << c.path;
    } else {
      EXPECT_EQ(LastPlatformError(), c.error) << c.path;
    }
  }
  EXPECT_EQ(PlainPath(L"\\\\?\\C:\\GAMES"), "C:\\GAMES");
  EXPECT_EQ(PlainPath(L"\\\\?\\UNC\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(PlainPath(L"\\\\?\\D:\\\U0001F600"), "D:\\\xf0\x9f\x98\x80");
}

TEST(HostPaths, TellAbsolutePathsAndTheFoldersThatHoldThem) {
  struct Case {
    const char* path;
    bool absolute;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\GAMES\\KEEN", true, "C:\\GAMES"},
      {"C:\\X", true, "C:\\"},
      {"C:/X", true, "C:/"},
      {"\\X", true, "\\"},
      {"X", false, "."},
      {"C:X", false, "C:"},
      {"GAMES\\X", false, "GAMES"},
      {"\\\\server\\share\\f", true, "\\\\server\\share"},
      {"/a/b", true, "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAbsoluteHostPath(c.path), c.absolute) << c.path;
    EXPECT_EQ(HostFolderOf(c.path), c.folder) << c.path;
  }
  EXPECT_TRUE(IsHostSeparator('\\'));
  EXPECT_TRUE(IsHostSeparator('/'));
  EXPECT_FALSE(IsHostSeparator(':'));
}

TEST(FolderListing, TakesHiddenSystemAndReadOnlyFromTheFilesAttributes) {
  TempFolder t;
  t.MakeFile("plain", 3);
  t.MakeFile("hidden", 4);
  t.MakeFile("system", 5);
  t.MakeFile("readonly", 6);
  t.MakeFile("all", 7);
  t.MakeFolder("folder");
  t.MakeFolder("hidden folder");
  const auto set = [&t](const char* name, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(Wide(t / name).c_str(), attributes)) << name << ": " << GetLastError();
  };
  set("hidden", FILE_ATTRIBUTE_HIDDEN);
  set("system", FILE_ATTRIBUTE_SYSTEM);
  set("readonly", FILE_ATTRIBUTE_READONLY);
  // Wine keeps hidden and system in an extended attribute, which a user
  // who is not root cannot write on a file already read-only: they go first.
  set("all", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  set("all", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  set("hidden folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  const std::map<std::string, std::pair<int, std::int64_t>> expected = {
      {"plain", {0x20, 3}}, {"hidden", {0x22, 4}}, {"system", {0x24, 5}},        {"readonly", {0x21, 6}},
      {"all", {0x27, 7}},   {"folder", {0x10, 0}}, {"hidden folder", {0x12, 0}},
  };
  EXPECT_EQ(ListedIn(t.Path()), expected);
  // Read-only files go only once they are writable.
  set("readonly", FILE_ATTRIBUTE_NORMAL);
  set("all", FILE_ATTRIBUTE_NORMAL);
}

std::vector<Listed> Search(std::string_view pattern) {
  std::vector<Listed> found;
  FindRecord record;
  FindFirstEntry(pattern, 0x3F, record);
  while (LastDosStatus == kDosSuccess) {
    found.push_back({std::string(record.Name()), record.attribute, record.size});
    FindNextEntry(record);
  }
  return found;
}

// The file system returns names in its own order (NTFS and wine without
// regard to case): a drive lists them in byte order all the same.
TEST(HostDriveOnWindows, ListsNamesInByteOrderWhateverOrderTheFileSystemGives) {
  TempFolder t;
  // In byte order; each file's size is its rank.
  const std::vector<std::string> names = {
      "B", "Z", "_", "a", "c", "zz", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
  };
  for (std::size_t i : {4u, 0u, 7u, 2u, 8u, 3u, 6u, 1u, 5u}) {
    t.MakeFile(names[i], static_cast<std::int64_t>(i + 1));
  }
  MountDrive('C', std::make_unique<HostDrive>(t.Path()));
  SetCurrentDrive('C');
  std::vector<std::int64_t> sizes;
  for (const Listed& e : Search("C:\\*.*")) sizes.push_back(e.size);
  UnmountAllDrives();
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A folder whose path is longer than MAX_PATH, and names with characters
// of every width, open as images and list as folders.
TEST(LongAndUnicodePaths, OpenAsImagesAndListAsFolders) {
  TempFolder t;
  std::string deep = t.Path();
  for (int i = 0; i < 6; ++i) {
    deep += "\\" + std::string(50, static_cast<char>('a' + i));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + Wide(deep)).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(deep.size(), 260u);
  const std::string unicode =
      "\xc3\x9cn\xc3\xaf"
      "c\xc3\xb8"
      "d\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80";
  const std::string deepFolder = deep + "\\" + unicode;
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + Wide(deepFolder)).c_str(), nullptr)) << GetLastError();
  const HANDLE h = CreateFileW((L"\\\\?\\" + Wide(deepFolder + "\\disk.img")).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &written, nullptr));
  CloseHandle(h);
  Store(t / (unicode + ".img"), std::string(1440, 'x'));
  t.MakeFolder(unicode);
  t.MakeFile(unicode + "/" + unicode, 9);

  EXPECT_EQ(SizeOfImage(deepFolder + "\\disk.img"), 10u);
  EXPECT_EQ(SizeOfImage(t / (unicode + ".img")), 1440u);
  EXPECT_EQ(ListedIn(deep), (std::map<std::string, std::pair<int, std::int64_t>>{{unicode, {0x10, 0}}}));
  EXPECT_EQ(ListedIn(deepFolder), (std::map<std::string, std::pair<int, std::int64_t>>{{"disk.img", {0x20, 10}}}));
  EXPECT_EQ(ListedIn(t / unicode), (std::map<std::string, std::pair<int, std::int64_t>>{{unicode, {0x20, 9}}}));
  // A real path is the path the system gives for an open handle; wine 8
  // gives none longer than MAX_PATH (GetFinalPathNameByHandleW fails with
  // ERROR_MORE_DATA whatever the buffer), where Windows gives any.
  std::string real;
  ASSERT_TRUE(RealPath(t / unicode, real));
  EXPECT_TRUE(real.ends_with("\\" + unicode)) << real;
  if (RealPath(deepFolder, real)) {
    EXPECT_TRUE(real.ends_with("\\" + unicode)) << real;
  } else {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::printf("the real path of a folder longer than MAX_PATH is not told here (as under wine 8)\n");
  }
  EXPECT_TRUE(IsFolder(deepFolder));
  EXPECT_TRUE(FolderOpens(deepFolder));

  // A name opened inside its folder by the folder's handle, far below it.
  const Descriptor top(OpenFolder(kWorkingFolder, t.Path().c_str()));
  ASSERT_GE(top.Get(), 0);
  const Descriptor sub(OpenSubfolder(top.Get(), unicode.c_str()));
  EXPECT_GE(sub.Get(), 0);
  const Descriptor beneath(OpenBeneath(top.Get(), unicode + "\\" + unicode));
  EXPECT_GE(beneath.Get(), 0);
  EXPECT_EQ(Descriptor(OpenBeneath(top.Get(), "..\\x")).Get(), -1);
  EXPECT_EQ(LastPlatformError(), PlatformError::kOutsideFolder);
  std::string found;
  ASSERT_TRUE(FindNameIgnoringCase(sub.Get(), unicode, found));
  EXPECT_EQ(found, unicode);
  // The long chain goes from its deepest folder up.
  for (std::string at = deepFolder; at.size() > t.Path().size(); at = at.substr(0, at.rfind('\\'))) {
    DeleteFileW((L"\\\\?\\" + Wide(at + "\\disk.img")).c_str());
    RemoveDirectoryW((L"\\\\?\\" + Wide(at)).c_str());
  }
}

// Numbers are given back and handed out again; with every number in use
// a handle is refused with kTooManyOpen, and closed.
// The program as built (beside the tests' folder) run with one argument
// passed as UTF-16, as a shell passes what is typed: what it wrote to
// standard output and error, and its exit status.
struct ProgramRun {
  std::string out;
  DWORD status = 0;
};
ProgramRun RunProgram(const std::wstring& argument) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path program =
      std::filesystem::path(std::wstring(self, length)).parent_path().parent_path() / L"quennet.exe";
  std::wstring line = L"\"" + program.wstring() + L"\" \"" + argument + L"\"";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ProgramRun run;
  if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = writeEnd;
  start.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process);
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.out.append(buffer, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    run.status = ~DWORD{0};
  }
  CloseHandle(readEnd);
  return run;
}

// A target with characters beyond the ANSI code page (or in it but not
// ASCII) names the folder typed, and lists it by its DOS path.
TEST(ProgramArguments, AUnicodeTargetIsTheFolderTyped) {
  struct Case {
    const char* folder;  // UTF-8
    const char* dosName;
    std::int64_t bytes;  // of its one file
  };
  const Case cases[] = {
      {"\xc3\x9c"
       "bung",
       "_BUNG~1", 5},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "___~1", 3},
      {"\xf0\x9f\x98\x80", "_~1", 7},
  };
  TempFolder t;
  for (const Case& c : cases) {
    t.MakeFolder(c.folder);
    t.MakeFile(std::string(c.folder) + "/f.txt", c.bytes);
  }
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUENNET_DRIVE_U", Wide(t.Path()).c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    const ProgramRun run = RunProgram(Wide(t.Path() + "\\" + c.folder));
    EXPECT_EQ(run.status, 0u);
    const std::string listed = testing::Head(std::string("directory U:\\") + c.dosName) +
                               testing::Row(0, c.dosName, 1, c.bytes) + testing::Tail(c.bytes) + "Free on drive U: ";
    EXPECT_EQ(run.out.substr(0, listed.size()), listed);
    EXPECT_TRUE(run.out.ends_with(" bytes.\r\n")) << run.out;
  }
  SetEnvironmentVariableW(L"QUENNET_DRIVE_U", nullptr);
}

TEST(HandleTable, ReusesNumbersAndRefusesHandlesWhenFull) {
  // The thread's pseudo-handle costs nothing to hold or to close.
  const HANDLE pseudo = GetCurrentThread();
  std::vector<int> held;
  for (int fd; (fd = AdoptHandle(pseudo)) >= 0;) {
    ASSERT_EQ(HandleOf(fd), pseudo);
    held.push_back(fd);
    ASSERT_LE(held.size(), static_cast<std::size_t>(kMostDescriptors));
  }
  EXPECT_EQ(LastPlatformError(), PlatformError::kTooManyOpen);
  EXPECT_GT(held.size(), static_cast<std::size_t>(kMostDescriptors) - 64);  // the few the run holds aside
  EXPECT_EQ(OpenFolder(kWorkingFolder, "."), -1);
  EXPECT_EQ(LastPlatformError(), PlatformError::kTooManyOpen);
  const int given = held[held.size() / 2];
  CloseHandleOf(given);
  EXPECT_EQ(HandleOf(given), INVALID_HANDLE_VALUE);
  EXPECT_EQ(AdoptHandle(pseudo), given);
  for (int fd : held) CloseHandleOf(fd);
  EXPECT_EQ(HandleOf(-1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(HandleOf(kMostDescriptors), INVALID_HANDLE_VALUE);
  const Descriptor again(OpenFolder(kWorkingFolder, "."));
  EXPECT_GE(again.Get(), 0);
}

std::atomic<int> breaks = 0;
void CountBreak() { ++breaks; }

bool BreaksReach(int count) {
  // The system calls the handler on a thread of its own.
  for (int i = 0; i < 500 && breaks < count; ++i) Sleep(10);
  return breaks == count;
}

// Ctrl-C typed at the console reaches the handler the run sets.
TEST(CatchBreak, CtrlCAtTheConsoleCallsTheHandler) {
  CatchBreak(CountBreak);
  // The event goes to every process of a console: this one alone has one
  // of its own, and Ctrl-C on, whatever its starter left.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  SetConsoleCtrlHandler(nullptr, FALSE);
  breaks = 0;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_TRUE(BreaksReach(1));
  if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    EXPECT_TRUE(BreaksReach(2));
  } else {
    std::printf(
        "Ctrl-Break cannot be sent to a console here (as under wine 8): "
        "CatchBreak.TheHandlerTakesCtrlCAndCtrlBreakAndLeavesTheRest calls the handler with it\n");
  }
  FreeConsole();
}

TEST(CatchBreak, TheHandlerTakesCtrlCAndCtrlBreakAndLeavesTheRest) {
  CatchBreak(CountBreak);
  breaks = 0;
  EXPECT_TRUE(OnConsoleControl(CTRL_C_EVENT));
  EXPECT_TRUE(OnConsoleControl(CTRL_BREAK_EVENT));
  // Closing the console, a logoff and a shutdown end the process as the
  // system ends it.
  EXPECT_FALSE(OnConsoleControl(CTRL_CLOSE_EVENT));
  EXPECT_FALSE(OnConsoleControl(CTRL_LOGOFF_EVENT));
  EXPECT_FALSE(OnConsoleControl(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(breaks, 2);
}

// Makes link a junction to the folder target (a mount point reparse
// point, as "mklink /J" makes); false when the system makes none.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  // The reparse data of a mount point: its tag, then the substitute name
  // and the name to print, each ended by NUL.
  std::vector<char> data(8 + 8 + (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t));
  const auto put16 = [&data](std::size_t at, std::size_t v) {
    data[at] = static_cast<char>(v & 0xFF);
    data[at + 1] = static_cast<char>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::copy_n(reinterpret_cast<const char*>(&tag), 4, data.begin());
  put16(4, data.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, target.size() * sizeof(wchar_t));
  std::copy_n(reinterpret_cast<const char*>(substitute.c_str()), (substitute.size() + 1) * sizeof(wchar_t),
              data.begin() + 16);
  std::copy_n(reinterpret_cast<const char*>(target.c_str()), (target.size() + 1) * sizeof(wchar_t),
              data.begin() + 16 + static_cast<std::ptrdiff_t>((substitute.size() + 1) * sizeof(wchar_t)));
  DWORD returned = 0;
  const bool made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                                    0, &returned, nullptr);
  CloseHandle(h);
  return made;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link or a junction counts as a file and is never entered.
TEST(Links, AreFilesAndNeverFollowed) {
  TempFolder t;
  t.MakeFolder("target/inner");
  t.MakeFile("target/inner/f", 5);
  const std::wstring target = Wide(t.Path() + "\\target");
  const std::wstring symbolic = Wide(t.Path() + "\\symbolic");
  const std::wstring junction = Wide(t.Path() + "\\junction");
  std::vector<std::string> links;
  std::string why;
  if (CreateSymbolicLinkW(symbolic.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      IsReparsePoint(symbolic)) {
    links.push_back("symbolic");
  } else {
    why += "CreateSymbolicLinkW makes no reparse point (error " + std::to_string(GetLastError()) + "); ";
    RemoveDirectoryW(symbolic.c_str());
    DeleteFileW(symbolic.c_str());
  }
  if (MakeJunction(junction, target) && IsReparsePoint(junction)) {
    links.push_back("junction");
  } else {
    why += "FSCTL_SET_REPARSE_POINT makes no junction (error " + std::to_string(GetLastError()) + ")";
    RemoveDirectoryW(junction.c_str());
  }
  // Wine 8 makes neither: what it shows of a unix symbolic link is the
  // file or folder the link leads to.
  if (links.empty()) GTEST_SKIP() << "no link can be made here: " << why;
  const auto listed = ListedIn(t.Path());
  const Descriptor top(OpenFolder(kWorkingFolder, t.Path().c_str()));
  for (const std::string& link : links) {
    ASSERT_EQ(listed.count(link), 1u) << link;
    EXPECT_EQ(listed.at(link).first & 0x30, 0x20) << link;
    SetLastPlatformError(PlatformError::kNone);
    EXPECT_EQ(OpenSubfolder(top.Get(), link.c_str()), -1) << link;
    EXPECT_EQ(LastPlatformError(), PlatformError::kLink) << link;
    EXPECT_EQ(OpenBeneath(top.Get(), link + "\\inner\\f"), -1) << link;
    EXPECT_EQ(LastPlatformError(), PlatformError::kOutsideFolder) << link;
    RemoveDirectoryW(Wide(t.Path() + "\\" + link).c_str());
  }
}

}  // namespace
}  // namespace quennet
