// An IPv4 address as the system passes it around: a 32-bit value in host
// order, written as four decimal bytes joined by dots.
#pragma once
#include <cstdint>
#include <ostream>

#include "framework/ipv4.hpp"

namespace mivo {

struct ip_address {
  ip_address() = default;
  explicit ip_address(uint32_t v) : value(v) {}
  friend bool operator==(const ip_address&, const ip_address&) = default;
  uint32_t value = 0;
};

inline std::ostream& operator<<(std::ostream& os, const ip_address& a) { return os << format_ipv4(a.value); }

}  // namespace mivo
