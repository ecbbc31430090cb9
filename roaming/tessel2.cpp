/*
 * Sends a configuration image to a modem over one UDP socket. After open, start asks the modem's
 * control port for a session and learns the data port; each step then either sends the first
 * packet whose word in packets_ is 0 or, with none left, asks which packets are missing and sets
 * their words back to 0. The transfer is complete when acknowledged_count_ reaches packet_count_.
 * Failures leave as thrown error values, a refusal by the modem as mcm_error.
 */
#include "roaming/tessel2.hpp"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tessel2 {

namespace {

// Numbers travel high byte first, written byte by byte so that neither the host's byte order nor
// the alignment of p matters.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A signal ends nanosleep early and leaves the rest in left, so the loop sleeps on for just that
// rest and the pacing holds.
void sleep_ns(uint64_t ns) {
  timespec left{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

// The text need not end in a zero byte; exactly length bytes are copied and the terminator is
// added here.
mcm_error::mcm_error(int8_t status_, const char* text_in, std::size_t length)
    : status(status_), text_(new char[length + 1]) {
  std::memcpy(text_.get(), text_in, length);
  text_[length] = '\0';
}

// Written out because the unique_ptr member cannot be copied. It measures with strlen, so a copy
// ends at the first zero byte inside the text.
mcm_error::mcm_error(const mcm_error& other)
    : mcm_error(other.status, other.text(), std::strlen(other.text())) {}

mcm_error& mcm_error::operator=(const mcm_error& other) {
  if (this != &other) {
    // Copied first, so a failed allocation throws before this object has changed.
    mcm_error copy(other);
    status = copy.status;
    text_ = std::move(copy.text_);
  }
  return *this;
}

base::base() = default;

base::~base() { close(); }

void base::set_remote_file_name(const char* name) {
  // strncpy writes no terminator when the name fills the room, so the last byte is set by hand.
  // Names keep at most 271 characters.
  std::strncpy(remote_file_name_, name, name_capacity - 1);
  remote_file_name_[name_capacity - 1] = '\0';
}

// Must run before start, which reads the socket's port. Opening twice without close throws.
void base::open() {
  if (socket_ != -1) throw error(major_code::Socket, minor_code::AlreadyCreated, 0);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw error(major_code::Socket, minor_code::Create, 0);
  // The port stays zero, so the kernel picks a free one; start looks it up and tells the modem.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    throw error(major_code::Socket, minor_code::Bind, 0);
  }
  // Stored only once bind has worked, so a failed open leaves socket_ at -1 and can be tried
  // again.
  socket_ = fd;
}

// May be called repeatedly, as the destructor does after an explicit close.
void base::close() {
  if (socket_ != -1) ::close(socket_);
  socket_ = -1;
}

void base::send(const sockaddr_in& to, const uint8_t* bytes, std::size_t length, major_code major) {
  const int tos = 0xC0;
  if (::setsockopt(socket_, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0)
    throw error(major, minor_code::Write, 0);
  if (::sendto(socket_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
      errno != EINPROGRESS)
    throw error(major, minor_code::Write, 0);
}

// Waits for one datagram and returns its length. An empty datagram also gives 0, which callers
// treat like a timeout and answer with another attempt.
std::size_t base::receive(const sockaddr_in& expected, uint8_t* buffer, std::size_t capacity,
                          major_code major, uint32_t timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Worked out anew on each pass, so interruptions do not lengthen the whole wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    pollfd p{socket_, POLLIN, 0};
    // A negative timeout would make poll wait without end, so a passed deadline becomes 0, a last
    // look without waiting.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw error(major, minor_code::Wait, 0);
    }
    if (ready == 0) return 0;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(socket_, buffer, capacity, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      // A datagram the kernel dropped after the wait is nothing received:
      // the wait goes on to the same deadline rather than blocking.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR) {
        if (clock::now() >= deadline) return 0;
        continue;
      }
      throw error(major, minor_code::Read, 0);
    }
    if (from_size != sizeof from || from.sin_family != expected.sin_family ||
        from.sin_port != expected.sin_port || from.sin_addr.s_addr != expected.sin_addr.s_addr)
      throw error(major, minor_code::Read, 0);
    return static_cast<std::size_t>(n);
  }
}

// Fills in the six bytes in front of the payload, then sends and waits up to retries() times; with
// the defaults that is three waits of two seconds. A reply has the letter D at byte 1, its payload
// length at bytes 3 and 4 and the payload from byte 5.
std::size_t base::control_exchange(uint8_t command, uint8_t* request, std::size_t payload_length,
                                   uint8_t* reply, std::size_t& received) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(peer_address_);
  to.sin_port = htons(control_port);
  request[0] = 0;
  request[1] = 'C';
  request[2] = 1;
  request[3] = command;
  put16(request + 4, static_cast<uint16_t>(payload_length));

