// The three ways the unit starts over, run as a work item after the reply
// to the request that asked for it has gone out.
#pragma once
#include "framework/work.hpp"

namespace mivo {

class reset_unit : public work {
 public:
  enum : int { soft = 0, firm = 1, hard = 2 };

  explicit reset_unit(int level_) : level(level_) {}
  // 0 renews the system manager's own sockets and interface settings while
  // the rest of the tree runs on; 1 ends the process for whatever supervises
  // it to start it again; 2 reboots the machine; any other level does
  // nothing.
  void run() override;

  int level;
};

// How a reset ends the process once its event is on disk: _exit(0), so no
// static destructor runs beside the daemon's live threads. A test that
// runs resets in its own process puts a recorder in place, which returns;
// null puts _exit back. Returns the previous one.
using process_exit_fn = void (*)(int status);
process_exit_fn set_process_exit(process_exit_fn fn);

}  // namespace mivo
