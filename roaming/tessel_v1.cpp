/*
 * Sends one image to a modem over a connected UDP socket, blocking the calling thread. transmit
 * splits the image into packets, opens the socket, trades an initialize request for an
 * acknowledgement and then calls step until the acknowledged count reaches the packet count. The
 * packet table steers step: the lowest entry that is 0 is sent next, and when none is left a
 * failure list is requested, which either ends the transfer or sets entries back to 0. Sending is
 * held to the rate by a clock of due times, which initialize resets just before its request.
 */
#include "roaming/tessel_v1.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include "framework/errors.hpp"
#include "framework/udp_socket.hpp"

namespace tessel::v1 {

namespace {

// Indexed by the value of major_code, so the order must match the enum in the header: 2 is "File"
// in both.
const char* const major_names[] = {
    "NoError",           "Terminated", "File",          "Event",     "Thread",       "Socket",
    "ConfigDataRequest", "Initialize", "InitializeRsp", "Terminate", "TerminateRsp", "Failures",
    "FailuresRsp",       "DataPacket", "Packet",        "Packets",   "Codes",        "CodesRsp",
    "ResetUnit",         "Detection",  "Info",          "InfoRsp",
};

// Indexed by the value of minor_code in the same way; the last entry, 25, is "Size".
const char* const minor_names[] = {
    "None",         "Wait",           "Memory",           "Create",
    "Destroy",      "AlreadyCreated", "AlreadyDestroyed", "PermissionDenied",
    "UnknownUser",  "Bind",           "Connect",          "TimeToLive",
    "LocalAddress", "ReuseAddress",   "IoControl",        "Select",
    "Write",        "Read",           "TimeOut",          "MagicNumber",
    "CommandId",    "NegativeAck",    "RetriesExhausted", "PacketCount",
    "PacketNum",    "Size",
};

std::string describe(uint32_t major, uint32_t minor, uint32_t value) {
  return std::string("tessel::error (") + major_name(major) + ", " + minor_name(minor) + ", " +
         std::to_string(value) + ")";
}

void put32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// The casts come before the shifts because a uint8_t is promoted to int, where a first byte of
// 0x80 or more shifted by 24 would not fit.
uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The eight bytes that open a message in both directions: the command, then the magic number, high
// byte first.
void put_header(uint8_t* at, uint32_t command) {
  put32(at, command);
  put32(at + 4, transmitter::magic);
}

timespec monotonic_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) posix::throw_error(errno);
  return now;
}

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The length passed to the kernel is the size of T, so the type of the argument matters as much as
// its value; that is why the IP_TOS literal is spelled as an int.
template <typename T>
void set_option(int fd, int name, const T& value) {
  posix::check(::setsockopt(fd, IPPROTO_IP, name, &value, sizeof value));
}

// Also sizes the stack buffer in send_packet, so packet_size_ must not exceed it.
constexpr uint32_t largest_packet = 1424;

}  // namespace

const char* major_name(uint32_t major) {
  return major < std::size(major_names) ? major_names[major] : "undefined major";
}

const char* minor_name(uint32_t minor) {
  return minor < std::size(minor_names) ? minor_names[minor] : "undefined minor";
}

error::error(uint32_t major_, uint32_t minor_, uint32_t value_)
    : std::runtime_error(describe(major_, minor_, value_)),
      major{major_},
      minor{minor_},
      value{value_} {}

uint32_t crc32(const uint8_t* data, std::size_t length) {
  // Answers before zlib is handed the pointer, which may be null for no bytes.
  if (length == 0) return 0;
  return static_cast<uint32_t>(::crc32_z(0, data, length));
}

uint64_t pacing_interval(uint32_t length, uint32_t rate) {
  // A full packet of 1424 bytes at 512 gives (11392 + 384) * 1,000,000 / 512 = 23,000,000 ns, or
  // 23 ms. The product needs 64 bits, and the rate must not be 0.
  return (8 * static_cast<uint64_t>(length) + 384) * 1'000'000 / rate;
}

transmitter::transmitter() : pacing_clock_(monotonic_now()) {}

transmitter::~transmitter() {
  if (socket_ >= 0) ::close(socket_);
}

