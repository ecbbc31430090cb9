// A stand-in for dravd as the user interfaces see it: a UDP responder on
// 127.0.0.1:49155 of the test's namespace, on a thread of its own. Each
// command of a request datagram is answered from a table by its code; every
// request is recorded. Parses the datagrams from the bytes and shares no
// code with the client or the server.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/mcmd_peer.hpp"

namespace drav_test {

class fake_daemon {
 public:
  // How one command is answered. A datagram is answered once all its
  // commands are: after the longest delay among them, or never when one of
  // them is silent.
  struct answer {
    // Canned bytes.
    static answer with(bytes data);
    // Bytes made from the command's payload; an exception thrown there
    // becomes a 0x81 entry with its text, as the daemon's handlers do.
    static answer from(std::function<bytes(const bytes& payload)> make);
    // The server's error entry: 0x80 or 0x81, then the text as a string.
    static answer error(uint8_t first, const std::string& text);
    // The same answer, sent after the delay.
    static answer late(std::chrono::milliseconds delay, answer inner);
    // No reply to the whole datagram.
    static answer silence();

    std::function<bytes(const bytes&)> make;
    std::chrono::milliseconds delay{0};
    bool silent = false;
  };

  struct request {
    int code = -1;
    bytes payload;
    bool operator==(const request&) const = default;
  };

  // Binds 127.0.0.1:49155 in the calling thread's namespace (throws when
  // the port is taken) and starts serving.
  fake_daemon();
  ~fake_daemon();
  fake_daemon(const fake_daemon&) = delete;
  fake_daemon& operator=(const fake_daemon&) = delete;

  // Codes without an entry get the "not supported" entry (0x80), as from
  // the daemon.
  void on(int code, answer a);
  void forget(int code);

  // Every command received so far, in order of arrival.
  std::vector<request> requests() const;
  // Only those with this code.
  std::vector<request> requests(int code) const;
  // Request datagrams received so far (a datagram of three commands counts
  // once); malformed ones included.
  std::size_t datagrams() const;
  void clear_requests();
  // Waits until at least n commands have been received; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct pending {
    std::chrono::steady_clock::time_point due;
    bytes data;
    sockaddr_in to;
  };
  void serve();
  void handle(const bytes& datagram, const sockaddr_in& from);
  void send_due();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<int, answer> table_;
  std::vector<request> requests_;
  std::size_t datagrams_ = 0;
  std::vector<pending> pending_;  // serving thread only
  std::thread thread_;
};

// For test failure messages: the code and the payload in hex.
std::ostream& operator<<(std::ostream& o, const fake_daemon::request& r);

}  // namespace drav_test
