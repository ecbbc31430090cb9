// The CONFIG menu's screens against the fake daemon: what each shows, and
// the requests it sends, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "panel/panel_fixture.hpp"

namespace {

using namespace panel_test;
using requests = std::vector<request>;

// Drives the CONFIG screens as a user would, with key presses, and checks the two display lines
// and the requests that reach the fake daemon. A test sets the daemon's answers by command code,
// starts one front_panel method, then alternates press and expect_screen. Waiting for the expected
// screen before the next key matters, because the method runs while the test goes on. sent()
// returns the whole list of requests, so comparing with it catches an extra one as well as a
// missing one, and ended() shows that the method returned.
const rows info_box = screen("   == INFO ==   ", "Nothing changed");
const rows unit = screen("UNIT: Interface", "ZOR   Shoreline");
const rows zor = screen("ZOR: Multicast", "     Network-ID");
const rows interface = screen("INTERFACE:  IP", "Subnet  GW  <OK>");
const rows sys = screen("SYS:", "Password Clock");
const rows clock_menu = screen("CLOCK:", "Date Time   <OK>");
const rows acu = screen("ACU:", "Type Config <OK>");
const rows modem = screen("Modem:", "Type IP     <OK>");
const rows util_menu = screen("UTIL: Save Load", "Factory-Default");

// This is the screen from show_error, titled in capitals; the boxes that the screens open
// themselves say "== Error ==" instead. A display line has 16 columns, so the text is cut:
// "Invalid network settings" shows as "Invalid network ".
rows error_screen(const std::string& text) { return screen("  == ERROR ==", text.substr(0, 16)); }

class ConfigScreens : public Panel {
 protected:
  // Waits for the number of commands, then a little more for any that
  // should not come.
  requests sent(std::size_t n) {
    // With n = 0 there is nothing to wait for, and the pause below is what gives an unwanted
    // request time to arrive.
    EXPECT_TRUE(daemon.wait_for_requests(n, 3s));
    std::this_thread::sleep_for(30ms);
    return daemon.requests();
  }
  const std::string& ip_set() { return panel->display().ip_chars; }
  const std::string& text_set() { return panel->display().text_chars; }
};

TEST_F(ConfigScreens, InterfaceSendsTheTextsShownAtEachOk) {
  daemon.on(0xEF, answer::with(cat({be32_of("10.0.0.1"), be32_of("255.255.255.0"), be32_of("10.0.0.254")})));
  daemon.on(0xEE, answer::with({}));
  start([](front_panel& p) { p.interface_menu(); });
  expect_screen(interface);
  expect_cursor(0, 12);

  // <OK> at once: nothing to send.
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_up});
  expect_screen(interface);
  EXPECT_EQ(sent(1), (requests{{0xEF, {}}}));

  press({key_enter});
  expect_screen(screen("IP Address:", "10.0.0.1"));
  press(std::vector<lcd_key>(7, key_right) + typing("9", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(interface);
  // Subnet and gateway are sent with the new address though they were not edited.
  const bytes rest = cat({be32_of("255.255.255.0"), be32_of("10.0.0.254")});
  press({key_left, key_enter});
  ASSERT_TRUE(daemon.wait_for_requests(2, 3s));
  expect_screen(interface);
  press({key_left, key_enter});
  ASSERT_TRUE(daemon.wait_for_requests(3, 3s));
  expect_screen(interface);

  // Edited again before the next <OK>: that one sends the new text.
  press({key_enter});
  expect_screen(screen("IP Address:", "10.0.0.9"));
  press(std::vector<lcd_key>(7, key_right) + typing("10", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(interface);
  press({key_left, key_enter});
  EXPECT_EQ(sent(4), (requests{{0xEF, {}},
                               {0xEE, cat({be32_of("10.0.0.9"), rest})},
                               {0xEE, cat({be32_of("10.0.0.9"), rest})},
                               {0xEE, cat({be32_of("10.0.0.10"), rest})}}));
  expect_screen(interface);
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, InterfaceRefusesAnUnreadableAddressAndShowsAFailedSet) {
  daemon.on(0xEF, answer::with(cat({be32_of("10.0.0.1"), be32_of("255.255.255.0"), be32_of("10.0.0.254")})));
  daemon.on(0xEE, answer::error(0x81, "Invalid network settings"));
  start([](front_panel& p) { p.interface_menu(); });
  expect_screen(interface);
  // The gateway's last number becomes 2549: four numbers, one above 255.
  press({key_right, key_right, key_enter});
  expect_screen(screen("Gateway:", "10.0.0.254"));
  press(std::vector<lcd_key>(10, key_right) + typing("9", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(screen("Invalid address", "10.0.0.2549"));
  press({key_enter});
  expect_screen(interface);
  // The field shows the address it kept, and nothing changed.
  press({key_right, key_right, key_enter});
  expect_screen(screen("Gateway:", "10.0.0.254"));
  press({key_exit});
  expect_screen(interface);
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_enter});
  expect_screen(interface);
  // Neither the refused entry nor the <OK> after it reached the daemon.
  EXPECT_EQ(sent(1), (requests{{0xEF, {}}}));

  // A set the daemon refuses is the error screen, then the UNIT menu.
  press({key_right, key_enter});
  expect_screen(screen("Subnet:", "255.255.255.0"));
  press(std::vector<lcd_key>(12, key_right) + typing("1", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(interface);
  press({key_left, key_enter});
  expect_screen(error_screen("Invalid network settings"));
  // The error screen comes after the reply, so the set is already the last request recorded. It
  // carries all three addresses, and the gateway is the one received, not the refused text.
  EXPECT_EQ(daemon.requests().back(),
            (request{0xEE, cat({be32_of("10.0.0.1"), be32_of("255.255.255.1"), be32_of("10.0.0.254")})}));
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, UnitMenuValuesThroughTheOneValueRequests) {
  daemon.on(0xD8, answer::with(be32_of("239.192.0.1")));
  daemon.on(0xD7, answer::with({}));
  daemon.on(0xD6, answer::with(be32(77)));
  daemon.on(0xD5, answer::with({}));
  daemon.on(0xD4, answer::with(raw_double(12.5)));
  daemon.on(0xD3, answer::with({}));
  start([](front_panel& p) { p.unit_menu(); });
  expect_screen(unit);
  expect_cursor(0, 6);

  // Shoreline shown as 12.5; ENTER without a change sends nothing.
  press({key_left, key_enter});
  expect_screen(screen("SHORELINE(km):", "12.5"));
  press({key_enter});
  expect_screen(unit);
  // Only the read: the text is unchanged, so edit_daemon_value returns before the set.
  EXPECT_EQ(sent(1), (requests{{0xD4, {}}}));
  // The distance takes a point: 12.75.
  daemon.clear_requests();
  press({key_left, key_enter});
  expect_screen(screen("SHORELINE(km):", "12.5"));
  // Three steps reach the 5 of "12.5"; 7 replaces it and 5 follows, giving 12.75. This field is
  // edited with the IP characters, which include the point.
  press(std::vector<lcd_key>(3, key_right) + typing("75", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(unit);
  EXPECT_EQ(sent(2), (requests{{0xD4, {}}, {0xD3, raw_double(12.75)}}));

  // ZOR: the multicast address and the network identifier.
  daemon.clear_requests();
  // From the first item, right moves to ZOR, while left, as pressed above, wraps round to the last
  // item, Shoreline.
  press({key_right, key_enter});
  expect_screen(zor);
  expect_cursor(0, 5);
  press({key_enter});
  expect_screen(screen("Multicast IP:", "239.192.0.1"));
  press(std::vector<lcd_key>(10, key_right) + typing("3", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(zor);
  press({key_right, key_enter});
  expect_screen(screen("Network-ID:", "77"));
  press(typing("9", panel->display().digit_chars) + std::vector<lcd_key>{key_enter});
  expect_screen(zor);
  // Each value is read just before its editor opens, so reads and sets alternate. The 9 typed over
  // the first digit of 77 makes the identifier 97.
  EXPECT_EQ(sent(4), (requests{{0xD8, {}}, {0xD7, be32_of("239.192.0.3")}, {0xD6, {}}, {0xD5, be32(97)}}));
  press({key_exit});
  expect_screen(unit);
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, UnreadableValuesAreTheErrorScreenAndNothingIsSent) {
  daemon.on(0xD8, answer::with(be32_of("239.192.0.1")));
  // The largest 32-bit unsigned number, so putting a 9 in its first place gives one that cannot
  // fit.
  daemon.on(0xD6, answer::with(be32(4294967295u)));
  daemon.on(0xD4, answer::with(raw_double(12.5)));
  // 939.192.0.1, 9294967295 and ..5.
  struct {
    std::vector<lcd_key> open;  // from the UNIT menu
    rows editor;
    std::vector<lcd_key> edit;
  } cases[] = {
      {{key_right, key_enter, key_enter}, screen("Multicast IP:", "239.192.0.1"), typing("9", "9876543210 .")},
      {{key_right, key_enter, key_right, key_enter}, screen("Network-ID:", "4294967295"), typing("9", "9876543210 ")},
      {{key_left, key_enter}, screen("SHORELINE(km):", "12.5"), typing("..", "9876543210 .")},
  };
  start([](front_panel& p) { p.unit_menu(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor[0]);
    // An error within ZOR also comes back here, since management_menu ends on it; each case can
    // therefore start from the UNIT menu.
    expect_screen(unit);
    press(c.open);
    expect_screen(c.editor);
    press(c.edit + std::vector<lcd_key>{key_enter});
    expect_screen(error_screen("Invalid data failed to parse"));
    press({key_exit});
  }
  expect_screen(unit);
  // Three reads, and none of the set codes 0xD7, 0xD5 or 0xD3.
  for (const request& r : sent(3)) EXPECT_TRUE(r.code == 0xD8 || r.code == 0xD6 || r.code == 0xD4) << r;
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, PasswordRuleBoxesAndTheChange) {
  daemon.on(0xDA, answer::with(be32(0)));
  const std::string& set = panel->display().text_chars;
  // The first password has five characters, one short. The next three are long enough but keep to
  // one kind: small letters, capitals or digits. Mixing two kinds passes, as "aaaaa1" and
  // "aaaaaaB" do.
  struct {
    // An empty repeat marks a password that is refused before it is asked for a second time.
    std::string password, repeat;
    rows box;  // empty: sent
  } cases[] = {
      {"aaaab", "", screen("Password size", "Min 6 characters")},
      {"aaaaab", "", screen("Invalid password", "format!")},
      {"AAAAAAB", "", screen("Invalid password", "format!")},
      {"1111110", "", screen("Invalid password", "format!")},
      {"aaaaa1", "aaaaa0", screen("Passwords don't", "match! ")},
      {"aaaaa1", "aaaaa1", {}},
      {"aaaaaaB", "aaaaaaB", {}},
  };
  start([](front_panel& p) { p.sys_menu(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " " + c.repeat);
    // The menu stays open from case to case, so the requests are cleared for each count to start
    // at zero.
    daemon.clear_requests();
    expect_screen(sys);
    press({key_enter});
    expect_screen(screen("Password:", ""));
    press(typing(c.password, set) + std::vector<lcd_key>{key_enter});
    if (!c.repeat.empty()) {
      expect_screen(screen("Repeat Password:", ""));
      press(typing(c.repeat, set) + std::vector<lcd_key>{key_enter});
    }
    if (c.box[0].empty()) {
      EXPECT_EQ(sent(1), (requests{{0xDA, counted(c.password)}}));
    } else {
      expect_screen(c.box);
      press({key_up});
      EXPECT_EQ(sent(0), requests{});
    }
  }
  // EXIT at "Password:" is the empty text: nothing.
  expect_screen(sys);
  press({key_enter});
  expect_screen(screen("Password:", ""));
  press({key_exit});
  expect_screen(sys);

  // A refused change is shown.
  daemon.on(0xDA, answer::with(be32(1)));
  press({key_enter});
  expect_screen(screen("Password:", ""));
  press(typing("aaaaa1", set) + std::vector<lcd_key>{key_enter});
  expect_screen(screen("Repeat Password:", ""));
  press(typing("aaaaa1", set) + std::vector<lcd_key>{key_enter});
  expect_screen(screen("  == Error ==", "Password failed"));
  press({key_enter});
  expect_screen(sys);
  press({key_exit});
  ASSERT_TRUE(ended());

  // The module only ever saw one password character at a time.
  for (const auto& w : module.writes()) {
    if (w.row != 1) continue;
    // Looks for each adjacent pair of characters. A single one may show while it is being edited;
    // two side by side would mean the mask had let an earlier one through. For "aaaaa1" the pairs
    // are "aa" and "a1".
    for (const std::string secret : {"aaaab", "aaaaab", "AAAAAAB", "1111110", "aaaaa1", "aaaaa0", "aaaaaaB"})
      for (size_t i = 1; i < secret.size(); ++i)
        EXPECT_EQ(w.text.find(secret.substr(i - 1, 2)), std::string::npos) << w.text;
  }
}

class ClockScreen : public ConfigScreens {
 protected:
  // The screen opens at opened; every later reading of the clock is an
  // hour and a minute on.
  void SetUp() override {
    ConfigScreens::SetUp();
    front_panel_timing t = fast_timing();
    // The count starts at 0, so the first reading gives opened. The step of 3660 seconds changes
    // both hour and minute, which makes a stale time visible in the request.
    t.now = [this] { return readings++ == 0 ? opened : opened + 3660; };
    make_panel(t);
  }
  // Formats in the machine's own time zone, as the screen does, so the expected texts do not
  // depend on where the test runs.
  static std::string local(std::time_t t, const char* format) {
    std::tm broken{};
    localtime_r(&t, &broken);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &broken));
  }
  const std::time_t opened = 1200000000;
  // Atomic, because the panel reads the clock while the test thread runs on.
  std::atomic<int> readings{0};
};

TEST_F(ClockScreen, OnlyTheDateEditedSendsTheTimeOfNow) {
  daemon.on(0xD9, answer::with(be32(0)));
  const std::string date = local(opened, "%m/%d/%Y");
  start([](front_panel& p) { p.clock_menu(); });
  expect_screen(clock_menu);
  press({key_enter});
  expect_screen(screen("Date:", date));
  // The year's last digit becomes 9.
  press(std::vector<lcd_key>(9, key_right) + typing("9", panel->display().date_chars) +
        std::vector<lcd_key>{key_enter});
  expect_screen(clock_menu);
  press({key_left, key_enter});
  ASSERT_TRUE(ended());
  std::string edited = date;
  edited[9] = '9';
  // The typed date goes with the time of the second reading, not the one taken at opening.
  EXPECT_EQ(sent(1), (requests{{0xD9, cat({counted(edited), counted(local(opened + 3660, "%X"))})}}));
}

TEST_F(ClockScreen, OkUnchangedIsTheInfoBoxAndAFailureIsShown) {
  start([](front_panel& p) { p.clock_menu(); });
  expect_screen(clock_menu);
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_enter});
  // Unlike the other screens with an <OK>, this one ends after the info box, so no EXIT is
  // pressed.
  ASSERT_TRUE(ended());
  // No request at all: this screen opens from the panel's clock, not from the daemon.
  EXPECT_EQ(sent(0), requests{});

  daemon.on(0xD9, answer::with(be32(1)));
  // Back to 0, so that the second opening reads opened again and not the later time.
  readings = 0;
  start([](front_panel& p) { p.clock_menu(); });
  expect_screen(clock_menu);
  press({key_right, key_enter});
  expect_screen(screen("Time:", local(opened, "%X")));
  press(typing("0", panel->display().time_chars) + std::vector<lcd_key>{key_enter});
  expect_screen(clock_menu);
  press({key_left, key_enter});
  expect_screen(screen("  == Error ==", "Clock not set"));
  std::string time = local(opened, "%X");
  time[0] = '0';
  // The mirror of the test above: the typed time goes with the date of the later reading.
  EXPECT_EQ(sent(1), (requests{{0xD9, cat({counted(local(opened + 3660, "%m/%d/%Y")), counted(time)})}}));
  press({key_enter});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, AcuTypeAndSettings) {
  const std::string settings = "10.0.0.7 161 \"s3cret\"";
  daemon.on(0xE8, answer::with(cat({counted("roam"), counted(settings)})));
  daemon.on(0xE7, answer::with(counted("")));
  start([](front_panel& p) { p.acu_config_menu(); });
  expect_screen(acu);
  // A type not in the list starts it at seatel; EXIT keeps the type.
  press({key_enter});
  expect_screen(screen("ACU Type:", "seatel"));
  press({key_exit});
  expect_screen(acu);
  // The settings untouched: nothing changed.
  press({key_right, key_enter});
  // Thirteen characters and the opening quote show in clear; the two columns left of the 16 show
  // the quoted part masked.
  expect_screen(screen("ACU Config:", "10.0.0.7 161 \"**"));
  press({key_enter});
  expect_screen(acu);
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_enter});
  expect_screen(acu);
  EXPECT_EQ(sent(1), (requests{{0xE8, {}}}));

  press({key_enter});
  expect_screen(screen("ACU Type:", "seatel"));
  press({key_down, key_down, key_enter});
  expect_screen(acu);
  press({key_left, key_enter});
  // The settings go out as received, though the editor showed stars: the mask is for the display
  // alone.
  EXPECT_EQ(sent(2), (requests{{0xE8, {}}, {0xE7, cat({counted("al-7x"), counted(settings)})}}));
  expect_screen(acu);

  // A refusal is shown until a key.
  daemon.on(0xE7, answer::with(counted("Unknown ACU setting")));
  // No new edit is needed: the type still differs from the one received, so <OK> sends again.
  press({key_left, key_enter});
  expect_screen(screen("  == Error ==", "Unknown ACU sett"));
  // Shows that the box waits for a key and does not close after a short time.
  std::this_thread::sleep_for(30ms);
  expect_screen(screen("  == Error ==", "Unknown ACU sett"));
  press({key_down});
  expect_screen(acu);
  // An error entry is the error screen.
  daemon.on(0xE7, answer::error(0x81, "ACU manager not running"));
  press({key_left, key_enter});
  expect_screen(error_screen("ACU manager not running"));
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, AcuSettingsLongerThanTheFieldUntouchedChangeNothing) {
  const std::string settings = "10.0.0.7 161 user \"" + std::string(60, 'p') + "\" \"" + std::string(7, 'k') + "\"";
  // 18 characters before the first quote, 60 and 7 inside the quotes, and 5 for the four quotes
  // and the space between make 90.
  ASSERT_EQ(settings.size(), 90u);
  daemon.on(0xE8, answer::with(cat({counted("slb-stx"), counted(settings)})));
  start([](front_panel& p) { p.acu_config_menu(); });
  expect_screen(acu);
  press({key_right, key_enter});
  expect_screen(screen("ACU Config:", settings.substr(0, 16)));
  press(std::vector<lcd_key>(40, key_right));
  // The cursor is at index 40; with 16 columns the window then runs from 25 to 40, with the cursor
  // at its right edge.
  expect_screen(screen("ACU Config:", masked_text(settings, edit_mask::quoted).substr(25, 16)));
  // Had the editor returned only part of the text, it would differ from the received one and <OK>
  // would send it.
  press({key_enter});
  expect_screen(acu);
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_enter});
  expect_screen(acu);
  EXPECT_EQ(sent(1), (requests{{0xE8, {}}}));
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, ModemTypeAndAddress) {
  // The address comes first, then one byte of type; 52 is shown as TMQ410.
  daemon.on(0xEB, answer::with(cat({be32_of("10.0.0.2"), u8(52)})));
  daemon.on(0xEA, answer::with({}));
  start([](front_panel& p) { p.modem_config_menu(); });
  expect_screen(modem);
  // The type already set: nothing changed.
  press({key_enter});
  expect_screen(screen("Type:", "TMQ410"));
  press({key_enter});
  expect_screen(modem);
  press({key_left, key_enter});
  expect_screen(info_box);
  press({key_enter});
  expect_screen(modem);

  // An unreadable address is refused and the old one kept.
  press({key_right, key_enter});
  expect_screen(screen("IP:", "10.0.0.2"));
  press(typing(".", ip_set()) + std::vector<lcd_key>{key_enter});
  expect_screen(screen("Invalid address", ".0.0.0.2"));
  press({key_enter});
  expect_screen(modem);
  press({key_right, key_enter});
  expect_screen(screen("IP:", "10.0.0.2"));
  press({key_exit});
  expect_screen(modem);

  // PNQ8200 sends type 58 with the unchanged address.
  press({key_enter});
  expect_screen(screen("Type:", "TMQ410"));
  press({key_down, key_enter});
  expect_screen(modem);
  press({key_left, key_enter});
  EXPECT_EQ(sent(2), (requests{{0xEB, {}}, {0xEA, cat({be32_of("10.0.0.2"), u8(58)})}}));
  expect_screen(modem);

  // A refused set is the error screen.
  daemon.on(0xEA, answer::error(0x81, "Modem manager not running"));
  // 58 still differs from the received 52, so <OK> sends without another edit.
  press({key_left, key_enter});
  expect_screen(error_screen("Modem manager not running"));
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, UtilSendsTheConfigCommands) {
  daemon.on(0xE3, answer::with({}));
  struct {
    std::vector<lcd_key> item;
    std::vector<rows> boxes;
    // One key for each box: ENTER accepts and EXIT declines.
    std::vector<lcd_key> answers;
    bytes payload;  // empty: nothing sent
  } cases[] = {
      {{key_enter}, {screen("Save Config to", "flash?")}, {key_enter}, be32(0)},
      {{key_enter}, {screen("Save Config to", "flash?")}, {key_exit}, {}},
      {{key_right, key_enter}, {screen("Load Config from", "flash?")}, {key_enter}, be32(1)},
      {{key_left, key_enter},
       {screen("Restore Factory", "default config?"), screen("Reset service", "database?")},
       {key_enter, key_exit},
       cat({be32(2), u8(1), u8(0)})},
      {{key_left, key_enter},
       {screen("Restore Factory", "default config?"), screen("Reset service", "database?")},
       {key_enter, key_enter},
       cat({be32(2), u8(1), u8(1)})},
      {{key_left, key_enter}, {screen("Restore Factory", "default config?")}, {key_exit}, {}},
  };
  start([](front_panel& p) { p.config_util_menu(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boxes[0][0]);
    daemon.clear_requests();
    expect_screen(util_menu);
    // The menu opens on Save again after each case, so the item keys are counted from there: right
    // is Load and left wraps to Factory-Default.
    expect_cursor(0, 6);
    press(c.item);
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      expect_screen(c.boxes[i]);
      press({c.answers[i]});
    }
    expect_screen(util_menu);
    // A declined first question must send nothing, while EXIT at the database question still sends
    // the reset, with a last byte of 0.
    const requests expected = c.payload.empty() ? requests{} : requests{{0xE3, c.payload}};
    EXPECT_EQ(sent(expected.size()), expected);
  }
  // The save's failure reaches the error screen.
  daemon.on(0xE3, answer::error(0x81, "Failed to save configuration"));
  press({key_enter});
  expect_screen(screen("Save Config to", "flash?"));
  press({key_enter});
  expect_screen(error_screen("Failed to save configuration"));
  press({key_exit});
  // config_util_menu catches outside its loop, so one key at the error screen ends it.
  ASSERT_TRUE(ended());
}

TEST_F(ConfigScreens, AFailedReadIsTheErrorScreen) {
  // These three screens ask the daemon for their values before they draw a menu.
  struct {
    std::function<void(front_panel&)> screen_fn;
    int code;
  } cases[] = {
      {[](front_panel& p) { p.interface_menu(); }, 0xEF},
      {[](front_panel& p) { p.acu_config_menu(); }, 0xE8},
      {[](front_panel& p) { p.modem_config_menu(); }, 0xEB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    daemon.on(c.code, answer::error(0x81, "Not running"));
    start(c.screen_fn);
    // The menu is not shown first: the read throws before the loop is reached, and the method
    // returns once the error screen is closed.
    expect_screen(error_screen("Not running"));
    press({key_exit});
    ASSERT_TRUE(ended());
  }
}

}  // namespace
