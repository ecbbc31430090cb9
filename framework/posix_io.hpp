// Descriptor writes and ownership as every file, pipe and socket user here
// needs them.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <string>

namespace posix {

// Writes all size bytes, again after a signal or a partial write. Throws
// posix::error (EIO when the descriptor takes nothing).
void write_fully(int fd, const void* data, std::size_t size);

// True only when nothing is at the path; any other failure to look is no
// proof that the file is gone.
bool missing(const std::string& path);

// One open descriptor, closed when its owner goes; a negative one is none.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace posix
