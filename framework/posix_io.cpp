#include "framework/posix_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "framework/errors.hpp"

namespace posix {

void write_fully(int fd, const void* data, std::size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_error(errno);
    }
    if (n == 0) throw_error(EIO);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace posix
