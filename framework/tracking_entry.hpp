// One entry of the tracking log, as the daemon stores it and the user
// interfaces read it back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/vessel_position.hpp"

namespace mivo {

// Stored packed, in the unit's byte order; the roaming manager fills it.
#pragma pack(push, 1)
struct tracking_entry {
  static constexpr std::size_t block_size = 128;

  uint8_t flags;
  uint8_t modem_type;
  uint32_t time;  // seconds since the epoch
  vessel_position position;
  int32_t satellite_position;
  uint8_t transmit;
  uint8_t length;  // status bytes used in block, at most block_size
  uint8_t block[block_size];
};
#pragma pack(pop)
static_assert(sizeof(tracking_entry) == 156 && std::is_standard_layout_v<tracking_entry>);
static_assert(offsetof(tracking_entry, time) == 2 && offsetof(tracking_entry, position) == 6 &&
              offsetof(tracking_entry, satellite_position) == 22 &&
              offsetof(tracking_entry, transmit) == 26 && offsetof(tracking_entry, length) == 27 &&
              offsetof(tracking_entry, block) == 28);

}  // namespace mivo
