/*
 * Answers command datagrams on loopback UDP port 49155 from a table of scripted answers, and
 * records what was asked. The constructor starts one thread on serve, which waits in poll, passes
 * each datagram to handle and lets send_due transmit the queued replies. The table, the recorded
 * requests and the datagram count are shared with the test's thread under mutex_, while pending_
 * is touched by the serving thread alone and takes no lock.
 */
#include "testing/fake_daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace drav_test {

namespace {

constexpr uint16_t daemon_port = 49155;
// Above the largest UDP payload over IPv4, 65507 bytes, so recvfrom never cuts a datagram short.
constexpr std::size_t max_datagram = 65536;

[[noreturn]] void fail_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Reads a request; false for anything that is not a well-formed 'C'
// datagram of version 0 or 1.
bool parse_request(const bytes& d, int& version, std::vector<fake_daemon::request>& out) {
  std::size_t at = 0;
  // Reads n bytes big-endian, so 00 08 gives 8. The cursor never passes the end, which keeps the
  // unsigned subtraction from wrapping.
  auto take = [&](std::size_t n, unsigned& v) {
    if (d.size() - at < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | d[at++];
    return true;
  };
  unsigned v = 0, type = 0, count = 0;
  if (!take(1, v) || v > 1 || !take(1, type) || type != 'C' || !take(1, count)) return false;
  version = static_cast<int>(v);
  for (unsigned k = 0; k < count; ++k) {
    unsigned code = 0, length = 0;
    // Codes take one byte in version 0 and two in version 1. A version 0 datagram with one command
    // and 8 payload bytes is 3 + 1 + 2 + 8 = 14 bytes long.
    if (!take(version == 1 ? 2 : 1, code) || !take(2, length)) return false;
    if (d.size() - at < length) return false;
    fake_daemon::request r;
    r.code = static_cast<int>(code);
    r.payload.assign(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + length));
    at += length;
    out.push_back(std::move(r));
  }
  // Bytes left over after the last counted command make the datagram malformed.
  return at == d.size();
}

}  // namespace

fake_daemon::answer fake_daemon::answer::with(bytes data) {
  answer a;
  a.make = [data = std::move(data)](const bytes&) { return data; };
  return a;
}

fake_daemon::answer fake_daemon::answer::from(std::function<bytes(const bytes&)> make) {
  answer a;
  a.make = std::move(make);
  return a;
}

fake_daemon::answer fake_daemon::answer::error(uint8_t first, const std::string& text) {
  return with(cat({u8(first), counted(text)}));
}

// Sets the delay rather than adding to it: wrapping a 50 ms answer with 100 ms gives 100 ms.
fake_daemon::answer fake_daemon::answer::late(std::chrono::milliseconds delay, answer inner) {
  inner.delay = delay;
  return inner;
}

fake_daemon::answer fake_daemon::answer::silence() {
  answer a;
  // No make is set here, so handle must test silent before it calls make.
  a.silent = true;
  return a;
}

fake_daemon::fake_daemon() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail_errno("fake_daemon socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(daemon_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "fake_daemon bind 127.0.0.1:49155");
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
    int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "fake_daemon pipe");
  }
  // Started last, when both the socket and the pipe exist; a constructor that throws earlier
  // leaves no thread to join.
  thread_ = std::thread([this] { serve(); });
}

fake_daemon::~fake_daemon() {
  // One byte on the pipe ends the poll. The descriptors are closed only after the join, as the
  // thread uses them until then; replies still pending are dropped.
  char c = 0;
  (void)!::write(wake_[1], &c, 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void fake_daemon::on(int code, answer a) {
  std::lock_guard lock(mutex_);
  table_[code] = std::move(a);
}

void fake_daemon::forget(int code) {
  std::lock_guard lock(mutex_);
  table_.erase(code);
}

std::vector<fake_daemon::request> fake_daemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<fake_daemon::request> fake_daemon::requests(int code) const {
  std::lock_guard lock(mutex_);
  std::vector<request> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
               [code](const request& r) { return r.code == code; });
  return out;
}

std::size_t fake_daemon::datagrams() const {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

void fake_daemon::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  datagrams_ = 0;
}

// Counts commands, not datagrams: one datagram with three commands adds three. Returns at once if
// enough are already recorded, false on timeout.
bool fake_daemon::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void fake_daemon::serve() {
  std::vector<uint8_t> buffer(max_datagram);
  for (;;) {
    int wait_ms = -1;
    if (!pending_.empty()) {
      auto next = std::min_element(pending_.begin(), pending_.end(),
                                   [](const pending& a, const pending& b) { return a.due < b.due; });
      // Rounded up: 0.4 ms left becomes 1, where rounding down to 0 would make the loop spin until
      // the reply is due.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next->due -
                                                               std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(p, 2, wait_ms);
    if (n < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (n > 0 && (p[0].revents & POLLIN)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
      if (got >= 0) handle(bytes(buffer.begin(), buffer.begin() + got), from);
    }
    send_due();
  }
}

void fake_daemon::handle(const bytes& datagram, const sockaddr_in& from) {
  int version = 0;
  std::vector<request> commands;
  const bool well_formed = parse_request(datagram, version, commands);
  std::vector<answer> answers;
  {
    std::lock_guard lock(mutex_);
    ++datagrams_;
    // Commands read before a fault in a malformed datagram are recorded too, though it gets no
    // reply.
    requests_.insert(requests_.end(), commands.begin(), commands.end());
    for (const auto& c : commands) {
      auto it = table_.find(c.code);
      // Answers are copied under the lock and run after it is released, so a make function may
      // itself call on or requests.
      answers.push_back(it != table_.end() ? it->second
                                           : answer::with(mcmd::unsupported(c.code)));
    }
  }
  arrived_.notify_all();
  if (!well_formed) return;

  bytes reply = {static_cast<uint8_t>(version), 'D', static_cast<uint8_t>(commands.size())};
  std::chrono::milliseconds delay{0};
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const answer& a = answers[k];
    // One silent command suppresses the reply to the whole datagram.
    if (a.silent) return;
    // The slowest answer sets the time for all: delays of 50 and 200 ms send the single reply
    // after 200.
    delay = std::max(delay, a.delay);
    bytes entry;
    try {
      entry = a.make(commands[k].payload);
    } catch (const std::exception& e) {
      entry = mcmd::failed(e.what());
    }
    // Only version 1 entries repeat the code; in version 0 a reply entry is matched to its command
    // by position.
    if (version == 1) reply = cat({reply, be16(static_cast<unsigned>(commands[k].code))});
    reply = cat({reply, be16(static_cast<unsigned>(entry.size())), entry});
  }
  pending_.push_back({std::chrono::steady_clock::now() + delay, std::move(reply), from});
}

void fake_daemon::send_due() {
  const auto now = std::chrono::steady_clock::now();
  // Moves replies not yet due to the front, leaving the due ones as a tail to send and erase.
  // Partition keeps no order, so replies due together may leave in any sequence.
  auto due = std::partition(pending_.begin(), pending_.end(),
                            [&](const pending& p) { return p.due > now; });
  for (auto it = due; it != pending_.end(); ++it)
    ::sendto(fd_, it->data.data(), it->data.size(), 0, reinterpret_cast<const sockaddr*>(&it->to),
             sizeof it->to);
  pending_.erase(due, pending_.end());
}

std::ostream& operator<<(std::ostream& o, const fake_daemon::request& r) {
  char code[8];
  std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(r.code));
  return o << "{" << code << ": " << hex(r.payload) << "}";
}

}  // namespace drav_test
