// The daemon's UDP sockets: non-blocking, so a stale handler run never
// stalls the main thread, and not inherited by the programs it starts.
#pragma once
#include <cstdint>

namespace net {

// A send or receive that failed with this error moved nothing: the system's
// EINPROGRESS convention, and what a non-blocking socket reports instead.
bool nothing_transferred(int error);

// Throws posix::error on failure.
int open_udp_socket();

// Binds to any local address. Right after a soft reset's close the
// watcher's select() may still hold the old socket, and with it the port,
// until its thread wakes: the bind waits for that moment rather than fail.
void bind_any(int fd, uint16_t port);

// Closes a socket taken out of its holder, which keeps -1 from then on
// (std::exchange(fd, -1), say). Throws socket::not_open for -1 and
// posix::error when the close fails.
void close_socket(int fd);

}  // namespace net
