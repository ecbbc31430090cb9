// The lcd program on the emulated module against the real dravd: an
// operator's session at the front panel, checked by asking the daemon and
// by what its recording stand-ins received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "panel/lcd_display.hpp"
#include "panel/lcd_emulator.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/service_area_tables.hpp"

#ifndef LCD_PROGRAM_PATH
#error "LCD_PROGRAM_PATH names the lcd the tests run"
#endif
#ifndef DRAV_DATA_DIR
#error "DRAV_DATA_DIR names the sample installation"
#endif

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using rows = std::array<std::string, 2>;
using keys = std::vector<lcd_key>;
using argvs = std::vector<std::vector<std::string>>;

const uint32_t loopback = ipv4("127.0.0.1");
// The characters the panel cycles through in an address cell, in its order. typing() counts key
// presses by index in this string, so a changed order would type other characters without any
// error from the helper.
const std::string ip_set = "9876543210 .";
const std::string text_set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ9876543210.\" ";

// Both rows are padded to the module's 16 columns because the tests compare them with
// module.rows() for exact equality.
rows screen(const std::string& row0, const std::string& row1) { return {pad_text(row0, 16), pad_text(row1, 16)}; }

// Sends one command as a single-entry datagram from a socket of its own and returns the data of
// the first entry in the reply. Silence within the timeout gives nullopt, which callers polling
// through a reset treat as "not yet"; a reply without any entry makes at(0) throw instead.
std::optional<bytes> try_ask(int code, const bytes& payload, std::chrono::milliseconds timeout) {
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, 49155, timeout);
  if (!reply) return std::nullopt;
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

// For commands the daemon must answer now: three seconds of silence throws and so fails the test,
// where try_ask() would let the caller retry.
bytes ask(int code, const bytes& payload = {}) {
  auto data = try_ask(code, payload, 3000ms);
  if (!data) throw std::runtime_error("no reply to " + std::to_string(code));
  return *data;
}

constexpr std::chrono::milliseconds patience = 10s;

// The keys that type the text from the cursor on, each character cycled
// to the shorter way round the set.
keys typing(const std::string& text, const std::string& set) {
  keys out;
  const int size = static_cast<int>(set.size());
  for (char c : text) {
    const int at = static_cast<int>(set.find(c));
    // The first DOWN gives the set's first character and the first UP its last, whatever the cell
    // showed before. In ip_set, 12 characters long, '3' has index 6, so it takes 7 DOWN or 6 UP
    // and UP is chosen; '4' in the 11 characters of the digit set is 6 either way, and the tie
    // goes to DOWN. The character must be in the set.
    const int down = at + 1, up = size - at;
    out.insert(out.end(), static_cast<std::size_t>(std::min(down, up)), down <= up ? key_down : key_up);
    // Moving right ends the cell, so the next character starts its cycle afresh and the cursor
    // finishes just past the text.
    out.push_back(key_right);
  }
  return out;
}

