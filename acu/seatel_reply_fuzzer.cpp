// libFuzzer entry for Sea Tel replies: any bytes are read as a value or
// refused with the driver's own reply error, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "acu/seatel_acu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace st = mivo::acu::seatel;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  auto guarded = [](auto f) {
    try {
      f();
    } catch (const mivo::acu::exception&) {
    }
  };
  int32_t lat = 0, lon = 0;
  guarded([&] { st::check_response_printable(reply); });
  guarded([&] {
    st::parse_position(reply, lat, lon);
    if (lat < -90000000 || lat > 90000000 || lon < -180000000 || lon > 180000000) __builtin_trap();
  });
  guarded([&] { st::parse_heading(reply); });
  guarded([&] {
    if (st::parse_memory_byte(reply, "x") > 255) __builtin_trap();
  });
  guarded([&] { st::parse_polarity(reply); });
  st::rfselect_commands(reply);
  return 0;
}
