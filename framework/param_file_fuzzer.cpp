// libFuzzer entry for the parameter-file reader: any bytes must read
// without a fault, and what is read must survive its own write and read
// whenever every written line fits the reader's line length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/param_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mivo::param_file file;
  file.read_text(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = file.text();
  for (std::size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    if (end + 1 - pos > mivo::param_file::max_line) return 0;
  mivo::param_file again;
  again.read_text(text);
  if (again.text() != text) std::abort();
  return 0;
}