keys operator+(keys a, const keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

keys times(int n, lcd_key k) { return keys(static_cast<std::size_t>(n), k); }

// The newest event as "severity category text"; empty while the daemon
// does not answer (it may be between closing and reopening its sockets).
std::string newest_event() {
  // Asked with both words -1, the daemon's reply has its record at byte 9, four bytes later than
  // in the reply to an index and a count, where it starts at byte 5. The short timeout lets a
  // polling caller come round again soon while the daemon is resetting.
  const auto page = try_ask(0xE5, cat({be32(static_cast<uint32_t>(-1)), be32(static_cast<uint32_t>(-1))}), 500ms);
  if (!page) return "";
  // From byte 9 come four bytes of time, the severity at 13, the category at 14, the text length
  // at 15 to 18 and the text from 19.
  const std::size_t at = 9, len = be32_at(*page, at + 6);
  return std::to_string(page->at(at + 4)) + " " + std::to_string(page->at(at + 5)) + " " +
         std::string(page->begin() + static_cast<long>(at + 10), page->begin() + static_cast<long>(at + 10 + len));
}

const rows top = screen("Config Status", "Operation About");
const rows config = screen("CONFIG: Unit Sys", "Acu Modem Util");
const rows unit = screen("UNIT: Interface", "ZOR   Shoreline");
const rows zor = screen("ZOR: Multicast", "     Network-ID");
const rows interface = screen("INTERFACE:  IP", "Subnet  GW  <OK>");
const rows sys = screen("SYS:", "Password Clock");
const rows clock_screen = screen("CLOCK:", "Date Time   <OK>");
const rows util_menu = screen("UTIL: Save Load", "Factory-Default");
const rows operation = screen("OPERATION:", "Util Log Service");
const rows view_log = screen("VIEW LOG:", "Event  Tracking");
const rows operation_util = screen("UTIL:   Handoff", "Stealth Reset");
const rows reset = screen("RESET:", "Soft  Firm  Hard");
const rows end_of_log = screen("WARNING", "End of Log !");

// Runs the two real programs against each other: the daemon on a temporary installation, and lcd
// on the emulated module's serial device. SetUp() prepares just the installation, and start()
// writes it and launches both, so a test can still alter inst before calling start(). Tests then
// press keys through walk() and check the outcome from outside, with ask(), newest_event() or the
// recorded tool calls.
class FrontPanelOnDaemon : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ifconfig", "route", "hwclock", "shutdown"}) inst.add_stand_in(tool);
    inst.add_stand_in("chpasswd", 0, true);
  }
  // The daemon, then lcd on its idle screen, then the top menu.
  void start() {
    // The order matters: the daemon reads the written installation, and it has to be answering
    // before lcd starts, since the first screen waited for is filled from lcd's poll of it.
    inst.write();
    daemon.emplace(start_daemon_answering(inst));
    lcd.emplace(LCD_PROGRAM_PATH, std::vector<std::string>{}, std::vector<std::string>{"LCD_SERIAL_PORT=" + module.device_path()},
                inst.dir());
    // The status line is the daemon's once its first poll is in.
    ASSERT_TRUE(eventually([&] { return module.rows()[0] == pad_text("Orvane DRAV", 16); }, patience)) << lcd->output();
    module.press(key_down);
    ASSERT_TRUE(shows(top));
  }
  void TearDown() override {
    // The panel is stopped while the daemon still runs, so it cannot complain about a vanished
    // daemon. It is expected to die of SIGTERM itself rather than exit with a code, and any output
    // during the session fails the test.
    if (lcd) {
      EXPECT_EQ(lcd->stop(), killed_by(SIGTERM));
      EXPECT_EQ(lcd->output(), "");
    }
    if (daemon) {
      EXPECT_EQ(daemon->errors(), "");
    }
  }
  // Polls until both rows match, as the panel redraws in its own time after a key.
  bool shows(const rows& expected, std::chrono::milliseconds timeout = 10s) {
    return eventually([&] { return module.rows() == expected; }, timeout);
  }
  // Presses the keys and waits for the screen.
  void walk(const keys& k, const rows& expected) {
    // The screens between the keys are not checked; the wait is for the one the last key leads to.
    // A failed ASSERT returns from walk() alone, and the message then shows what the module
    // displayed.
    for (lcd_key key : k) module.press(key);
    ASSERT_TRUE(shows(expected)) << "[" << module.rows()[0] << "]\n[" << module.rows()[1] << "]";
  }

  // Members are destroyed in reverse order, so the two process objects go before the emulated
  // module and the installation that they use.
  installation inst;
  lcd_emulator module;
  std::optional<child_process> daemon;
  std::optional<child_process> lcd;
};

