// The test side of multicommand: builds request datagrams and parses reply
// datagrams straight from the byte layout, sharing no code with the server,
// so a mistake in the server's framing cannot hide behind the same mistake
// here. Also a UDP peer socket that reports the type-of-service byte of
// every datagram it receives.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace drav_test {

using bytes = std::vector<uint8_t>;

// Byte builders, big-endian.
bytes u8(unsigned v);
bytes be16(unsigned v);
bytes be32(uint32_t v);
// The big-endian 32-bit word at a position (std::out_of_range past the end).
uint32_t be32_at(const bytes& b, std::size_t at);
// A 32-bit length and the text.
bytes counted(const std::string& text);
bytes cat(std::initializer_list<bytes> parts);
bytes repeat(uint8_t value, std::size_t n);
std::string hex(const bytes& b);

// Host-order IPv4 address from dotted text.
uint32_t ipv4(const std::string& dotted);

namespace mcmd {

struct command {
  int code;
  bytes payload;
};

struct group {
  std::vector<uint32_t> addresses;
  std::vector<command> commands;
};

// K, then per command the code (1 byte in version 0, 2 in version 1), the
// 16-bit payload length and the payload.
bytes command_list(int version, const std::vector<command>& commands);
// Type 'C' or 'M'.
bytes datagram(int version, char type, const std::vector<command>& commands);
// Type '@' or 'L'.
bytes addressed(int version, char type, const std::vector<group>& groups);

struct entry {
  int code = -1;  // echoed code, version 1 only
  bytes data;
};

struct reply {
  int version = 0;
  char type = 0;
  // One list for 'D', one per group for 'A' (empty for a group that missed).
  std::vector<std::vector<entry>> lists;
};

// Throws std::runtime_error on any framing fault, trailing bytes included.
reply parse(const bytes& datagram);

// The server's "no such command" and "handler failed" entries.
bytes unsupported(int code);
bytes failed(const std::string& message);

}  // namespace mcmd

// A UDP socket owned by the test. Received datagrams carry their source and
// their type-of-service byte.
class udp_peer {
 public:
  struct datagram {
    bytes data;
    uint32_t address = 0;  // host order
    uint16_t port = 0;
    int tos = -1;
  };

  // Binds to address:port (0 for any port).
  explicit udp_peer(uint32_t address = INADDR_ANY, uint16_t port = 0);
  // Takes a socket made elsewhere (in another namespace, say).
  static udp_peer adopt(int fd);
  udp_peer(udp_peer&& other) noexcept;
  udp_peer& operator=(udp_peer&&) = delete;
  udp_peer(const udp_peer&) = delete;
  ~udp_peer();

  int fd() const { return fd_; }
  uint16_t port() const;
  void send_to(const bytes& data, uint32_t address, uint16_t port) const;
  std::optional<datagram> receive(std::chrono::milliseconds timeout) const;
  // Sends and waits for one datagram.
  std::optional<datagram> ask(const bytes& request, uint32_t address, uint16_t port,
                              std::chrono::milliseconds timeout) const;

 private:
  struct adopted {};
  udp_peer(adopted, int fd);
  void enable_tos();
  int fd_ = -1;
};

// Creates a UDP socket bound to address:port in the calling thread's
// namespace, with IP_RECVTOS set; returns the descriptor.
int open_udp_socket(uint32_t address, uint16_t port);

}  // namespace drav_test
