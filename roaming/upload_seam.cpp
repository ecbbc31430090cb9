/*
 * Copies an open descriptor's content into a new file and fills fixed-size path buffers.
 */
#include "roaming/upload_seam.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "framework/errors.hpp"

namespace mivo::roaming_upload {

void save_stream_to_file(const std::string& destination, int fd) {
  ::unlink(destination.c_str());
  // The old name is already unlinked, so a process still reading that file keeps its content.
  const int out = posix::check(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  try {
    char chunk[1024];
    for (;;) {
      const ssize_t n = posix::check(::read(fd, chunk, sizeof chunk));
      // write may take only part of the chunk; the loop continues from there.
      for (ssize_t done = 0; done < n;) done += posix::check(::write(out, chunk + done, static_cast<std::size_t>(n - done)));
      if (n < static_cast<ssize_t>(sizeof chunk)) break;
    }
  } catch (...) {
    ::close(out);
    throw;
  }
  // close can report a late write error.
  posix::check(::close(out));
}

bool fill_path(char* path, const std::string& text) {
  // 255 characters plus the NUL fill 256 bytes.
  if (text.size() > 255 || text.find('\0') != std::string::npos) return false;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace mivo::roaming_upload
