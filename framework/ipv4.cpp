#include "framework/ipv4.hpp"

#include <locale>
#include <sstream>

namespace mivo {

std::string format_ipv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool parse_ipv4(const std::string& text, uint32_t& out) {
  // The same whatever locale the process runs in.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  int parts[4] = {};
  int n = 0;
  in >> parts[n++];
  // The test takes the byte after each number, dot or not.
  while (in.good() && n < 4 && in.get() == '.') in >> parts[n++];
  // The last number may end the text, which sets only the end-of-file
  // state: a failed conversion is what refuses the text.
  if (in.fail() || n != 4) return false;
  uint32_t value = 0;
  for (int part : parts) {
    if (part < 0 || part > 255) return false;
    value = value << 8 | static_cast<uint32_t>(part);
  }
  out = value;
  return true;
}

}  // namespace mivo
