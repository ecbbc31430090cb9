// The texts of the configuration screens: addresses, the values edited
// through the daemon's one-value requests, and the password rule.
#pragma once
#include <cstdint>
#include <string>

#include "uiclient/records.hpp"

// "10.0.0.9": the most significant byte first.
std::string address_text(uint32_t address);
// Four numbers 0 to 255 joined by "."; what follows the fourth is ignored.
// False, and the address left alone, for any other text.
bool read_address_text(const std::string& text, uint32_t& address);

// The value's text as the editor shows it: unsigned decimal, the address
// text, or the default stream form of a double (12.5, 100, 1.23457e+06).
std::string value_text(unsigned value);
std::string value_text(const mivo::uiclient::ip_address& value);
std::string value_text(double value);

// At least six characters, not all digits, and a digit or a capital
// without all being capitals.
constexpr std::size_t password_minimum = 6;
bool password_format_accepted(const std::string& password);
