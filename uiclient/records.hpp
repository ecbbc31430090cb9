// The daemon's records as the user interfaces receive them, and their readers.
//
// The service-area row below is the client's own until the daemon's
// service-area table is shared; the other records are the daemon's own.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "framework/io_buffer.hpp"
#include "framework/ip_address.hpp"
#include "framework/number.hpp"
#include "framework/tracking_entry.hpp"
#include "framework/vessel_position.hpp"

namespace mivo::uiclient {

using mivo::ip_address;
using mivo::service_area_id;
using mivo::service_bound_id;
using mivo::tracking_entry;

// One row of the daemon's service-area table.
struct service_area {
  service_area_id id;
  uint32_t spare_a = 0;
  uint32_t frequency = 0;         // Hz
  uint32_t bandwidth = 0;         // Hz
  int32_t orbital_position = 0;   // micro-degrees, east positive
  int32_t spare_b = 0;
  int32_t polarisation = 0;       // 1 horizontal, 2 vertical, else none
  std::string description;
  std::string options;
};

}  // namespace mivo::uiclient

namespace io {

// Each reader consumes exactly its record, or throws and consumes nothing
// and leaves the record as it was.
ibuffer& read_service_area(ibuffer& in, mivo::uiclient::service_area& out);

// Copies only the first L bytes of the block; the caller clears the entry
// first when the rest must read as zeros. A block longer than the record's
// holds throws, as only a damaged log can hold one.
ibuffer& read_tracking_entry(ibuffer& in, mivo::uiclient::tracking_entry& out);

}  // namespace io
