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

}  // namespace mivo
