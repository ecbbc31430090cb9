/*
 * Speaks the multicommand protocol from the peer's side: builds request datagrams, takes replies
 * apart and carries both over a UDP socket. The byte helpers write values in big-endian order and
 * cat() joins the pieces, so a message grows from its parts; parse() goes the other way, passing
 * one cursor down through the lists, and accepts a reply only when every byte is used. Callers
 * give and get addresses and ports in host order; they are swapped where a socket address
 * structure is filled or read. Failed system calls throw std::system_error, malformed replies
 * std::runtime_error.
 */
#include "testing/mcmd_peer.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace drav_test {

namespace {

[[noreturn]] void fail_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A bounds-checked cursor for the parser.
struct cursor {
  const bytes& b;
  std::size_t at = 0;
  std::size_t end;
  unsigned take(std::size_t n) {
    // at never passes end, so the subtraction cannot wrap. The most significant byte comes first:
    // 01 02 read with n = 2 gives 0x0102, or 258. n must not exceed 4, the bytes that fit in v.
    if (end - at < n) throw std::runtime_error("reply ends early at byte " + std::to_string(at));
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at++];
    return v;
  }
  bytes slice(std::size_t n) {
    if (end - at < n) throw std::runtime_error("reply entry runs past the end");
    bytes out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
};

std::vector<mcmd::entry> parse_list(cursor& c, int version) {
  const unsigned count = c.take(1);
  std::vector<mcmd::entry> list;
  for (unsigned k = 0; k < count; ++k) {
    mcmd::entry e;
    // Only version 1 replies name the command; a version 0 entry is just length and data, so
    // e.code keeps its initial value.
    if (version == 1) e.code = static_cast<int>(c.take(2));
    const unsigned length = c.take(2);
    e.data = c.slice(length);
    list.push_back(std::move(e));
  }
  return list;
}

}  // namespace

bytes u8(unsigned v) { return {static_cast<uint8_t>(v)}; }
bytes be16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

uint32_t be32_at(const bytes& b, std::size_t at) {
  // Widened before the shift, because a byte of 0x80 or more moved up by 24 does not fit an int.
  // at() throws std::out_of_range when fewer than four bytes are left.
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}
bytes counted(const std::string& text) {
  return cat({be32(static_cast<uint32_t>(text.size())), bytes(text.begin(), text.end())});
}
bytes cat(std::initializer_list<bytes> parts) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  bytes out(size);
  std::size_t at = 0;
  for (const auto& p : parts) {
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!p.empty()) std::memcpy(out.data() + at, p.data(), p.size());
    at += p.size();
  }
  return out;
}
bytes repeat(uint8_t value, std::size_t n) { return bytes(n, value); }

std::string hex(const bytes& b) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(two, sizeof two, "%02X", b[i]);
    if (i) out += ' ';
    out += two;
  }
  return out;
}

uint32_t ipv4(const std::string& dotted) {
  in_addr a{};
  if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1)
    throw std::invalid_argument("not an IPv4 address: " + dotted);
  return ntohl(a.s_addr);
}

