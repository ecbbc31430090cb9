/*
 * Copies a path into a caller's fixed-size buffer.
 */
#include "roaming/upload_path.hpp"

#include <cstring>

#include "framework/upload_handler_fn.hpp"

namespace mivo::roaming_upload {

bool fill_path(char* path, const std::string& text) {
  // Strictly less leaves room for the NUL; an embedded NUL would silently shorten the path.
  if (text.size() >= upload_path_size || text.find('\0') != std::string::npos) return false;
  std::memcpy(path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace mivo::roaming_upload
