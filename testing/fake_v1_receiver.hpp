// The modem's side of configuration transfer version 1, in the peer
// namespace at the modem's address, UDP 49153: acknowledges an Initialize,
// rebuilds the image from the data packets (checking each CRC with its own
// code) and answers each failures request with the packets it lacks. Every
// way a modem can misbehave is a field of its script. It records every
// datagram it receives, with its arrival time and type-of-service byte.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace drav_test {

// CRC-32 of IEEE 802.3, bit by bit.
uint32_t reference_crc32(const uint8_t* data, std::size_t length);

class fake_v1_receiver {
 public:
  // Changes to a reply the fake would give.
  struct reply_form {
    std::optional<uint32_t> command;
    std::optional<uint32_t> magic;
    std::optional<std::size_t> length;  // cut, or zero-padded, to this many bytes
  };

  struct list_answer {
    std::vector<uint32_t> numbers;
    std::optional<uint32_t> count;  // the count field; else the numbers' count
  };

  struct script {
    bool answer_initialize = true;
    bool answer_failures = true;
    std::chrono::milliseconds initialize_delay{0};
    std::chrono::milliseconds failures_delay{0};
    uint32_t result = 0;
    reply_form acknowledge;
    reply_form list;
    // Answers to the first failures requests, in order; after them, the
    // packets really missing (or the last answer again, when repeated).
    std::vector<list_answer> lists;
    bool repeat_last_list = false;
    // The first arrival of each of these packets is lost.
    std::set<uint32_t> drop_once;
    // Replies leave from a second socket on another port.
    bool from_other_port = false;
  };

  struct record {
    // The kernel's arrival stamp: differences hold even when the fake's
    // thread is slow to run.
    std::chrono::system_clock::time_point time;
    int tos = -1;
    uint16_t port = 0;  // the sender's
    bytes data;
    uint32_t command() const;  // 0xFFFFFFFF when shorter than 4 bytes
  };

  explicit fake_v1_receiver(peer_namespace& ns);
  fake_v1_receiver(peer_namespace& ns, script s);
  ~fake_v1_receiver();
  fake_v1_receiver(const fake_v1_receiver&) = delete;
  fake_v1_receiver& operator=(const fake_v1_receiver&) = delete;

  std::vector<record> records() const;
  // The image as announced and rebuilt; std::nullopt until every packet
  // has come with a good CRC.
  std::optional<bytes> image() const;
  int bad_crcs() const;

 private:
  void serve();
  bool receive(record& r, uint32_t& address, uint16_t& port);
  void handle(const bytes& d);
  void answer(bytes reply, const reply_form& form, std::chrono::milliseconds delay);
  bytes failure_list();

  script script_;
  udp_peer socket_;
  udp_peer other_;
  uint32_t sender_address_ = 0;
  uint16_t sender_port_ = 0;

  mutable std::mutex mutex_;
  std::vector<record> records_;
  uint32_t total_ = 0;
  uint32_t packet_size_ = 0;
  uint32_t count_ = 0;
  bytes image_;
  std::vector<bool> have_;
  std::set<uint32_t> dropped_;
  std::size_t lists_given_ = 0;
  int bad_crcs_ = 0;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace drav_test
