// Requests that fetch or change one value of the daemon, by command code.
#pragma once
#include <cstdint>

#include "uiclient/records.hpp"

namespace mivo::multicommand {

// The daemon on this unit, as the user interfaces reach it.
inline constexpr uint32_t local_daemon = 0x7F000001;  // 127.0.0.1
inline constexpr int local_attempts = 1;
inline constexpr int local_timeout_ms = 5000;

// Instances: double (8 bytes in memory order), mivo::uiclient::ip_address
// and unsigned (32 bits big-endian). Both throw the daemon's error reply as
// its text.
template <typename T>
void set_value(uint8_t code, const T& value);

template <typename T>
void get_value(uint8_t code, T& value);

// Throws the text of a server error entry: a first byte 0x80 or 0x81 followed
// by exactly one string. Any other section, one that only starts with such a
// byte among them, is left untouched.
void throw_if_error_reply(const io::ibuffer& section);

}  // namespace mivo::multicommand
