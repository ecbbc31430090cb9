// dravd as a process with the roaming manager in its tree and a modem in
// the peer namespace: the roaming commands answered, the modem settings
// changed and saved, a refused setting that keeps the daemon from starting,
// and a sample installation that contacts no modem.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_modem.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

const uint32_t loopback = ipv4("127.0.0.1");

bytes ask(int code, const bytes& payload = {}) {
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, 49155, 3000ms);
  if (!reply) throw std::runtime_error("no reply to " + std::to_string(code));
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

// The newest event as "severity category text".
std::string newest_event() {
  const bytes reply = ask(0xE5, cat({be32(0xFFFFFFFF), be32(0xFFFFFFFF)}));
  const std::size_t at = 9;
  const std::size_t len = be32_at(reply, at + 6);
  return std::to_string(reply.at(at + 4)) + " " + std::to_string(reply.at(at + 5)) + " " +
         std::string(reply.begin() + static_cast<long>(at + 10), reply.begin() + static_cast<long>(at + 10 + len));
}

bytes be_double(double d) {
  uint8_t b[8];
  std::memcpy(b, &d, 8);
  return bytes(b, b + 8);
}

std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.84." + std::to_string(current) + "." + std::to_string(host);
}

class RoamingDaemon : public ::testing::Test {
 protected:
  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_modem modem{peers};
  installation inst;
};

TEST_F(RoamingDaemon, AnswersTheRoamingCommandsAndSavesTheModemSettings) {
  inst.set(installation::defaults, "REMOTE-MODEM-ADDRESS", peer_text);
  inst.set(installation::defaults, "REMOTE-MODEM-TYPE", "TMQ410");
  // Only the first tick falls within the test.
  inst.set(installation::defaults, "TICK-DELAY", "600000");
  inst.write();
  auto daemon = start_daemon_answering(inst);

  EXPECT_EQ(ask(0xEB), cat({be32(ipv4(peer_text)), u8(52)}));
  const bytes status = ask(0xED);
  ASSERT_EQ(status.size(), 56u);
  EXPECT_EQ(bytes(status.begin() + 16, status.begin() + 27), cat({be32(600000), be32(60), u8(0), u8(1), u8(0)}));
  EXPECT_EQ(ask(0xEC), cat({u8(0), be32(0), be32(0), counted("none")}));
  // The first tick ran before any request was answered: one area query,
  // answered.
  EXPECT_EQ(ask(0xE9), cat({be32(1), be32(0), counted("")}));
  EXPECT_EQ(modem.payloads(0x22).size(), 1u);

  EXPECT_EQ(ask(0xEA, cat({be32(ipv4(peer_text)), u8(58)})), bytes{});
  EXPECT_EQ(ask(0xEA, cat({be32(ipv4(peer_text)), u8(99)})), mcmd::failed("Invalid modem type!"));
  EXPECT_EQ(ask(0xD3, be_double(7.5)), bytes{});
  EXPECT_EQ(newest_event(), "4 0 Default shoreline set to 7.5Km from host 127.0.0.1");
  EXPECT_EQ(ask(0xD2, u8(1)), bytes{});
  EXPECT_EQ(newest_event(), "4 0 Stealth mode enabled from host 127.0.0.1");

  EXPECT_EQ(ask(0xE3, be32(0)), bytes{});
  const std::string saved = read_file(inst.active_path());
  for (const std::string line : {"REMOTE-MODEM-TYPE#0=TMQ8200\r\n", "SHORELINE-INHIBIT#0=7.5\r\n",
                                 "STEALTH-MODE#0=true\r\n", "TRACKING-PERIOD#0=60\r\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line;
  EXPECT_EQ(saved.find("TICK-DELAY"), std::string::npos);
  EXPECT_NE(saved.find("REMOTE-MODEM-ADDRESS#0=" + peer_text + "\r\n"), std::string::npos);

  // The saved settings are what the next start reads.
  daemon.stop();
  auto again = start_daemon_answering(inst);
  EXPECT_EQ(ask(0xEB), cat({be32(ipv4(peer_text)), u8(58)}));
  EXPECT_EQ(ask(0xD4), be_double(7.5));
  EXPECT_TRUE(again.running());
  EXPECT_EQ(again.errors(), "");
}

TEST_F(RoamingDaemon, ARefusedSettingKeepsItFromStarting) {
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"TICK-DELAY", "0"}, {"TRACKING-PERIOD", "0"}, {"REMOTE-MODEM-TYPE", "invalid"}}) {
    SCOPED_TRACE(key);
    installation refused;
    refused.set(installation::defaults, key, value);
    refused.write();
    auto daemon = start_daemon(refused);
    auto status = daemon.wait(10000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, exited_with(0));
    EXPECT_FALSE(wait_until_answering(loopback, 49155, 300ms));
  }
}

// The value of a key in a parameter file's text, without its line end.
std::string value_in(const std::string& text, const std::string& key) {
  const std::string start = key + "#0=";
  const auto at = text.find("\n" + start);
  if (at == std::string::npos) throw std::runtime_error("no " + key);
  const auto from = at + 1 + start.size();
  return text.substr(from, text.find_first_of("\r\n", from) - from);
}

TEST(RoamingSample, TheSampleInstallationContactsNoModem) {
  const std::string sample = read_file(DRAV_DATA_DIR "/default.conf");
  // On the loopback the modem's port is the daemon's own, which would keep
  // the main thread waiting on itself at every tick: no modem is set.
  EXPECT_EQ(value_in(sample, "REMOTE-MODEM-ADDRESS"), "0.0.0.0");
  for (const char* key : {"TICK-DELAY", "TRACKING-PERIOD", "REMOTE-MODEM-TYPE", "MCMD-RETRY-COUNT",
                          "MCMD-RETRY-DELAY", "SHORELINE-INHIBIT", "STEALTH-MODE"})
    EXPECT_NO_THROW(value_in(sample, key)) << key;
}

}  // namespace
