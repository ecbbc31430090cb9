// The real dravc against the real dravd, as an operator drives it: keys
// into a tmux pane, the screen read back, and the daemon asked or its
// stand-ins read for what the console changed.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/tmux_driver.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

const uint32_t loopback = ipv4("127.0.0.1");

std::optional<bytes> ask(int code, const bytes& payload = {}) {
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, 49155, 3000ms);
  if (!reply) return std::nullopt;
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

// Asks until the daemon's answer is the expected one, or the time is up.
bool becomes(int code, const bytes& expected, std::chrono::milliseconds overall = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + overall;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ask(code) == expected) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> console_environment() {
  std::vector<std::string> env = {"ESCDELAY=25", "PATH=/nonexistent"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

// dravd on a fresh installation and dravc in a pane beside it.
struct operator_session {
  explicit operator_session(installation& inst)
      : daemon(start_daemon_answering(inst)),
        console(inst.dir(), {DRAVC_PATH}, console_environment()) {}
  child_process daemon;
  tmux_session console;

  void expect_screen(const std::string& text) {
    EXPECT_TRUE(console.wait_for(text)) << "waiting for \"" << text << "\" on\n" << console.screen();
  }
  // Logs out; the program ends with status 0 and restores the terminal.
  void log_out() {
    for (int i = 0; i < 3 && console.screen().find("Main Menu") == std::string::npos; ++i) {
      console.key("Escape");
      std::this_thread::sleep_for(200ms);
    }
    console.key("Escape");
    expect_screen("This will log you out!");
    console.type("y");
    EXPECT_EQ(console.wait_for_exit(), "exit 0");
    EXPECT_EQ(console.format("#{alternate_on}"), "0");
  }
};

TEST(ConsoleSession, NetworkIdentifierAndMulticastReadAndSetAndATextThatIsNoNumber) {
  installation inst;
  inst.set(installation::defaults, "MANAGEMENT-NETWORK-IDENTIFIER", "77");
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");

  s.console.type("c");
  s.expect_screen("Configuration Menu");
  s.console.type("i");
  s.expect_screen("Network Identifier [77");
  s.console.type("1234");  // the text starts selected: typing replaces it
  s.console.key("Enter");
  EXPECT_TRUE(becomes(0xD6, be32(1234)));

  s.console.type("z");
  s.expect_screen("Multicast Address [239.192.0.1");
  s.console.type("239.1.2.3");
  s.console.key("Enter");
  EXPECT_TRUE(becomes(0xD8, be32(ipv4("239.1.2.3"))));

  s.console.type("i");
  s.expect_screen("Network Identifier [1234");
  s.console.type("abc");
  s.console.key("Enter");
  s.expect_screen("Configure Network Id Failed!");
  s.expect_screen("Invalid data failed to parse");
  s.console.key("Enter");
  EXPECT_EQ(ask(0xD6), be32(1234));

  s.log_out();
}

TEST(ConsoleSession, SaveWritesTheActiveFileAndTheUntickedFactoryResetIsTheActiveReset) {
  installation inst;
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");
  s.console.type("c");
  s.expect_screen("Configuration Menu");
  s.console.type("i");
  s.expect_screen("Network Identifier [0");
  s.console.type("4321");
  s.console.key("Enter");
  ASSERT_TRUE(becomes(0xD6, be32(4321)));

  s.console.type("s");
  s.expect_screen("This will make any changes permanent!");
  s.console.type("y");
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i, std::this_thread::sleep_for(50ms))
    saved = read_file(inst.active_path()).find("4321") != std::string::npos;
  EXPECT_TRUE(saved) << read_file(inst.active_path());

  s.console.type("r");
  s.expect_screen("Reset Service Database?");
  s.console.key("Enter");
  s.expect_screen("Active configuration will be reset.");
  s.console.type("y");
  // Back on the defaults; the active file keeps what was saved.
  EXPECT_TRUE(becomes(0xD6, be32(0)));
  EXPECT_NE(read_file(inst.active_path()).find("4321"), std::string::npos);
  EXPECT_TRUE(s.daemon.running());

  s.log_out();
}

TEST(ConsoleSession, PasswordAndDateReachTheToolsOnlyWhenTheDaemonTakesThem) {
  installation inst;
  inst.add_stand_in("chpasswd", 0, true);
  inst.add_stand_in("hwclock");
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");
  s.console.type("c");
  s.expect_screen("Configuration Menu");

  s.console.type("p");
  s.expect_screen("Repeat Password");
  s.console.type("mate:r00t");
  s.console.key("Tab");
  s.console.type("mate:r00t");
  s.console.key("Enter");
  s.expect_screen("Change Password Failed!");
  s.expect_screen("Admin password change failed!");
  s.console.key("Enter");

  s.console.type("p");
  s.expect_screen("Repeat Password");
  s.console.type("Wheel7house");
  s.console.key("Tab");
  s.console.type("Wheel7house");
  s.console.key("Enter");
  for (int i = 0; i < 100 && inst.stdin_of("chpasswd").empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inst.stdin_of("chpasswd"), "admin:Wheel7house\n");

  s.console.type("d");
  s.expect_screen("General Setup");
  s.console.type("12/3x/2026");
  s.console.key("Enter");
  s.expect_screen("Change Time/Date Failed!");
  s.expect_screen("Date/Time update unsuccessful.");
  s.console.key("Enter");
  EXPECT_TRUE(inst.calls("hwclock").empty());

  s.log_out();
}


// --- the log pages ------------------------------------------------------------------

struct logged_event {
  uint32_t time;
  unsigned level, category;
  std::string text;
};

uint32_t be32_at(const bytes& b, std::size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) |
         uint32_t{b.at(at + 3)};
}

