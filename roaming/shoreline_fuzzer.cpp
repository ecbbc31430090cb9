// libFuzzer entry for the shoreline files: any bytes read as an index or
// a tile record, or throw, and never hold more than the bytes carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "roaming/shoreline_database.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const mivo::shoreline_index index = mivo::parse_shoreline_index(data, size);
    if (index.columns < 1 || index.rows < 1 || index.entries.size() * 8 > size) std::abort();
  } catch (const std::exception&) {
  }
  if (size >= 4) {
    const uint32_t expected = uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
                              (uint32_t{data[3]} << 24);
    std::vector<geo_point> points;
    try {
      mivo::parse_shoreline_tile(data, size, expected, points);
      if (points.size() * 8 > size) std::abort();
      mivo::shoreline_tile_min_distance(points, {0, 0});
    } catch (const std::exception&) {
    }
  }
  return 0;
}
