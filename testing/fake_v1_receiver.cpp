/*
 * Plays the receiving end of an image transfer on one thread. serve records each datagram and
 * passes a copy to handle, where command 1 sets up an empty image, command 3 fills in one packet
 * and command 4 asks for the numbers still missing. The script can delay, distort or withhold the
 * replies and lose chosen packets. Records and transfer state are shared with the test under
 * mutex_, which is released before a reply is delayed and sent.
 */
#include "testing/fake_v1_receiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace drav_test {

namespace {

// Expected at offset 4 of every datagram that handle acts on, and put at the same place in the
// replies unless the script overrides it.
constexpr uint32_t wire_magic = 0xA7B8C9DA;

// Overwrites four existing bytes, highest first, so d must already reach at + 4.
void set_be32(bytes& d, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Bitwise CRC-32 in the reflected form, without a table. The subtraction gives a mask of all ones
// when the low bit is set and zero otherwise, so the polynomial is applied only for a set bit.
// Empty input gives 0, and "123456789" gives 0xCBF43926.
uint32_t reference_crc32(const uint8_t* data, std::size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}

// A datagram too short to hold a command reads as 0xFFFFFFFF.
uint32_t fake_v1_receiver::record::command() const {
  return data.size() < 4 ? 0xFFFFFFFF : be32_at(data, 0);
}

fake_v1_receiver::fake_v1_receiver(peer_namespace& ns) : fake_v1_receiver(ns, script{}) {}

fake_v1_receiver::fake_v1_receiver(peer_namespace& ns, script s)
    : script_(std::move(s)),
      socket_(udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), 49153))),
      other_(udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), 0))) {
  int one = 1;
  // Makes the kernel attach an arrival time to each datagram, which receive reads. It is switched
  // on before the thread starts reading.
  if (::setsockopt(socket_.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
    throw std::runtime_error("SO_TIMESTAMPNS");
  thread_ = std::thread([this] { serve(); });
}

fake_v1_receiver::~fake_v1_receiver() {
  stop_ = true;
  thread_.join();
}

std::vector<fake_v1_receiver::record> fake_v1_receiver::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// Gives nothing before the first initialize or while any packet is missing. A new initialize
// clears the flags, so an earlier complete image is no longer returned.
std::optional<bytes> fake_v1_receiver::image() const {
  std::lock_guard lock(mutex_);
  if (have_.empty() || std::find(have_.begin(), have_.end(), false) != have_.end())
    return std::nullopt;
  return image_;
}

int fake_v1_receiver::bad_crcs() const {
  std::lock_guard lock(mutex_);
  return bad_crcs_;
}

// Returns false on a timeout or an error, leaving address and port as they were; the 20 ms limit
// lets serve look at stop_ regularly.
bool fake_v1_receiver::receive(record& r, uint32_t& address, uint16_t& port) {
  pollfd p{socket_.fd(), POLLIN, 0};
  if (::poll(&p, 1, 20) <= 0) return false;
  // Larger than any UDP payload, so nothing is cut off; the size is corrected after the read.
  r.data.resize(65536);
  sockaddr_in from{};
  iovec io{r.data.data(), r.data.size()};
  // The CMSG macros read cmsghdr structures straight out of this buffer, so it needs their
  // alignment.
  alignas(cmsghdr) char control[128];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  // A socket reported readable can still have nothing to deliver, and a blocking read would then
  // keep the thread from stopping.
  const ssize_t n = ::recvmsg(socket_.fd(), &m, MSG_DONTWAIT);
  if (n < 0) return false;
  r.data.resize(static_cast<std::size_t>(n));
  // Only a fallback: the kernel's timestamp replaces it below, and stays right for datagrams that
  // queued while a delayed reply held up the thread.
  r.time = std::chrono::system_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
      r.tos = *reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec t;
      std::memcpy(&t, CMSG_DATA(c), sizeof t);
      r.time = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
    }
  }
  address = ntohl(from.sin_addr.s_addr);
  port = ntohs(from.sin_port);
  r.port = port;
  return true;
}

