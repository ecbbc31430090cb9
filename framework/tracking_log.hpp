// The tracking log: the vessel's track with the modem's state, one entry
// every few minutes in a ring of 32767 entries on disk, and what its read
// and clear commands answer.
#pragma once
#include <cstdint>

#include "framework/circular_file.hpp"
#include "framework/io_buffer.hpp"
#include "framework/tracking_entry.hpp"

namespace mivo {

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
