// dravd as a process with each of these drivers as its ACU and the fake
// modem beside the controller in the peer namespace: the roaming tick reads
// the position (seen in the unit status), a late and a garbled reply show
// in the ACU poll status until the next tick clears them, and a manual
// handoff points the antenna after the modem has its configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "roaming/map_test_support.hpp"
#include "testing/fake_line_acu.hpp"
#include "testing/fake_modem.hpp"
#include "testing/fake_orbit_acu.hpp"
#include "testing/fake_seatel_acu.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/snmpd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

constexpr int32_t degree = 1000000;

constexpr std::chrono::milliseconds patience = 15000ms;

int32_t be32_at(const bytes& b, std::size_t at) {
  return static_cast<int32_t>((uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
                              (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3));
}

struct position {
  int32_t longitude = 0, latitude = 0, heading = 0, fourth = 0;
  bool operator==(const position&) const = default;
};

std::ostream& operator<<(std::ostream& os, const position& p) {
  return os << "{" << p.longitude << ", " << p.latitude << ", " << p.heading << ", " << p.fourth << "}";
}

struct poll_status {
  uint32_t polls = 0, failed = 0;
  std::string text;
};

// The daemon's main thread may be busy for seconds (an Orbit set waits 3 s
// before its acquire): a request that finds no answer is asked again.
std::optional<bytes> ask_patiently(int code, const bytes& payload = {}) {
  for (int i = 0; i < 3; ++i)
    if (auto reply = try_ask(code, payload, 3000ms)) return reply;
  return std::nullopt;
}

std::optional<position> reported_position() {
  const auto status = ask_patiently(0xED);
  if (!status || status->size() != 56) return std::nullopt;
  return position{be32_at(*status, 0), be32_at(*status, 4), be32_at(*status, 8), be32_at(*status, 12)};
}

poll_status acu_poll() {
  const auto reply = ask_patiently(0xE6);
  if (!reply || reply->size() < 12) throw std::runtime_error("no ACU poll status");
  const auto length = static_cast<std::size_t>(be32_at(*reply, 8));
  return {static_cast<uint32_t>(be32_at(*reply, 0)), static_cast<uint32_t>(be32_at(*reply, 4)),
          std::string(reply->begin() + 12, reply->begin() + 12 + static_cast<long>(length))};
}

std::vector<std::string> events() {
  const auto page = ask_patiently(0xE5, cat({be32(0), be32(50)}));
  return page ? event_texts(*page, false) : std::vector<std::string>{};
}

bool has_event(const std::string& text) {
  const auto all = events();
  return std::find(all.begin(), all.end(), text) != all.end();
}

std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.88." + std::to_string(current) + "." + std::to_string(host);
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

const std::string handed_off = "4 0 Handoff succeeded to [5(1)] Atlantic";

// One service area, 30 degrees west, horizontal, whose only bound lies far
// from every position the fakes report: no tick hands off by itself.
class DriverDaemon : public ::testing::Test {
 protected:
  void install(const std::string& type, const std::string& config, const std::string& options = "") {
    inst.set(installation::defaults, "ACU-TYPE", type);
    inst.set(installation::defaults, "ACU-CONFIG", config);
    inst.set(installation::defaults, "TICK-DELAY", "1000");
    inst.set(installation::defaults, "REMOTE-MODEM-ADDRESS", peer_text);
    inst.set(installation::defaults, "REMOTE-MODEM-TYPE", "TMQ8200");
    inst.set(installation::defaults, "MCMD-RETRY-DELAY", "300");
    inst.write();
    inst.put("config/service-areas", "#sam1\n5,0,1450000000,36000000,-30000000,0,1,Atlantic," + options + "\n");
    inst.put("config/service-bounds-5", text_of(map_test::service_bound_map({map_test::extended_bound(1, "Gulf", map_test::square(0, 0, degree))})));
    inst.put("config/modem-config-5", "FREQ#0=1450\n");
  }

  void start() { daemon.emplace(start_daemon_answering(inst)); }

  // The operator's handoff to bound 1 of area 5, automatic handoff off.
  void hand_off() {
    EXPECT_EQ(ask_patiently(0xDE, cat({be32(5), be32(1), u8(0), u8(1)})), bytes{1});
    ASSERT_TRUE(eventually([] { return has_event(handed_off); }, 20000ms)) << testing::PrintToString(events());
    ASSERT_EQ(modem.images().size(), 1u);
    EXPECT_EQ(text_of(modem.images()[0].data), "FREQ#0=1450\nXR_REG_EXTRA#0       = C00100\nSERVICE_AREA_ID#0=5\n");
  }

  // Each reply fault shows in the poll status of the ticks it meets, the
  // failures counted (one tick alone for a fault the fake answers once);
  // the tick after it clears the text, and the position read before stays.
  struct fault {
    std::string name;
    std::function<void()> inject;
    std::function<void()> lift;
    std::string text;
    bool once = true;
  };
  void faults_show_until_the_next_good_tick(const std::vector<fault>& faults, const position& expected) {
    for (const fault& f : faults) {
      SCOPED_TRACE(f.name);
      const poll_status before = acu_poll();
      f.inject();
      poll_status seen;
      ASSERT_TRUE(eventually([&] { return (seen = acu_poll()).text == f.text; }, patience))
          << "last text: " << testing::PrintToString(seen.text);
      f.lift();
      EXPECT_EQ(reported_position(), expected);
      ASSERT_TRUE(eventually([&] { return (seen = acu_poll()).text.empty(); }, patience));
      if (f.once)
        EXPECT_EQ(seen.failed, before.failed + 1);
      else
        EXPECT_GT(seen.failed, before.failed);
      EXPECT_GT(seen.polls, before.polls + 1);
      EXPECT_EQ(reported_position(), expected);
    }
  }

  // The next answer is queued right after a tick's last command, so that
  // the next tick's first command takes it.
  static void at_next_tick(fake_line_acu& unit, const std::string& last_command,
                           const fake_line_acu::answer& a) {
    ASSERT_TRUE(eventually([&] {
      const auto all = unit.commands();
      return !all.empty() && all.back() == last_command;
    }, patience));
    const std::size_t seen = unit.commands().size();
    ASSERT_TRUE(unit.wait_for_commands(seen + 1, 5000ms));
    ASSERT_TRUE(eventually([&] {
      const auto all = unit.commands();
      return all.size() > seen && all.back() == last_command;
    }, patience));
    unit.then(a);
  }

  void TearDown() override {
    if (!daemon) return;
    EXPECT_TRUE(daemon->running());
    daemon->stop();
    EXPECT_EQ(daemon->errors(), "");
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_modem modem{peers, [] {
                     fake_modem::script s;
                     s.follow_images = true;
                     return s;
                   }()};
  installation inst;
  std::optional<child_process> daemon;
};

// --- Sea Tel: a connection per transaction ---

class SeatelDaemon : public DriverDaemon {
 protected:
  void SetUp() override { install("seatel", "tcp " + peer_text + " 2000 300", "rfselect=R7 other"); }
  fake_seatel_acu unit{peers.run([&] { return open_tcp_listener(peers.peer_address(), 2000); })};
  // @3745,N,12230,W, and H1234 as the fake answers them.
  const position at{-122500000, 37750000, 123400000, 0};
};

TEST_F(SeatelDaemon, TheTickReadsThePositionAndShowsALateAndAGarbledReply) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  EXPECT_EQ(acu_poll().failed, 0u);
  EXPECT_EQ(unit.connections().at(0).commands.size(), 2u);
  using answer = fake_line_acu::answer;
  auto next = [&](const answer& a) { return [this, a] { at_next_tick(unit, "H", a); }; };
  faults_show_until_the_next_good_tick(
      {{"late", next(answer::after(700ms)), [] {}, "A timeout occured while communicating to the ACU!"},
       {"wrong first byte", next(answer::of(answer::wrong_first)), [] {},
        "Malformed response '#3745,N,12230,W,\r'"},
       {"high bytes", next(answer::of(answer::high_bytes)), [] {},
        "Corrupt response '@\x80\xff" "3745,N,12230,W,\r'"}},
      at);
}

TEST_F(SeatelDaemon, AManualHandoffPointsTheAntennaAndVerifiesIt) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  hand_off();
  // 30 degrees west is 300 tenths; polarisation 1 is "002"; the bandwidth
  // of 36,000 kHz keeps all its digits; then the read-back.
  std::optional<fake_line_acu::connection> pointing;
  for (const auto& c : unit.connections())
    if (!c.commands.empty() && c.commands[0].text.starts_with("T")) pointing = c;
  ASSERT_TRUE(pointing);
  std::vector<std::string> texts;
  for (const auto& c : pointing->commands) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"T0300\r", "mW002\r", "c1450\r", "d36000\r", "R7\r", "mh999\r",
                                             "mi999\r", "mW999\r", "mq999\r", "mr999\r"}));
  EXPECT_FALSE(pointing->open);
  EXPECT_EQ(unit.memory('h') * 256 + unit.memory('i'), 300u);
  EXPECT_EQ(unit.memory('W'), 2u);
  EXPECT_EQ(unit.memory('q') * 256 + unit.memory('r'), 1450u);
  EXPECT_EQ(unit.memory('d'), 36000u);
}

