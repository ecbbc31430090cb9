// The real dravc against the real dravd, as an operator drives it: keys
// into a tmux pane, the screen read back, and the daemon asked or its
// stand-ins read for what the console changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/service_area_tables.hpp"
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


// --- the roaming pages ----------------------------------------------------------

// The list's cells by column: each is as wide as its column less the
// separator, and shows at most that much of its text.
struct list_column {
  std::size_t start, width;
};
constexpr list_column area_columns[] = {{0, 2}, {4, 7}, {12, 10}, {23, 15}, {39, 26}, {66, 14}};

// The line's text from a column on, as wide as the column; separators are
// one cell on the screen, whatever bytes the pane gives for them.
std::string cell_at(const std::string& line, const list_column& c) {
  std::size_t at = 0, column = 0;
  auto advance = [&] {
    const unsigned char ch = static_cast<unsigned char>(line[at]);
    at += ch < 0x80 ? 1 : ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : 2;
    ++column;
  };
  while (at < line.size() && column < c.start) advance();
  const std::size_t from = at;
  while (at < line.size() && column < c.start + c.width) advance();
  std::string cell = line.substr(from, at - from);
  cell.erase(cell.find_last_not_of(' ') + 1);
  return cell;
}

// The cell shows the text, cut where the column ends.
bool cell_shows(const std::string& cell, const std::string& text, std::size_t width) {
  std::string cut = text.substr(0, width);
  cut.erase(cut.find_last_not_of(' ') + 1);
  return cell == cut;
}

std::string orbit_text(int32_t orbit) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%c", std::abs(static_cast<double>(orbit)) / 1e6, orbit < 0 ? 'W' : 'E');
  return buf;
}

// The page's data rows are those areas: id, position and texts as far as
// their columns show them.
bool area_rows_are(const std::string& screen, const std::vector<listed_area>& areas) {
  const auto lines = lines_of(screen);
  for (std::size_t k = 0; k < 18; ++k) {
    const std::string& line = lines[4 + k];
    if (k >= areas.size()) {
      if (!cell_at(line, area_columns[0]).empty() || !cell_at(line, area_columns[4]).empty()) return false;
      continue;
    }
    const listed_area& a = areas[k];
    const std::string texts[] = {std::to_string(a.id), orbit_text(a.orbit), a.description, a.options};
    const std::size_t columns[] = {0, 1, 4, 5};
    for (std::size_t t = 0; t < 4; ++t) {
      const list_column& c = area_columns[columns[t]];
      if (!cell_shows(cell_at(line, c), texts[t], c.width)) return false;
    }
  }
  return true;
}

bool shows_areas(tmux_session& console, const std::vector<listed_area>& areas) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
    if (area_rows_are(console.screen(), areas)) return true;
  return false;
}

// The handoff dialog's list (columns 20 to 57 of the screen, rows from
// line 11) holds those bounds, first row on top.
bool bound_rows_are(const std::string& screen, const std::vector<std::pair<uint32_t, std::string>>& bounds) {
  const auto lines = lines_of(screen);
  for (std::size_t k = 0; k < 9; ++k) {
    const std::string& line = lines[11 + k];
    const std::string id = cell_at(line, {21, 3}), name = cell_at(line, {26, 32});
    if (k >= bounds.size()) {
      if (!id.empty() || !name.empty()) return false;
      continue;
    }
    if (!cell_shows(id, std::to_string(bounds[k].first), 3) || !cell_shows(name, bounds[k].second, 32)) return false;
  }
  return true;
}

bool shows_bounds(tmux_session& console, const std::vector<std::pair<uint32_t, std::string>>& bounds) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
    if (bound_rows_are(console.screen(), bounds)) return true;
  return false;
}

