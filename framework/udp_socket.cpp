/*
 * Wraps the system calls for UDP sockets, reporting failures as exceptions.
 */
#include "framework/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "framework/errors.hpp"

namespace net {

bool nothing_transferred(int error) {
  // POSIX lets EAGAIN and EWOULDBLOCK differ, so both are named.
  return error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK;
}

int open_udp_socket() {
  return posix::check(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

void bind_any(int fd, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    // Only a port in use is retried: 101 attempts with 100 pauses of 10 ms, about a second, before
    // the error is thrown.
    if (errno != EADDRINUSE || attempt == 100) posix::throw_error(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void close_socket(int fd) {
  if (fd < 0) throw socket::not_open();
  posix::check(::close(fd));
}

}  // namespace net