// Changes settings through the ZOR and INTERFACE menus and reads them back from the daemon. The
// menus come back with the cursor on their first item, which is why the key counts start afresh
// after each return.
TEST_F(FrontPanelOnDaemon, ZorAndInterfaceSettings) {
  ASSERT_NO_FATAL_FAILURE(start());
  walk({key_enter}, config);
  walk({key_enter}, unit);
  walk({key_right, key_enter}, zor);
  walk({key_enter}, screen("Multicast IP:", "239.192.0.1"));
  walk(times(10, key_right) + typing("3", ip_set) + keys{key_enter}, zor);
  EXPECT_TRUE(eventually([] { return ask(0xD8) == be32(ipv4("239.192.0.3")); }, patience));
  walk({key_right, key_enter}, screen("Network-ID:", "0"));
  walk(typing("42", "9876543210 ") + keys{key_enter}, zor);
  EXPECT_TRUE(eventually([] { return ask(0xD6) == be32(42); }, patience));
  walk({key_enter}, screen("Multicast IP:", "239.192.0.3"));
  walk({key_exit}, zor);
  walk({key_exit}, unit);

  // INTERFACE shows the daemon's addresses; a new IP is applied by a soft
  // reset and read back.
  walk({key_enter}, interface);
  walk({key_right, key_enter}, screen("Subnet:", "255.0.0.0"));
  walk({key_exit}, interface);
  walk({key_right, key_right, key_enter}, screen("Gateway:", "127.0.0.1"));
  walk({key_exit}, interface);
  walk({key_enter}, screen("IP Address:", "127.0.0.1"));
  walk(times(8, key_right) + typing("2", ip_set) + keys{key_enter}, interface);
  // LEFT from the first item wraps round to <OK>, which applies the edited address.
  module.press(key_left);
  module.press(key_enter);
  EXPECT_TRUE(eventually(
      [] {
        // During the soft reset the daemon may not answer, so a missing reply counts as "not yet"
        // and the next try follows after 200 ms.
        auto reply = try_ask(0xEF, {}, 200ms);
        return reply && *reply == cat({be32(ipv4("127.0.0.2")), be32(ipv4("255.0.0.0")), be32(ipv4("127.0.0.1"))});
      },
      15s));
  EXPECT_TRUE(eventually([] { return newest_event() == "3 0 Soft reset succeeded!"; }, 15s));
  EXPECT_TRUE(shows(interface));
  EXPECT_EQ(inst.calls("ifconfig"), argvs{});  // ETHERNET-MODE is false
}

// Reads the oldest event directly from the daemon, then expects the browser to show the same
// record page by page and to stop after the last one.
TEST_F(FrontPanelOnDaemon, EventAndTrackingLogs) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The oldest event as the daemon gives it.
  const bytes oldest = ask(0xE5, cat({be32(0), be32(1)}));
  ASSERT_GE(oldest.size(), 5u);
  ASSERT_EQ(be32_at(oldest, 1), 1u);
  // In the reply to an index and a count, byte 0 is the status and 1 to 4 the number of records.
  // The first record follows: time at 5, severity at 9, category at 10, text length at 11 and text
  // from 15.
  const std::time_t time = be32_at(oldest, 5);
  std::tm broken{};
  gmtime_r(&time, &broken);
  char when[32];
  std::strftime(when, sizeof when, "%m%d%y %H:%M:%S", &broken);
  const std::size_t len = be32_at(oldest, 11);
  const std::string text(oldest.begin() + 15, oldest.begin() + 15 + static_cast<long>(len));
  ASSERT_EQ(std::to_string(oldest.at(9)) + " " + std::to_string(oldest.at(10)) + " " + text, "4 0 Started.");
  // Asking for up to 100 records tells how many there are, and so how many DOWN presses reach the
  // last one. With three events the loop below presses twice, and the next DOWN brings the end
  // page.
  const bytes all = ask(0xE5, cat({be32(0), be32(100)}));
  const uint32_t events = be32_at(all, 1);

  walk({key_right, key_right, key_enter}, operation);
  walk({key_right, key_enter}, view_log);
  walk({key_enter}, screen("TIME", when));
  walk({key_right}, screen("LEVEL", "Info"));
  walk({key_right}, screen("CATEGORY", "System"));
  walk({key_right}, screen("DESCRIPTION", "Started."));
  for (uint32_t i = 1; i < events; ++i) {
    module.press(key_down);
    ASSERT_TRUE(eventually([&] { return module.rows()[0] == pad_text("TIME", 16); }, patience)) << i;
    // Each record opens on its TIME page, so the title may already match before the new record is
    // drawn. The pause gives the panel time to fetch it before the next key.
    std::this_thread::sleep_for(100ms);
  }
  walk({key_down}, end_of_log);
  walk({key_down}, end_of_log);
  walk({key_exit}, view_log);

  // The tracking log is empty.
  walk({key_right, key_enter}, end_of_log);
  walk({key_exit}, view_log);
  walk({key_exit}, operation);
}

