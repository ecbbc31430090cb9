/*
 * Runs a UDP responder on one thread, which the constructor starts and the destructor joins. For
 * each datagram serve records the bytes, takes the next queued answer or a normal one, and lets
 * reply_to build the reply that goes back to the sender. The test's calls and the thread share the
 * queue, the records and the reported values under mutex_.
 */
#include "testing/fake_roam_acu.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace drav_test {

namespace {

// The bytes are joined as unsigned and only then made signed, so FF FF FF FE gives -2. The caller
// must make sure that four bytes follow at.
int32_t signed_be32_at(const bytes& b, std::size_t at) {
  return static_cast<int32_t>((uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                              (uint32_t{b[at + 2]} << 8) | b[at + 3]);
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

}  // namespace

// The object owns fd from here on and closes it in the destructor.
fake_roam_acu::fake_roam_acu(int fd) : fd_(fd) {
  if (fd_ < 0) throw std::runtime_error("fake ROAM controller without a socket");
  thread_ = std::thread([this] { serve(); });
}

fake_roam_acu::~fake_roam_acu() {
  stopping_ = true;
  // The join must come before the close, since serve uses fd_ until it returns.
  thread_.join();
  ::close(fd_);
}

uint16_t fake_roam_acu::port() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("getsockname");
  return ntohs(a.sin_port);
}

void fake_roam_acu::set_position(int32_t longitude, int32_t latitude, int32_t heading) {
  std::lock_guard lock(mutex_);
  longitude_ = longitude;
  latitude_ = latitude;
  heading_ = heading;
}

void fake_roam_acu::set_identity(const std::string& text) {
  std::lock_guard lock(mutex_);
  identity_ = text;
}

// Each datagram that arrives uses up one queued answer, even one too short to be answered.
void fake_roam_acu::then(const answer& a) {
  std::lock_guard lock(mutex_);
  answers_.push_back(a);
}

std::vector<bytes> fake_roam_acu::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<fake_roam_acu::pointing> fake_roam_acu::pointings() const {
  std::lock_guard lock(mutex_);
  return pointings_;
}

// Counts the datagrams recorded since the last forget_received and returns false if the timeout
// passes first.
bool fake_roam_acu::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

void fake_roam_acu::forget_received() {
  std::lock_guard lock(mutex_);
  received_.clear();
  pointings_.clear();
}

// Needs a request of at least two bytes, which serve checks. Raw, short and refused answers return
// before the command is looked at, so a satellite request answered that way leaves no pointing.
bytes fake_roam_acu::reply_to(const bytes& request, const answer& a) {
  if (a.kind == answer::raw) return a.data;
  const uint8_t command = request[0];
  const uint8_t sequence = request[1];
  if (a.kind == answer::short_reply) return {0x80, sequence};
  if (a.kind == answer::refuse) return cat({{0x80, sequence, a.status}, text_bytes(a.text)});

  bytes payload;
  uint8_t status = 0;
  {
    std::lock_guard lock(mutex_);
    switch (command) {
      case 1:
        payload = text_bytes(identity_);
        break;
      case 2:
        payload = cat({u8(0), be32(static_cast<uint32_t>(longitude_)),
                       be32(static_cast<uint32_t>(latitude_)),
                       be32(static_cast<uint32_t>(heading_)), text_bytes("fix ok")});
        break;
      case 3:
        // Two header bytes and a four-byte longitude make the minimum of 6; the text after them
        // may be empty.
        if (request.size() < 6) {
          status = 4;
          payload = text_bytes("Short satellite order");
        } else {
          pointings_.push_back({signed_be32_at(request, 2),
                                std::string(request.begin() + 6, request.end())});
        }
        break;
      default:
        status = 2;
        payload = text_bytes("Unknown command");
    }
  }
  const uint8_t flags = a.kind == answer::flag_clear ? 0x00 : 0x80;
  // The cast wraps the number within a byte, so a stale reply to sequence 0 carries 255.
  const uint8_t echoed = a.kind == answer::stale ? static_cast<uint8_t>(sequence - 1) : sequence;
  return cat({{flags, echoed, status}, payload});
}

void fake_roam_acu::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stopping_ when nothing arrives.
    if (::poll(&p, 1, 20) <= 0) continue;
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_size);
    if (n < 0) continue;
    const bytes request(buffer, buffer + n);
    answer a;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(request);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    // Waiters wake before reply_to runs, so a request being counted does not mean its pointing is
    // recorded yet.
    arrived_.notify_all();
    if (a.kind == answer::silent || request.size() < 2) continue;
    // Built before any delay, so a late reply carries the position held before the wait.
    const bytes reply = reply_to(request, a);
    if (a.kind == answer::late) {
      const auto until = std::chrono::steady_clock::now() + a.delay;
      // Sleeps in short steps so that the destructor need not wait out a long delay. Requests
      // arriving meanwhile stay in the socket until the loop returns to it.
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
             from_size);
  }
}

}  // namespace drav_test
