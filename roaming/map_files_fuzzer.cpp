// libFuzzer entry for both map readers: any bytes either read or throw,
// and what reads holds only as many points as the bytes could carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <list>

#include "roaming/map_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo::service_bound_file bounds;
  try {
    mivo::read_sbm(data, size, bounds);
    std::size_t points = 0;
    for (const auto& b : bounds.bounds) {
      points += b.boundary.points.size();
      b.boundary.contains({0, 0});
      b.boundary.contains({b.boundary.min_longitude, b.boundary.max_latitude});
    }
    if (points * 8 > size) std::abort();
  } catch (const std::exception&) {
  }
  std::list<mivo::coordinated_area> areas;
  try {
    mivo::read_coordinated_areas(data, size, areas);
    for (const auto& a : areas) a.boundary.contains({1, -1});
    if (areas.size() * 11 > size) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
