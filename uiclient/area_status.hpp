// The current service area as the user interfaces ask for it: the reader of
// the get_service_area_status reply and the request itself.
#pragma once
#include <cstdint>

#include "framework/io_buffer.hpp"
#include "framework/service_area_status.hpp"

namespace io {

// Consumes exactly the record, or throws and leaves buffer and record alone.
ibuffer& read_service_area_status(ibuffer& in, mivo::service_area_status& out);

}  // namespace io

namespace mivo {

inline constexpr uint8_t get_service_area_status_code = 0xEC;

// One request to the local daemon; its error reply is thrown as its text.
service_area_status fetch_service_area_status();

}  // namespace mivo
