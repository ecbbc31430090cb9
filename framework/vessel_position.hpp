// The vessel's position as the antenna controller reports it.
#pragma once
#include <cstdint>

struct vessel_position {
  int32_t longitude = 0;  // micro-degrees, east positive
  int32_t latitude = 0;   // micro-degrees, north positive
  int32_t heading = 0;    // micro-degrees
  int32_t fourth = 0;     // carried along, given no meaning
  bool operator==(const vessel_position&) const = default;
};

// A map point in micro-degrees.
struct geo_point {
  int32_t longitude = 0;
  int32_t latitude = 0;
  bool operator==(const geo_point&) const = default;
};
