/*
 * Moves single datagrams over a UDP socket that the constructor opens from the endpoint text and
 * the destructor closes. Sending and receiving wait for readiness first, so a silent peer ends in
 * acu::timeout instead of a blocked call. Without a descriptor, requests throw not_open.
 */
#include "acu/roam_transport.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "acu/device.hpp"
#include "framework/errors.hpp"
#include "framework/udp_socket.hpp"

namespace mivo::acu::roam {

udp_transport::udp_transport(const std::string& endpoint_text) {
  read_endpoint(endpoint_text);
  open_socket();
}

udp_transport::~udp_transport() {
  if (descriptor != -1) ::close(descriptor);
}

void udp_transport::release() { delete this; }

void udp_transport::drain() {
  if (descriptor == -1) throw net::socket::not_open();
  drain_socket(descriptor);
}

void udp_transport::send(const void* bytes, std::size_t length) {
  if (descriptor == -1) throw net::socket::not_open();
  if (!wait_for(descriptor, readiness::writable, timeout)) throw acu::timeout();
  // Errors that nothing_transferred accepts are passed over: the loss then shows as a missing
  // reply.
  if (::send(descriptor, bytes, length, 0) < 0 && !net::nothing_transferred(errno))
    posix::throw_error(errno);
}

int udp_transport::receive(void* buffer, std::size_t size) {
  if (descriptor == -1) throw net::socket::not_open();
  if (!wait_for(descriptor, readiness::readable, timeout)) throw acu::timeout();
  const ssize_t n = ::recv(descriptor, buffer, size, 0);
  if (n < 0) {
    // Zero bytes cannot hold a reply header.
    if (net::nothing_transferred(errno)) return 0;
    posix::throw_error(errno);
  }
  return static_cast<int>(n);
}

}  // namespace mivo::acu::roam
