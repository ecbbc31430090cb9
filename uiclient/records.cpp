/*
 * Decodes service areas and tracking entries from a reply buffer. Both readers work on a copy of
 * the buffer and on locals, and touch the caller's record and buffer only once the last check has
 * passed.
 */
#include "uiclient/records.hpp"

#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace io {

ibuffer& read_service_area(ibuffer& in, mivo::uiclient::service_area& out) {
  // Read from a copy so a short record leaves both the buffer and the row alone.
  ibuffer b = in;
  mivo::uiclient::service_area r;
  r.id = mivo::uiclient::service_area_id(b.get_u32());
  r.spare_a = b.get_u32();
  r.frequency = b.get_u32();
  r.bandwidth = b.get_u32();
  r.orbital_position = b.get_i32();
  r.spare_b = b.get_i32();
  r.polarisation = b.get_i32();
  r.description = b.get_string();
  r.options = b.get_string();
  out = std::move(r);
  in = b;
  return in;
}

ibuffer& read_tracking_entry(ibuffer& in, mivo::uiclient::tracking_entry& out) {
  ibuffer b = in;
  uint8_t flags = b.get_u8();
  uint8_t modem_type = b.get_u8();
  uint32_t time = b.get_u32();
  vessel_position position = b.get_position();
  int32_t satellite_position = b.get_i32();
  uint8_t transmit = b.get_u8();
  uint8_t length = b.get_u8();
  // The length byte can say up to 255, so it is held against the block's size before it governs
  // the copy.
  if (length > sizeof out.block) throw std::runtime_error("tracking entry block too long");
  b.check_available(length);

  out.flags = flags;
  out.modem_type = modem_type;
  out.time = time;
  out.position = {position.longitude, position.latitude, position.heading, position.fourth};
  out.satellite_position = satellite_position;
  out.transmit = transmit;
  out.length = length;
  if (length) std::memcpy(out.block, b.pos, length);
  // The copy took the bytes directly from the buffer, so the position has to be moved past them by
  // hand.
  b.pos += length;
  in = b;
  return in;
}

}  // namespace io