  std::size_t n = 0;
  for (uint32_t attempt = 0; attempt < retries(); ++attempt) {
    send(to, request, payload_length + 6, major_code::Initialize);
    n = receive(to, reply, control_reply_capacity, major_code::InitializeRsp, reply_timeout_ * 1000);
    if (n > 0) break;
  }
  if (n == 0) throw error(major_code::InitializeRsp, minor_code::RetriesExhausted, retries());
  // The check needs two bytes; a reply of a single byte falls through to the size error below.
  if (n >= 2 && reply[1] != 'D') throw error(major_code::InitializeRsp, minor_code::CommandId, reply[1]);
  if (n < 5) throw error(major_code::InitializeRsp, minor_code::Size, static_cast<int32_t>(n));
  const uint16_t length = get16(reply + 3);
  // From here received is exactly length + 5, which start relies on when it reads the payload.
  if (n != std::size_t{length} + 5) throw error(major_code::InitializeRsp, minor_code::Size, length);
  received = n;
  return length;
}

// Needs an open socket, the peer address and the file name. It also resets the packet table and
// the stalled count, so one object can send again.
void transmitter_base::start() {
  total_size_ = size();
  packet_size_ = 1024;
  // Rounds up: 2049 bytes make 3 packets. The sum is done in 64 bits because it would wrap for
  // sizes close to 4 GiB.
  packet_count_ = static_cast<uint32_t>((uint64_t{total_size_} + packet_size_ - 1) / packet_size_);
  if (total_size_ == 0 || uint64_t{packet_count_} * packet_size_ < total_size_)
    throw error(major_code::File, minor_code::Size, 0);
  // The parentheses zero the table, which marks every packet as still to be sent.
  packets_.reset(new uint32_t[packet_count_]());
  acknowledged_count_ = 0;
  stalled_.restart();

  const std::size_t name_length = std::min(std::strlen(remote_file_name_), longest_name);

  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
    throw error(major_code::Socket, minor_code::SockName, 0);

  // Room for the header, twelve bytes of fixed fields and the longest name the field can hold.
  uint8_t request[6 + 12 + name_capacity];
  uint8_t* payload = request + 6;
  // Back to host order first, since put16 does the swapping itself.
  put16(payload, ntohs(local.sin_port));
  put16(payload + 2, static_cast<uint16_t>(packet_size_));
  put32(payload + 4, total_size_);
  put32(payload + 8, static_cast<uint32_t>(name_length));
  std::memcpy(payload + 12, remote_file_name_, name_length);

  uint8_t reply[control_reply_capacity];
  std::size_t received = 0;
  const std::size_t length = control_exchange(start_command, request, 12 + name_length, reply, received);
  if (length < 1) throw error(major_code::InitializeRsp, minor_code::Size, static_cast<int32_t>(length));
  const auto status = static_cast<int8_t>(reply[5]);
  // A refusal carries the status, a four-byte text length and the text. At least five payload
  // bytes mean received is at least 10, so the subtraction below cannot wrap.
  if (status != 0 && length > 4) {
    // The text is what the datagram carries, whatever its length field says.
    const std::size_t room = received - 10;
    const std::size_t told = get32(reply + 6);
    throw mcm_error(status, reinterpret_cast<const char*>(reply + 10), std::min(room, told));
  }
  // An accepted session has exactly five bytes: status, session number and data port.
  if (length != 5) throw error(major_code::InitializeRsp, minor_code::Size, static_cast<int32_t>(length));
  session_ = get16(reply + 6);
  data_address_ = sockaddr_in{};
  data_address_.sin_family = AF_INET;
  data_address_.sin_addr.s_addr = htonl(peer_address_);
  data_address_.sin_port = htons(get16(reply + 8));
}

