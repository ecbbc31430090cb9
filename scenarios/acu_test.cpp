// dravd as a process with a ROAM antenna controller in the peer namespace:
// the link opened at start, the ACU settings read and changed at run time,
// a refused setting that no longer keeps the daemon from starting, and a
// corrected or reloaded one that opens the link while the daemon runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_roam_acu.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

const uint32_t loopback = ipv4("127.0.0.1");
constexpr uint16_t unicast_port = 49155;
constexpr uint16_t controller_port = 4800;
constexpr int one_tick_only = 600000;

const bytes identity_request_2{0x01, 0x02};
// The first tick's position request follows the open's identity request.
const bytes position_request_3{0x02, 0x03, 0x00};

bytes ask(int code, const bytes& payload = {}) {
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, unicast_port, 3000ms);
  if (!reply) throw std::runtime_error("no reply to " + std::to_string(code));
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

bytes settings(const std::string& type, const std::string& config) {
  return cat({counted(type), counted(config)});
}

// A subnet of its own for each test run in the same process: a new link
// with the old addresses would wait for the neighbour cache to notice.
std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.81." + std::to_string(current) + "." + std::to_string(host);
}

// A controller on the far side of the veth, at the peer's address.
class AcuDaemon : public ::testing::Test {
 protected:
  // Only the first tick, which runs before any request is answered, falls
  // within a test: what a controller receives is known to the datagram.
  AcuDaemon() { inst.set(installation::defaults, "TICK-DELAY", std::to_string(one_tick_only)); }

  std::unique_ptr<fake_roam_acu> controller_at(uint16_t port) {
    return std::make_unique<fake_roam_acu>(peers.open_udp_socket(peers.peer_address(), port));
  }
  std::string config_for(uint16_t port) const {
    return "udp " + peer_text + " " + std::to_string(port) + " 300";
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  installation inst;
};

TEST_F(AcuDaemon, OpensTheLinkAtStartAndMovesItWhenTold) {
  auto controller = controller_at(controller_port);
  auto moved = controller_at(controller_port + 1);
  inst.set(installation::defaults, "ACU-TYPE", "Roam");
  inst.set(installation::defaults, "ACU-CONFIG", config_for(controller_port));
  inst.write();
  auto daemon = start_daemon_answering(inst);

  // The identity request of open is the driver's first: sequence 2.
  ASSERT_TRUE(controller->wait_for_requests(2, 3s));
  EXPECT_EQ(controller->received(), (std::vector<bytes>{identity_request_2, position_request_3}));
  EXPECT_EQ(ask(0xE8), settings("Roam", config_for(controller_port)));

  // The same settings change nothing; an unknown type is refused.
  EXPECT_EQ(ask(0xE7, settings("Roam", config_for(controller_port))), counted(""));
  EXPECT_EQ(ask(0xE7, settings("seatel-ish", config_for(controller_port))),
            counted("Invalid ACU type!"));
  EXPECT_EQ(ask(0xE7, counted("roam")), counted("underflow"));

  // A new endpoint for the same type: the open driver moves by itself.
  EXPECT_EQ(ask(0xE7, settings("Roam", config_for(controller_port + 1))), counted(""));
  ASSERT_TRUE(moved->wait_for_requests(1, 3s));
  EXPECT_EQ(moved->received(), std::vector<bytes>{bytes({0x01, 0x04})});
  EXPECT_EQ(controller->received().size(), 2u);

  // The settings reach the active file on the next save.
  EXPECT_EQ(ask(0xE3, be32(0)), bytes{});
  const std::string saved = read_file(inst.active_path());
  EXPECT_NE(saved.find("ACU-CONFIG#0=" + config_for(controller_port + 1) + "\r\n"),
            std::string::npos);
  EXPECT_NE(saved.find("ACU-TYPE#0=Roam\r\n"), std::string::npos);
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST_F(AcuDaemon, ARefusedSettingStartsWithoutALinkAndACorrectedOneOpensIt) {
  auto controller = controller_at(controller_port);
  inst.set(installation::defaults, "ACU-TYPE", "roam");
  const std::string refused = "UDP " + peer_text + " 4800";
  inst.set(installation::defaults, "ACU-CONFIG", refused);
  inst.write();
  auto daemon = start_daemon_answering(inst);

  EXPECT_EQ(ask(0xE8), settings("roam", refused));
  EXPECT_FALSE(controller->wait_for_requests(1, 300ms));
  EXPECT_EQ(ask(0xE7, settings("roam", "udp 1.2.3")), counted("Invalid IP Address"));

  EXPECT_EQ(ask(0xE7, settings("roam", config_for(controller_port))), counted(""));
  ASSERT_TRUE(controller->wait_for_requests(1, 3s));
  EXPECT_EQ(controller->received(), std::vector<bytes>{identity_request_2});
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST_F(AcuDaemon, AReloadedActiveFileReplacesTheDriverAndOpensTheNewOne) {
  auto controller = controller_at(controller_port);
  auto next = controller_at(controller_port + 2);
  inst.set(installation::defaults, "ACU-CONFIG", config_for(controller_port));
  inst.write();
  auto daemon = start_daemon_answering(inst);
  ASSERT_TRUE(controller->wait_for_requests(1, 3s));

  // Another type text (by case only) makes a new driver, which starts its
  // sequence afresh.
  inst.set(installation::active, "ACU-TYPE", "ROAM");
  inst.set(installation::active, "ACU-CONFIG", config_for(controller_port + 2));
  inst.write();
  EXPECT_EQ(ask(0xE3, be32(1)), bytes{});
  ASSERT_TRUE(next->wait_for_requests(1, 3s));
  EXPECT_EQ(next->received(), std::vector<bytes>{identity_request_2});
  EXPECT_EQ(ask(0xE8), settings("ROAM", config_for(controller_port + 2)));
  EXPECT_TRUE(daemon.running());
}

// The value of a key in a parameter file's text, without its line end.
std::string value_in(const std::string& text, const std::string& key) {
  const std::string start = key + "#0=";
  const auto at = text.find("\n" + start);
  if (at == std::string::npos) throw std::runtime_error("no " + key);
  const auto from = at + 1 + start.size();
  auto to = text.find_first_of("\r\n", from);
  return text.substr(from, to - from);
}

TEST(AcuSample, TheSampleInstallationTalksToAControllerOnTheLoopback) {
  const std::string sample = read_file(DRAV_DATA_DIR "/default.conf");
  const std::string type = value_in(sample, "ACU-TYPE");
  const std::string config = value_in(sample, "ACU-CONFIG");
  ASSERT_EQ(config.rfind("udp 127.0.0.1 ", 0), 0u) << config;
  const auto port = static_cast<uint16_t>(std::stoi(config.substr(14)));
  fake_roam_acu controller(open_udp_socket(loopback, port));
  installation inst;
  inst.set(installation::defaults, "ACU-TYPE", type);
  inst.set(installation::defaults, "ACU-CONFIG", config);
  inst.set(installation::defaults, "TICK-DELAY", std::to_string(one_tick_only));
  inst.write();
  auto daemon = start_daemon_answering(inst);
  ASSERT_TRUE(controller.wait_for_requests(2, 3s));
  EXPECT_EQ(controller.received(), (std::vector<bytes>{identity_request_2, position_request_3}));
  EXPECT_EQ(ask(0xE8), settings(type, config));
  EXPECT_EQ(daemon.errors(), "");
}

}  // namespace