// The newest events as the daemon sends them for (-1, -count).
std::vector<logged_event> newest_events(int count) {
  auto reply = ask(0xE5, cat({be32(static_cast<uint32_t>(-1)), be32(static_cast<uint32_t>(-count))}));
  std::vector<logged_event> out;
  if (!reply || reply->empty() || reply->at(0) != 0) return out;
  const uint32_t n = be32_at(*reply, 1);
  std::size_t at = 9;
  for (uint32_t k = 0; k < n; ++k) {
    logged_event e;
    e.time = be32_at(*reply, at);
    e.level = reply->at(at + 4);
    e.category = reply->at(at + 5);
    const uint32_t len = be32_at(*reply, at + 6);
    e.text.assign(reply->begin() + static_cast<long>(at + 10), reply->begin() + static_cast<long>(at + 10 + len));
    at += 10 + len;
    out.push_back(e);
  }
  return out;
}

std::string utc_text(uint32_t t) {
  const time_t tt = t;
  tm b{};
  gmtime_r(&tt, &b);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &b);
  return buf;
}

std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  out.resize(24);
  return out;
}

// The list's data rows start on screen line 5 (header, top line, titles,
// separator); a row shows the time and, 38 columns on, the text.
bool screen_rows_are(const std::string& screen, const std::vector<logged_event>& events) {
  const auto lines = lines_of(screen);
  for (std::size_t k = 0; k < 18; ++k) {
    const std::string& line = lines[4 + k];
    if (k >= events.size()) {
      if (line.find_first_of("0123456789") != std::string::npos) return false;
      continue;
    }
    if (line.rfind(utc_text(events[k].time), 0) != 0 || line.find(events[k].text) == std::string::npos ||
        line.find(events[k].level == 4 ? "Info" : "?") == std::string::npos)
      return false;
  }
  return true;
}

// Polls the pane until its rows are those events.
bool shows_rows(tmux_session& console, const std::vector<logged_event>& events) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
    if (screen_rows_are(console.screen(), events)) return true;
  return false;
}

void log_network_events(int n) {
  for (int k = 0; k < n; ++k) ASSERT_TRUE(ask(0xD5, be32(static_cast<uint32_t>(1000 + k))).has_value());
}

TEST(ConsoleSession, EventLogPagesClearAndTrackingLogAgainstTheDaemon) {
  installation inst;
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");
  s.console.type("o");
  s.expect_screen("Operations Menu");
  s.console.type("e");
  s.expect_screen("Description");

  s.console.type("c");
  s.expect_screen("This will erase all events in the event log!");
  s.console.type("y");
  s.expect_screen("Clear Event Log command invoked.");
  auto events = newest_events(18);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Clear Event Log command invoked.");
  EXPECT_TRUE(shows_rows(s.console, events)) << s.console.screen();

  // 18 events: one page, and no page after it.
  log_network_events(17);
  s.console.key("F5");
  events = newest_events(18);
  ASSERT_EQ(events.size(), 18u);
  EXPECT_EQ(events[0].text, "Network identifier was modified.");
  EXPECT_TRUE(shows_rows(s.console, events)) << s.console.screen();
  s.console.key("NPage");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(screen_rows_are(s.console.screen(), events)) << s.console.screen();

  // 28: the newest 18, then 10 ending with the clear, then nothing more.
  log_network_events(10);
  s.console.key("F5");
  auto all = newest_events(28);
  ASSERT_EQ(all.size(), 28u);
  EXPECT_TRUE(shows_rows(s.console, {all.begin(), all.begin() + 18})) << s.console.screen();
  s.console.key("NPage");
  EXPECT_TRUE(shows_rows(s.console, {all.begin() + 18, all.end()})) << s.console.screen();
  EXPECT_EQ(all.back().text, "Clear Event Log command invoked.");
  s.console.key("NPage");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(screen_rows_are(s.console.screen(), {all.begin() + 18, all.end()})) << s.console.screen();

  // The tracking log, emptied by the test: its titles and no row.
  ASSERT_TRUE(ask(0xE0).has_value());
  s.console.key("Escape");
  s.expect_screen("Operations Menu");
  s.console.type("t");
  s.expect_screen("Tx State");
  EXPECT_TRUE(shows_rows(s.console, {})) << s.console.screen();
  for (const char* title : {"Time", "Position", "Sat Pos", "Carrier"})
    EXPECT_NE(s.console.screen().find(title), std::string::npos) << title;

  s.log_out();
}

}  // namespace
