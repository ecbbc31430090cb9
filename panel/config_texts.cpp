/*
 * Turns configuration values into the text the panel edits, reads addresses back and checks the
 * form of a new password; every address shown goes through address_text, so it looks the same
 * everywhere.
 */
#include "panel/config_texts.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "uiclient/value_text.hpp"

std::string address_text(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                address & 0xFF);
  return buf;
}

bool read_address_text(const std::string& text, uint32_t& address) {
  mivo::uiclient::ip_address a;
  try {
    mivo::from_text(text, a);
  } catch (const std::runtime_error&) {
    return false;
  }
  address = a.value;
  return true;
}

std::string value_text(unsigned value) { return std::to_string(value); }

std::string value_text(const mivo::uiclient::ip_address& value) { return address_text(value.value); }

std::string value_text(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

bool password_format_accepted(const std::string& password) {
  if (password.size() < password_minimum) return false;
  std::size_t digits = 0, capitals = 0;
  for (char c : password) {
    digits += c >= '0' && c <= '9';
    capitals += c >= 'A' && c <= 'Z';
  }
  // Refusing all digits first lets a single digit suffice below: "1234567" fails, "abcdef1"
  // passes.
  if (digits == password.size()) return false;
  return digits > 0 || (capitals > 0 && capitals < password.size());
}
