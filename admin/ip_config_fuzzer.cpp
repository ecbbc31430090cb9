// libFuzzer entry for the IP-discovery datagram reader: any bytes read to a
// message or to underflow, and a set's settings are whole only when all
// twelve of their bytes came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "admin/system_manager.hpp"
#include "framework/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::size_t cut = size < mivo::ip_config_message::size ? size : mivo::ip_config_message::size;
  try {
    const auto m = mivo::ip_config_message::read(data, cut);
    if (m.op == mivo::ip_config_message::set && m.settings_whole != (cut >= 4 + 6 + 12)) std::abort();
    if (m.op != mivo::ip_config_message::set && m.settings_whole) std::abort();
  } catch (const io::underflow&) {
    if (cut >= 4 + 6) std::abort();
  }
  return 0;
}
