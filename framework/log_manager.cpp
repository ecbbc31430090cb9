/*
 * Ties the event log file to its read and clear commands. The constructor publishes and attaches
 * the object before binding the handlers; configure stores the path that start opens. The
 * destructor goes the other way, and its base withdraws the instance last.
 */
#include "framework/log_manager.hpp"

namespace mivo {

log_manager::log_manager() {
  publish_instance(this);
  attach_event_log(this);
  multicommand::handler_impl<log_manager>::bind<&log_manager::read_event_log>(read_code, this);
  multicommand::handler_impl<log_manager>::bind<&log_manager::clear_event_log>(clear_code, this);
}

log_manager::~log_manager() {
  // No command may reach the object once it is gone.
  multicommand::unregister_handler(read_code);
  multicommand::unregister_handler(clear_code);
  detach_event_log(this);
  close();
}

void log_manager::configure(const config_arg& arg) { param::read_word(*arg.params, path_key, path_); }

void log_manager::start() { open(path_); }

void log_manager::stop() { close(); }

// The mivo:: is needed: inside the class the bare name finds this member, not the free function.
void log_manager::read_event_log(multicommand::request& request, multicommand::response& reply) {
  mivo::read_event_log(*this, request, reply);
}

void log_manager::clear_event_log(multicommand::request&, multicommand::response& reply) {
  mivo::clear_event_log(*this, reply);
}

}  // namespace mivo