// --- Orbit AL-7xxx: one held connection ---

class OrbitDaemon : public DriverDaemon {
 protected:
  void SetUp() override {
    unit.set_value("od/shipm/comp", "90.5");
    install("al-7x", "tcp " + peer_text + " 4001 300", "lnbv=18");
  }
  fake_orbit_acu unit{peers.run([&] { return open_tcp_listener(peers.peer_address(), 4001); })};
  // -33.5,151.25 and 90.5 as the fake answers them; the fourth word stays.
  const position at{151250000, -33500000, 90500000, 0};
  const std::string compass = "$0cr/od/shipm/comp$\n";
};

TEST_F(OrbitDaemon, TheTickReadsThePositionAndShowsALateAndAGarbledReply) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  EXPECT_EQ(acu_poll().failed, 0u);
  using answer = fake_line_acu::answer;
  auto next = [&](const answer& a) { return [this, a] { at_next_tick(unit, compass, a); }; };
  faults_show_until_the_next_good_tick(
      {{"late", next(answer::after(700ms)), [] {}, "A timeout occured while communicating to the ACU!"},
       {"high bytes", next(answer::of(answer::high_bytes)), [] {}, "gps read failed (malformed reply)"}},
      at);
  // A time-out keeps the connection; the late reply did not take the place
  // of a later one.
  EXPECT_EQ(unit.connections().size(), 1u);
}