// The header's area text (from column 20) and transmit state (the last ten).
std::string header_area(const std::string& screen) {
  std::string text = lines_of(screen)[0].substr(20, 47);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(ConsoleSession, ServiceAreasAndTheirBoundsAsTheDaemonListsThemAndAManualHandoff) {
  installation inst;
  install_service_areas(inst, DRAV_DATA_DIR, 20);
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");
  const auto areas = drav_test::listed_areas();
  ASSERT_EQ(areas.size(), 23u);
  ASSERT_EQ(areas[0].id, 101u);
  // A page asked at once would not fit the daemon's reply.
  EXPECT_EQ(ask(0xCE, cat({be32(0), be32(18)})), mcmd::failed("overflow"));

  s.console.type("o");
  s.expect_screen("Operations Menu");
  s.console.type("a");
  EXPECT_TRUE(shows_areas(s.console, {areas.begin(), areas.begin() + 18})) << s.console.screen();
  s.console.key("NPage");
  EXPECT_TRUE(shows_areas(s.console, {areas.begin() + 18, areas.end()})) << s.console.screen();
  s.console.key("PPage");
  EXPECT_TRUE(shows_areas(s.console, {areas.begin(), areas.begin() + 18})) << s.console.screen();

  // The area's bounds in the dialog, as the daemon lists them.
  const auto bounds = drav_test::listed_bounds(102);
  ASSERT_FALSE(bounds.empty());
  s.console.type("h");
  s.expect_screen("Satellite Handoff");
  s.console.type("102");
  EXPECT_TRUE(shows_bounds(s.console, bounds)) << s.console.screen();
  s.console.key("Tab");
  s.console.type(std::to_string(bounds[0].first));
  s.console.key("Enter");
  s.expect_screen("Handoff will disrupt any active connection !");
  s.console.type("y");
  s.expect_screen("Manual Handoff request in progress. Automatic Handoffs are disabled.");
  s.console.key("Enter");
  // The dialog's manual mode reached the daemon.
  EXPECT_TRUE(becomes(0xDD, cat({u8(0), be32(0)})));

  // A bound the area does not have is refused by the daemon.
  s.console.type("h");
  s.expect_screen("Satellite Handoff");
  s.console.type("102");
  s.console.key("Tab");
  s.console.type("999");
  s.console.key("Enter");
  s.expect_screen("Handoff will disrupt any active connection !");
  s.console.type("y");
  s.expect_screen("Manual Handoff request rejected.");
  s.console.key("Enter");

  s.console.type("x");
  s.log_out();
}

TEST(ConsoleSession, UnitStatusAndHeaderShowTheDaemonsStatus) {
  installation inst;
  install_service_areas(inst, DRAV_DATA_DIR, 20);
  inst.write();
  operator_session s(inst);
  s.expect_screen("<Configuration>");
  // A managing server as the discovery would record it.
  ASSERT_EQ(ask(0x13, be32(ipv4("10.9.8.7"))), u8(0));
  ASSERT_EQ(ask(0x23, be32(0x02050100)), u8(0));

  // The header carries the daemon's service-area status.
  const auto area_status = ask(0xEC);
  ASSERT_TRUE(area_status);
  reply_reader area{*area_status};
  const uint8_t transmit = area.u8();
  area.u32();
  area.u32();
  const std::string area_text = area.text();
  ASSERT_NE(area_text, "");
  bool header = false;
  for (int i = 0; i < 100 && !header; ++i, std::this_thread::sleep_for(50ms)) {
    const std::string screen = s.console.screen();
    header = header_area(screen) == area_text &&
             lines_of(screen)[0].find(transmit ? "tx enable" : "tx disable") != std::string::npos;
  }
  EXPECT_TRUE(header) << s.console.screen();
  EXPECT_EQ(s.console.screen().find("not supported"), std::string::npos);

  const uint32_t before = be32_at(*ask(0xED), 31);
  s.console.type("s");
  s.expect_screen("Unit Status");
  s.expect_screen("Managing ZOR : 10.9.8.7 (2.5.1)");
  s.expect_screen("Transmit Status : Disabled");
  s.expect_screen("Handoff Mode : Automatic");
  s.expect_screen("Stealth Mode : Disabled");
  s.expect_screen("Modem Status : N/A");

  // The up-time is the daemon's: between what it said before and after.
  auto shown_uptime = [&]() -> long {
    const std::string screen = s.console.screen();
    const std::string caption = "System Up Time : 0 days, 0 hours, 0 minutes, ";
    const auto at = screen.find(caption);
    return at == std::string::npos ? -1 : std::strtol(screen.c_str() + at + caption.size(), nullptr, 10);
  };
  long shown = -1;
  for (int i = 0; i < 100 && shown < 0; ++i, std::this_thread::sleep_for(50ms)) shown = shown_uptime();
  const uint32_t after = be32_at(*ask(0xED), 31);
  EXPECT_GE(shown, static_cast<long>(before)) << s.console.screen();
  EXPECT_LE(shown, static_cast<long>(after)) << s.console.screen();

  // Stealth switched by the test shows at the next refresh.
  ASSERT_EQ(ask(0xD2, u8(1)), bytes{});
  s.console.key("F5");
  s.expect_screen("Stealth Mode : Enabled");

  s.log_out();
}
}  // namespace
