#include "admin/system_manager.hpp"
#include "framework/daemon.hpp"

int main(int argc, char** argv) {
  mivo::daemon_parts parts;
  parts.create_root = [] { return new mivo::system_manager; };
  // The "flash" and "active" upload handlers are registered here once the
  // upload manager exists.
  return mivo::run_daemon(argc, argv, parts);
}
