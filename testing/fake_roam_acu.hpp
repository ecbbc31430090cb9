// A ROAM antenna controller for tests: answers identity, position and
// satellite requests over UDP on a thread of its own, each request the way
// the test asked (late, stale, short, without the reply flag, refused, or
// any bytes at all), and records every datagram it received. Built from the
// datagram layout alone; it shares nothing with the driver.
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

#include "testing/mcmd_peer.hpp"

namespace drav_test {

class fake_roam_acu {
 public:
  // How one request is answered.
  struct answer {
    enum kind_t {
      normal,     // the reply the command asks for
      silent,     // none
      late,       // the normal reply after delay
      stale,      // the normal reply with the sequence before the request's
      short_reply,  // flags and sequence only
      flag_clear,   // the normal reply with bit 7 of the flags clear
      refuse,     // the status and text given
      raw,        // exactly the bytes given
    };
    kind_t kind = normal;
    std::chrono::milliseconds delay{0};
    uint8_t status = 0;
    std::string text;
    bytes data;

    static answer of(kind_t k) { return answer{k}; }
    static answer after(std::chrono::milliseconds d) { return answer{late, d}; }
    static answer refusal(uint8_t status_, const std::string& text_) {
      return answer{refuse, {}, status_, text_};
    }
    static answer bytes_of(const bytes& d) { return answer{raw, {}, 0, {}, d}; }
  };

  // A satellite request as received: the longitude and the text.
  struct pointing {
    int32_t longitude = 0;
    std::string text;
    bool operator==(const pointing&) const = default;
  };

  // Takes a bound UDP socket (made in whichever namespace the test wants)
  // and starts answering on it.
  explicit fake_roam_acu(int fd);
  ~fake_roam_acu();
  fake_roam_acu(const fake_roam_acu&) = delete;
  fake_roam_acu& operator=(const fake_roam_acu&) = delete;

  uint16_t port() const;

  void set_position(int32_t longitude, int32_t latitude, int32_t heading);
  // The identity reply's payload.
  void set_identity(const std::string& text);
  // The next requests, one answer each in order; then normal ones again.
  void then(const answer& a);
  void then(answer::kind_t k) { then(answer::of(k)); }

  std::vector<bytes> received() const;
  std::vector<pointing> pointings() const;
  // Waits until at least n datagrams have arrived in all.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void forget_received();

 private:
  void serve();
  bytes reply_to(const bytes& request, const answer& a);

  int fd_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::deque<answer> answers_;
  std::vector<bytes> received_;
  std::vector<pointing> pointings_;
  int32_t longitude_ = 0;
  int32_t latitude_ = 0;
  int32_t heading_ = 0;
  std::string identity_ = "ROAM test unit,1.0,TU-0001";
  std::thread thread_;
};

}  // namespace drav_test
