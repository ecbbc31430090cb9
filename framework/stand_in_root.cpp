/*
 * Ties the timer and descriptor-watch services to the lifetime of the root: they start before the
 * log managers are built and are stopped before those are destroyed. Opening and closing the
 * multicommand sockets is left to start and stop.
 */
#include "framework/stand_in_root.hpp"

#include "framework/fd_watch.hpp"
#include "framework/multicommand_server.hpp"
#include "framework/timer_service.hpp"

namespace mivo {

stand_in_root::stand_in_root() {
  publish_instance(this);
  the_timer_service.start();
  try {
    the_fd_watch.start();
    logs_ = std::make_unique<log_manager>();
    logs_->set_parent(this);
    add_child(logs_.get());
    tracks_ = std::make_unique<tracking_log_manager>();
    tracks_->set_parent(this);
    add_child(tracks_.get());
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the services are stopped here.
    stop_threads();
    throw;
  }
}

stand_in_root::~stand_in_root() { stop_threads(); }

void stand_in_root::stop_threads() noexcept {
  the_fd_watch.stop();
  the_timer_service.stop();
}

void stand_in_root::start() { multicommand::open(); }

void stand_in_root::stop() { multicommand::close(); }

}  // namespace mivo