// Scans the whole table on each call, so the lowest unsent number goes first, including those a
// failure list has put back.
uint32_t transmitter_base::step() {
  uint32_t sent = 0;
  bool found = false;
  uint32_t next = 0;
  for (uint32_t i = 0; i < packet_count_; ++i) {
    if (packets_[i] != 0) {
      ++sent;
    } else if (!found) {
      found = true;
      next = i;
    }
  }
  if (found) {
    send_packet(next);
    ++sent;
  } else {
    // sent was counted before this call, so a return of packet_count_ does not mean the modem has
    // everything; acknowledged_count_ tells that.
    request_failures();
  }
  return sent;
}

void transmitter_base::send_packet(uint32_t number) {
  const uint32_t offset = number * packet_size_;
  // The last packet carries the rest: of 2049 bytes, packet 2 starts at 2048 and holds 1.
  const uint32_t length = number == packet_count_ - 1 ? total_size_ - offset : packet_size_;
  uint8_t packet[8 + 1024];
  put16(packet, session_);
  put16(packet + 2, data_type);
  put32(packet + 4, number);
  read(offset, packet + 8, length);
  send(data_address_, packet, 8 + std::size_t{length}, major_code::DataPacket);
  packets_[number] = 1;
  // Waits as long as the packet's bits plus 384 take at rate_ bits per second: 1024 bytes at
  // 1,000,000 give 8.576 ms.
  sleep_ns((8 * uint64_t{length} + 384) * 1000000000u / rate_);
}

void transmitter_base::request_failures() {
  uint8_t request[4];
  put16(request, session_);
  put16(request + 2, failures_type);
  uint8_t reply[failure_list_capacity];
  std::size_t n = 0;
  for (uint32_t attempt = 0; attempt < retries(); ++attempt) {
    send(data_address_, request, sizeof request, major_code::Failures);
    n = receive(data_address_, reply, sizeof reply, major_code::FailuresRsp, 2000);
    if (n > 0) break;
  }
  if (n == 0) throw error(major_code::FailuresRsp, minor_code::RetriesExhausted, retries());
  if (n < 4) throw error(major_code::FailuresRsp, minor_code::Size, static_cast<int32_t>(n));
  const uint16_t type = get16(reply + 2);
  if (type != failure_list_type) throw error(major_code::TerminateRsp, minor_code::CommandId, type);
  // Four bytes of header, then four per missing number: 12 bytes name 2 packets, and 4 bytes name
  // none.
  const auto missing = static_cast<uint32_t>(n / 4 - 1);
  if (missing > packet_count_)
    throw error(major_code::FailuresRsp, minor_code::PacketCount, static_cast<int32_t>(missing));
  if (missing > 0) {
    // An empty list never gets here. If a list names 5 packets and later ones never name fewer,
    // the tenth of those later lists gives up.
    if (stalled_.exhausted_by(missing))
      throw error(major_code::FailuresRsp, minor_code::RetriesExhausted, stalled_list_limit);
  }
  acknowledged_count_ = packet_count_ - missing;
  for (uint32_t i = 0; i < missing; ++i) {
    const uint32_t number = get32(reply + 4 + 4 * i);
    // Checked before the write below, as the number comes from the modem and would index past the
    // table.
    if (number >= packet_count_)
      throw error(major_code::FailuresRsp, minor_code::PacketNum, static_cast<int32_t>(missing));
    packets_[number] = 0;
  }
}

}  // namespace tessel2
