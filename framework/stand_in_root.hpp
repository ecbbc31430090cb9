// The root of the manager tree until the system manager takes its place:
// the timer and descriptor-watch threads, the multicommand sockets, and the
// two log managers as children. Swapping it out is a change of the root
// that dravd's main creates.
#pragma once
#include <memory>

#include "framework/log_manager.hpp"
#include "framework/manager.hpp"
#include "framework/tracking_log_manager.hpp"

namespace mivo {

class stand_in_root : public manager_impl<stand_in_root, parent_manager> {
 public:
  // Starts the timer service and the descriptor watcher, then creates and
  // adopts the log manager and the tracking-log manager.
  stand_in_root();
  // Stops the watcher and the timers, then deletes the children.
  ~stand_in_root() override;

  // Open and close the multicommand sockets.
  void start() override;
  void stop() override;

 private:
  void stop_threads() noexcept;

  std::unique_ptr<log_manager> logs_;
  std::unique_ptr<tracking_log_manager> tracks_;
};

}  // namespace mivo
