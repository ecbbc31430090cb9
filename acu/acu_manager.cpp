/*
 * Turns a type name and a configuration text into one held driver. The tree's configure and the
 * set command both end in apply, which either gives the new text to the driver it holds or
 * replaces that driver, then opens it if the manager is past starting. ready_ says that the driver
 * took its text and open_ that its link was opened, so the two can differ. Failures leave apply as
 * exceptions: configure swallows them, and set_acu turns them into the reply text.
 */
#include "acu/acu_manager.hpp"

#include <atomic>
#include <stdexcept>

#include "framework/param_values.hpp"

namespace mivo {

namespace {

using multicommand::request;
using multicommand::response;

std::atomic<acu_manager::finder_fn> finder_override{nullptr};

acu::driver_maker find_driver(const std::string& name) {
  const auto finder = finder_override.load();
  return finder ? finder(name) : acu::find_driver(name);
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

[[noreturn]] void invalid_type() { throw std::runtime_error("Invalid ACU type!"); }

}  // namespace

acu_manager::finder_fn acu_manager::set_driver_finder(finder_fn fn) {
  return finder_override.exchange(fn);
}

acu_manager::acu_manager() {
  publish_instance(this);
  bind<&acu_manager::get_acu>(get_acu_code, this);
  bind<&acu_manager::set_acu>(set_acu_code, this);
}

acu_manager::~acu_manager() {
  // No command may reach the object once it is gone.
  multicommand::unregister_handler(get_acu_code);
  multicommand::unregister_handler(set_acu_code);
}

void acu_manager::configure(const config_arg& arg) {
  std::string type;
  std::string config;
  param::read_string(*arg.params, type_key, type);
  param::read_string(*arg.params, config_key, config);
  // Both reads stand outside this try, so a missing key still reaches the caller.
  try {
    apply(type, config);
  } catch (const std::exception&) {
    // The roaming poll reports the driver as not ready.
  }
}

void acu_manager::start() {
  if (device_ && ready_ && !open_) open_device();
}

void acu_manager::save(param_file& file) {
  param::write_string(file, type_key, type_);
  param::write_string(file, config_key, config_);
}

void acu_manager::stop() {
  if (!device_) return;
  open_ = false;
  device_->close();
}

void acu_manager::apply(const std::string& type, const std::string& config) {
  if (type.empty()) invalid_type();

  // The spelling counts here: "SeaTel" after "seatel" goes on to replace the driver, though both
  // names find the same maker.
  if (type == type_ && device_) {
    if (config == config_) return;
    // Cleared before the text is handed over and set again only after it is taken, so a throw
    // leaves the driver not ready with the refused text stored.
    ready_ = false;
    config_ = config;
    configure_device(config);
    ready_ = true;
    if (past_starting() && !open_) open_device();
    return;
  }

  // The lookup comes before any change, so an unknown type leaves the old driver working.
  const acu::driver_maker make = find_driver(ascii_lower(type));
  if (!make) invalid_type();
  ready_ = false;
  if (device_) {
    if (past_starting() || open_) {
      open_ = false;
      device_->close();
    }
    device_.reset();
  }
  device_.reset(make());
  type_ = type;
  config_ = config;
  configure_device(config);
  ready_ = true;
  if (past_starting()) open_device();
}

void acu_manager::configure_device(const std::string& config) {
  try {
    device_->configure(config);
  } catch (...) {
    // A driver that refused may or may not have dropped its link on the
    // way: close it, so that a corrected text opens it afresh.
    if (open_) {
      open_ = false;
      try {
        device_->close();
      } catch (...) {
      }
    }
    throw;
  }
}

void acu_manager::open_device() {
  device_->open();
  open_ = true;
}

void acu_manager::get_acu(request&, response& reply) {
  reply.write_string(type_);
  reply.write_string(config_);
}

void acu_manager::set_acu(request& request, response& reply) {
  std::string error;
  try {
    const std::string type = request.get_string();
    const std::string config = request.get_string();
    apply(type, config);
  } catch (const std::exception& e) {
    error = e.what();
  }
  reply.write_string(error);
}

}  // namespace mivo
