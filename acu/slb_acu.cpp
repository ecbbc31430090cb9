/*
 * Turns a configuration line into an SNMPv3 target and engine, then moves positions and satellite
 * settings as decimal text. configure() has to succeed first; after that each operation calls
 * snmp_get or snmp_set per object, and snmp_micro_units and two_decimals convert between text and
 * micro-units.
 */
#include "acu/slb_acu.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace mivo::acu {

namespace {

[[noreturn]] void invalid_data() { throw exception(exception::bad_reply, "Invalid data gotten"); }

// Rounds, so -12.345678 goes out as -12.35 and a value read back can differ from the one set.
std::string two_decimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

snmp_target make_target(const snmp_config& s, uint32_t address) {
  snmp_target t;
  t.address = address;
  t.object_identifier = s.object_identifier;
  t.version = s.version == 1 ? 1 : s.version == 2 ? 3 : 0;
  // The range is checked before the cast, because 65536 would otherwise narrow to port 0.
  t.port = s.port > 0 && s.port <= 65535 ? static_cast<uint16_t>(s.port) : 161;
  t.retries = s.retries > 1 ? s.retries : 1;
  t.timeout = s.timeout > 0 ? 10 : 100;
  t.community = s.community;
  t.security_name = s.security_name;
  t.security_level = s.security_level == 1 ? 2 : s.security_level == 2 ? 3 : 1;
  t.authentication_protocol =
      s.authentication_protocol == 1 ? 2 : s.authentication_protocol == 2 ? 3 : 1;
  switch (s.privacy_protocol) {
    case 1: t.privacy_protocol = 2; break;
    case 2: t.privacy_protocol = 9; break;
    case 3: t.privacy_protocol = 4; break;
    case 4: t.privacy_protocol = 20; break;
    default: t.privacy_protocol = 1; break;
  }
  t.authentication_password = s.authentication_password;
  t.privacy_password = s.privacy_password;
  t.security_model = 3;
  return t;
}

int32_t snmp_micro_units(const std::string& text) {
  const double v = std::strtod(text.c_str(), nullptr) * 1000000.0;
  // NaN must be caught here: both range comparisons below are false for it, and casting it to an
  // integer is undefined.
  if (!std::isfinite(v)) invalid_data();
  const double whole = std::trunc(v);
  if (whole < -2147483648.0 || whole > 2147483647.0) invalid_data();
  return static_cast<int32_t>(whole);
}

void slb_acu::release() { delete this; }

void slb_acu::configure(const std::string& text) {
  const std::size_t space1 = text.find(' ');
  const std::size_t space2 = space1 == std::string::npos ? space1 : text.find(' ', space1 + 1);
  std::size_t quotes[4];
  std::size_t from = space2;
  // A missing space or quote stays npos through the chain, so testing the last quote covers them
  // all; npos + 1 would wrap to 0 and restart the search.
  for (auto& q : quotes) {
    q = from == std::string::npos ? from : text.find('"', from + 1);
    from = q;
  }
  if (quotes[3] == std::string::npos) throw std::runtime_error("Invalid Format!");

  const std::string address = text.substr(0, space1);
  const auto parsed = parse_dotted_quad(address);
  if (!parsed) throw std::runtime_error("Invalid IP Address");
  // Working on a copy keeps the current settings when a later check throws.
  snmp_config next = settings;
  next.address = address;
  next.security_name = text.substr(space1 + 1, space2 - space1 - 1);
  next.authentication_password = text.substr(quotes[0] + 1, quotes[1] - quotes[0] - 1);
  next.privacy_password = text.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1);
  // Refused before the boot counter moves or the engine goes.
  if (next.authentication_password.empty() || next.privacy_password.empty())
    throw std::runtime_error("Empty SNMP password");

  settings = next;
  target = make_target(settings, *parsed);
  make_snmp_v3mp();
}

void slb_acu::get_position(vessel_position& out) {
  const std::string location = snmp_get(location_oid);
  const std::size_t comma = location.find(',');
  if (comma == std::string::npos) invalid_data();
  // Both numbers are converted before either is stored, so a bad longitude cannot leave half a
  // position.
  const int32_t latitude = snmp_micro_units(location.substr(0, comma));
  const int32_t longitude = snmp_micro_units(location.substr(comma + 1));
  out.latitude = latitude;
  out.longitude = longitude;
  out.heading = snmp_micro_units(snmp_get(heading_oid));
  out.fourth = 0;
}

void slb_acu::set_satellite(const satellite& s) {
  snmp_set(longitude_oid, snmp_value{2, two_decimals(s.longitude / 1000000.0)});
  // The longitude has been sent by now, so a refused polarisation leaves the new longitude in
  // place.
  const char* angle = s.polarisation == 1 ? "90.00" : s.polarisation == 2 ? "0.00" : nullptr;
  if (!angle) throw exception(exception::refused, "Failed to set Polarity");
  snmp_set(polarisation_oid, snmp_value{2, angle});
  snmp_set(frequency_oid, snmp_value{2, two_decimals(s.frequency / 1000000.0)});
}

void slb_acu::get_satellite(satellite& out) {
  out.longitude = snmp_micro_units(snmp_get(longitude_oid));
  const float angle = static_cast<float>(snmp_micro_units(snmp_get(polarisation_oid)));
  // Floats near 90000000 are 8 apart, so 90.000003 still matches 1; angles other than 0 and 90
  // read as 0.
  out.polarisation = angle == 0.0f ? 2 : angle == 90000000.0f ? 1 : 0;
  out.frequency = snmp_micro_units(snmp_get(frequency_oid));
  out.bandwidth = 0;
}

}  // namespace mivo::acu
