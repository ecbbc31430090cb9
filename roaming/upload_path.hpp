// What the roaming handlers of the upload service share.
#pragma once
#include <string>

namespace mivo::roaming_upload {

// Writes text and its NUL into an upload path buffer; false when it does
// not fit.
bool fill_path(char* path, const std::string& text);

}  // namespace mivo::roaming_upload