TEST_F(OrbitDaemon, AManualHandoffPointsTheAntennaAndAcquiresThreeSecondsAfterThePolarisation) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  hand_off();
  const auto timed = unit.timed_commands();
  const auto first = std::find_if(timed.begin(), timed.end(),
                                  [](const auto& c) { return c.text == "$0vr/od/imus(st,ti)$\n"; });
  ASSERT_GE(std::distance(first, timed.end()), 8) << "no set sequence";
  std::vector<std::string> texts;
  for (auto it = first; it != first + 8; ++it) texts.push_back(it->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"$0vr/od/imus(st,ti)$\n", "$0cr/od/mode$\n", "$0cw/ms/rcv/lnbv/18$\n",
                                             "$0cw/os/satset/lon/-30.000$\n", "$0cw/ms/rcv/freq/1450.000$\n",
                                             "$0cw/ms/nbr/ifbw/300$\n", "$0cw/os/polcmd/hl$\n",
                                             "$0cw/od/mode/acqs$\n"}));
  const auto wait = first[7].at - first[6].at;
  EXPECT_GE(wait, 3000ms);
  EXPECT_LT(wait, 4000ms);
  EXPECT_EQ(unit.value("os/satset/lon"), "-30.000");
  EXPECT_EQ(unit.value("os/polcmd"), "hl");
  EXPECT_EQ(unit.connections().size(), 1u);
}

// --- SNMP-controlled: snmpd and the objects helper ---

const std::string location_oid = "1.3.6.1.4.1.1489.318.1.1.1.2.15.0";
const std::string heading_oid = "1.3.6.1.4.1.1489.318.1.1.2.35.0";
const std::string longitude_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.4.1.0";
const std::string frequency_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.1.1.1.1.0";
const std::string polarisation_oid = "1.3.6.1.4.1.1489.318.1.1.1.1.2.3.4.1.0";

class SnmpDaemon : public DriverDaemon {
 protected:
  void SetUp() override {
    agent.set_object(location_oid, "12.5,-3.25");
    agent.set_object(heading_oid, "271.5");
    // The agent sets only objects it already has.
    agent.set_object(longitude_oid, "0.00");
    agent.set_object(frequency_oid, "950.00");
    agent.set_object(polarisation_oid, "0.00");
    install("slb-stx", peer_text + " acu \"auth pass phrase\" \"priv pass phrase\"");
  }
  temp_dir folder;
  snmpd_peer agent{peers, folder.path(), {{"acu", "auth pass phrase", "priv pass phrase"}}};
  const position at{-3250000, 12500000, 271500000, 0};
};

TEST_F(SnmpDaemon, TheTickReadsThePositionAndShowsALateAndAGarbledReply) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  EXPECT_EQ(acu_poll().failed, 0u);
  faults_show_until_the_next_good_tick(
      {{"late", [&] { agent.delay(600ms); }, [&] { agent.delay(0ms); }, "snmpGet failure: Timeout", false},
       {"no comma", [&] { agent.set_object(location_oid, "12.5;-3.25"); },
        [&] { agent.set_object(location_oid, "12.5,-3.25"); }, "Invalid data gotten", false}},
      at);
}

TEST_F(SnmpDaemon, AManualHandoffSetsTheSatelliteInOrder) {
  start();
  ASSERT_TRUE(eventually([&] { return reported_position() == at; }, patience)) << daemon->errors();
  hand_off();
  EXPECT_EQ(agent.sets(), (std::vector<std::pair<std::string, std::string>>{
                              {longitude_oid, "-30.00"}, {polarisation_oid, "90.00"}, {frequency_oid, "1450.00"}}));
  EXPECT_EQ(agent.object(longitude_oid), "-30.00");
}

}  // namespace
