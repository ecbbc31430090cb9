/*
 * Copies what is left to read on a descriptor into a temporary file beside the target, flushes it,
 * and renames it over the target, so a reader finds either the old content or the whole new one.
 * For settings, settings_write_target gives the path that the later steps work on, the folder
 * flush included. An error up to and including the rename removes the temporary file and reaches
 * the caller as an exception.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "framework/errors.hpp"
#include "framework/param_file.hpp"
#include "framework/upload_handler_fn.hpp"

namespace mivo {

namespace {

// write may take fewer bytes than asked, so the loop moves past what was taken until nothing is
// left.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      posix::throw_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Six characters, as mkstemp would choose them.
std::string unique_suffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // Both bounds are inclusive and sizeof counts the closing NUL: 62 characters give 63, so the
  // last index is 61.
  std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
  std::string out(6, ' ');
  for (char& c : out) c = letters[pick(random)];
  return out;
}

}  // namespace

void save_stream_to_file(const std::string& destination, int source, stored_as how) {
  const std::string target =
      how == stored_as::settings ? settings_write_target(destination.c_str()) : destination;
  // Named as the settings writer names its new files, but created with
  // the mode asked for: the umask applies to a plain file.
  const mode_t mode = how == stored_as::settings ? 0600 : 0666;
  std::string temp;
  int out = -1;
  for (int tries = 0; out < 0; ++tries) {
    temp = target + "." + unique_suffix();
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken earns another suffix; the 101st collision in a row throws too.
    if (out < 0 && (errno != EEXIST || tries >= 100)) posix::throw_error(errno);
  }
  try {
    char buffer[1024];
    for (;;) {
      ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        posix::throw_error(errno);
      }
      if (n == 0) break;
      write_all(out, buffer, static_cast<std::size_t>(n));
    }
    posix::check(::fsync(out));
    const int done = out;
    // Cleared before the close, so that the handler does not close the same number again when
    // close reports an error.
    out = -1;
    posix::check(::close(done));
    posix::check(::rename(temp.c_str(), target.c_str()));
  } catch (...) {
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    throw;
  }
  // The rename reaches the disk with the folder.
  int folder = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

}  // namespace mivo
