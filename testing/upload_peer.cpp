/*
 * Speaks the client side of a small upload protocol over TCP and builds the payloads for it. A
 * request is a command byte, 0 for get, 1 for put and 2 for finish, and strings travel as a
 * big-endian 32-bit length and their bytes. Replies start with a status byte: 0 brings an error
 * text, 2 lets a transfer go on and 1 ends it well. The raw send and the half-close let a test
 * step outside this order.
 */
#include "testing/upload_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lzma/LzmaEnc.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace drav_test {

namespace {

void* alloc(void*, size_t size) { return std::malloc(size); }
void release(void*, void* address) { std::free(address); }
// The encoder takes its memory through these callbacks and is given the same pair for small and
// big blocks.
ISzAlloc allocator{&alloc, &release};

}  // namespace

// 258 becomes the bytes 0, 0, 1, 2.
std::string be32_text(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string wire_string(const std::string& text) {
  return be32_text(static_cast<uint32_t>(text.size())) + text;
}

// The zero byte is built by count because a "\0" literal would convert to an empty string.
std::string get_request(const std::string& name) { return std::string(1, '\0') + wire_string(name); }
std::string finish_request() { return std::string(1, '\2'); }

// Produces the .lzma file layout: the encoder's property bytes, the plain size in 8 bytes, then
// the compressed stream.
std::string lzma_alone(const std::string& plain, const lzma_settings& s) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.dictSize = s.dictionary;
  props.lc = s.lc;
  props.lp = s.lp;
  props.pb = s.pb;
  props.numThreads = 1;
  // Data that does not compress can grow, so there is room to spare: 1000 bytes of input get 5596.
  std::string out(plain.size() + plain.size() / 2 + 4096, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  SizeT out_len = out.size();
  Byte header[LZMA_PROPS_SIZE];
  SizeT header_len = sizeof header;
  SRes res = LzmaEncode(reinterpret_cast<Byte*>(out.data()), &out_len,
                        reinterpret_cast<const Byte*>(plain.data()), plain.size(), &props, header,
                        &header_len, s.end_marker ? 1 : 0, nullptr, &allocator, &allocator);
  if (res != SZ_OK) throw std::runtime_error("lzma encode failed");
  out.resize(out_len);
  std::string size_field(8, '\0');
  // A size of all ones means unknown, which leaves the decoder to stop at the end marker.
  uint64_t n = s.end_marker ? ~uint64_t{0} : plain.size();
  // This field is little-endian, unlike the protocol's lengths: 300 is stored as 0x2c, 0x01 and
  // six zeros.
  for (int k = 0; k < 8; ++k) size_field[k] = char(n >> (8 * k));
  return std::string(reinterpret_cast<char*>(header), header_len) + size_field + out;
}

std::string bundle_content(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out = be32_text(static_cast<uint32_t>(files.size()));
  for (const auto& [name, data] : files) out += wire_string(name) + wire_string(data);
  return out;
}

upload_client::upload_client(uint32_t address, uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // A receive that waits 10 seconds fails, so a stalled daemon ends up reported as closed instead
  // of hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // Saved first, since close may overwrite errno.
    const int code = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(code, std::generic_category(), "connect");
  }
}

upload_client::~upload_client() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so only one of the two objects closes it.
upload_client::upload_client(upload_client&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

void upload_client::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return rather than a SIGPIPE that would kill the test.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The daemon may close first; what it answered is still to be read.
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Only the sending direction is shut, so replies can still be read.
void upload_client::end_sending() { ::shutdown(fd_, SHUT_WR); }

// False covers a close, an error and the receive timeout alike, and bytes already stored stay in
// the buffer. A size of zero succeeds without touching the socket.
bool upload_client::read_exactly(void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::recv(fd_, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

upload_client::reply upload_client::read_reply() {
  reply r;
  if (!read_exactly(&r.status, 1)) {
    r.closed = true;
    return r;
  }
  if (r.status == 0) {
    uint8_t n[4];
    if (!read_exactly(n, 4)) {
      r.closed = true;
      return r;
    }
    const uint32_t length = uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | n[3];
    // Checked before the resize, so a garbled length cannot cause a huge allocation.
    if (length > 4096) throw std::runtime_error("error text too long");
    r.text.resize(length);
    if (!read_exactly(r.text.data(), length)) r.closed = true;
  }
  return r;
}

// Success takes two replies: status 2 with the size and data, then a closing status 1. The data is
// put into the result only after that second reply; a refusal comes back with its error text.
upload_client::reply upload_client::get(const std::string& name) {
  send_raw(get_request(name));
  reply r = read_reply();
  if (r.closed || r.status != 2) return r;
  uint8_t n[4];
  if (!read_exactly(n, 4)) return reply{true, 2, {}};
  const uint32_t size = uint32_t(n[0]) << 24 | uint32_t(n[1]) << 16 | uint32_t(n[2]) << 8 | n[3];
  std::string data(size, '\0');
  if (!read_exactly(data.data(), size)) return reply{true, 2, {}};
  reply done = read_reply();
  if (!done.closed && done.status == 1) done.text = data;
  return done;
}

upload_client::reply upload_client::put(const std::string& name, const std::string& data) {
  send_raw(std::string(1, '\1') + wire_string(name));
  reply r = read_reply();
  // The data is sent only once the daemon has answered 2 to the name, so a refused name costs no
  // transfer.
  if (r.closed || r.status != 2) return r;
  send_raw(wire_string(data));
  return read_reply();
}

void upload_client::finish() { send_raw(finish_request()); }

// Returns what arrived before the connection ended, possibly nothing. On timeout the result is
// nullopt and the bytes gathered so far are dropped.
std::optional<std::string> upload_client::read_until_closed(std::chrono::milliseconds timeout) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out anew on each pass, so a daemon that keeps sending small pieces cannot stretch the
    // overall limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace drav_test
