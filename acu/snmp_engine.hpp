// The SNMP layer of the SNMP-controlled ACU: one target's settings, the
// SNMPv3 engine with its user, and one get or set transaction, over
// Net-SNMP's client library.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acu/snmp_key.hpp"

namespace mivo::acu {

// Settings of one SNMP target. Version: 0 version 1, 1 version 2c, 3
// version 3. Security level: 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv.
// Authentication protocol 1 none, 2 HMAC-MD5; privacy protocol 1 none, 2
// CBC-DES.
struct snmp_target {
  uint32_t address = 0;  // IPv4, host order
  std::string object_identifier;
  int version = 0;
  uint16_t port = 161;
  int retries = 1;
  int timeout = 100;  // hundredths of a second
  std::string community;
  std::string security_name;
  int security_level = 1;
  int authentication_protocol = 1;
  int privacy_protocol = 1;
  std::string authentication_password;
  std::string privacy_password;
  int security_model = 3;
  std::string context_name;
  std::string context_engine_id;
};

// The value of one set: type 1 integer, 2 octet string.
struct snmp_value {
  int type = 2;
  std::string text;
};

// The local SNMPv3 engine: its ID and boot count (the first four bytes of
// every DES salt), its users' keys, and the agent's engine ID once
// discovered. Net-SNMP keeps the users it localised in one global list and
// reuses them by name and agent: the engine drops its users from that list
// when it goes, else a changed password would never take effect.
class snmp_engine {
 public:
  struct user {
    std::string name;
    int authentication_protocol = 1;
    int privacy_protocol = 1;
    md5_key authentication_key{};  // not localised
    md5_key privacy_key{};
  };

  snmp_engine(std::string engine_id, uint32_t boots);
  ~snmp_engine();
  snmp_engine(const snmp_engine&) = delete;
  snmp_engine& operator=(const snmp_engine&) = delete;

  const std::string& engine_id() const { return engine_id_; }
  uint32_t boots() const { return boots_; }

  // Keys are made here; the passwords are not kept.
  void add_user(const std::string& name, int authentication_protocol, int privacy_protocol,
                const std::string& authentication_password, const std::string& privacy_password);
  const user* find_user(const std::string& name) const;

  const std::optional<std::string>& agent_engine_id() const { return agent_engine_id_; }
  void learn_agent_engine_id(const std::string& id) { agent_engine_id_ = id; }
  void forget_agent_engine_id() { agent_engine_id_.reset(); }

 private:
  void drop_library_users() const;
  std::string engine_id_;
  uint32_t boots_;
  std::vector<user> users_;
  std::optional<std::string> agent_engine_id_;
};

// One transaction on the target's object: a get returns the value's
// printable text; a set sends the value and returns "". Every failure
// throws std::runtime_error with the library's text.
std::string snmp_transact(const snmp_target& target, snmp_engine* engine,
                          const snmp_value* set_value);

// "a.b.c.d" with each part 0..255 and nothing else; no name lookup.
std::optional<uint32_t> parse_dotted_quad(const std::string& text);

}  // namespace mivo::acu
