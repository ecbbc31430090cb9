// The base of drivers that speak SNMP to their ACU: the target settings,
// the SNMPv3 engine, and one get or set of a value by object identifier.
// There is no link to keep: each get or set is a transaction of its own,
// so open and close do nothing.
#pragma once
#include <memory>
#include <string>

#include "acu/device.hpp"
#include "acu/snmp_engine.hpp"

namespace mivo::acu {

class snmp_device : public device {
 public:
  // The engine's boot counter, in the daemon's working directory.
  static constexpr const char* default_boot_counter_path = "snmpv3_boot_counter";
  static constexpr const char* engine_id = "snmpGet";

  void get_address(std::string&) override {}
  void open() override {}
  void close() override {}

  // Failures come back as "snmpSet failure: " / "snmpGet failure: " and the
  // cause.
  void snmp_set(const std::string& object_identifier, const snmp_value& value);
  std::string snmp_get(const std::string& object_identifier);

  const snmp_target& get_target() const noexcept { return target; }
  const snmp_engine* get_engine() const noexcept { return engine.get(); }
  void set_boot_counter_path(const std::string& path) { boot_counter_path = path; }

 protected:
  snmp_device() = default;
  ~snmp_device() override;

  // Drops the old engine and makes one for the target's version: for
  // version 3 with the next boot count from the counter file (saved first)
  // and the target's user. A failure leaves no engine.
  void make_snmp_v3mp();

  snmp_target target;
  std::unique_ptr<snmp_engine> engine;
  std::string boot_counter_path = default_boot_counter_path;
};

}  // namespace mivo::acu
