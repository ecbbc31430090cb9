// The endpoint of an ACU link: address, port, reply time and the socket,
// shared by the line devices' TCP channel (socket_port<1>) and the ROAM
// driver's UDP transport (socket_port<2>). The socket is non-blocking;
// every wait is a select bounded by the time-out.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

namespace mivo::acu {

// Address, port and optional time-out from text such as
// "10.0.0.5 4001 2500". Throws std::runtime_error "Invalid IP Address",
// "Invalid port" or "Invalid timeout value"; out keeps its values then.
struct endpoint {
  int timeout = 1000;  // milliseconds
  uint32_t address = 0;  // host order
  uint16_t port = 0;
};
void read_endpoint(const std::string& text, endpoint& out);

// The time-out as select wants it.
timeval wait_time(int timeout_ms);
enum class readiness { readable, writable };
// Whether fd becomes ready within the time; a failing select throws
// posix::error.
bool wait_for(int fd, readiness what, int timeout_ms);
// Reads and drops whatever is waiting, 128 bytes at a time, until nothing
// is; a read of 0 or one that moved nothing also ends it.
void drain_socket(int fd);
// A non-blocking IPv4 socket of the type, bound to any local address and
// port, its connect started. A failure closes it again and throws
// posix::error.
int connect_socket(int type, uint32_t address, uint16_t port);

template <int N>
struct socket_port {
  static constexpr int socket_type = N == 1 ? SOCK_STREAM : SOCK_DGRAM;

  int timeout = 1000;
  uint32_t address = 0;
  uint16_t port = 0;
  int descriptor = -1;

  void read_endpoint(const std::string& text) {
    endpoint e;
    acu::read_endpoint(text, e);
    timeout = e.timeout;
    address = e.address;
    port = e.port;
  }
  // net::socket::already_open when open.
  void open_socket();
  // net::socket::not_open when closed; a failing close throws posix::error
  // with the descriptor already forgotten.
  void close_socket();
  bool is_open() const noexcept { return descriptor != -1; }
};

extern template struct socket_port<1>;
extern template struct socket_port<2>;

}  // namespace mivo::acu
