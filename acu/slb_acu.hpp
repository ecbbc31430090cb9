// The driver of an SNMP-controlled ACU: SNMPv3 with authentication and
// privacy, every value one object under the enterprise subtree
// 1.3.6.1.4.1.1489.318, exchanged as printable decimal text.
// ACU-CONFIG: <address> <user> "<auth password>" "<privacy password>".
#pragma once
#include <cstdint>
#include <string>

#include "acu/snmp_device.hpp"

namespace mivo::acu {

struct snmp_config {
  std::string address;
  std::string object_identifier;
  int version = 2;
  int port = 161;
  int retries = 1;
  int timeout = 100;
  std::string community = "public";
  std::string security_name;
  int security_level = 2;
  int authentication_protocol = 1;
  int privacy_protocol = 1;
  std::string authentication_password;
  std::string privacy_password;
};

// The target the settings stand for, with the address already read.
snmp_target make_target(const snmp_config& settings, uint32_t address);

// Decimal text as micro-units (strtod, times 1,000,000, truncated); a value
// that is not finite or does not fit 32 bits is code 8 "Invalid data gotten".
int32_t snmp_micro_units(const std::string& text);

class slb_acu : public snmp_device {
 public:
  static constexpr const char* longitude_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.4.1.0";
  static constexpr const char* frequency_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.1.1.1.1.0";
  static constexpr const char* polarisation_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.2.3.4.1.0";
  static constexpr const char* location_oid = "1.3.6.1.4.1.1489.318.1.1.1.2.15.0";
  static constexpr const char* heading_oid = "1.3.6.1.4.1.1489.318.1.1.2.35.0";

  slb_acu() = default;

  void release() override;
  void configure(const std::string& text) override;
  void get_position(vessel_position& out) override;
  void set_satellite(const satellite& s) override;
  void get_satellite(satellite& out) override;

  const snmp_config& settings_block() const noexcept { return settings; }

 private:
  snmp_config settings;
};

}  // namespace mivo::acu
