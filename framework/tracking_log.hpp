// The tracking log: the vessel's track with the modem's state, one entry
// every few minutes in a ring of 32767 entries on disk, and what its read
// and clear commands answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/circular_file.hpp"
#include "framework/io_buffer.hpp"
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

using tracking_log_file = circular_file<tracking_entry, 32768, 0x7A610001>;

// An entry on the wire, big-endian, with only the used status bytes. Only
// a damaged file holds a length above the block; it is sent as a full block
// so the reply never reaches past the entry.
void write_tracking_entry(io::obuffer& out, const tracking_entry& e);

// The reply to the tracking log read: see write_log_page.
void read_tracking_log(tracking_log_file& file, int32_t start, int32_t count, io::obuffer& reply);
// The same, with start and count read from the request in that order.
void read_tracking_log(tracking_log_file& file, io::ibuffer& request, io::obuffer& reply);

// Empties the log, records the clear in the event log and replies 0.
void clear_tracking_log(tracking_log_file& file, io::obuffer& reply);

}  // namespace mivo
