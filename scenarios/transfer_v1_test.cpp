// Handoffs to a modem of type 52 ("TMQ410"), which takes its configuration
// by transfer version 1: the real dravd, the fake modem and the fake ROAM
// controller in the peer namespace, and beside them the fake version 1
// receiver on the modem's UDP 49153. The vessel lies outside every bound,
// so only the operator's requests (0xDE) hand off. Each step waits on what
// the fakes received.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "roaming/map_test_support.hpp"
#include "testing/fake_modem.hpp"
#include "testing/fake_roam_acu.hpp"
#include "testing/fake_v1_receiver.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using map_test::extended_bound;
using map_test::square;

constexpr int32_t degree = 1000000;
constexpr uint32_t cmd_initialize = 1;
constexpr uint32_t cmd_data = 3;
constexpr uint32_t cmd_failures = 4;

std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.88." + std::to_string(current) + "." + std::to_string(host);
}

constexpr std::chrono::milliseconds patience = 20000ms;

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// Enough lines that the text needs two packets of 1424 bytes.
std::string filler() {
  std::string out;
  for (int i = 0; i < 60; ++i) out += "NOTE_" + std::to_string(100 + i) + "#0=the quick brown fox\n";
  return out;
}

const bytes entry{0x0E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};

// The texts of area 5, bound 2, as each modem type gets them.
const std::string text_for_52 = filler() + "FREQ#0=1450\nSERVICE_AREA_ID#0=0\n" +
                                "XR_REG_EXTRA#3 = C001010E01020304050607\nSAT_ID#0=5\n";
const std::string text_for_58 = filler() + "FREQ#0=1450\nXR_REG_EXTRA#3 = C001010E01020304050607\n" +
                                "SAT_ID#0=9\nSERVICE_AREA_ID#0=5\n";

const bytes handoff_to_5_2 = cat({be32(5), be32(2), u8(1), u8(1)});

// (command, packet number) of each datagram; the number only for data.
std::vector<std::pair<uint32_t, uint32_t>> conversation(const std::vector<fake_v1_receiver::record>& records) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const auto& r : records)
    out.emplace_back(r.command(), r.command() == cmd_data && r.data.size() >= 12 ? be32_at(r.data, 8) : 0);
  return out;
}

std::size_t initializes(const fake_v1_receiver& receiver) {
  std::size_t n = 0;
  for (const auto& r : receiver.records()) n += r.command() == cmd_initialize;
  return n;
}

std::optional<std::vector<std::string>> try_events(std::chrono::milliseconds timeout) {
  const auto page = try_ask(0xE5, cat({be32(0), be32(50)}), timeout);
  if (!page) return std::nullopt;
  return event_texts(*page, false);
}

bool has_event(const std::string& text, std::chrono::milliseconds timeout = 200ms) {
  const auto events = try_events(timeout);
  if (!events) return false;
  for (const std::string& e : *events)
    if (e == text) return true;
  return false;
}

const std::string succeeded = "4 0 Handoff succeeded to [5(2)] Atlantic";

class transfer_v1 : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.set(installation::defaults, "REMOTE-MODEM-ADDRESS", peer_text);
    inst.set(installation::defaults, "REMOTE-MODEM-TYPE", "TMQ410");
    inst.set(installation::defaults, "TICK-DELAY", "1000");
    inst.set(installation::defaults, "MCMD-RETRY-DELAY", "300");
    inst.set(installation::defaults, "ACU-CONFIG", "udp " + peer_text + " 4800 500");
    inst.write();
    inst.put("config/service-areas", "#sam1\n5,0,1450000000,36000000,-30000000,0,1,Atlantic,\n");
    inst.put("config/service-bounds-5",
             text_of(map_test::service_bound_map({extended_bound(2, "Ocean", square(-40 * degree, 40 * degree, 30 * degree), {entry})})));
    inst.put("config/modem-config-5", filler() + "FREQ#0=1450\nSERVICE_AREA_ID#0=0\nXR_REG_EXTRA#3 = C001FF\nSAT_ID#0=9\n");
    // Far from the ocean bound: no tick hands off on its own.
    acu.set_position(100 * degree, -60 * degree, 90 * degree);
  }

  // Asks for the handoff and waits until the receiver holds a whole image
  // from the n-th Initialize and the daemon has written the outcome.
  void hand_off_v1(fake_v1_receiver& receiver, std::size_t n) {
    ASSERT_EQ(ask(0xDE, handoff_to_5_2), u8(1));
    // The antenna moves only after the transfer has ended.
    ASSERT_TRUE(eventually([&] { return acu.pointings().size() == n_pointings + 1; }, patience));
    ++n_pointings;
    ASSERT_EQ(initializes(receiver), n);
    ASSERT_TRUE(receiver.image().has_value());
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  // Already on area 5, so that a handoff there needs force and no tick
  // sees the modem leave its area.
  fake_modem modem{peers, [] {
                     fake_modem::script s;
                     s.current_area = 5;
                     return s;
                   }()};
  fake_roam_acu acu{peers.open_udp_socket(peers.peer_address(), 4800)};
  installation inst;
  std::size_t n_pointings = 0;
};

