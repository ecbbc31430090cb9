// A management server for tests: on UDP 49152 (in the peer namespace) it
// records every management message the unit sends, with the time it came,
// and speaks to the unit's multicommand port from the same socket as the
// server does: its own address (0x13), its version (0x23) and the
// registration acknowledgement (0x10), the last one by request or on its
// own once a given registration request has come. Decodes the messages
// from their byte layout alone; it shares nothing with the daemon.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "testing/mcmd_peer.hpp"

namespace drav_test {

class fake_management_server {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr uint16_t port = 49152;

  struct item {
    uint8_t tag = 0;
    bytes value;
    bool operator==(const item&) const = default;
  };

  struct message {
    clock::time_point at;
    uint32_t from = 0;  // host order
    uint16_t from_port = 0;
    bytes data;
    // Decoded: false when the header or an item does not hold together.
    bool well_formed = false;
    uint8_t sequence = 0;
    uint8_t count = 0;  // as the header says
    std::vector<item> items;

    // Sequence 0 and an empty first item.
    bool registration() const;
    std::vector<uint8_t> tags() const;
    // The value of the first item with this tag, if there is one.
    std::optional<bytes> value(uint8_t tag) const;
  };

  // fd: a UDP socket bound to port 49152 of the server's address, made in
  // whichever namespace the test wants; unit: the unit's address.
  fake_management_server(int fd, uint32_t unit);
  ~fake_management_server();
  fake_management_server(const fake_management_server&) = delete;
  fake_management_server& operator=(const fake_management_server&) = delete;

  // The commands, each answered by the unit within timeout; the reply
  // entry, or nothing.
  std::optional<bytes> set_address(uint32_t address, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::optional<bytes> set_version(uint32_t version, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::optional<bytes> acknowledge(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Any command, for the cases above and others.
  std::optional<bytes> command(int code, const bytes& payload, std::chrono::milliseconds timeout);

  // Acknowledges as soon as the n-th registration request (from 1) has
  // come; 0 never.
  void acknowledge_registration(std::size_t nth);

  std::vector<message> messages() const;
  // Waits until at least n messages have come in all.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;
  void forget();

  static message decode(const bytes& data);

 private:
  void serve();
  void send(const bytes& datagram) const;

  int fd_;
  uint32_t unit_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<message> messages_;
  std::deque<bytes> replies_;
  std::size_t registrations_ = 0;
  std::size_t acknowledge_at_ = 0;
  std::thread thread_;
};

}  // namespace drav_test
