/*
 * Maps a lower-case type name to a function that creates the matching driver. The comparison is
 * exact and an unknown name gives null. Each call of a maker allocates a new driver, which the
 * caller must release.
 */
#include "acu/drivers.hpp"

#include "acu/orbit_al_7xxx.hpp"
#include "acu/roam_acu.hpp"
#include "acu/seatel_acu.hpp"
#include "acu/slb_acu.hpp"

namespace mivo::acu {

namespace {

template <typename Driver>
device* make() {
  return new Driver;
}

struct driver_entry {
  const char* name;
  driver_maker maker;
};

// One line per kind of controller.
constexpr driver_entry drivers[] = {
    {"seatel", &make<seatel_acu>},
    {"slb-stx", &make<slb_acu>},
    {"al-7x", &make<orbit_al_7xxx>},
    {"roam", &make<roam_acu>},
};

}  // namespace

driver_maker find_driver(const std::string& name) {
  for (const auto& entry : drivers)
    if (name == entry.name) return entry.maker;
  return nullptr;
}

}  // namespace mivo::acu