void transmitter::transmit(const uint8_t* data, uint32_t size) {
  // These replace the defaults of the members, so rate and time-out read differently before and
  // after a transfer starts.
  rate_ = 512;
  reply_timeout_ = 8;
  port_ = 49153;

  total_size_ = size;
  packet_size_ = largest_packet;
  packet_count_ = size / packet_size_ + (size % packet_size_ != 0 ? 1 : 0);
  // Rejects an empty image: with a count of 0 the subtraction wraps, and the product becomes 2^32
  // - 1424, which 0 does not exceed. It also rejects sizes so close to 2^32 that count times
  // packet size wraps to a small number.
  if (!(packet_count_ * packet_size_ >= size && size > (packet_count_ - 1) * packet_size_))
    throw error(major_code::File, minor_code::Size, 0);
  packets_.assign(packet_count_, 0);
  acknowledged_count_ = 0;
  // The image is copied because packets may be sent again at any point until the last failure
  // list.
  image_.assign(data, data + size);
  stalled_.restart();

  open();
  initialize();
  while (acknowledged_count_ < packet_count_) step();
  close();
}

void transmitter::open() {
  // A second open would overwrite the descriptor and leak the first socket.
  if (socket_ >= 0) throw error(major_code::Socket, minor_code::AlreadyCreated, socket_);
  // Blocking, so a send is never lost to a full buffer; receives never
  // block, they only follow a wait.
  socket_ = posix::check(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The addresses are kept in host order and turned round here; an interface of 0 leaves the
  // choice to the system.
  const in_addr interface = {htonl(multicast_interface_)};
  set_option(socket_, IP_MULTICAST_IF, interface);
  set_option(socket_, IP_MULTICAST_TTL, multicast_ttl_);
  set_option(socket_, IP_TOS, int{0xC0});

  sockaddr_in local{};
  local.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one.
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  posix::check(::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local));

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = htonl(peer_address_);
  peer.sin_port = htons(port_);
  // Connecting fixes the destination for send and makes the kernel drop datagrams from other
  // addresses or ports.
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
      errno != EINPROGRESS)
    posix::throw_error(errno);
}

void transmitter::initialize() {
  sleep_ms(waits_.pre_initialize_delay_ms.value_or(pre_initialize_delay_ * 1000),
           major_code::Initialize);
  // Reset after the delay; otherwise the clock would lag by the time slept, and the first packets
  // would go out unpaced until it caught up.
  pacing_clock_ = monotonic_now();

  uint8_t request[36] = {};
  put_header(request, cmd_initialize);
  put32(request + 8, total_size_);
  put32(request + 12, packet_size_);
  put32(request + 16, packet_count_);
  std::memcpy(request + 20, initialize_parameters_, sizeof initialize_parameters_);
  // Bytes 23 to 31 stay zero, and so does the list length at 32.
  send(request, sizeof request);

  uint8_t reply[acknowledge_capacity];
  const std::size_t n = receive(reply, sizeof reply, major_code::InitializeRsp, reply_timeout_ms());
  // The command, the magic number and the status take 12 bytes, so nothing is read before this
  // check. A status other than 0 is a refusal and becomes the value of the error.
  if (n < 12) throw error(major_code::InitializeRsp, minor_code::Size, static_cast<uint32_t>(n));
  if (get32(reply + 4) != magic)
    throw error(major_code::Initialize, minor_code::MagicNumber, get32(reply + 4));
  if (get32(reply) != cmd_acknowledge)
    throw error(major_code::Initialize, minor_code::CommandId, get32(reply));
  if (get32(reply + 8) != 0)
    throw error(major_code::Initialize, minor_code::NegativeAck, get32(reply + 8));
}

// Does one unit of work per call. The search starts at 0 each time, so packets named by a failure
// list go again in ascending order, and no list is requested while one is still unsent.
void transmitter::step() {
  for (uint32_t number = 0; number < packet_count_; ++number) {
    if (packets_[number] == 0) {
      send_packet(number);
      return;
    }
  }
  request_failures();
}