void fake_v1_receiver::serve() {
  while (!stop_) {
    record r;
    if (!receive(r, sender_address_, sender_port_)) continue;
    // Copied first because r is moved into records_, and handle works without the lock held.
    const bytes data = r.data;
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(r));
    }
    try {
      handle(data);
    } catch (const std::exception&) {
      // A reply that cannot leave is a silent modem to the sender.
    }
  }
}

void fake_v1_receiver::handle(const bytes& d) {
  if (d.size() < 8 || be32_at(d, 4) != wire_magic) return;
  const uint32_t command = be32_at(d, 0);
  if (command == 1 && d.size() >= 20) {
    {
      // Only the image state starts afresh. The packets already dropped and the scripted lists
      // already given carry over to the next transfer.
      std::lock_guard lock(mutex_);
      total_ = be32_at(d, 8);
      packet_size_ = be32_at(d, 12);
      count_ = be32_at(d, 16);
      image_.assign(total_, 0);
      have_.assign(count_, false);
    }
    if (!script_.answer_initialize) return;
    bytes ack(12, 0);
    set_be32(ack, 0, 0x15);
    set_be32(ack, 4, wire_magic);
    set_be32(ack, 8, script_.result);
    answer(std::move(ack), script_.acknowledge, script_.initialize_delay);
  } else if (command == 3 && d.size() >= 20) {
    std::lock_guard lock(mutex_);
    const uint32_t number = be32_at(d, 8);
    const uint32_t length = be32_at(d, 12);
    if (number >= count_ || packet_size_ == 0) return;
    // Widened to 64 bits so that the product cannot overflow. With a total of 2500 and packets of
    // 1000, packet 2 starts at 2000 and must hold 500 bytes, in a datagram of 520.
    const uint64_t offset = uint64_t{number} * packet_size_;
    const uint64_t expected = std::min<uint64_t>(packet_size_, total_ - offset);
    if (length != expected || d.size() != 20 + length) return;
    // insert succeeds only the first time, so a resent packet gets through. Coming after the
    // length check, the loss is not used up by a malformed datagram.
    if (script_.drop_once.count(number) && dropped_.insert(number).second) return;
    // A packet with a wrong checksum stays marked as missing, so a list built from the flags names
    // it again.
    if (reference_crc32(d.data() + 20, length) != be32_at(d, 16)) {
      ++bad_crcs_;
      return;
    }
    std::memcpy(image_.data() + offset, d.data() + 20, length);
    have_[number] = true;
  } else if (command == 4) {
    if (!script_.answer_failures) return;
    answer(failure_list(), script_.list, script_.failures_delay);
  }
}

// Scripted lists are used up first, then the last one again if the script repeats it, then the
// packets really missing. For packets 2 and 5 the reply is 20 bytes: a 12-byte header with the
// count 2 at offset 8, then the two numbers. A scripted count may differ from how many numbers
// follow.
bytes fake_v1_receiver::failure_list() {
  std::lock_guard lock(mutex_);
  list_answer given;
  if (lists_given_ < script_.lists.size()) {
    given = script_.lists[lists_given_++];
  } else if (script_.repeat_last_list && !script_.lists.empty()) {
    given = script_.lists.back();
  } else {
    for (uint32_t i = 0; i < count_; ++i)
      if (!have_[i]) given.numbers.push_back(i);
  }
  bytes list(12 + 4 * given.numbers.size(), 0);
  set_be32(list, 0, 0x17);
  set_be32(list, 4, wire_magic);
  set_be32(list, 8, given.count.value_or(static_cast<uint32_t>(given.numbers.size())));
  for (std::size_t i = 0; i < given.numbers.size(); ++i)
    set_be32(list, 12 + 4 * i, given.numbers[i]);
  return list;
}

// The length is applied last, since the fields before it need the full reply to write into; it
// cuts the end off or pads with zeros. The delay runs on the receiving thread in 5 ms steps, and a
// stop during it drops the reply.
void fake_v1_receiver::answer(bytes reply, const reply_form& form,
                              std::chrono::milliseconds delay) {
  if (form.command) set_be32(reply, 0, *form.command);
  if (form.magic) set_be32(reply, 4, *form.magic);
  if (form.length) reply.resize(*form.length, 0);
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  if (stop_) return;
  (script_.from_other_port ? other_ : socket_).send_to(reply, sender_address_, sender_port_);
}

}  // namespace drav_test
