/*
 * Ties the tracking log to the daemon's life: construction binds the two commands, configure
 * stores the path that start opens, and stop closes the file. The object is itself the log file,
 * so the handlers pass *this on.
 */
#include "framework/tracking_log_manager.hpp"

namespace mivo {

tracking_log_manager::tracking_log_manager() {
  publish_instance(this);
  using binder = multicommand::handler_impl<tracking_log_manager>;
  binder::bind<&tracking_log_manager::read_tracking_log>(read_code, this);
  binder::bind<&tracking_log_manager::clear_tracking_log>(clear_code, this);
}

tracking_log_manager::~tracking_log_manager() {
  // No command may reach the object once it is gone.
  multicommand::unregister_handler(read_code);
  multicommand::unregister_handler(clear_code);
  close();
}

void tracking_log_manager::configure(const config_arg& arg) {
  param::read_word(*arg.params, path_key, path_);
}

void tracking_log_manager::start() { open(path_); }

void tracking_log_manager::stop() { close(); }

void tracking_log_manager::read_tracking_log(multicommand::request& request,
                                             multicommand::response& reply) {
  // The qualified name reaches the free function; without it, lookup would stop at this member of
  // the same name.
  mivo::read_tracking_log(*this, request, reply);
}

void tracking_log_manager::clear_tracking_log(multicommand::request&,
                                              multicommand::response& reply) {
  mivo::clear_tracking_log(*this, reply);
}

}  // namespace mivo
