// Enumerations with fixed text tables: the texts the daemon prints in its
// events and error messages and stores in its parameter files.
#pragma once
#include <concepts>
#include <cstdint>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace mivo {

struct enum_pair {
  uint32_t value;
  const char* text;
};

namespace param {

class bad_enum_text : public std::runtime_error {
 public:
  explicit bad_enum_text(const std::string& text)
      : std::runtime_error("bad enumeration value '" + text + "'") {}
};

}  // namespace param

enum class modem_type : uint32_t { tmq410 = 52, tmq8200 = 58 };

enum class enabled_state : uint32_t { disabled = 0, enabled = 1 };

enum class service_area_error_kind : uint32_t {
  sfm_file = 0,
  modem_config_file = 1,
  sbm_file = 2,
  orbital_invalid_position = 3,
  invalid_inclination = 4,
  invalid_frequency = 5,
  invalid_bandwidth = 6,
  invalid_description = 7,
  invalid_extended_options = 8,
};

// The table of each enumeration, searched front to back; an enumeration of
// another part of the daemon gets its texts by declaring its own overload.
std::span<const enum_pair> enum_table(modem_type);
std::span<const enum_pair> enum_table(enabled_state);
std::span<const enum_pair> enum_table(service_area_error_kind);

template <typename E>
concept text_enum = std::is_enum_v<E> && requires(E e) {
  { enum_table(e) } -> std::convertible_to<std::span<const enum_pair>>;
};

template <text_enum E>
bool enum_to_text(E value, std::string& out) {
  for (const enum_pair& p : enum_table(value)) {
    if (p.value == static_cast<uint32_t>(value)) {
      out = p.text;
      return true;
    }
  }
  return false;
}

template <text_enum E>
std::string enum_text(E value) {
  std::string text;
  return enum_to_text(value, text) ? text : std::string("invalid");
}

template <text_enum E>
void print_enum(std::ostream& os, E value) {
  std::string text;
  os << (enum_to_text(value, text) ? text : std::string("(Invalid)"));
}

template <text_enum E>
bool text_to_enum(const std::string& text, E& out) {
  for (const enum_pair& p : enum_table(E{})) {
    if (text == p.text) {
      out = static_cast<E>(p.value);
      return true;
    }
  }
  return false;
}

template <text_enum E>
void parse_enum(const std::string& text, E& out) {
  if (!text_to_enum(text, out)) throw param::bad_enum_text(text);
}

}  // namespace mivo
