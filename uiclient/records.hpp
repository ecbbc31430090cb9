// The daemon's records as the user interfaces receive them, and their readers.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "framework/io_buffer.hpp"
#include "framework/ip_address.hpp"
#include "framework/number.hpp"
#include "framework/service_area.hpp"
#include "framework/tracking_entry.hpp"
#include "framework/vessel_position.hpp"

namespace mivo::uiclient {

using mivo::ip_address;
using mivo::service_area_id;
using mivo::service_bound_id;
using mivo::tracking_entry;

// The daemon's own row of the service-area table.
using service_area = mivo::service_area;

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
