#include "framework/daemon.hpp"
#include "framework/stand_in_root.hpp"

int main(int argc, char** argv) {
  mivo::daemon_parts parts;
  parts.create_root = [] { return new mivo::stand_in_root; };
  // The "flash" and "active" upload handlers are registered here once the
  // upload manager exists.
  return mivo::run_daemon(argc, argv, parts);
}