TEST_F(FrontPanelOnDaemon, SaveAndFactoryDefaultWithoutTheServiceDatabase) {
  // This must come before start(), which writes the installation out.
  inst.without_active();
  ASSERT_NO_FATAL_FAILURE(start());
  walk({key_enter}, config);
  walk({key_left, key_enter}, util_menu);
  walk({key_enter}, screen("Save Config to", "flash?"));
  walk({key_enter}, util_menu);
  ASSERT_TRUE(eventually([&] { return newest_event() == "4 4 Configuration saved."; }, patience));
  EXPECT_THAT(read_file(inst.active_path()), testing::HasSubstr("MANAGEMENT-MULTICAST-ADDRESS"));

  EXPECT_EQ(ask(0xD7, be32(ipv4("239.1.2.3"))), bytes{});
  walk({key_left, key_enter}, screen("Restore Factory", "default config?"));
  walk({key_enter}, screen("Reset service", "database?"));
  // EXIT declines the service database but not the reset as a whole: the configuration still goes
  // back to its defaults.
  walk({key_exit}, util_menu);
  EXPECT_TRUE(eventually([] { return newest_event() == "4 0 Active configuration reset to factory defaults"; }, patience));
  EXPECT_EQ(ask(0xD8), be32(ipv4("239.192.0.1")));
  EXPECT_TRUE(daemon->running());
}

TEST_F(FrontPanelOnDaemon, PasswordAndClockReachTheirTools) {
  ASSERT_NO_FATAL_FAILURE(start());
  walk({key_enter}, config);
  walk({key_right, key_enter}, sys);
  walk({key_enter}, screen("Password:", ""));
  const std::string password = "aaaaa1";
  // In text_set 'a' comes first and takes one DOWN, while '1' has index 60 of 65 and takes five
  // UP. Both entries must agree before the panel goes on.
  walk(typing(password, text_set) + keys{key_enter}, screen("Repeat Password:", ""));
  walk(typing(password, text_set) + keys{key_enter}, sys);
  ASSERT_TRUE(eventually([&] { return !inst.stdin_of("chpasswd").empty(); }, patience));
  EXPECT_EQ(inst.stdin_of("chpasswd"), "admin:" + password + "\n");
  EXPECT_EQ(newest_event(), "4 0 Admin password change succeeded!");
  // Every neighbouring pair in "aaaaa1" is "aa" or "a1", so finding neither in any write shows
  // that no two adjacent password characters were sent to the display together.
  for (const auto& w : module.writes())
    for (const char* pair : {"aa", "a1"}) EXPECT_EQ(w.text.find(pair), std::string::npos) << w.text;

  // The year's last digit becomes 9; the time sent is the time of <OK>.
  walk({key_right, key_enter}, clock_screen);
  module.press(key_enter);
  // The date is not known in advance, so just the title is waited for and the shown value becomes
  // the base of the expected one.
  ASSERT_TRUE(eventually([&] { return module.rows()[0] == pad_text("Date:", 16); }, patience));
  std::string date = module.rows()[1].substr(0, 10);
  // The date fills columns 0 to 9, and nine steps right reach the year's last digit.
  walk(times(9, key_right) + typing("9", "9876543210 /") + keys{key_enter}, clock_screen);
  date[9] = '9';
  module.press(key_left);
  module.press(key_enter);
  ASSERT_TRUE(shows(sys));
  // Two calls are expected in this order: the first sets the hardware clock, the second copies it
  // to the system time.
  ASSERT_TRUE(eventually([&] { return inst.calls("hwclock").size() == 2; }, patience));
  const argvs calls = inst.calls("hwclock");
  ASSERT_EQ(calls[0].size(), 5u);
  // The time of day cannot be predicted, so it is matched by pattern, and the full comparison
  // below takes that argument from the call itself. The size check above guards the index.
  EXPECT_THAT(calls[0][3], testing::MatchesRegex(date + " [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"));
  EXPECT_EQ(calls[0], (std::vector<std::string>{"hwclock", "--set", "--date", calls[0][3], "--localtime"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"hwclock", "--hctosys", "--localtime"}));
  EXPECT_EQ(newest_event(), "4 0 Date/Time update successful.");
}

