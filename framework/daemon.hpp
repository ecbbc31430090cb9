// The daemon's whole life: the root configuration, the manager tree, the
// upload handlers of the configuration, the work queue on the calling
// thread, and the orderly way back down. dravd's main is a call of
// run_daemon with the daemon's own parts.
#pragma once
#include <functional>

#include "framework/manager.hpp"

namespace mivo {

struct daemon_parts {
  // Makes the root of the tree on the heap, children and all; run_daemon
  // deletes it.
  std::function<manager*()> create_root;
  // Register and remove the "flash" and "active" upload handlers with the
  // upload manager; empty while there is none.
  std::function<void()> add_upload_handlers;
  std::function<void()> remove_upload_handlers;
};

// With exactly the argument "--version" prints the build banner; otherwise
// runs the daemon until its work queue ends. Returns 0 in every case and
// prints nothing of its own.
int run_daemon(int argc, char** argv, const daemon_parts& parts);

}  // namespace mivo
