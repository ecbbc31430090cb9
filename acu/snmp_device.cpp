/*
 * Builds the engine that snmp_get and snmp_set hand to snmp_transact, so make_snmp_v3mp has to
 * succeed before the first version 3 transaction.
 */
#include "acu/snmp_device.hpp"

#include <stdexcept>

#include "acu/snmp_boot_counter.hpp"

namespace mivo::acu {

snmp_device::~snmp_device() = default;

void snmp_device::make_snmp_v3mp() {
  engine.reset();
  if (target.version != 3) {
    engine = std::make_unique<snmp_engine>("dummy", 0);
    return;
  }
  uint32_t boots = get_boot_counter(boot_counter_path, engine_id);
  if (boots < max_boot_counter) ++boots;
  // The count is saved before an engine uses it, so a restart goes on from a higher one: 41 in the
  // file becomes 42 here. At the limit it stays put.
  save_boot_counter(boot_counter_path, engine_id, boots);
  auto made = std::make_unique<snmp_engine>(engine_id, boots);
  made->add_user(target.security_name, target.authentication_protocol, target.privacy_protocol,
                 target.authentication_password, target.privacy_password);
  engine = std::move(made);
}

void snmp_device::snmp_set(const std::string& object_identifier, const snmp_value& value) {
  try {
    // The object identifier is set on a copy, which leaves the driver's own target unchanged.
    snmp_target t = target;
    t.object_identifier = object_identifier;
    snmp_transact(t, engine.get(), &value);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("snmpSet failure: ") + e.what());
  }
}

std::string snmp_device::snmp_get(const std::string& object_identifier) {
  try {
    snmp_target t = target;
    t.object_identifier = object_identifier;
    return snmp_transact(t, engine.get(), nullptr);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("snmpGet failure: ") + e.what());
  }
}

}  // namespace mivo::acu