TEST_F(FrontPanelOnDaemon, SoftAndHardReset) {
  ASSERT_NO_FATAL_FAILURE(start());
  walk({key_right, key_right, key_enter}, operation);
  walk({key_enter}, operation_util);
  walk({key_left, key_enter}, reset);
  walk({key_enter}, screen("Confirm this", "Soft Reset?"));
  walk({key_enter}, operation_util);
  EXPECT_TRUE(eventually([] { return newest_event() == "3 0 Soft reset succeeded!"; }, 15s));

  walk({key_left, key_enter}, reset);
  walk({key_right, key_right, key_enter}, screen("Confirm this", "Hard Reset?"));
  walk({key_enter}, operation_util);
  ASSERT_TRUE(eventually([&] { return !inst.calls("shutdown").empty(); }, patience));
  EXPECT_EQ(inst.calls("shutdown"), (argvs{{"shutdown", "-r", "now"}}));
  EXPECT_TRUE(daemon->running());
}


// Adds service areas to the installation after the base class has set it up and before start()
// writes it.
class FrontPanelOnAreas : public FrontPanelOnDaemon {
 protected:
  void SetUp() override {
    FrontPanelOnDaemon::SetUp();
    install_service_areas(inst, DRAV_DATA_DIR, 12);
  }
};

// The orbit is in millionths of a degree, negative to the west: -34500000 gives "34.5W", and zero
// counts as east.
std::string orbit_text(int32_t orbit) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%c", std::abs(static_cast<double>(orbit)) / 1e6, orbit < 0 ? 'W' : 'E');
  return buf;
}

// Takes the expected rows from the daemon's own list and compares the browser with it in both
// directions, then requests one handoff the daemon accepts and one it refuses.
TEST_F(FrontPanelOnAreas, ServiceBrowserListsTheAreasAndHandsOff) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto areas = drav_test::listed_areas();
  ASSERT_EQ(areas.size(), 15u);
  ASSERT_EQ(areas[0].frequency, 1450000000u);
  ASSERT_EQ(areas[0].bandwidth, 36000000u);
  ASSERT_EQ(areas[0].polarisation, 1u);
  walk({key_right, key_right, key_enter}, operation);
  walk({key_left, key_enter}, screen("ID", std::to_string(areas[0].id)));
  walk({key_right}, screen("SAT POSITION", orbit_text(areas[0].orbit)));
  walk({key_right}, screen("Tx POLARIZATION", "Horizontal"));
  walk({key_right}, screen("CARRIER", "1.450GHz 36000KHz"));
  walk({key_right}, screen("DESCRIPTION", areas[0].description));
  // Every row in the daemon's order, in blocks of eight, then the end.
  for (std::size_t k = 1; k < areas.size(); ++k) walk({key_down}, screen("ID", std::to_string(areas[k].id)));
  walk({key_down}, screen("WARNING", "End of Table !"));
  walk({key_up}, screen("ID", std::to_string(areas.back().id)));
  // The last row was checked above. With 15 areas k is 14 at the first test and 13 in the first
  // pass, and the final pass has k at 1, which leaves the browser on areas[1] for the handoff
  // below.
  for (std::size_t k = areas.size() - 1; k-- > 1;) walk({key_up}, screen("ID", std::to_string(areas[k].id)));

  // 102's first bound, not forced, automatic mode off: the daemon takes it.
  const auto bounds = drav_test::listed_bounds(areas[1].id);
  ASSERT_FALSE(bounds.empty());
  ASSERT_EQ(bounds[0].first, 1u);
  walk({key_enter}, screen("Service Bound:", "1"));
  walk({key_enter}, screen("Force Handoff", "Yes/No?"));
  // A key answers the box left by the line before: EXIT here says no to forcing, and the ENTER
  // after it says yes to disabling automatic mode.
  walk({key_exit}, screen("Automatic Mode", "Disable Yes/No?"));
  walk({key_enter}, screen("Confirm handoff", " to 102(1)?"));
  walk({key_enter}, screen("Handoff request", "accepted"));
  EXPECT_TRUE(eventually([] { return ask(0xDD) == cat({u8(0), be32(0)}); }, patience));
  // A bound the area lacks is refused. A key takes the box away.
  walk({key_up}, screen("ID", std::to_string(areas[1].id)));
  walk({key_up}, screen("ID", std::to_string(areas[0].id)));
  walk({key_enter}, screen("Service Bound:", "1"));
  walk(typing("9", "9876543210 ") + keys{key_enter}, screen("Force Handoff", "Yes/No?"));
  // This time ENTER asks for a forced handoff, and the daemon still refuses the unknown bound.
  walk({key_enter}, screen("Automatic Mode", "Disable Yes/No?"));
  walk({key_enter}, screen("Confirm handoff", " to 101(9)?"));
  walk({key_enter}, screen("Handoff request", "failed"));
  walk({key_exit}, screen("ID", std::to_string(areas[0].id)));
  walk({key_exit}, operation);
}

