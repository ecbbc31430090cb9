// The unit's whole status as the status pages show it, fetched in one
// datagram.
#pragma once
#include <cstdint>
#include <string>

#include "framework/io_buffer.hpp"
#include "framework/vessel_position.hpp"

namespace mivo {

inline constexpr uint8_t get_unit_status_code = 0xED;
inline constexpr uint8_t get_acu_poll_status_code = 0xE6;
inline constexpr uint8_t get_modem_poll_status_code = 0xE9;

struct unit_status {
  vessel_position position;
  uint32_t tick_delay = 0;        // ms
  uint32_t tracking_period = 0;   // minutes
  uint8_t transmit = 0;
  uint8_t automatic_handoff = 0;
  uint8_t stealth = 0;
  uint32_t last_poll = 0;         // seconds since the epoch
  uint32_t uptime = 0;            // seconds
  uint32_t server_address = 0;    // IPv4, host order
  uint32_t server_version = 0;
  uint32_t coordinated_area = 0;  // 0 for none
  uint8_t coordinated_flag = 0;
  double coordinated_value = 0;
  bool operator==(const unit_status&) const = default;
};

struct poll_status {
  uint32_t polls = 0;
  uint32_t failed = 0;
  std::string text;
  bool operator==(const poll_status&) const = default;
};

struct full_status {
  unit_status unit;
  poll_status acu;
  poll_status modem;
};

// Readers of the replies of get_unit_status and of the two poll-status
// commands. A short reply throws io::underflow and leaves the record as it was.
io::ibuffer& read_unit_status(io::ibuffer& in, unit_status& out);
io::ibuffer& read_poll_status(io::ibuffer& in, poll_status& out);

// One request to the local daemon carrying all three commands.
void read_full_status(unit_status& unit, poll_status& acu, poll_status& modem);

}  // namespace mivo
