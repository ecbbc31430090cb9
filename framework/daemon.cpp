#include "framework/daemon.hpp"

#include <cstring>
#include <exception>

#include "framework/build_info.hpp"
#include "framework/event_log.hpp"
#include "framework/root_config.hpp"
#include "framework/work.hpp"

namespace mivo {

namespace {

// Runs one step; a failure of it is dropped without a trace. Returns
// whether the step succeeded.
template <typename F>
bool quietly(F&& step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
  } catch (const terminate&) {
  }
  return false;
}

// One operation on the root between the states before, during and after.
template <typename F>
void drive(manager& root, int during, int after_success, int after_failure, F&& operation) {
  root.set_state(during);
  try {
    operation();
  } catch (...) {
    root.set_state(after_failure);
    throw;
  }
  root.set_state(after_success);
}

void stop_and_unconfigure(manager& root) {
  quietly([&] {
    if (root.state() > manager::state_starting)
      drive(root, manager::state_stopping, manager::state_configured, manager::state_running,
            [&] { root.stop_all(); });
    if (root.state() == manager::state_configured || root.state() == manager::state_starting)
      drive(root, manager::state_unconfiguring, manager::state_unconfigured,
            manager::state_configured, [&] { root.unconfigure_all(); });
  });
}

void run_queue() {
  try {
    the_work_queue.run();
  } catch (const std::exception& e) {
    // A failure of the queue itself, not of a work item.
    quietly([&] { log_event(event::critical, event::system, e.what()); });
  }
}

}  // namespace

int run_daemon(int argc, char** argv, const daemon_parts& parts) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    print_version_banner();
    return 0;
  }

  if (!quietly([] { config_init(); })) return 0;

  manager* root = nullptr;
  if (quietly([&] { root = parts.create_root(); }) && root) {
    set_root_manager(root);
    if (quietly([&] {
          if (parts.add_upload_handlers) parts.add_upload_handlers();
        })) {
      bool running = false;
      quietly([&] {
        drive(*root, manager::state_configuring, manager::state_configured,
              manager::state_unconfigured,
              [&] { root->configure_all(config_arg{&active_params, true}); });
        drive(*root, manager::state_starting, manager::state_running, manager::state_configured,
              [&] { root->start_all(); });
        // From here on the way out stops and unconfigures the root.
        running = true;
        log_event(event::informational, event::system, "Started.");
        run_queue();
      });
      if (running) stop_and_unconfigure(*root);
      quietly([&] {
        if (parts.remove_upload_handlers) parts.remove_upload_handlers();
      });
    }
    set_root_manager(nullptr);
    quietly([&] { delete root; });
  }

  quietly([] { config_shutdown(); });
  return 0;
}

}  // namespace mivo
