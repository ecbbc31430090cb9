// The file that keeps the SNMPv3 engine's boot count across restarts, in the
// format units in the field already have: "#" lines are comments, an entry
// is the engine ID with each nibble written high first as the character
// 64 + nibble, one space and the decimal count.
#pragma once
#include <cstdint>
#include <string>

namespace mivo::acu {

inline constexpr uint32_t max_boot_counter = 2147483647;

// The engine ID as the file writes it ("snmpGet" is "GCFNFMG@DGFEGD").
std::string boot_counter_key(const std::string& engine_id);

// 0 when the file or the engine's entry is missing; throws, naming the
// file, when it cannot be read or is damaged.
uint32_t get_boot_counter(const std::string& path, const std::string& engine_id);

// Replaces (or adds) the engine's entry and keeps every other line; the
// new text goes to path + ".tmp" first and is renamed over the file, so a
// failed save leaves the old file as it was.
void save_boot_counter(const std::string& path, const std::string& engine_id, uint32_t count);

}  // namespace mivo::acu
