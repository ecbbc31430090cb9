// The configuration text a handoff sends to the modem: the target area's
// own file of modem parameter lines, less the lines whose values the daemon
// supplies, with the register line that carries the target bound's
// modulation table, ended by the line that names the area.
#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/number.hpp"
#include "roaming/map_files.hpp"

namespace mivo {

constexpr const char* modem_config_prefix = "modem-config-";

// The number of entries (kept to 8 bits), then each entry's bytes, two
// upper-case hexadecimal digits each.
std::string hex_encode_points(const std::vector<modulation_entry>& table);

// Whether the line sets a value the daemon supplies for this modem type.
bool is_managed_config_key(uint32_t modem_type, std::string_view line);

// Appends to text what the handoff to area sends, from the lines of file
// (a file that did not open reads as one without lines); hex is the
// bound's modulation table in its hex form.
void write_modem_config(uint32_t modem_type, service_area_id area, const std::string& hex,
                        std::istream& file, std::vector<char>& text);

// The number of an uploaded "modem-config-<n>" file: a decimal number,
// signed, whatever follows it ignored; false when none is there or it
// names no 32-bit value (an area id above the signed range included).
bool modem_config_file_number(const char* name, int64_t& out);

}  // namespace mivo
