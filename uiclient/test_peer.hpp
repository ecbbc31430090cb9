// Test side of a multicommand exchange: a UDP socket on a loopback address
// of the test's own network namespace that plays the daemon, or a stranger.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mivo::test {

using bytes = std::vector<uint8_t>;

struct datagram {
  bytes data;
  sockaddr_in from;
};

class udp_peer {
 public:
  explicit udp_peer(const char* address = "127.0.0.1", uint16_t port = 49155) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
      int e = errno;
      ::close(fd_);
      throw std::runtime_error("bind: " + std::string(std::strerror(e)));
    }
  }
  ~udp_peer() { ::close(fd_); }
  udp_peer(const udp_peer&) = delete;
  udp_peer& operator=(const udp_peer&) = delete;

  // The next datagram, or nothing when none comes within the time.
  std::optional<datagram> receive(int timeout_ms = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    datagram d;
    d.data.resize(2048);
    socklen_t len = sizeof d.from;
    ssize_t n = ::recvfrom(fd_, d.data.data(), d.data.size(), 0,
                           reinterpret_cast<sockaddr*>(&d.from), &len);
    if (n < 0) return std::nullopt;
    d.data.resize(static_cast<std::size_t>(n));
    return d;
  }

  void send(const bytes& data, const sockaddr_in& to) {
    if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("sendto: " + std::string(std::strerror(errno)));
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Where a client socket can be reached from the loopback.
inline sockaddr_in loopback_address_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A reply datagram in version 0: "D", the count, then each section with its
// 16-bit length.
inline bytes reply(const std::vector<bytes>& sections) {
  bytes out{0x00, 'D', static_cast<uint8_t>(sections.size())};
  for (const auto& s : sections) {
    out.push_back(static_cast<uint8_t>(s.size() >> 8));
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

inline bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

inline bytes wire_string(const std::string& s) {
  bytes out = be32(static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline bytes raw_double(double d) {
  bytes out(sizeof d);
  std::memcpy(out.data(), &d, sizeof d);
  return out;
}

inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace mivo::test