TEST_F(FrontPanelOnAreas, StatusPagesAndIdleLineShowTheDaemonsValues) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(ask(0x13, be32(ipv4("10.9.8.7"))), u8(0));
  // The version packs one number per byte from the top: 0x02, 0x05 and 0x01 appear as 2.5.1 on the
  // MANAGING ZOR page, and the low byte is not shown.
  ASSERT_EQ(ask(0x23, be32(0x02050100)), u8(0));
  EXPECT_EQ(ask(0xD2, u8(1)), bytes{});

  const bytes area_status = ask(0xEC);
  reply_reader area{area_status};
  const uint8_t transmit = area.u8();
  const uint32_t area_id = area.u32(), bound_id = area.u32();
  const std::string area_text = area.text();
  // The up-time is read just before and just after the status pages open. The value displayed
  // later must lie between the two, which holds as long as the panel takes its values when the
  // pages are opened.
  const uint32_t before = be32_at(ask(0xED), 31);
  walk({key_right, key_enter}, screen("SERVICE AREA", area_text));
  const uint32_t after = be32_at(ask(0xED), 31);
  walk({key_down}, screen("TRANSMIT STATUS", transmit ? "Enabled" : "Disabled"));
  // Down to the up-time, then the managing server; the pages wrap round.
  std::map<std::string, std::string> shown;
  for (int i = 0; i < 20 && !shown.count("MANAGING ZOR"); ++i) {
    const rows was = module.rows();
    module.press(key_down);
    // The next title is not known here, so a change of either row marks the new page. The limit of
    // 20 ends the loop if MANAGING ZOR does not turn up.
    ASSERT_TRUE(eventually([&] { return module.rows() != was; }, patience)) << i;
    std::string title = module.rows()[0], value = module.rows()[1];
    // A row of nothing but spaces gives npos, which plus one wraps to 0, so the whole string is
    // erased.
    title.erase(title.find_last_not_of(' ') + 1);
    value.erase(value.find_last_not_of(' ') + 1);
    shown[title] = value;
  }
  EXPECT_EQ(shown["HANDOFF MODE"], "Automatic");
  EXPECT_EQ(shown["STEALTH MODE"], "Enabled");
  EXPECT_EQ(shown["MODEM STATUS"], "N/A");
  EXPECT_EQ(shown["MANAGING ZOR"], "10.9.8.7 (2.5.1)");
  ASSERT_THAT(shown["SYSTEM UP TIME"], testing::MatchesRegex("0 d 00:00:[0-5][0-9]"));
  // The pattern above has fixed days, hours and minutes at zero, so the two digits from column 10
  // are the whole up-time in seconds.
  const uint32_t uptime = static_cast<uint32_t>(std::stoul(shown["SYSTEM UP TIME"].substr(10)));
  EXPECT_GE(uptime, before);
  EXPECT_LE(uptime, after);
  walk({key_exit}, top);

  // The idle screen's line is the daemon's area status.
  walk({key_exit}, screen("Orvane DRAV", std::string("Tx:") + (transmit ? "On" : "Off") + " SA:" +
                                             std::to_string(area_id) + "(" + std::to_string(bound_id) + ")"));
}
}  // namespace