TEST_F(transfer_v1, a_manual_handoff_delivers_the_configuration_text_whole) {
  fake_v1_receiver receiver(peers);
  auto daemon = start_daemon_answering(inst);

  hand_off_v1(receiver, 1);
  EXPECT_EQ(text_of(*receiver.image()), text_for_52);
  EXPECT_EQ(receiver.bad_crcs(), 0);
  // Two packets, one list that names none, and nothing for the v2 port.
  EXPECT_EQ(conversation(receiver.records()),
            (std::vector<std::pair<uint32_t, uint32_t>>{{cmd_initialize, 0}, {cmd_data, 0}, {cmd_data, 1},
                                                         {cmd_failures, 0}}));
  EXPECT_TRUE(modem.images().empty());
  EXPECT_TRUE(modem.payloads(38).empty());
  ASSERT_TRUE(eventually([] { return has_event(succeeded); }, patience));
  EXPECT_EQ(acu.pointings().at(0).longitude, -30 * degree);
  EXPECT_EQ(daemon.errors(), "");
  daemon.stop();
}

TEST_F(transfer_v1, a_dropped_packet_arrives_after_the_failures_list) {
  fake_v1_receiver receiver(peers, [] {
    fake_v1_receiver::script s;
    s.drop_once = {0};
    return s;
  }());
  auto daemon = start_daemon_answering(inst);

  hand_off_v1(receiver, 1);
  EXPECT_EQ(text_of(*receiver.image()), text_for_52);
  EXPECT_EQ(conversation(receiver.records()),
            (std::vector<std::pair<uint32_t, uint32_t>>{{cmd_initialize, 0},
                                                         {cmd_data, 0},
                                                         {cmd_data, 1},
                                                         {cmd_failures, 0},
                                                         {cmd_data, 0},
                                                         {cmd_failures, 0}}));
  ASSERT_TRUE(eventually([] { return has_event(succeeded); }, patience));
  EXPECT_EQ(daemon.errors(), "");
  daemon.stop();
}

TEST_F(transfer_v1, a_silent_receiver_fails_the_handoff_after_three_and_eight_seconds) {
  fake_v1_receiver receiver(peers, [] {
    fake_v1_receiver::script s;
    s.answer_initialize = false;
    return s;
  }());
  auto daemon = start_daemon_answering(inst);

  const std::string failed = "0 0 Handoff failed to [5(2)], tessel::error (InitializeRsp, Wait, 8000)";
  const auto began = std::chrono::system_clock::now();
  ASSERT_EQ(ask(0xDE, handoff_to_5_2), u8(1));
  // The daemon serves nothing while the transfer waits; it answers again
  // with the failure written.
  ASSERT_TRUE(eventually([&] { return has_event(failed); }, 20000ms));
  const auto ended = std::chrono::system_clock::now();

  const auto records = receiver.records();
  ASSERT_EQ(conversation(records), (std::vector<std::pair<uint32_t, uint32_t>>{{cmd_initialize, 0}}));
  const auto to_initialize = records[0].time - began;
  const auto to_failure = ended - records[0].time;
  EXPECT_GE(to_initialize, 2900ms);
  EXPECT_LE(to_initialize, 4500ms);
  EXPECT_GE(to_failure, 7900ms);
  EXPECT_LE(to_failure, 9500ms);

  // The antenna is not moved, and the daemon answers on.
  EXPECT_TRUE(acu.pointings().empty());
  EXPECT_EQ(ask(0xEB), cat({be32(ipv4(peer_text)), u8(52)}));
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
  daemon.stop();
}

TEST_F(transfer_v1, the_modem_type_switches_the_protocol_for_the_next_handoff) {
  fake_v1_receiver receiver(peers);
  auto daemon = start_daemon_answering(inst);

  hand_off_v1(receiver, 1);
  EXPECT_EQ(text_of(*receiver.image()), text_for_52);

  // Type 58: version 2 through the modem's control port, no restart.
  EXPECT_EQ(ask(0xEA, cat({be32(ipv4(peer_text)), u8(58)})), bytes{});
  ASSERT_EQ(ask(0xDE, handoff_to_5_2), u8(1));
  ASSERT_TRUE(modem.wait_for_images(1, 20000ms));
  ASSERT_TRUE(eventually([&] { return acu.pointings().size() == 2; }, patience));
  n_pointings = 2;
  EXPECT_EQ(text_of(modem.images().at(0).data), text_for_58);
  EXPECT_EQ(initializes(receiver), 1u);

  // And back to 52: version 1 again.
  EXPECT_EQ(ask(0xEA, cat({be32(ipv4(peer_text)), u8(52)})), bytes{});
  hand_off_v1(receiver, 2);
  EXPECT_EQ(text_of(*receiver.image()), text_for_52);
  EXPECT_EQ(modem.images().size(), 1u);

  const auto events = try_events(3000ms);
  ASSERT_TRUE(events);
  EXPECT_EQ(*events, (std::vector<std::string>{"4 0 Started.", succeeded, succeeded, succeeded}));
  EXPECT_EQ(daemon.errors(), "");
  daemon.stop();
}

}  // namespace
