// The test helpers that call the system, on Windows.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/file.h"
#include "platform/streams.h"
#include "runtime/runtime.h"
#include "support/test_support.h"

namespace quennet::testing {
namespace {

std::wstring Wide(const std::string& utf8) { return FsPath(utf8).wstring(); }

}  // namespace

TempFolder::TempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path made = base / ("quennet-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(made)) {
      const std::u8string text = made.u8string();
      path_.assign(text.begin(), text.end());
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

void TempFolder::MakeFile(std::string_view relative, std::int64_t size) const {
  const std::filesystem::path path = FsPath(*this / relative);
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
}

// The files stay in one folder for the run: a drive may hold them open to
// its end.
int DescriptorWithBytes(const void* data, std::size_t size) {
  static TempFolder* files = new TempFolder;
  static std::atomic<int> made = 0;
  const std::string path = *files / ("bytes-" + std::to_string(made++));
  std::ofstream(FsPath(path), std::ios::binary)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  const int fd = OpenForReading(kWorkingFolder, path.c_str());
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnvironment(const std::string& name) { SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

// Standard output is swapped for a file that deletes itself: the program
// writes to the stream's handle, whatever it is.
OutputCapture::OutputCapture() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qo", 0, name) == 0) {
    throw std::runtime_error("no temporary file for the output");
  }
  const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the output's file");
  sink_ = reinterpret_cast<std::intptr_t>(h);
  saved_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
  SetStdHandle(STD_OUTPUT_HANDLE, h);
  RedirectOutput(kStandardOutput);
}

OutputCapture::~OutputCapture() {
  CloseOutput();
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(saved_));
  RedirectOutput(kStandardOutput);
  CloseHandle(reinterpret_cast<HANDLE>(sink_));
}

std::string OutputCapture::Take() {
  CloseOutput();
  const HANDLE h = reinterpret_cast<HANDLE>(sink_);
  std::string text;
  char buffer[65536];
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  for (DWORD n = 0; ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0;) text.append(buffer, n);
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  if (!SetEndOfFile(h)) throw std::runtime_error("cannot reset the capture");
  return text;
}

}  // namespace quennet::testing
