/*
 * Repeats write(2) until a whole buffer is out and tests a path with stat(2); a failed write
 * leaves as an exception through throw_error, while a failed stat becomes a plain bool.
 */
#include "framework/posix_io.hpp"

#include <sys/stat.h>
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

bool missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace posix
