// Replacing the unit's software: a batch whose first file is "manifest"
// is checked against it whole (no file too many, none missing, every MD5
// right), then each file is written where the manifest says, the user
// interfaces are stopped and the daemon ends.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "admin/upload/upload_manager.hpp"

namespace mivo {

struct manifest_entry {
  int mode = 0;           // only the permission bits
  std::string directory;  // absolute, without the final '/'
  std::string md5;        // 32 lowercase hexadecimal digits
};
using manifest = std::map<std::string, manifest_entry>;

// Throws "failed to open manifest", or "invalid manifest" for a line with
// fewer than four fields, a name that no upload could carry or a directory
// that is not absolute or has a ".." component.
void read_manifest(const std::string& path, manifest& into);

// The MD5 digest of the file at path as 32 lowercase hexadecimal digits;
// an unreadable file counts as empty.
std::string md5_of_file(const std::string& path);

// Processes whose /proc/<pid>/comm is exactly name, never self, in the
// proc tree at proc_root.
std::vector<pid_t> processes_named(const std::string& proc_root, const std::string& name,
                                   pid_t self);

// Main thread. Installs the batch (its first record the manifest) and
// throws mivo::terminate, or throws the reason nothing was installed.
// Every temporary file of the batch is gone either way.
[[noreturn]] void install_application(upload_batch& files);

// How the install stops the programs named "dravc" and "lcd": by default
// SIGTERM to each process that processes_named finds in /proc. Tests put
// a recorder in place; null restores the default. Returns the one before.
using program_stopper = void (*)(const char* name);
program_stopper set_program_stopper(program_stopper stopper);

}  // namespace mivo
