#include "platform/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quennet {

bool WriteAll(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(stream, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool StreamIsOpen(int stream) { return ::fcntl(stream, F_GETFD) >= 0; }

}  // namespace quennet
