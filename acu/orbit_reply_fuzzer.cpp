// libFuzzer entry for Orbit AL-7xxx replies and options: any bytes are read
// as a value or refused with the driver's own reply error, never anything
// else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "acu/orbit_al_7xxx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ob = mivo::acu::orbit;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  auto guarded = [](auto f) {
    try {
      f();
    } catch (const mivo::acu::exception&) {
    }
  };
  int32_t lat = 0, lon = 0;
  guarded([&] {
    const std::string value = ob::check_reply(reply, "p (");
    ob::ship_position(value, lat, lon);
  });
  guarded([&] { ob::scaled_value(ob::check_reply(reply, "p ("), 1000000.0, "p ("); });
  guarded([&] { ob::scaled_value(reply, 1000.0, "p ("); });
  guarded([&] {
    for (const auto& v : ob::lnb_values(reply))
      if (v.empty() || v.size() > 108 || v.find('$') != std::string::npos) __builtin_trap();
  });
  ob::polarisation_of(reply);
  return 0;
}
