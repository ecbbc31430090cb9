/*
 * Builds a request datagram in place, sends it over UDP and splits the matching reply into one
 * section per command. The constructor and add_command leave room for lengths that are known only
 * once a payload is written, so transact must come after the last write. It sends and waits once
 * per attempt, and the first acceptable datagram ends the exchange. From then on command_count_
 * holds the reply's count instead of the request's, and next_section walks the remaining sections.
 * Timeouts, socket errors and bad framing all leave as exceptions.
 */
#include "uiclient/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "framework/errors.hpp"

namespace mivo::multicommand {

namespace {

constexpr uint8_t version = 0x00;
constexpr uint8_t command_type = 'C';
constexpr uint8_t reply_type = 'D';
// A datagram longer than this is still removed by one recv, which discards the part that does not
// fit.
constexpr std::size_t drain_size = 256;

using clock = std::chrono::steady_clock;

// Waits until the socket is readable or the time is up; true when readable.
bool wait_readable(int fd, clock::duration left) {
  // The deadline may pass between the caller's check and this call, and ppoll rejects a negative
  // time with EINVAL.
  if (left < clock::duration::zero()) left = clock::duration::zero();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
  // tv_nsec must stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(secs.count()),
              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count())};
  pollfd p{fd, POLLIN, 0};
  int r = ::ppoll(&p, 1, &ts, nullptr);
  if (r < 0) {
    // A signal (a terminal resize, say) is no failure of the request.
    if (errno == EINTR) return false;
    posix::throw_error(errno);
  }
  return r > 0;
}

// Sends and receives treat EINPROGRESS as a transfer of nothing.
ssize_t checked_transfer(ssize_t n) {
  if (n < 0) {
    if (errno == EINPROGRESS) return 0;
    posix::throw_error(errno);
  }
  return n;
}

}  // namespace

client::client(uint32_t destination, uint8_t code, int attempts, int timeout_ms)
    : reply_reader_(reply_buffer_, std::size_t{0}),
      attempts_(attempts),
      timeout_ms_(timeout_ms),
      destination_(destination),
      section_(reply_buffer_, sizeof reply_buffer_),
      request_writer_(request_buffer_, sizeof request_buffer_) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) posix::throw_error(errno);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) {
    // close may overwrite errno, so the bind error is kept first.
    int e = errno;
    close_socket();
    posix::throw_error(e);
  }
  // The destructor does not run for a constructor that throws, so the socket has to be closed
  // here.
  try {
    request_writer_.write_u8(version).write_u8(command_type);
    count_field_.reserve(request_writer_);
    request_writer_.write_u8(code);
    length_field_.reserve(request_writer_);
  } catch (...) {
    close_socket();
    throw;
  }
  payload_start_ = request_writer_.pos;
  command_count_ = 1;
}

client::~client() { close_socket(); }

void client::close_socket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void client::add_command(uint8_t code) {
  // The count travels in one byte.
  if (command_count_ == 0xFF) throw io::overflow();
  // The current command's length must be filled before the next code is written, or that code
  // would count as payload. Two payload bytes followed by command 0x31 give 00 02, the two bytes,
  // then 31.
  length_field_.fill();
  request_writer_.write_u8(code);
  length_field_.reserve(request_writer_);
  payload_start_ = request_writer_.pos;
  ++command_count_;
}

bool client::transact() {
  // The last command's length and the count are settled once, before the loop, so each attempt
  // sends the same bytes.
  length_field_.fill();
  count_field_.set(command_count_);
  std::size_t size = static_cast<std::size_t>(request_writer_.pos - request_buffer_);

  if (attempts_ <= 0) throw std::runtime_error(timeout_text);
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    drain();
    send_request(size);
    // Each attempt has its own deadline, so datagrams that are dropped
    // cannot stretch the wait.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms_);
    for (;;) {
      auto left = deadline - clock::now();
      // False can also mean that a signal cut the wait short, so the clock decides whether the
      // attempt is over.
      if (!wait_readable(socket_, left)) {
        if (clock::now() >= deadline) break;
        continue;
      }
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      // MSG_DONTWAIT keeps a datagram that vanished after the poll from blocking past the
      // deadline; the loop then waits for the time that is left.
      ssize_t n = ::recvfrom(socket_, reply_buffer_, sizeof reply_buffer_, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      n = checked_transfer(n);
      // Only the server's own reply to this request counts; the source port
      // is not compared.
      if (from_size < sizeof from || from.sin_family != AF_INET ||
          ntohl(from.sin_addr.s_addr) != destination_)
        continue;
      // Datagrams dropped here leave the attempt running. One that passes is final: if its count
      // or first section is malformed, take_reply throws and no further attempt is made.
      if (n < 2 || reply_buffer_[0] != request_buffer_[0] || reply_buffer_[1] != reply_type) continue;
      return take_reply(static_cast<std::size_t>(n));
    }
  }
  throw std::runtime_error(timeout_text);
}

void client::drain() {
  // Replies that arrive after their attempt timed out must not be taken as
  // the answer to the next one.
  uint8_t junk[drain_size];
  // A zero wait only polls, so an empty queue ends the loop at once.
  while (wait_readable(socket_, clock::duration::zero())) {
    ssize_t n = ::recv(socket_, junk, sizeof junk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    checked_transfer(n);
  }
}

void client::send_request(std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // destination_ is kept in host order, as the comparison with the sender in transact also
  // expects.
  to.sin_addr.s_addr = htonl(destination_);
  to.sin_port = htons(server_port);
  checked_transfer(
      ::sendto(socket_, request_buffer_, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

bool client::take_reply(std::size_t size) {
  reply_reader_ = io::ibuffer(reply_buffer_, size);
  command_count_ = read_reply_header(reply_reader_);
  if (command_count_ == 0) {
    // Nothing to read: a reader of this reply meets underflow at once.
    section_ = io::ibuffer(reply_buffer_, std::size_t{0});
    return false;
  }
  take_section();
  return true;
}

void client::next_section() {
  if (command_count_ == 0) throw io::underflow();
  take_section();
}

void client::take_section() {
  // The count drops only after the section was read, so a throw leaves it as it was. With three
  // sections in the reply, two are left after transact.
  section_ = read_reply_section(reply_reader_);
  --command_count_;
}

uint8_t read_reply_header(io::ibuffer& reply) {
  reply.expect_byte(version);
  reply.expect_char(static_cast<char>(reply_type));
  return reply.get_u8();
}

io::ibuffer read_reply_section(io::ibuffer& reply) {
  const int16_t length = reply.get_i16();
  // The length is signed on the wire: 0x8000 reads as -32768, which the cast below would turn into
  // a huge size.
  if (length < 0) throw io::underflow();
  reply.check_available(static_cast<std::size_t>(length));
  io::ibuffer section(reply.pos, static_cast<std::size_t>(length));
  reply.pos += length;
  return section;
}

int check_status(io::ibuffer& section) {
  if (section.empty()) throw std::runtime_error("bad multi-command response");
  // Read as signed, 0x00 to 0x7F are successes and 0x80 to 0xFF are failures, so 0x81 becomes
  // -127.
  int s = section.get_i8();
  if (s >= 0) return s;
  // Bytes after a negative status are taken as a string; if that string is cut short, get_string
  // throws underflow in place of the server's text.
  if (!section.empty()) throw std::runtime_error(section.get_string());
  switch (s) {
    case -128:
      throw std::runtime_error("multi-command not implemented");
    case -127:
      throw std::runtime_error("unspecified multi-command error");
    default:
      throw std::runtime_error("multi-command error " + std::to_string(s));
  }
}

}  // namespace mivo::multicommand
