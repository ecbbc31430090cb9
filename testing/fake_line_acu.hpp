// The common part of the TCP antenna controller fakes: a listening socket
// (made in whichever namespace the test wants), one connection served at a
// time on a thread of its own, every connection's bytes recorded with
// their times, and each command answered the way the test asked: right,
// late, not at all, cut short with the connection closed, or garbled.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drav_test {

// A TCP socket listening on address:port (0: any free port), in the
// calling thread's namespace.
int open_tcp_listener(uint32_t address, uint16_t port);

class fake_line_acu {
 public:
  using clock = std::chrono::steady_clock;

  struct answer {
    enum kind_t {
      normal,
      silent,       // no reply
      late,         // the normal reply after delay
      cut,          // the first half of the reply, then the connection closed
      high_bytes,   // the normal reply with a byte 0x80 and 0xFF in it
      wrong_first,  // the normal reply with its first byte replaced by '#'
      raw,          // exactly text
    };
    kind_t kind = normal;
    std::chrono::milliseconds delay{0};
    std::string text;
    static answer of(kind_t k) { return answer{k}; }
    static answer after(std::chrono::milliseconds d) { return answer{late, d}; }
    static answer bytes(const std::string& t) { return answer{raw, {}, t}; }
  };

  struct command {
    clock::time_point at;
    std::string text;
  };

  struct connection {
    clock::time_point opened;
    clock::time_point closed;  // opened while still open
    bool open = true;
    std::string received;
    std::vector<command> commands;
  };

  explicit fake_line_acu(int listening_fd);
  virtual ~fake_line_acu();
  fake_line_acu(const fake_line_acu&) = delete;
  fake_line_acu& operator=(const fake_line_acu&) = delete;

  uint16_t port() const;
  // The next commands, one answer each in order; then normal ones again.
  void then(const answer& a);
  void then(answer::kind_t k) { then(answer::of(k)); }

  std::vector<connection> connections() const;
  // Every command of every connection, in order.
  std::vector<std::string> commands() const;
  std::vector<command> timed_commands() const;
  void forget();
  bool wait_for_commands(std::size_t n, std::chrono::milliseconds timeout) const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;

 protected:
  // Must be called last by the derived constructor, and stop() first by its
  // destructor: the thread calls the hooks below.
  void start();
  void stop();
  // Bytes sent when a connection opens.
  virtual std::string greeting() { return ""; }
  // Takes one whole command off the front of pending; false while it is
  // incomplete.
  virtual bool take_command(std::string& pending, std::string& text) = 0;
  // The right reply, under the lock.
  virtual std::string reply_to(const std::string& text) = 0;

  mutable std::mutex mutex_;

 private:
  void serve();
  void serve_connection(int fd);

  int listening_;
  std::atomic<bool> stopping_{false};
  mutable std::condition_variable changed_;
  std::deque<answer> answers_;
  std::vector<connection> connections_;
  std::thread thread_;
};

}  // namespace drav_test
