// What the daemon asks of an antenna control unit, whatever its kind: read
// the vessel's position, point the antenna. Every driver derives from
// mivo::acu::device and reports every failure by throwing; callers use only
// the text of what they catch.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/vessel_position.hpp"

// The pointing order a handoff gives the antenna.
struct satellite {
  int32_t longitude = 0;     // orbital position, micro-degrees, east positive
  int32_t frequency = 0;     // tracking frequency, Hz
  int32_t bandwidth = 0;     // Hz
  int32_t polarisation = 0;  // 1 horizontal, 2 vertical, anything else none
  std::string options;       // driver-specific settings, passed through as they are
};

namespace mivo::acu {

// A reply or a refusal the driver cannot live with.
class exception : public std::runtime_error {
 public:
  enum : int {
    bad_reply = 8,  // malformed, corrupt or invalid reply data
    refused = 9,    // refused, failed or unverified setting, or not ready
  };
  exception(int code_, const std::string& text) : std::runtime_error(text), code(code_) {}
  int code;
};

// The unit stayed silent, or could not be written to, within its time.
class timeout : public std::runtime_error {
 public:
  timeout() : std::runtime_error("A timeout occured while communicating to the ACU!") {}
};

class device {
 public:
  // Drivers close their own link here: one released without a successful
  // close leaks nothing.
  virtual ~device() = default;
  // Destroys the driver; the owner destroys it through this only.
  virtual void release() = 0;
  // The ACU-CONFIG text; a text the driver cannot take is refused with a
  // std::runtime_error naming the fault. Also called while open: the
  // driver then renews its link itself.
  virtual void configure(const std::string&) {}
  // The ACU's endpoint, as text.
  virtual void get_address(std::string& out) = 0;
  // The owner opens only a closed driver; closing a closed one is harmless.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual void get_position(vessel_position& out) = 0;
  virtual void set_satellite(const satellite& s) = 0;
  virtual void get_satellite(satellite& out) = 0;

  device(const device&) = delete;
  device& operator=(const device&) = delete;

 protected:
  device() = default;
};

struct release_device {
  void operator()(device* d) const noexcept { d->release(); }
};
// The one owner of a driver.
using device_ptr = std::unique_ptr<device, release_device>;

}  // namespace mivo::acu
