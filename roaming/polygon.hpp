// A map polygon in micro-degrees and the crossing rule that every position
// lookup of the roaming logic uses.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/vessel_position.hpp"

namespace mivo {

struct polygon {
  // The box of the points widened by one micro-degree on each side; all 0
  // for a polygon without points.
  int32_t min_longitude = 0;
  int32_t min_latitude = 0;
  int32_t max_longitude = 0;
  int32_t max_latitude = 0;
  // Closed from the last point back to the first. A polygon that spans the
  // date line runs past -180 or +180 degrees.
  std::vector<geo_point> points;

  // A point on a west or south boundary is inside, one on an east or north
  // boundary outside.
  bool contains(const geo_point& p) const;
  // The box test alone, with the query moved into the polygon's frame.
  bool box_contains(const geo_point& p) const;
  // Sets the box from the points.
  void compute_box();
};

}  // namespace mivo
