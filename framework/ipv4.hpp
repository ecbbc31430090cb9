// The IPv4 text form the daemon's settings and the user interfaces share:
// four decimal bytes, most significant first, joined by "."; values in host
// order.
#pragma once
#include <cstdint>
#include <string>

namespace mivo {

std::string format_ipv4(uint32_t address);
// Text after the fourth number is ignored; false leaves out as it was.
bool parse_ipv4(const std::string& text, uint32_t& out);

}  // namespace mivo
