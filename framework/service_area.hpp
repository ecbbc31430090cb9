// One row of the service-area table: a satellite carrier the terminal may
// use. The daemon keeps and sends it; the user interfaces read it back into
// the same record.
#pragma once
#include <cstdint>
#include <string>

#include "framework/number.hpp"

namespace mivo {

struct service_area {
  service_area_id id;
  uint32_t spare_a = 0;
  uint32_t frequency = 0;        // Hz
  uint32_t bandwidth = 0;        // Hz
  int32_t orbital_position = 0;  // micro-degrees, east positive
  int32_t spare_b = 0;
  int32_t polarisation = 0;      // 1 horizontal, 2 vertical, else none
  std::string description;
  // Settings passed unchanged to the antenna driver with the satellite order.
  std::string options;

  bool operator==(const service_area&) const = default;
};

}  // namespace mivo
