/*
 * Rewrites a modem's configuration text for a new service area. write_modem_config copies the old
 * file line by line, leaves out the lines that is_managed_config_key names for the modem type,
 * puts the table made by hex_encode_points into the C001 register line, and ends with the area's
 * own line. modem_config_file_number stands apart and takes the number out of a file name.
 */
#include "roaming/modem_config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mivo {

namespace {

constexpr uint32_t tmq8200 = 58;
constexpr std::string_view register_key = "XR_REG_EXTRA#";
constexpr std::string_view register_c001 = " C001";

void append(std::vector<char>& text, std::string_view s) { text.insert(text.end(), s.begin(), s.end()); }

}  // namespace

// The entry count comes first as two digits, then the bytes of each entry: one entry of bytes 1 to
// 8 gives 010102030405060708.
std::string hex_encode_points(const std::vector<modulation_entry>& table) {
  std::string out;
  out.reserve(2 + 16 * table.size());
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(table.size() & 0xFF));
  out += digits;
  for (const modulation_entry& e : table)
    for (uint8_t b : e.bytes) {
      std::snprintf(digits, sizeof digits, "%02X", b);
      out += digits;
    }
  return out;
}

bool is_managed_config_key(uint32_t modem_type, std::string_view line) {
  static constexpr std::string_view tmq8200_keys[] = {"SERVICE_AREA_ID"};
  static constexpr std::string_view other_keys[] = {"ETHER_IP_SNET", "XR_NODE_ID", "SAT_ID"};
  auto starts = [&](const auto& keys) {
    // Compares beginnings only, so SAT_ID also matches SAT_ID#0=. substr shortens itself to the
    // line, so a short line is no error.
    for (std::string_view k : keys)
      if (line.substr(0, k.size()) == k) return true;
    return false;
  };
  return modem_type == tmq8200 ? starts(tmq8200_keys) : starts(other_keys);
}

void write_modem_config(uint32_t modem_type, service_area_id area, const std::string& hex,
                        std::istream& file, std::vector<char>& text) {
  // k + 1 is the appended line's index: 0 when no register line was seen.
  uint32_t k = std::numeric_limits<uint32_t>::max();
  bool replaced = false;
  std::string line;
  while (file && std::getline(file, line)) {
    if (is_managed_config_key(modem_type, line)) continue;
    if (line.find(register_key) != std::string::npos) {
      // Always finds a position, as register_key itself contains the sign.
      const std::size_t hash = line.find('#');
      if (hash + 1 < line.size() && line[hash + 1] >= '0' && line[hash + 1] <= '9')
        k = static_cast<uint32_t>(line[hash + 1] - '0');
      if (const std::size_t at = line.find(register_c001); at != std::string::npos) {
        // Cuts off the old table behind C001 before the new one is added.
        line.resize(at + register_c001.size());
        line += hex;
        replaced = true;
      }
    }
    // Blank lines are dropped; the others each get one newline, even a last line that had none.
    if (line.empty()) continue;
    append(text, line);
    text.push_back('\n');
  }
  if (!replaced) {
    append(text, register_key);
    // After a register line numbered 3 this gives 4; with none seen, the unsigned sum wraps to 0.
    append(text, std::to_string(k + 1));
    append(text, "       = C001");
    append(text, hex);
    text.push_back('\n');
  }
  // Comes after the copy, which has already dropped the former line of this key.
  append(text, modem_type == tmq8200 ? "SERVICE_AREA_ID#0=" : "SAT_ID#0=");
  // Ids above 2147483647 appear as negative numbers: 4294967295 is written as -1.
  append(text, std::to_string(static_cast<int32_t>(area.value())));
  text.push_back('\n');
}

bool modem_config_file_number(const char* name, int64_t& out) {
  const std::size_t n = std::strlen(modem_config_prefix);
  if (std::strncmp(name, modem_config_prefix, n) != 0) return false;
  const char* digits = name + n;
  // strtol would also take leading blanks and a "+"; the name carries
  // neither.
  const char* first = *digits == '-' ? digits + 1 : digits;
  if (*first < '0' || *first > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(digits, &end, 10);
  // Accepts the signed and the unsigned 32-bit form of a number. On failure out keeps its value.
  if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max())
    return false;
  out = v;
  return true;
}

}  // namespace mivo
