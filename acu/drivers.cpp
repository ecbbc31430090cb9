#include "acu/drivers.hpp"

#include "acu/roam_acu.hpp"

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
    {"roam", &make<roam_acu>},
};

}  // namespace

driver_maker find_driver(const std::string& name) {
  for (const auto& entry : drivers)
    if (name == entry.name) return entry.maker;
  return nullptr;
}

}  // namespace mivo::acu
