// The machine's snmpd program, run as the stand-in SNMP-controlled ACU
// inside a test's peer namespace: its configuration, log, pid file and
// persistent state all in the test's folder, its objects served by a
// pass_persist helper the test steers through files.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/harness.hpp"

namespace drav_test {

class snmpd_peer {
 public:
  struct user {
    std::string name;
    std::string authentication_password;  // MD5, 8 characters or more
    std::string privacy_password;         // DES
  };

  // Starts snmpd on peer_address:161 and returns once it answers.
  snmpd_peer(peer_namespace& peers, const std::string& folder, const std::vector<user>& users);
  ~snmpd_peer();
  snmpd_peer(const snmpd_peer&) = delete;
  snmpd_peer& operator=(const snmpd_peer&) = delete;

  // Objects under the ACU's subtree, by numeric OID without a leading dot.
  void set_object(const std::string& oid, const std::string& value);
  void remove_object(const std::string& oid);
  std::string object(const std::string& oid) const;
  // Every accepted set so far, in order: {oid, value}.
  std::vector<std::pair<std::string, std::string>> sets() const;
  // Sets answered with this error ("not-writable", "wrong-value", ...);
  // empty accepts them again.
  void refuse_sets(const std::string& error);
  // Gets and sets answered only after this long.
  void delay(std::chrono::milliseconds how_long);

  const std::string& log_path() const { return log_; }
  void stop();

 private:
  std::string folder_;
  std::string state_;
  std::string log_;
  std::unique_ptr<child_process> daemon_;
};

}  // namespace drav_test
