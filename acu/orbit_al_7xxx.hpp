// The driver of an Orbit AL-7xxx antenna controller: text commands framed
// by "$" and "$\n" over one TCP connection held from open to close, replies
// read up to a NUL (the IMU status up to 0xFF), "$N" refusing. A satellite
// is set only once the IMU has settled and the controller tracks ("stept");
// while the IMU settles the driver asks again every minute.
// ACU-CONFIG: the line-device text, without options.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acu/line_device.hpp"
#include "framework/timer_service.hpp"
#include "framework/work.hpp"

namespace mivo::acu {

// The controller's command texts and reply readers, apart from any
// connection.
namespace orbit {

// Code 9 prefix + reason + ")" for a refusal ("$N", the reason from the
// fourth character); else the value text, from the fourth character.
std::string check_reply(const std::string& reply, const char* prefix);

// "%0.3f" of micro-units as a single-precision value.
std::string three_decimals(int32_t micro);
// 50, 150 or 300 by the bandwidth's kHz.
int if_bandwidth_class(int32_t hertz);
// Value text scaled to 32 bits (factor 1,000,000 or 1,000); code 8 prefix +
// "malformed reply)" when it does not scan, is not finite or does not fit.
int32_t scaled_value(const std::string& value, double factor, const char* prefix);
void ship_position(const std::string& value, int32_t& latitude, int32_t& longitude);
// 1 for "hl" anywhere, else 2 for "vl", else 0.
int polarisation_of(const std::string& value);
// The values of the "lnbv=" items of a satellite's options, in order;
// code 9 "set rcv/lnbv failed (invalid value)" for a value that is empty,
// longer than 108 characters, not printable or holds '$'.
std::vector<std::string> lnb_values(const std::string& options);

}  // namespace orbit

class orbit_al_7xxx : public line_device {
 public:
  enum state_t : int { closed = 0, settling = 1, not_tracking = 2, ready = 3 };
  static constexpr unsigned reply_size = 256;

  orbit_al_7xxx() : line_device(true) {}
  ~orbit_al_7xxx() override;

  void release() override;
  void get_position(vessel_position& out) override;
  void set_satellite(const satellite& s) override;
  void get_satellite(satellite& out) override;
  void after_open() override;
  void before_close() override;

  // One IMU status exchange; also what the re-poll runs.
  void poll_imu_status();

  int state() const noexcept { return state_; }
  bool repoll_pending() const noexcept { return pending_ != nullptr; }
  // Seams: where re-polls are scheduled and posted, and both delays.
  void use_scheduler(timer_service* timers, work_queue* queue) {
    timers_ = timers;
    queue_ = queue;
  }
  void set_delays(std::chrono::milliseconds repoll, std::chrono::milliseconds acquire_wait) {
    repoll_delay_ = repoll;
    acquire_wait_ = acquire_wait;
  }

 private:
  // The driver a re-poll may still run on, or null once it went stale.
  using token = std::shared_ptr<orbit_al_7xxx*>;
  class repoll;

  std::string command(const char* text, const char* prefix, char terminator = '\0');
  void imu_ready();
  void check_tracking_mode();
  void schedule_repoll();
  void drop_repolls();

  int state_ = closed;
  repoll* pending_ = nullptr;  // scheduled or posted, not yet run
  token alive_ = std::make_shared<orbit_al_7xxx*>(this);
  timer_service* timers_ = &the_timer_service;
  work_queue* queue_ = &the_work_queue;
  std::chrono::milliseconds repoll_delay_{60000};
  std::chrono::milliseconds acquire_wait_{3000};
};

}  // namespace mivo::acu
