/*
 * Reads an endpoint from text and runs the non-blocking IPv4 sockets that talk to it.
 * connect_socket may return before a stream connection is up, so callers wait with wait_for before
 * they transfer data. socket_port keeps the descriptor between open_socket and close_socket, with
 * -1 meaning closed.
 */
#include "acu/socket_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "framework/errors.hpp"
#include "framework/udp_socket.hpp"

namespace mivo::acu {

namespace {

// A decimal number right at the stream's position, without a sign and
// without skipping anything before it.
bool read_unsigned(std::istream& in, uint32_t limit, uint32_t& out) {
  // peek gives end of file as a value isdigit accepts and answers with false, so empty input is
  // refused too.
  if (!std::isdigit(in.peek())) return false;
  uint64_t value = 0;
  while (std::isdigit(in.peek())) {
    value = value * 10 + static_cast<uint64_t>(in.get() - '0');
    // Checked after each digit, so value cannot overflow: with the limit 255, "256" fails at its
    // last digit.
    if (value > limit) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

void skip_spaces(std::istream& in) {
  while (std::isspace(in.peek())) in.get();
}

}  // namespace

void read_endpoint(const std::string& text, endpoint& out) {
  std::istringstream in(text);
  // Parsed into a local first, so a failure leaves out unchanged, and a missing timeout keeps the
  // default of endpoint.
  endpoint e;

  skip_spaces(in);
  uint32_t address = 0;
  int parts = 0;
  for (;;) {
    uint32_t part = 0;
    if (!read_unsigned(in, 255, part)) throw std::runtime_error("Invalid IP Address");
    address = (address << 8) | part;
    ++parts;
    // The character behind a number is taken whatever it is.
    const int behind = in.get();
    if (behind != '.' || parts == 4) break;
  }
  if (parts != 4) throw std::runtime_error("Invalid IP Address");
  e.address = address;

  skip_spaces(in);
  uint32_t port = 0;
  if (!read_unsigned(in, 65535, port)) throw std::runtime_error("Invalid port");
  e.port = static_cast<uint16_t>(port);

  if (in.peek() != std::char_traits<char>::eof()) {
    int timeout = 0;
    // A wait of no time would make every exchange fail at once or spin.
    if (!(in >> timeout) || timeout <= 0) throw std::runtime_error("Invalid timeout value");
    e.timeout = timeout;
  }
  out = e;
}

timeval wait_time(int timeout_ms) {
  timeval t{};
  // 1500 ms become 1 second and 500000 microseconds.
  t.tv_sec = timeout_ms / 1000;
  t.tv_usec = (timeout_ms % 1000) * 1000;
  return t;
}

bool wait_for(int fd, readiness what, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  // Made anew for each call, because select may change the time it is given.
  timeval t = wait_time(timeout_ms);
  const int n = what == readiness::readable ? ::select(fd + 1, &set, nullptr, nullptr, &t)
                                            : ::select(fd + 1, nullptr, &set, nullptr, &t);
  posix::check(n);
  return n > 0;
}

void drain_socket(int fd) {
  uint8_t dropped[128];
  // A wait of 0 only asks whether data is there now, so the loop ends once the socket is empty.
  while (wait_for(fd, readiness::readable, 0)) {
    const ssize_t n = ::recv(fd, dropped, sizeof dropped, 0);
    // At the end of a stream the socket stays readable, so going on would loop without end.
    if (n == 0) return;
    if (n < 0) {
      if (net::nothing_transferred(errno)) return;
      posix::throw_error(errno);
    }
  }
}

int connect_socket(int type, uint32_t address, uint16_t port) {
  const int fd = posix::check(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  try {
    const int flags = posix::check(::fcntl(fd, F_GETFL));
    // Set before connect, so that a stream connect does not block and reports EINPROGRESS.
    posix::check(::fcntl(fd, F_SETFL, flags | O_NONBLOCK));
    // The port stays zero, which lets the system choose a free one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    posix::check(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(address);
    remote.sin_port = htons(port);
    // A stream connect completes during the first wait of the first exchange.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0 &&
        errno != EINPROGRESS)
      posix::throw_error(errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

template <int N>
void socket_port<N>::open_socket() {
  if (descriptor != -1) throw net::socket::already_open();
  descriptor = connect_socket(socket_type, address, port);
}

template <int N>
void socket_port<N>::close_socket() {
  if (descriptor == -1) throw net::socket::not_open();
  const int fd = descriptor;
  // Cleared before the close, so even a failing close leaves the port closed and the same number
  // is not closed twice.
  descriptor = -1;
  posix::check(::close(fd));
}

// The member bodies are in this file, so each N in use needs a line here; another would not link.
template struct socket_port<1>;
template struct socket_port<2>;

}  // namespace mivo::acu
