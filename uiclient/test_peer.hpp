// Test side of a multicommand exchange for the client: the harness's UDP
// peer on a loopback address of the test's own namespace, playing the
// daemon or a stranger, and the reply layout built from bytes.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/mcmd_peer.hpp"

namespace mivo::test {

using drav_test::be32;
using drav_test::bytes;

struct datagram {
  bytes data;
  sockaddr_in from;
};

// Answers to whoever asked, by the address the request came from.
class udp_peer {
 public:
  explicit udp_peer(const char* address = "127.0.0.1", uint16_t port = 49155)
      : peer_(drav_test::ipv4(address), port) {}

  // The next datagram, or nothing when none comes within the time.
  std::optional<datagram> receive(int timeout_ms = 3000) {
    auto got = peer_.receive(std::chrono::milliseconds(timeout_ms));
    if (!got) return std::nullopt;
    datagram d{std::move(got->data), {}};
    d.from.sin_family = AF_INET;
    d.from.sin_addr.s_addr = htonl(got->address);
    d.from.sin_port = htons(got->port);
    return d;
  }

  void send(const bytes& data, const sockaddr_in& to) {
    peer_.send_to(data, ntohl(to.sin_addr.s_addr), ntohs(to.sin_port));
  }

  int fd() const { return peer_.fd(); }

 private:
  drav_test::udp_peer peer_;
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

inline bytes wire_string(const std::string& s) { return drav_test::counted(s); }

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
