// libFuzzer entry for the service-area file reader: any text reads or
// throws, and every row it keeps has an id of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "roaming/service_area_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  mivo::service_area_table table;
  try {
    mivo::read_service_area_file(in, table);
  } catch (const std::exception&) {
  }
  std::size_t text = 0;
  for (const auto& [id, row] : table) {
    if (row.id != id) std::abort();
    text += row.description.size() + row.options.size();
  }
  if (text > size) std::abort();
  return 0;
}
