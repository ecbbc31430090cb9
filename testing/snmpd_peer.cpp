/*
 * Writes a private snmpd configuration, starts the daemon in the peer namespace and waits until it
 * answers on UDP port 161. From then on control goes through small files in the state folder,
 * which the pass_persist helper reads afresh while handling a request, so changes take effect
 * without a restart. Accepted sets come back the same way, through a file the helper appends to.
 * The object list is edited by reading it whole, rewriting it under another name and renaming it
 * into place.
 */
#include "testing/snmpd_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/mcmd_peer.hpp"

#ifndef DRAV_SNMP_OBJECTS_PATH
#error "DRAV_SNMP_OBJECTS_PATH names the pass_persist helper"
#endif

namespace drav_test {

namespace {

const char* const snmpd_program = "/usr/sbin/snmpd";
const char* const subtree = "1.3.6.1.4.1.1489.318";

// Takes the address in host order, highest byte first: 0x0a000002 gives 10.0.0.2.
std::string dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An SNMPv3 engine discovery request, byte by byte: any answer means the
// agent is up.
const bytes discovery = {
    0x30, 0x3c, 0x02, 0x01, 0x03,                                      // version 3
    0x30, 0x11, 0x02, 0x04, 0x00, 0x00, 0x12, 0x34,                    // msgID
    0x02, 0x03, 0x00, 0xff, 0xe3, 0x04, 0x01, 0x04, 0x02, 0x01, 0x03,  // size, flags, model
    0x04, 0x10, 0x30, 0x0e, 0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
    0x04, 0x00, 0x04, 0x00, 0x04, 0x00,                                // empty USM
    0x30, 0x12, 0x04, 0x00, 0x04, 0x00,                                // scoped PDU
    0xa0, 0x0c, 0x02, 0x02, 0x43, 0x21, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00};

// A datagram sent before snmpd has bound its port is lost, so the request is repeated after each
// 100 ms wait without an answer. The content of the answer is not looked at.
bool answers(uint32_t address, std::chrono::milliseconds overall) {
  const auto deadline = std::chrono::steady_clock::now() + overall;
  udp_peer asker(INADDR_ANY, 0);
  while (std::chrono::steady_clock::now() < deadline) {
    asker.send_to(discovery, address, 161);
    if (asker.receive(std::chrono::milliseconds(100))) return true;
  }
  return false;
}

}  // namespace

snmpd_peer::snmpd_peer(peer_namespace& peers, const std::string& folder,
                       const std::vector<user>& users)
    : folder_(folder + "/snmpd"), state_(folder_ + "/objects"), log_(folder_ + "/snmpd.log") {
  ::mkdir(folder_.c_str(), 0755);
  ::mkdir(state_.c_str(), 0755);
  ::mkdir((folder_ + "/persist").c_str(), 0700);
  // With an empty list the helper answers NONE to gets until set_object or an accepted set adds a
  // value.
  write_file(state_ + "/objects", "");

  std::ostringstream conf;
  conf << "agentAddress udp:" << dotted(peers.peer_address()) << ":161\n";
  for (const auto& u : users) {
    // The protocols must match what the daemon under test uses for this user. The priv level on
    // the next line refuses requests that are not encrypted, and the OID there confines the user
    // to the ACU's subtree.
    conf << "createUser " << u.name << " MD5 " << quoted(u.authentication_password) << " DES "
         << quoted(u.privacy_password) << "\n";
    conf << "rwuser " << u.name << " priv ." << subtree << "\n";
  }
  // The last word becomes the helper's only argument, the folder it shares with this class.
  conf << "pass_persist ." << subtree << " " << DRAV_SNMP_OBJECTS_PATH << " " << state_ << "\n";
  write_file(folder_ + "/snmpd.conf", conf.str());

  // The -f option keeps snmpd in the foreground, so the child process held here is the daemon
  // itself. With -C it skips the default configuration files and reads just the one given by -c.
  daemon_ = std::make_unique<child_process>(peers.start(
      snmpd_program,
      {"-f", "-C", "-c", folder_ + "/snmpd.conf", "-Lf", log_, "-p", folder_ + "/snmpd.pid"},
      {"SNMP_PERSISTENT_DIR=" + folder_ + "/persist", "MIBS=", "MIBDIRS=" + folder_ + "/no-mibs",
       "PATH=/nonexistent"},
      folder_));
  if (!answers(peers.peer_address(), std::chrono::milliseconds(10000))) {
    // An agent that still runs but never answered is reported as silent, otherwise its exit result
    // is given. It is stopped here because the destructor does not run when a constructor throws.
    const std::string why = daemon_->running() ? "silent" : daemon_->stop().text();
    daemon_->stop();
    throw std::runtime_error("snmpd did not answer (" + why + "): " + read_file(log_) +
                             daemon_->errors());
  }
}

snmpd_peer::~snmpd_peer() { stop(); }

void snmpd_peer::stop() {
  if (daemon_) daemon_->stop();
}

// Drops an existing line for the OID and appends the new one, so an OID set through here has one
// line. The position in the file does not matter, as the helper sorts objects by their numeric
// parts.
void snmpd_peer::set_object(const std::string& oid, const std::string& value) {
  std::string text = read_file(state_ + "/objects");
  std::istringstream lines(text);
  std::string line, out;
  // The space belongs to the comparison: without it, removing 1.2 would also remove 1.20.
  while (std::getline(lines, line))
    if (line.compare(0, oid.size() + 1, oid + " ") != 0) out += line + "\n";
  out += oid + " " + value + "\n";
  write_file(state_ + "/objects.new", out);
  // The rename swaps the whole file at once, so a helper reading at that moment gets the old list
  // or the new one, not half of one.
  std::rename((state_ + "/objects.new").c_str(), (state_ + "/objects").c_str());
}

void snmpd_peer::remove_object(const std::string& oid) {
  std::istringstream lines(read_file(state_ + "/objects"));
  std::string line, out;
  while (std::getline(lines, line))
    if (line.compare(0, oid.size() + 1, oid + " ") != 0) out += line + "\n";
  write_file(state_ + "/objects.new", out);
  std::rename((state_ + "/objects.new").c_str(), (state_ + "/objects").c_str());
}

// An absent OID and one with an empty value both give an empty string.
std::string snmpd_peer::object(const std::string& oid) const {
  std::istringstream lines(read_file(state_ + "/objects"));
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, oid.size() + 1, oid + " ") == 0) return line.substr(oid.size() + 1);
  return "";
}

std::vector<std::pair<std::string, std::string>> snmpd_peer::sets() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(read_file(state_ + "/sets"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    out.emplace_back(line.substr(0, space),
                     space == std::string::npos ? "" : line.substr(space + 1));
  }
  return out;
}

// The helper tests whether the file exists, so accepting sets again means deleting it. An empty
// file would still refuse them, with not-writable.
void snmpd_peer::refuse_sets(const std::string& error) {
  if (error.empty())
    ::unlink((state_ + "/refuse").c_str());
  else
    write_file(state_ + "/refuse", error + "\n");
}

void snmpd_peer::delay(std::chrono::milliseconds how_long) {
  if (how_long.count() == 0)
    ::unlink((state_ + "/delay").c_str());
  else
    write_file(state_ + "/delay", std::to_string(how_long.count()) + "\n");
}

}  // namespace drav_test
