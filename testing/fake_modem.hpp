// A satellite modem for tests, in the peer namespace at its address: a
// multicommand server on UDP 49155 answering the current-area query (0x22),
// the transmit status (0x20), the status block (0x08), the register update
// (0x30, 0x31) and the transfer start (38); and the data port of version 2
// transfers, which rebuilds each image and answers failure lists. Each way
// a modem can misbehave is a field of its script, which may change while it
// runs. It records every request, every data-port datagram and every image
// it received whole. Built from the datagram layouts alone.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace drav_test {

class fake_modem {
 public:
  static constexpr uint16_t control_port = 49155;

  enum class start_answer {
    accept,      // status 0, the session and the data port
    refuse,      // the refusal's status and text, as a handler error
    silent,      // nothing
    other_port,  // the acceptance, from another port
    raw,         // exactly start_bytes, as the whole datagram
  };

  struct script {
    // Nothing on the control port is answered.
    bool silent = false;
    uint32_t current_area = 0;
    uint8_t transmit_reply = 0;
    uint8_t register_reply = 0;   // both 0x30 and 0x31
    int8_t status_result = 0;     // the status byte of 0x08
    bytes status_block;           // empty: 30 (or 26 for 0x60) bytes 1, 2, 3...
    // Answered to commands the modem does not know; else the server's
    // "not supported" entry.
    std::optional<bytes> unknown_reply;

    start_answer start = start_answer::accept;
    int8_t refuse_status = -1;
    std::string refuse_text = "busy";
    bytes start_bytes;
    uint16_t session = 0x1234;

    // The first arrival of each of these packets is lost.
    std::set<uint32_t> drop_once;
    // Answers to the first failures requests, in order; then the packets
    // really missing (or the last scripted list again, when repeated).
    std::vector<std::vector<uint32_t>> lists;
    bool repeat_last_list = false;
    bool silent_lists = false;
    bool lists_from_other_port = false;
    uint16_t list_type = 0x17;

    // As a real modem does: an image received whole puts it on the area
    // that the image's SERVICE_AREA_ID (or SAT_ID) line names.
    bool follow_images = false;
  };

  struct request {
    std::chrono::steady_clock::time_point time;
    uint32_t address = 0;
    uint16_t port = 0;
    bytes datagram;
    std::vector<mcmd::command> commands;  // empty when it did not parse
  };

  struct data_datagram {
    uint16_t port = 0;  // the sender's
    int tos = -1;
    bytes data;
    bool dropped = false;
  };

  struct image {
    std::string name;
    uint32_t packet_size = 0;
    uint16_t sender_port = 0;  // as the start request announced it
    bytes data;
  };

  explicit fake_modem(peer_namespace& ns) : fake_modem(ns, script{}) {}
  fake_modem(peer_namespace& ns, script s);
  ~fake_modem();
  fake_modem(const fake_modem&) = delete;
  fake_modem& operator=(const fake_modem&) = delete;

  uint32_t address() const { return address_; }
  uint16_t data_port() const { return data_.port(); }

  // Changes the script under the fake's lock.
  void update(const std::function<void(script&)>& change);
  void set_current_area(uint32_t area) {
    update([area](script& s) { s.current_area = area; });
  }

  std::vector<request> requests() const;
  // The payloads of every command with this code, in arrival order.
  std::vector<bytes> payloads(int code) const;
  std::vector<data_datagram> data_datagrams() const;
  // Images received whole, in the order they were completed.
  std::vector<image> images() const;
  // Waits until n commands with this code have arrived in all.
  bool wait_for(int code, std::size_t n, std::chrono::milliseconds timeout) const;
  bool wait_for_images(std::size_t n, std::chrono::milliseconds timeout) const;
  void forget();

 private:
  struct transfer {
    bool open = false;
    std::string name;
    uint32_t total = 0;
    uint32_t packet_size = 0;
    uint32_t count = 0;
    uint16_t sender_port = 0;
    bytes data;
    std::vector<bool> have;
    std::set<uint32_t> dropped;
    std::size_t lists_given = 0;
    bool complete = false;
  };

  void serve();
  void on_control(const udp_peer::datagram& d);
  void on_data(const udp_peer::datagram& d);
  bytes answer(const mcmd::command& c, const udp_peer::datagram& d, bool& quiet);
  std::vector<uint32_t> next_list();
  void follow(const bytes& image);  // under the lock

  uint32_t address_;
  udp_peer control_;
  udp_peer data_;
  udp_peer other_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  script script_;
  std::vector<request> requests_;
  std::vector<data_datagram> data_datagrams_;
  std::vector<image> images_;
  transfer transfer_;

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace drav_test
