/*
 * Accepts TCP connections one at a time on a worker thread, cuts the received bytes into commands
 * with the derived class's hooks, and sends each reply as the next queued answer shapes it. Test
 * threads queue answers, read copies of the records and wait for progress. The answers and
 * connection records are shared under one mutex, and a condition variable signals new connections,
 * commands and closings. The worker runs only between start() and stop().
 */
#include "testing/fake_line_acu.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace drav_test {

// Address and port are in host order and converted here. The caller owns the returned descriptor.
int open_tcp_listener(uint32_t address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("tcp socket");
  // SO_REUSEADDR lets a test bind a fixed port again while connections of an earlier test linger
  // in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("tcp listener");
  }
  return fd;
}

// Takes over the descriptor, which the destructor closes. The thread is not started here because
// the hooks are pure virtual until the derived object exists.
fake_line_acu::fake_line_acu(int listening_fd) : listening_(listening_fd) {
  if (listening_ < 0) throw std::runtime_error("fake controller without a socket");
}

fake_line_acu::~fake_line_acu() {
  stop();
  ::close(listening_);
}

void fake_line_acu::start() { thread_ = std::thread([this] { serve(); }); }

// May be called twice, as by a derived destructor and then the base one: the second call finds
// nothing to join. The worker sees the flag within about 20 ms, or after a late answer's delay has
// run out.
void fake_line_acu::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// Tells the port the kernel picked when the listener was opened with port 0.
uint16_t fake_line_acu::port() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(listening_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    throw std::runtime_error("getsockname");
  return ntohs(a.sin_port);
}

void fake_line_acu::then(const answer& a) {
  std::lock_guard lock(mutex_);
  answers_.push_back(a);
}

std::vector<fake_line_acu::connection> fake_line_acu::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Must not take the lock itself: timed_commands() does, and the mutex is not recursive.
std::vector<std::string> fake_line_acu::commands() const {
  std::vector<std::string> out;
  for (const auto& c : timed_commands()) out.push_back(c.text);
  return out;
}

std::vector<fake_line_acu::command> fake_line_acu::timed_commands() const {
  std::lock_guard lock(mutex_);
  std::vector<command> out;
  for (const auto& c : connections_) out.insert(out.end(), c.commands.begin(), c.commands.end());
  return out;
}

void fake_line_acu::forget() {
  std::lock_guard lock(mutex_);
  // The open connection stays, without its history.
  std::vector<connection> kept;
  for (auto& c : connections_)
    if (c.open) {
      c.received.clear();
      c.commands.clear();
      kept.push_back(c);
    }
  connections_ = kept;
}

// Counts the commands now on record, so forget() makes the count start afresh.
bool fake_line_acu::wait_for_commands(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t total = 0;
    for (const auto& c : connections_) total += c.commands.size();
    return total >= n;
  });
}

bool fake_line_acu::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= n; });
}

void fake_line_acu::serve() {
  while (!stopping_) {
    pollfd p{listening_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept(listening_, nullptr, nullptr);
    if (fd < 0) continue;
    // Until this returns, further clients wait in the listen backlog.
    serve_connection(fd);
    ::close(fd);
  }
}

void fake_line_acu::serve_connection(int fd) {
  // An index, not a reference: push_back() may move the records and forget() replaces the vector.
  std::size_t index;
  std::string hello;
  {
    std::lock_guard lock(mutex_);
    connection c;
    c.opened = c.closed = clock::now();
    connections_.push_back(c);
    index = connections_.size() - 1;
    hello = greeting();
    changed_.notify_all();
  }
  // Takes the lock, so it must be called without it.
  auto closed = [&] {
    std::lock_guard lock(mutex_);
    if (index < connections_.size()) {
      connections_[index].open = false;
      connections_[index].closed = clock::now();
    }
    changed_.notify_all();
  };
  // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE that would
  // end the test process.
  if (!hello.empty()) ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  std::string pending;
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // TCP may split a command or join several, so an unfinished rest stays in pending for the next
    // read and the loop below takes out every complete one.
    pending.append(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mutex_);
      if (index < connections_.size())
        connections_[index].received.append(buf, static_cast<std::size_t>(n));
    }
    std::string text;
    for (;;) {
      answer a;
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        if (!take_command(pending, text)) break;
        if (index >= connections_.size()) {
          // forget() dropped it: count it again from here.
          connection c;
          c.opened = c.closed = clock::now();
          connections_.push_back(c);
          index = connections_.size() - 1;
        }
        connections_[index].commands.push_back({clock::now(), text});
        changed_.notify_all();
        // With nothing queued, the default answer stays, whose kind is normal.
        if (!answers_.empty()) {
          a = answers_.front();
          answers_.pop_front();
        }
        // Called for every command, even one whose reply is then withheld or replaced, so state
        // kept by the derived class moves on regardless.
        reply = reply_to(text);
      }
      // Outside the lock, so a late answer's sleep does not block the test's own calls.
      switch (a.kind) {
        case answer::normal: break;
        case answer::silent: reply.clear(); break;
        case answer::late: std::this_thread::sleep_for(a.delay); break;
        case answer::cut:
          // Rounded down: of a reply of 7 bytes, 3 are sent. The caller closes the socket after
          // the return.
          reply = reply.substr(0, reply.size() / 2);
          ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          closed();
          return;
        // The two bytes go in after the first one, or at the front when the reply has fewer than
        // two.
        case answer::high_bytes: reply.insert(reply.size() > 1 ? 1 : 0, "\x80\xff"); break;
        case answer::wrong_first:
          if (!reply.empty()) reply[0] = '#';
          break;
        case answer::raw: reply = a.text; break;
      }
      if (!reply.empty()) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  closed();
}

}  // namespace drav_test
