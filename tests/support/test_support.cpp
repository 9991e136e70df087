#include "support/test_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "runtime/runtime.h"

namespace quennet::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quennet-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again to go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempFolder::MakeFolder(std::string_view relative) const {
  std::filesystem::create_directories(*this / relative);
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

OutputCapture::OutputCapture() : fd_(::memfd_create("quennet-output", MFD_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  RedirectOutput(fd_);
}

OutputCapture::~OutputCapture() {
  CloseOutput();
  RedirectOutput(STDOUT_FILENO);
  ::close(fd_);
}

std::string OutputCapture::Take() {
  CloseOutput();
  std::string text;
  char buffer[65536];
  ::lseek(fd_, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("cannot reset the capture");
  ::lseek(fd_, 0, SEEK_SET);
  return text;
}

}  // namespace quennet::testing
