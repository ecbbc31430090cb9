/*
 * Plays the server side of the management protocol on one UDP socket, which a worker thread reads.
 * Datagrams of type 'D' are queued as replies for command(), and everything else is decoded and
 * kept as a message. Test threads send commands from the same socket and wait on a condition
 * variable that covers both queues. The mutex guards the messages, the replies and the
 * registration counters. The worker can also send the registration acknowledgement itself.
 */
#include "testing/fake_management_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace drav_test {

namespace {

constexpr uint16_t unit_command_port = 49155;
constexpr int registration_ack = 0x10;

}  // namespace

// For example, the bytes 00 'I' 00 80 00 01 00 00 are a registration: sequence 0, count 1, and one
// item with tag 0x00 and length 0.
bool fake_management_server::message::registration() const {
  return well_formed && sequence == 0 && !items.empty() && items[0].tag == 0x00 &&
         items[0].value.empty();
}

std::vector<uint8_t> fake_management_server::message::tags() const {
  std::vector<uint8_t> out;
  for (const auto& i : items) out.push_back(i.tag);
  return out;
}

std::optional<bytes> fake_management_server::message::value(uint8_t tag) const {
  for (const auto& i : items)
    if (i.tag == tag) return i.value;
  return std::nullopt;
}

// Every early return leaves well_formed false but keeps the items read so far, so a test can still
// inspect a broken message. An item is a tag byte, a length byte and the value, hence at most 255
// value bytes.
fake_management_server::message fake_management_server::decode(const bytes& data) {
  message m;
  m.data = data;
  if (data.size() < 6 || data[0] != 0x00 || data[1] != 'I' || data[2] != 0x00 || data[3] != 0x80)
    return m;
  m.sequence = data[4];
  m.count = data[5];
  std::size_t at = 6;
  while (at < data.size()) {
    if (data.size() - at < 2) return m;
    const uint8_t tag = data[at];
    const std::size_t length = data[at + 1];
    at += 2;
    // Compares with the bytes left; the subtraction cannot wrap because at never passes the end.
    if (data.size() - at < length) return m;
    m.items.push_back({tag, bytes(data.begin() + static_cast<long>(at),
                                  data.begin() + static_cast<long>(at + length))});
    at += length;
  }
  m.well_formed = m.items.size() == m.count;
  return m;
}

// Takes over the descriptor, closed by the destructor once the thread has ended. The thread starts
// last, when all it uses is set.
fake_management_server::fake_management_server(int fd, uint32_t unit) : fd_(fd), unit_(unit) {
  if (fd_ < 0) throw std::runtime_error("fake management server without a socket");
  thread_ = std::thread([this] { serve(); });
}

fake_management_server::~fake_management_server() {
  stopping_ = true;
  thread_.join();
  ::close(fd_);
}

// Sends from the socket that serve() reads, so replies to the sending port arrive there. Throws
// when the send fails.
void fake_management_server::send(const bytes& datagram) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(unit_);
  to.sin_port = htons(unit_command_port);
  if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0)
    throw std::runtime_error("fake management server: send failed");
}

// One caller at a time: a reply is not matched to its command, the first one to arrive is taken.
std::optional<bytes> fake_management_server::command(int code, const bytes& payload,
                                                     std::chrono::milliseconds timeout) {
  {
    // Drops leftovers, such as a reply that came after an earlier command had timed out, which
    // would otherwise pass for this one's.
    std::lock_guard lock(mutex_);
    replies_.clear();
  }
  send(mcmd::datagram(0, 'C', {{code, payload}}));
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return !replies_.empty(); })) return std::nullopt;
  const auto reply = mcmd::parse(replies_.front());
  replies_.pop_front();
  // One command was sent, so exactly one entry must come back; anything else is an exception,
  // unlike a time-out, which gives nullopt.
  if (reply.lists.size() != 1 || reply.lists[0].size() != 1)
    throw std::runtime_error("fake management server: not one reply entry");
  return reply.lists[0][0].data;
}

std::optional<bytes> fake_management_server::set_address(uint32_t address,
                                                         std::chrono::milliseconds timeout) {
  return command(0x13, be32(address), timeout);
}

std::optional<bytes> fake_management_server::set_version(uint32_t version,
                                                         std::chrono::milliseconds timeout) {
  return command(0x23, be32(version), timeout);
}

std::optional<bytes> fake_management_server::acknowledge(std::chrono::milliseconds timeout) {
  return command(registration_ack, {}, timeout);
}

// Counts from construction, and forget() does not reset it. The match is exact: asking for the 2nd
// after three have come never triggers.
void fake_management_server::acknowledge_registration(std::size_t nth) {
  std::lock_guard lock(mutex_);
  acknowledge_at_ = nth;
}

std::vector<fake_management_server::message> fake_management_server::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Looks at the messages now held, so those removed by forget() no longer count.
bool fake_management_server::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

void fake_management_server::forget() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

void fake_management_server::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_size);
    if (n < 0) continue;
    // Taken before the lock, so waiting for it does not distort the arrival time.
    const auto at = clock::now();
    const bytes data(buffer, buffer + n);
    bool acknowledge_now = false;
    {
      std::lock_guard lock(mutex_);
      // The unit's replies to this server's commands are multicommand
      // datagrams ('D'); everything else is kept as a message.
      if (data.size() >= 2 && data[1] == 'D') {
        replies_.push_back(data);
      } else {
        message m = decode(data);
        m.at = at;
        m.from = ntohl(from.sin_addr.s_addr);
        m.from_port = ntohs(from.sin_port);
        // The counter moves only for registrations, since && stops before the increment otherwise.
        if (m.registration() && ++registrations_ == acknowledge_at_) acknowledge_now = true;
        messages_.push_back(std::move(m));
      }
    }
    // Wakes all, as command() and wait_for() wait on the same condition for different things.
    arrived_.notify_all();
    // The acknowledgement's reply comes back here and is kept with the others.
    if (acknowledge_now) {
      // An exception leaving the thread function would terminate the whole test process.
      try {
        send(mcmd::datagram(0, 'C', {{registration_ack, {}}}));
      } catch (const std::exception&) {
        // The test sees the missing acknowledgement in what follows.
      }
    }
  }
}

}  // namespace drav_test
