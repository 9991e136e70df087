// The test helpers that call the system, on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "runtime/runtime.h"
#include "support/test_support.h"

namespace quennet::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quennet-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

void TempFolder::MakeFile(std::string_view relative, std::int64_t size) const {
  const std::string path = *this / relative;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot size " + path);
  }
  ::close(fd);
}

int DescriptorWithBytes(const void* data, std::size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) throw std::runtime_error("short write to a memfd");
  return fd;
}

void SetEnvironment(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

OutputCapture::OutputCapture() : sink_(::memfd_create("quennet-output", MFD_CLOEXEC)), saved_(STDOUT_FILENO) {
  if (sink_ < 0) throw std::runtime_error("memfd_create failed");
  RedirectOutput(static_cast<int>(sink_));
}

OutputCapture::~OutputCapture() {
  CloseOutput();
  RedirectOutput(static_cast<int>(saved_));
  ::close(static_cast<int>(sink_));
}

std::string OutputCapture::Take() {
  CloseOutput();
  const int fd = static_cast<int>(sink_);
  std::string text;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  if (::ftruncate(fd, 0) != 0) throw std::runtime_error("cannot reset the capture");
  ::lseek(fd, 0, SEEK_SET);
  return text;
}

}  // namespace quennet::testing
