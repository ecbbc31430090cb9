// One command to the daemon on this unit, as the console sends it: one
// attempt, 5000 ms, and a reply without a status byte.
#pragma once
#include <cstdint>
#include <functional>

#include "framework/io_buffer.hpp"

namespace mivo {

using payload_writer = std::function<void(io::obuffer&)>;
using reply_reader = std::function<void(io::ibuffer&)>;

// Writes the payload, waits for the reply and hands it to read. An error
// entry in place of the reply is thrown as its text, also for commands
// whose reply is empty (a failed save must not look saved).
void ask_daemon(uint8_t code, const payload_writer& write, const reply_reader& read = {});

}  // namespace mivo
