// libFuzzer entry for the ACU-CONFIG texts a user interface may send: the
// line-device split and endpoint reader and the ROAM driver's configure
// either accept a text or refuse it with an exception, never a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "acu/line_device.hpp"
#include "acu/roam_acu.hpp"
#include "acu/socket_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto parts = mivo::acu::line_device::split_config(text);
    if (parts.type.size() + parts.channel.size() + parts.options.size() > text.size()) std::abort();
    mivo::acu::endpoint e;
    mivo::acu::read_endpoint(parts.channel, e);
    if (e.timeout <= 0) std::abort();
  } catch (const std::exception&) {
  }
  mivo::acu::device_ptr driver(new mivo::acu::roam_acu);
  try {
    // Only the text is taken: a closed driver opens nothing here.
    driver->configure(text);
    std::string stored;
    driver->get_address(stored);
    if (stored != text) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
