// Descriptor writes as every file, pipe and socket writer here needs them.
#pragma once
#include <cstddef>

namespace posix {

// Writes all size bytes, again after a signal or a partial write. Throws
// posix::error (EIO when the descriptor takes nothing).
void write_fully(int fd, const void* data, std::size_t size);

}  // namespace posix
