// The upload handlers' copy routine, until the upload manager that owns it
// is part of the tree: the handlers call it by this one name.
#pragma once
#include <string>

namespace mivo::roaming_upload {

// Removes destination, creates it anew (mode 0666 less the umask) and
// copies from fd's current position to the end; posix::error on failure.
// fd stays open.
void save_stream_to_file(const std::string& destination, int fd);

// Writes text and a NUL into a 256-byte path buffer; false when it does
// not fit in 255 characters.
bool fill_path(char* path, const std::string& text);

}  // namespace mivo::roaming_upload
