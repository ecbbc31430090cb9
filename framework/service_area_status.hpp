// The reply of get_service_area_status: whether the modem may transmit, the
// current service area and bound, and a text naming them. The daemon builds
// it and the user interfaces read it.
#pragma once
#include <cstdint>
#include <string>

#include "framework/number.hpp"

namespace mivo {

struct service_area_status {
  uint8_t transmit = 0;
  service_area_id area;
  service_bound_id bound;
  std::string text;
};

}  // namespace mivo
