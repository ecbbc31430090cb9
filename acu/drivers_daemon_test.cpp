// dravd as a process with each of these drivers as its ACU, through the
// ACU commands: the Orbit driver's held connection seen from its fake
// controller, the SNMP driver's boot counter in the daemon's working
// directory, the Sea Tel driver's options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/fake_orbit_acu.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

const uint32_t loopback = ipv4("127.0.0.1");

// Sends one command and returns the data of the first response in the first list. Silence for five
// seconds throws, so a test fails here rather than on an empty result.
bytes ask(int code, const bytes& payload) {
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, 49155, 5000ms);
  if (!reply) throw std::runtime_error("no reply to " + std::to_string(code));
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

// The reply is one counted string: its four length bytes are skipped and the rest is the error
// text, empty when the change was accepted.
std::string set_acu(const std::string& type, const std::string& config) {
  const bytes reply = ask(0xE7, cat({counted(type), counted(config)}));
  if (reply.size() < 4) throw std::runtime_error("short set_acu reply");
  return std::string(reply.begin() + 4, reply.end());
}

bytes get_acu() { return ask(0xE8, {}); }

// Connections are counted to see replacements: the start makes the first, "AL-7X" the second, and
// going back to "al-7x" the third, because a change of case alone replaces the driver.
TEST(DriversInTheDaemon, OrbitTypeInAnotherCaseReplacesTheDriverAndItsConnection) {
  peer_namespace peers("10.84.1.1", "10.84.1.2");
  fake_orbit_acu unit(peers.run([&] { return open_tcp_listener(peers.peer_address(), 4001); }));
  installation inst;
  const std::string config = "tcp 10.84.1.2 4001 500";
  inst.set(installation::defaults, "ACU-TYPE", "al-7x");
  inst.set(installation::defaults, "ACU-CONFIG", config);
  inst.write();
  child_process daemon = start_daemon_answering(inst);
  ASSERT_TRUE(unit.wait_for_connections(1, 5000ms)) << daemon.errors();

  EXPECT_EQ(set_acu("AL-7X", config), "");
  ASSERT_TRUE(unit.wait_for_connections(2, 5000ms));
  EXPECT_EQ(set_acu("al-7x", config), "");
  ASSERT_TRUE(unit.wait_for_connections(3, 5000ms));
  EXPECT_EQ(set_acu("al-7x", config), "") << "the same texts change nothing";
  // Gives an unwanted fourth connection time to show before the count is taken.
  std::this_thread::sleep_for(300ms);
  const auto connections = unit.connections();
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_FALSE(connections[0].open);
  EXPECT_FALSE(connections[1].open);
  EXPECT_TRUE(connections[2].open);
  EXPECT_EQ(get_acu(), cat({counted("al-7x"), counted(config)}));
  daemon.stop();
}

// The counter reads 1 after the start and 2 after the second accepted text. The three-part address
// and the empty password are refused and leave it at 2. "SLB-STX" differs in case, so a new driver
// is made, and it carries on from the file to 3 instead of starting over.
TEST(DriversInTheDaemon, SnmpBootCounterGrowsByOnePerConfigureInTheWorkingDirectory) {
  installation inst;
  const std::string config = "10.84.2.2 acu \"auth pass phrase\" \"priv pass phrase\"";
  inst.set(installation::defaults, "ACU-TYPE", "slb-stx");
  inst.set(installation::defaults, "ACU-CONFIG", config);
  inst.write();
  child_process daemon = start_daemon_answering(inst);
  const std::string counter = inst.dir() + "/snmpv3_boot_counter";
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD 1\n");
  EXPECT_EQ(set_acu("slb-stx", "10.84.2.3 acu \"a b c d e f\" \"g h i j k l\""), "");
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD 2\n");
  EXPECT_EQ(set_acu("slb-stx", "10.84.2 acu \"a\" \"b\""), "Invalid IP Address");
  EXPECT_EQ(set_acu("slb-stx", "10.84.2.3 acu \"\" \"b\""), "Empty SNMP password");
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD 2\n");
  EXPECT_EQ(set_acu("SLB-STX", config), "");
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD 3\n");
  daemon.stop();
  // Both passwords contain "pass phrase", so this one check covers either of them leaking into the
  // error output.
  EXPECT_THAT(daemon.errors(), testing::Not(testing::HasSubstr("pass phrase")));
}

// No controller is started at this address, so the empty reply also shows that taking the text
// needs no answer from one. The text is read back whole, with the option after the bar.
TEST(DriversInTheDaemon, SeatelTakesItsOneOption) {
  installation inst;
  inst.write();
  child_process daemon = start_daemon_answering(inst);
  EXPECT_EQ(set_acu("seatel", "tcp 10.84.3.2 2000|other"), "Unexpected device option(s).");
  EXPECT_EQ(set_acu("seatel", "tcp 10.84.3.2 2000|novalidate"), "");
  EXPECT_EQ(get_acu(), cat({counted("seatel"), counted("tcp 10.84.3.2 2000|novalidate")}));
  daemon.stop();
}

}  // namespace
