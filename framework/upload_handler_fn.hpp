// What a part of the daemon registers with the upload service to serve a
// file name, and the copy that such handlers share.
#pragma once
#include <cstddef>
#include <string>

namespace mivo {

// context: as registered (the registering manager, or null).
// download true (a get): path is an empty buffer of upload_path_size bytes
// the handler may fill with the zero-terminated path of the file to send,
// and *fd is 0; the handler may store an open readable descriptor there
// instead. The result says whether the name is served.
// download false (an uploaded file): path is its temporary file and *fd
// its descriptor at offset 0; a handler that keeps the descriptor stores 0
// there, and then the file is neither closed nor deleted for it. The result
// is ignored.
// Downloads and uploads both run on the main thread.
using upload_handler_fn = bool (*)(void* context, bool download, const char* name, char* path,
                                   int* fd);

constexpr std::size_t upload_path_size = 256;

enum class stored_as {
  plain,     // mode 0666 less the umask, at destination itself
  settings,  // as a settings save writes it: 0600, at a link's target
};

// Copies what is left of source into destination. The copy goes to a new
// file beside it, reaches the disk and then replaces it: a failure keeps
// the old file and leaves nothing behind. source stays open and belongs to
// the caller. Throws posix::error.
void save_stream_to_file(const std::string& destination, int source,
                         stored_as how = stored_as::plain);

}  // namespace mivo
