// Texts from outside (the daemon's service-area names, build facts) shown
// in labels, which read '&' as an accelerator mark.
#pragma once
#include <string>

namespace mivo {

// The text with every '&' written as "&&": drawn as it stands, it marks no
// accelerator.
inline std::string literal_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace mivo
