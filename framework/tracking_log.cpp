/*
 * Serves the tracking log's commands: both read overloads hand write_tracking_entry to
 * write_log_page, which calls it to encode the entries of a page, and the clear empties the file
 * before it logs the event and answers.
 */
#include "framework/tracking_log.hpp"

#include <algorithm>

#include "framework/event_log.hpp"

namespace mivo {

void write_tracking_entry(io::obuffer& out, const tracking_entry& e) {
  const vessel_position position = e.position;  // a copy: the member is packed
  // One clamped value serves as length byte and byte count, so they agree: a stored 200 sends 128,
  // then 128 bytes.
  const uint8_t length = std::min<uint8_t>(e.length, tracking_entry::block_size);
  out.write_u8(e.flags);
  out.write_u8(e.modem_type);
  out.write_u32(e.time);
  out.write_position(position);
  out.write_i32(e.satellite_position);
  out.write_u8(e.transmit);
  out.write_u8(length);
  out.write_raw(e.block, length);
}

void read_tracking_log(tracking_log_file& file, int32_t start, int32_t count, io::obuffer& reply) {
  write_log_page(file, start, count, reply, write_tracking_entry);
}

void read_tracking_log(tracking_log_file& file, io::ibuffer& request, io::obuffer& reply) {
  write_log_page(file, request, reply, write_tracking_entry);
}

void clear_tracking_log(tracking_log_file& file, io::obuffer& reply) {
  file.clear();
  log_event(event::informational, event::system, "Clear Tracking Log command invoked.");
  reply.write_u8(0);
}

}  // namespace mivo