void transmitter::send_packet(uint32_t number) {
  if (number >= packet_count_) throw std::logic_error("packet number out of range");
  const uint32_t offset = number * packet_size_;
  // The last packet takes what is left: 2000 bytes make one of 1424 and one of 576.
  const uint32_t length = number == packet_count_ - 1 ? total_size_ - offset : packet_size_;

  uint8_t packet[20 + largest_packet];
  put_header(packet, cmd_data);
  put32(packet + 8, number);
  put32(packet + 12, length);
  put32(packet + 16, crc32(image_.data() + offset, length));
  std::memcpy(packet + 20, image_.data() + offset, length);
  send(packet, 20 + length);
  // Marked after the send, so a packet whose send throws still counts as unsent.
  packets_[number] = 1;

  // The clock holds when the packets so far are due to have left; time
  // spent sending is already behind it, so only the lead is slept.
  const int64_t due =
      nanoseconds(pacing_clock_) + static_cast<int64_t>(pacing_interval(length, rate_));
  pacing_clock_.tv_sec = static_cast<time_t>(due / 1'000'000'000);
  pacing_clock_.tv_nsec = static_cast<long>(due % 1'000'000'000);
  const int64_t lead = due - nanoseconds(monotonic_now());
  // The part below a millisecond is dropped from the sleep but stays in the clock, so it is made
  // up by later packets and does not add up.
  if (lead > 0) sleep_ms(static_cast<uint32_t>(lead / 1'000'000), major_code::DataPacket);
}

void transmitter::request_failures() {
  uint8_t request[10] = {};
  put_header(request, cmd_failures);
  std::memcpy(request + 8, failures_parameters_, sizeof failures_parameters_);
  send(request, sizeof request);

  uint8_t reply[failure_list_capacity];
  const std::size_t n = receive(reply, sizeof reply, major_code::FailuresRsp, reply_timeout_ms());
  if (n < 12) throw error(major_code::FailuresRsp, minor_code::Size, static_cast<uint32_t>(n));
  if (get32(reply + 4) != magic) throw error(major_code::FailuresRsp, minor_code::MagicNumber, 0);
  if (get32(reply) != cmd_failure_list)
    throw error(major_code::TerminateRsp, minor_code::CommandId, get32(reply));
  const uint32_t missing = get32(reply + 8);
  // The count comes from the modem, so it is checked against both the image and the bytes received
  // before an entry is read. The sum is 64 bits wide so that a huge count cannot wrap.
  if (missing > packet_count_ || 12 + 4 * static_cast<uint64_t>(missing) > n)
    throw error(major_code::FailuresRsp, minor_code::PacketCount, missing);

  if (missing == 0) {
    // An empty list is the one way a transfer ends well, since it brings the count up to the
    // packet count.
    acknowledged_count_ = packet_count_;
    return;
  }
  // Gives up when list after list fails to lower the missing count; otherwise the same packets
  // could be resent forever.
  if (stalled_.exhausted_by(missing))
    throw error(major_code::FailuresRsp, minor_code::RetriesExhausted, stalled_list_limit);

  acknowledged_count_ = packet_count_ - missing;
  for (uint32_t i = 0; i < missing; ++i) {
    const uint32_t number = get32(reply + 12 + 4 * i);
    if (number >= packet_count_)
      throw error(major_code::FailuresRsp, minor_code::PacketNum, missing);
    // Back to 0, so step sends it again. A number listed twice is still sent once.
    packets_[number] = 0;
  }
}

void transmitter::send(const uint8_t* bytes, std::size_t length) {
  if (socket_ < 0) throw net::socket::not_open();
  if (::send(socket_, bytes, length, 0) < 0 && errno != EINPROGRESS) posix::throw_error(errno);
}

std::size_t transmitter::receive(uint8_t* buffer, std::size_t capacity, major_code major,
                                 uint32_t timeout_ms) {
  using clock = std::chrono::steady_clock;
  if (socket_ < 0) throw net::socket::not_open();
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Rounded up, so a remainder below one millisecond still waits rather than counting as
    // expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) throw error(major, minor_code::Wait, timeout_ms);
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) posix::throw_error(errno);
    if (ready == 0) continue;
    // The datagram that woke the wait may be gone by now: then the wait
    // goes on to the same deadline rather than block here.
    const ssize_t n = ::recv(socket_, buffer, capacity, MSG_DONTWAIT);
    // An empty datagram is returned as 0 bytes, so callers must check the length; one larger than
    // the buffer is cut to its capacity.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (!net::nothing_transferred(errno)) posix::throw_error(errno);
  }
}

void transmitter::close() {
  if (socket_ < 0) return;
  const int fd = socket_;
  // Cleared before the system call, so that a failing close is not repeated by the destructor on a
  // number that may belong to another file by then.
  socket_ = -1;
  if (::close(fd) != 0) posix::throw_error(errno);
}

uint32_t transmitter::reply_timeout_ms() const {
  return waits_.reply_timeout_ms.value_or(reply_timeout_ * 1000);
}

void transmitter::sleep_ms(uint32_t ms, major_code major) {
  if (ms == 0) return;
  const timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  // A signal that cuts the sleep short fails the transfer, with errno as the value of the error.
  if (::nanosleep(&delay, nullptr) != 0)
    throw error(major, minor_code::Wait, static_cast<uint32_t>(errno));
}

}  // namespace tessel::v1
