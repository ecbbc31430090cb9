#include "framework/errors.hpp"

#include <cerrno>
#include <cstring>

namespace posix {

namespace {
std::string describe(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (" + std::to_string(code) + ")";
}
}  // namespace

error::error(int code) : std::runtime_error(describe(code)), code_(code) {}

void throw_error(int code) { throw error(code); }

}  // namespace posix
