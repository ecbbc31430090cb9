// A service-area table for whole-daemon tests of the user interfaces: the
// sample installation's areas and bounds with more rows after them, and
// the table and an area's bounds as the daemon under test lists them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/harness.hpp"

namespace drav_test {

// The sample's areas (101, 102, 103) with their bounds files from data_dir,
// then extra rows 201, 202, ... with no bounds, whose description and
// options are long enough that 18 rows do not fit one reply.
void install_service_areas(const installation& inst, const std::string& data_dir, int extra);

struct listed_area {
  uint32_t id = 0;
  uint32_t frequency = 0;
  uint32_t bandwidth = 0;
  int32_t orbit = 0;
  uint32_t polarisation = 0;
  std::string description;
  std::string options;
};

// Every row, asked four at a time with 0xCE.
std::vector<listed_area> listed_areas();
// An area's bounds (id, name) with 0xD1.
std::vector<std::pair<uint32_t, std::string>> listed_bounds(uint32_t area);

// Reads big-endian values from a reply entry; throws past its end.
struct reply_reader {
  const bytes& data;
  std::size_t at = 0;
  uint8_t u8();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::string text();  // a 32-bit length, then the bytes
};

}  // namespace drav_test
