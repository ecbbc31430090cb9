#include "admin/reset_unit.hpp"

#include <unistd.h>

#include <atomic>
#include <exception>

#include "admin/system_manager.hpp"
#include "framework/event_log.hpp"
#include "framework/multicommand_server.hpp"
#include "framework/process_runner.hpp"

namespace mivo {

namespace {

std::atomic<process_exit_fn> exit_override{nullptr};

// The event reaches the disk before the process goes (the log syncs each
// append); _exit then ends it without running static destructors beside
// the timer and watcher threads. Whatever supervises the daemon starts it
// again.
void end_process(uint32_t severity, const char* text) {
  try {
    log_event(severity, event::system, text);
  } catch (...) {
  }
  if (process_exit_fn fn = exit_override.load()) {
    fn(0);
    return;
  }
  ::_exit(0);
}

void soft_reset() {
  system_manager* root = system_manager::instance();
  if (!root) return;
  try {
    // Only the root's own sockets and interface: the children run on.
    root->stop();
    system_manager::pause(2);
    multicommand::set_interface_address(root->ip_address(), root->subnet_mask());
    root->start();
    log_event(event::warning, event::system, "Soft reset succeeded!");
  } catch (const std::exception&) {
    end_process(event::critical, "Soft reset failed. System will terminate && restart!");
  }
}

void hard_reset() {
  if (runner().run({"shutdown", "-r", "now"}, "", true) == 0)
    log_event(event::warning, event::system, "Hard reset succeeded!");
  else
    log_event(event::critical, event::system, "Hard reset failed!");
}

}  // namespace

process_exit_fn set_process_exit(process_exit_fn fn) { return exit_override.exchange(fn); }

void reset_unit::run() {
  switch (level) {
    case soft:
      soft_reset();
      break;
    case firm:
      end_process(event::warning, "Firm reset succeeded. System will terminate && restart!");
      break;
    case hard:
      hard_reset();
      break;
    default:
      break;
  }
}

}  // namespace mivo
