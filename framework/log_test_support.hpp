// Test support for the log files: a private folder and raw file access.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/harness.hpp"

namespace log_test {

using bytes = std::vector<uint8_t>;

// A private folder, with the paths of files in it.
class temp_dir : public drav_test::temp_dir {
 public:
  std::string file(const std::string& name) const { return path() + "/" + name; }
};

inline bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

template <typename T>
void append_raw(bytes& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// The header words as the unit stores them.
inline bytes header_bytes(uint32_t magic, uint32_t head, uint32_t tail, uint32_t mark) {
  bytes out;
  for (uint32_t w : {magic, head, tail, mark}) append_raw(out, w);
  return out;
}

inline bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

}  // namespace log_test