namespace mcmd {

bytes command_list(int version, const std::vector<command>& commands) {
  bytes out = u8(static_cast<unsigned>(commands.size()));
  for (const auto& c : commands) {
    // The code takes one byte in version 0 and two in version 1: code 5 without a payload becomes
    // 05 00 00 or 00 05 00 00.
    bytes code = version == 0 ? u8(static_cast<unsigned>(c.code))
                              : be16(static_cast<unsigned>(c.code));
    out = cat({out, code, be16(static_cast<unsigned>(c.payload.size())), c.payload});
  }
  return out;
}

bytes datagram(int version, char type, const std::vector<command>& commands) {
  return cat({u8(static_cast<unsigned>(version)), u8(static_cast<unsigned char>(type)),
              command_list(version, commands)});
}

bytes addressed(int version, char type, const std::vector<group>& groups) {
  bytes out = cat({u8(static_cast<unsigned>(version)), u8(static_cast<unsigned char>(type)),
                   u8(static_cast<unsigned>(groups.size()))});
  for (const auto& g : groups) {
    out = cat({out, u8(static_cast<unsigned>(g.addresses.size()))});
    for (uint32_t a : g.addresses) out = cat({out, be32(a)});
    // Built first because its length in bytes goes in front of it. In version 1 a single command
    // without a payload gives one count byte, two code bytes and two length bytes, so the length
    // sent is 5.
    bytes list = command_list(version, g.commands);
    out = cat({out, be16(static_cast<unsigned>(list.size())), list});
  }
  return out;
}

reply parse(const bytes& datagram) {
  cursor c{datagram, 0, datagram.size()};
  reply r;
  r.version = static_cast<int>(c.take(1));
  r.type = static_cast<char>(c.take(1));
  if (r.version > 1) throw std::runtime_error("reply version " + std::to_string(r.version));
  if (r.type == 'D') {
    r.lists.push_back(parse_list(c, r.version));
  } else if (r.type == 'A') {
    // Reply groups carry neither addresses nor a byte length, unlike the groups addressed()
    // builds: the lists follow each other directly, and r.lists keeps their order.
    const unsigned groups = c.take(1);
    for (unsigned g = 0; g < groups; ++g) r.lists.push_back(parse_list(c, r.version));
  } else {
    throw std::runtime_error(std::string("reply type ") + r.type);
  }
  if (c.at != c.end) throw std::runtime_error("trailing bytes after the reply");
  return r;
}

bytes unsupported(int code) {
  return cat({u8(0x80), counted("This device does not support requested multi-command (" +
                                std::to_string(code) + ")")});
}

bytes failed(const std::string& message) { return cat({u8(0x81), counted(message)}); }

}  // namespace mcmd

int open_udp_socket(uint32_t address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_errno("socket");
  int one = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one) != 0) {
    // close() may change errno, so the reason for the failed call is kept for the exception.
    int e = errno;
    ::close(fd);
    errno = e;
    fail_errno("IP_RECVTOS");
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    fail_errno("bind");
  }
  return fd;
}

udp_peer::udp_peer(uint32_t address, uint16_t port) : fd_(open_udp_socket(address, port)) {}

udp_peer::udp_peer(adopted, int fd) : fd_(fd) { enable_tos(); }

udp_peer udp_peer::adopt(int fd) { return udp_peer(adopted{}, fd); }

// The source gives up its descriptor, so that just one of the two destructors closes it.
udp_peer::udp_peer(udp_peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

udp_peer::~udp_peer() {
  if (fd_ >= 0) ::close(fd_);
}

void udp_peer::enable_tos() {
  int one = 1;
  if (::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &one, sizeof one) != 0) fail_errno("IP_RECVTOS");
}

uint16_t udp_peer::port() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) fail_errno("getsockname");
  return ntohs(a.sin_port);
}

void udp_peer::send_to(const bytes& data, uint32_t address, uint16_t port) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(port);
  if (::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(data.size()))
    fail_errno("sendto");
}

std::optional<udp_peer::datagram> udp_peer::receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) fail_errno("poll");
  // Silence gives an empty optional, whereas a datagram without payload gives a result whose data
  // is empty.
  if (ready == 0) return std::nullopt;
  datagram d;
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recvmsg cannot cut a datagram
  // short.
  d.data.resize(65536);
  sockaddr_in from{};
  iovec io{d.data.data(), d.data.size()};
  alignas(cmsghdr) char control[64];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &m, 0);
  if (n < 0) fail_errno("recvmsg");
  d.data.resize(static_cast<std::size_t>(n));
  d.address = ntohl(from.sin_addr.s_addr);
  d.port = ntohs(from.sin_port);
  // The TOS byte arrives as ancillary data, and only because IP_RECVTOS was set on the socket;
  // without such a message d.tos keeps its initial value.
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
      d.tos = *reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
  return d;
}

std::optional<udp_peer::datagram> udp_peer::ask(const bytes& request, uint32_t address,
                                                uint16_t port,
                                                std::chrono::milliseconds timeout) const {
  // The next datagram in the queue is taken as the answer, whoever sent it; its address and port
  // tell the sender.
  send_to(request, address, port);
  return receive(timeout);
}

}  // namespace drav_test
