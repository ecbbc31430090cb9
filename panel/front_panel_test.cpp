/*
 * Drives the panel against an emulated LCD module and a fake daemon, and checks the rows, cursor
 * and backlight on the module along with the requests the daemon received. Many tests start a
 * panel call in the background, press keys, wait for the screen each key should bring, and finally
 * use ended to see that the call returned. Others call the panel directly on the test's own
 * thread, with keys queued beforehand or pressed from a helper thread. Since menus are nested
 * calls, a test that opened several has to press one EXIT for each before the started call can
 * end.
 */
#include "panel/front_panel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/build_info.hpp"
#include "panel/lcd_emulator.hpp"
#include "panel/status_texts.hpp"
#include "panel/panel_fixture.hpp"
#include "testing/fake_daemon.hpp"

namespace {

using namespace panel_test;

TEST_F(Panel, StartUpShowsAndStoresTheBootScreen) {
  ASSERT_TRUE(panel->start_up());
  ASSERT_TRUE(module.sync());
  auto s = module.state();
  EXPECT_EQ(s.rows, screen("Orvane", "Loading DRAV ..."));
  // The same rows are checked twice: on the display, and as the state the module would show at its
  // next power-up.
  EXPECT_EQ(s.boot_rows, screen("Orvane", "Loading DRAV ..."));
  EXPECT_EQ(s.contrast, 13);
  EXPECT_EQ(s.backlight, 100);
  EXPECT_EQ(s.cursor_style, 0);
}

TEST_F(Panel, StatusPollStoresTheTextAndWhetherItChanged) {
  EXPECT_EQ(panel->status(), (std::pair<std::string, bool>{"Tx:? SA:", false}));
  // The rows run in order on one panel, so each changed value is relative to the row before. The
  // first differs from the initial text; the last two fail in different ways but give the same
  // text, so the last is no change.
  struct {
    answer a;
    std::string text;
    bool changed;
  } polls[] = {
      {answer::with(area_status(1, 3, 1, "North(Coastal)")), "Tx:On SA:3(1)", true},
      {answer::with(area_status(1, 3, 1, "North(Coastal)")), "Tx:On SA:3(1)", false},
      {answer::with(area_status(0, 3, 1, "North(Coastal)")), "Tx:Off SA:3(1)", true},
      {answer::error(0x81, "Roaming manager not running"), "Tx:?   SA:?", true},
      {answer::with(area_status(1, 3, 1, "")), "Tx:On SA:3(1)", true},
      {answer::with(bytes{1, 0, 0}), "Tx:?   SA:?", true},  // short
      {answer::error(0x80, "Unsupported command"), "Tx:?   SA:?", false},
  };
  for (auto& p : polls) {
    daemon.on(0xEC, p.a);
    panel->poll_status();
    EXPECT_EQ(panel->status(), (std::pair<std::string, bool>{p.text, p.changed})) << p.text;
  }
  // One request per poll: neither an error entry nor a short record is asked for again.
  EXPECT_EQ(daemon.requests(0xEC).size(), std::size(polls));
  EXPECT_EQ(daemon.requests(0xEC)[0], (request{0xEC, {}}));
}

TEST_F(Panel, IdleScreenFollowsTheStatusAlsoDimmed) {
  make_panel(saver_timing());
  daemon.on(0xEC, answer::with(area_status(1, 3, 1, "North(Coastal)")));
  start([](front_panel& p) { p.main_cycle(); });
  // Checked before the status thread starts, while no poll can have replaced the initial text.
  expect_screen(screen("Orvane DRAV", "Tx:? SA:"));
  panel->start_status_thread();
  expect_screen(screen("Orvane DRAV", "Tx:On SA:3(1)"));
  ASSERT_TRUE(eventually([&] { return backlight() == 20; }));
  // The answer changes only once the panel is dimmed, so the new row must appear without the light
  // coming back.
  daemon.on(0xEC, answer::error(0x81, "Roaming manager not running"));
  expect_screen(screen("Orvane DRAV", "Tx:?   SA:?"));
  EXPECT_EQ(backlight(), 20);
  // No key was pressed, so main_cycle must still be on its idle screen.
  EXPECT_FALSE(ended(0ms));
}

TEST_F(Panel, ScreenSaverOnTheIdleScreen) {
  make_panel(saver_timing());
  start([](front_panel& p) { p.main_cycle(); });
  expect_screen(screen("Orvane DRAV", "Tx:? SA:"));
  ASSERT_TRUE(eventually([&] { return backlight() == 20; }));
  EXPECT_TRUE(panel->display().screen_saver);

  // The first key only lights the panel.
  press({key_enter});
  ASSERT_TRUE(eventually([&] { return backlight() == 100; }));
  // Gives a panel that wrongly took the waking key for the menu key time to draw the menu before
  // the checks.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended(0ms));
  expect_screen(screen("Orvane DRAV", "Tx:? SA:"));

  // The next opens the top menu, with Config under the cursor.
  press({key_down});
  expect_screen(top);
  expect_cursor(0, 0);
  EXPECT_EQ(module.state().cursor_style, 1);
  press({key_exit});
  ASSERT_TRUE(ended());
  // The flag is clear, so the call ended because of EXIT and not because the menu ran into the
  // screen saver.
  EXPECT_FALSE(panel->display().screen_saver);
}

TEST(IdleCounter, SaverAfterTheCountAndOneCycleShortAfterAWake) {
  idle_counter counter(1200);
  for (int i = 1; i < 1200; ++i) ASSERT_FALSE(counter.idle_cycle()) << i;
  EXPECT_TRUE(counter.idle_cycle());
  // It starts again from 0: a full count to the next time.
  for (int i = 1; i < 1200; ++i) ASSERT_FALSE(counter.idle_cycle()) << i;
  EXPECT_TRUE(counter.idle_cycle());
  // The wake-up cycle counts.
  for (int i = 0; i < 500; ++i) counter.idle_cycle();
  counter.woken();
  // woken() leaves the count at 1: 1198 false calls bring it to 1199, and the next one fills it.
  for (int i = 1; i < 1199; ++i) ASSERT_FALSE(counter.idle_cycle()) << i;
  EXPECT_TRUE(counter.idle_cycle());
}

TEST_F(Panel, IdleScreenSeesAKeyBehindTheModulesReplies) {
  // Replies and releases in front of the key do not cost a cycle each.
  front_panel_timing t = fast_timing();
  // Taking one packet a cycle, the panel would reach the key, the 21st packet, only after about
  // 2.1 s. Taking them all in one cycle stays well below the 500 ms limit.
  t.idle_cycle = 100ms;
  make_panel(t);
  for (int i = 0; i < 20; ++i) module.send_packet(0x40 | cmd_send_data, {});
  press({key_up});
  auto begin = std::chrono::steady_clock::now();
  panel->idle_screen();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(Panel, AScreenLeftInAKeyWaitGoesBackToTheIdleScreenDimmed) {
  make_panel(saver_timing());
  // Wake the idle screen into the menu, then Operation, Util; then nothing.
  start([](front_panel& p) { p.main_cycle(); });
  expect_screen(screen("Orvane DRAV", "Tx:? SA:"));
  // The first ENTER leaves the idle screen, two RIGHTs reach Operation, and the next two ENTERs
  // open it and its first item, Util.
  press({key_enter, key_right, key_right, key_enter, key_enter});
  // No EXIT is pressed, so the call can only return through the screen saver flag.
  ASSERT_TRUE(ended(5s));
  EXPECT_TRUE(panel->display().screen_saver);
  ASSERT_TRUE(module.sync());
  EXPECT_EQ(backlight(), 20);
  // The rows still show UTIL, because the menus return without clearing the display.
  expect_screen(util);

  // Nothing above the UTIL menu was drawn again.
  auto writes = module.writes();
  // Searches from the back for the last time the UTIL title was written. A title of an outer menu
  // after it would mean that menu had gone round its loop again instead of ending.
  auto last_util = std::find_if(writes.rbegin(), writes.rend(), [](const auto& w) { return w.text == "UTIL:"; });
  ASSERT_NE(last_util, writes.rend());
  for (auto w = writes.rbegin(); w != last_util; ++w) {
    EXPECT_NE(w->text, "OPERATION:");
    EXPECT_NE(w->text, "DRAV:");
  }

  // Back on the idle screen, still dimmed, a key only wakes it.
  start([](front_panel& p) { p.main_cycle(); });
  expect_screen(screen("Orvane DRAV", "Tx:? SA:"));
  // main_cycle redraws the text but leaves the backlight alone.
  EXPECT_EQ(backlight(), 20);
  press({key_enter});
  ASSERT_TRUE(eventually([&] { return backlight() == 100; }));
  // Pressed only after the light is back, so this key finds the panel awake and opens the menu.
  press({key_enter});
  expect_screen(top);
}

TEST_F(Panel, TopAndConfigMenus) {
  start([](front_panel& p) { p.top_menu(); });
  expect_screen(top);
  expect_cursor(0, 0);
  // LEFT wraps to About; the CONFIG menu and back.
  press({key_left});
  eventually([&] { return module.state().cursor_column == 10; });
  expect_cursor(1, 10);
  // RIGHT from About, the last item, wraps to Config, which ENTER then opens.
  press({key_right, key_enter});
  expect_screen(config);
  expect_cursor(0, 8);
  // Each item opens its screen (a daemon that knows none of the commands
  // gives the ERROR screen); EXIT comes back to the menu from its first item.
  struct {
    int rights;
    int row, column;
    std::string opened;
  } items[] = {{0, 0, 8, "UNIT:"},         {1, 0, 13, "SYS:"},  {2, 1, 0, "  == ERROR =="},
               {3, 1, 4, "  == ERROR =="}, {4, 1, 10, "UTIL:"}, {5, 0, 8, "UNIT:"}};
  // The menu starts from Unit each time, so rights is also the index of the item. The last entry,
  // with 5, goes once round the five items and lands on Unit again.
  for (const auto& item : items) {
    SCOPED_TRACE(item.rights);
    for (int i = 0; i < item.rights; ++i) press({key_right});
    expect_cursor(item.row, item.column);
    press({key_enter});
    // Compares only the start of the row, as the rest may be blanks or more text.
    ASSERT_TRUE(eventually([&] { return module.rows()[0].rfind(item.opened, 0) == 0; }));
    press({key_exit});
    expect_screen(config);
    expect_cursor(0, 8);
  }
  press({key_exit});
  expect_screen(top);
  expect_cursor(0, 0);
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(Panel, AboutShowsTheVersionAndTheRevisionDate) {
  // The expected rows come from the same function as the screen's, so the test holds for any
  // build. It checks the way to the display, not the format of the rows.
  auto [row0, row1] = about_rows(build_info::version(), build_info::revision(), build_info::revision_date());
  start([](front_panel& p) { p.top_menu(); });
  expect_screen(top);
  // LEFT from the first item wraps to About.
  press({key_left, key_enter});
  expect_screen(screen(row0, row1));
  // The cursor goes off once the text is written.
  EXPECT_TRUE(eventually([&] { return module.state().cursor_style == 0; }));
  press({key_up});  // any key
  expect_screen(top);
  press({key_exit});
  ASSERT_TRUE(ended());
}

class StatusScreen : public Panel {
 protected:
  // Gives good answers to the four commands behind the status pages; a test then replaces the one
  // it wants to fail.
  void answer_all(const std::string& area_text = "Atlantic Ocean Region") {
    daemon.on(0xEC, answer::with(area_status(1, 3, 1, area_text)));
    daemon.on(0xED, answer::with(unit_status()));
    // Both polls carry the numbers 4 and 1, and the text makes the difference: with "Timeout" the
    // page reads 25% failed (1/4), with an empty text 75% succeeded (3/4).
    daemon.on(0xE6, answer::with(poll_status(4, 1, "Timeout")));
    daemon.on(0xE9, answer::with(poll_status(4, 1, "")));
  }
};

TEST_F(StatusScreen, PagesInOrder) {
  answer_all();
  // Texts longer than a 16-character row take two pages with the same title, and the first part
  // keeps the blank it was broken at.
  std::vector<page> expected = {
      {"SERVICE AREA", "Atlantic Ocean "},
      {"SERVICE AREA", "Region"},
      {"TRANSMIT STATUS", "Enabled"},
      {"LAST POSITION", "Lon: 12.345678 "},
      {"LAST POSITION", "Lat: -3.500000"},
      {"HEADING POSITION", "90.50"},
      {"HANDOFF MODE", "Manual"},
      {"STEALTH MODE", "Enabled"},
      {"LAST POLL", "011008 21:20:00"},
      {"ACU STATUS", "25% failed "},
      {"ACU STATUS", "(1/4), Timeout"},
      {"MODEM STATUS", "75% succeeded "},
      {"MODEM STATUS", "(3/4)"},
      {"SYSTEM UP TIME", "1 d 01:01:01"},
      {"MANAGING ZOR", "10.0.0.5 (1.2.3)"},
  };
  EXPECT_EQ(panel->build_status_pages(), expected);
  EXPECT_EQ(daemon.requests(), (std::vector<request>{{0xEC, {}}, {0xED, {}}, {0xE6, {}}, {0xE9, {}}}));
  // The service area is asked for alone and the other three requests share a datagram, which makes
  // four requests in two.
  EXPECT_EQ(daemon.datagrams(), 2u);

  // A text with blanks after a full row gives that row alone.
  answer_all("0123456789abcdef      ");
  EXPECT_EQ(panel->build_status_pages()[0], (page{"SERVICE AREA", "0123456789abcdef"}));
  // The next title follows at once, so the trailing blanks made no empty page.
  EXPECT_EQ(panel->build_status_pages()[1].first, "TRANSMIT STATUS");
}

TEST_F(StatusScreen, BrowsedWithUpAndDownUntilExit) {
  answer_all();
  start([](front_panel& p) { p.top_menu(); });
  expect_screen(top);
  press({key_right, key_enter});
  expect_screen(screen("SERVICE AREA", "Atlantic Ocean"));
  EXPECT_TRUE(eventually([&] { return module.state().cursor_style == 0; }));
  press({key_down});
  expect_screen(screen("SERVICE AREA", "Region"));
  // From the second page, the first UP goes to the first page and the second wraps to the last.
  press({key_up, key_up});
  expect_screen(screen("MANAGING ZOR", "10.0.0.5 (1.2.3)"));
  press({key_up});
  expect_screen(screen("SYSTEM UP TIME", "1 d 01:01:01"));
  press({key_enter, key_left, key_down});  // only UP, DOWN and EXIT act
  expect_screen(screen("MANAGING ZOR", "10.0.0.5 (1.2.3)"));
  press({key_exit});
  expect_screen(top);
  // The pages were read once, when the screen opened.
  EXPECT_EQ(daemon.datagrams(), 2u);
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(StatusScreen, AnyFailureIsTheErrorScreenUntilExit) {
  struct {
    int code;
    answer a;
    std::string text;
  } cases[] = {
      {0xEC, answer::error(0x81, "Roaming manager not running"), "Roaming manager not running"},
      // The full-status request no longer reads an error entry as a record.
      {0xED, answer::error(0x80, "Unsupported command"), "Unsupported command"},
      {0xE9, answer::error(0x81, "Modem link down"), "Modem link down"},
      {0xE6, answer::with(poll_status(1, 0, "")), ""},  // sound: no failure
      {0xED, answer::with(bytes{1, 2, 3}), "underflow"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Puts every command back to a good answer, so that the failure of the case before does not
    // stay in force.
    answer_all();
    daemon.on(c.code, c.a);
    start([](front_panel& p) { p.status_menu(); });
    // An empty text marks the case that must not fail: the pages open as usual.
    if (c.text.empty()) {
      expect_screen(screen("SERVICE AREA", "Atlantic Ocean"));
    } else {
      // A row holds 16 characters, so a longer message is expected with its beginning only, as it
      // stands before it scrolls.
      expect_screen(screen("  == ERROR ==", c.text.substr(0, 16)));
      expect_cursor(0, 0);
      // Without a key the error screen has to stay, so the call must still be running after the
      // pause.
      std::this_thread::sleep_for(30ms);
      EXPECT_FALSE(ended(0ms));
    }
    // One EXIT is enough in both cases, as it ends the page browser as well as the error screen.
    press({key_exit});
    ASSERT_TRUE(ended());
  }
}

TEST_F(Panel, ErrorScreenScrollsUntilExit) {
  // The screen saver does not end the error screen; only EXIT does.
  panel->display().screen_saver = true;
  // show_error blocks the test's own thread, so the keys come from another one. ENTER after 100 ms
  // must change nothing; EXIT after 200 ms ends the screen.
  std::thread presser([&] {
    std::this_thread::sleep_for(100ms);
    module.press(key_enter);
    std::this_thread::sleep_for(100ms);
    module.press(key_exit);
  });
  panel->show_error(std::runtime_error("abc"));
  presser.join();
  ASSERT_TRUE(module.sync());
  EXPECT_EQ(module.rows()[0], "  == ERROR ==   ");
  std::vector<std::string> row1;
  for (const auto& w : module.writes())
    if (w.row == 1) row1.push_back(w.text.substr(0, 5));
  // Ten writes are two full turns of the text, enough to see it come round.
  ASSERT_GE(row1.size(), 10u);
  // The text is followed by two blanks and moves left one place a step, so "abc" repeats after 3 +
  // 2 = 5 steps.
  const std::vector<std::string> turn = {"abc  ", "bc  a", "c  ab", "  abc", " abc "};
  for (size_t i = 0; i < row1.size(); ++i) EXPECT_EQ(row1[i], turn[i % 5]) << i;
}

TEST_F(Panel, ErrorScreenSeesExitBehindOtherPackets) {
  front_panel_timing t = fast_timing();
  // With one packet taken per step, the key behind 30 releases would come up only after about 1.2
  // s and some 30 writes of the row. The limit of one write below rules that out.
  t.widgets.scroll_step = 40ms;
  make_panel(t);
  for (int i = 0; i < 30; ++i) module.send_key_code(static_cast<uint8_t>(7 + i % 6));  // releases
  // Queued before the screen opens, so the key is already waiting behind the releases.
  module.press(key_exit);
  panel->show_error(std::runtime_error("Timeout"));
  ASSERT_TRUE(module.sync());
  int row1_writes = 0;
  for (const auto& w : module.writes()) row1_writes += w.row == 1;
  EXPECT_LE(row1_writes, 1);
}

class OperationScreens : public Panel {
 protected:
  // From the top menu to the UTIL menu.
  void open_util() {
    start([](front_panel& p) { p.top_menu(); });
    expect_screen(top);
    // Two RIGHTs go from Config over Status to Operation.
    press({key_right, key_right, key_enter});
    expect_screen(operation);
    expect_cursor(1, 0);
    press({key_enter});
    expect_screen(util);
    expect_cursor(0, 8);
  }
  // Expects UTIL on the display: the first EXIT leads to OPERATION, the second to the top menu,
  // and the third ends the started call.
  void leave() {
    press({key_exit});
    expect_screen(operation);
    press({key_exit});
    expect_screen(top);
    press({key_exit});
    ASSERT_TRUE(ended());
  }
};

TEST_F(OperationScreens, HandoffSendsOnlyAChange) {
  // The cases tell a changed state from a mere key press: two UPs turn the mark over and back, so
  // only the read request is expected.
  struct {
    uint8_t automatic;
    std::vector<lcd_key> keys;
    std::vector<request> sent;
  } cases[] = {
      {1, {key_down, key_enter}, {{0xDD, {}}, {0xDC, {0}}}},  // the mark cleared
      {0, {key_up, key_enter}, {{0xDD, {}}, {0xDC, {1}}}},
      {1, {key_enter}, {{0xDD, {}}}},                   // unchanged
      {1, {key_down, key_exit}, {{0xDD, {}}}},          // EXIT keeps the old state
      {0, {key_up, key_up, key_enter}, {{0xDD, {}}}},   // and back again
  };
  open_util();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    // Keeps the requests of earlier cases out of the exact comparison below.
    daemon.clear_requests();
    // The mode byte is followed by a four-byte area number, which handoff_screen reads but does
    // not show.
    daemon.on(0xDD, answer::with(cat({u8(c.automatic), be32(3)})));
    daemon.on(0xDC, answer::with({}));
    press({key_enter});
    expect_screen(screen("HANDOFF MODE:", c.automatic ? "[*] Automatic" : "[ ] Automatic"));
    // Column 1 is the place of the mark, between the brackets.
    expect_cursor(1, 1);
    for (lcd_key k : c.keys) press({k});
    expect_screen(util);
    ASSERT_TRUE(daemon.wait_for_requests(c.sent.size(), 2s));
    // The wait above ends as soon as the expected number is there; this pause lets a surplus
    // request arrive, so that the comparison can catch it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(daemon.requests(), c.sent);
  }
  leave();
}

TEST_F(OperationScreens, StealthSendsOnlyAChange) {
  open_util();
  struct {
    uint8_t stealth;
    std::vector<lcd_key> keys;
    std::vector<request> sent;
  } cases[] = {
      {0, {key_up, key_enter}, {{0xED, {}}, {0xD2, {1}}}},
      {1, {key_down, key_enter}, {{0xED, {}}, {0xD2, {0}}}},
      {1, {key_exit}, {{0xED, {}}}},
  };
  for (const auto& c : cases) {
    daemon.clear_requests();
    // Only the stealth field varies; the rest of the record keeps the fixture's values.
    unit_fields f;
    f.stealth = c.stealth;
    daemon.on(0xED, answer::with(unit_status(f)));
    daemon.on(0xD2, answer::with({}));
    press({key_down, key_right, key_enter});  // LEFT/RIGHT move; DOWN does nothing on a menu
    expect_screen(screen("STEALTH MODE:", c.stealth ? "[*] Enabled" : "[ ] Enabled"));
    expect_cursor(1, 1);
    for (lcd_key k : c.keys) press({k});
    expect_screen(util);
    ASSERT_TRUE(daemon.wait_for_requests(c.sent.size(), 2s));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(daemon.requests(), c.sent);
    // The menu starts from Handoff again.
    expect_cursor(0, 8);
  }
  leave();
}

TEST_F(OperationScreens, HandoffAndStealthFailuresAreTheErrorScreen) {
  // open holds the keys up to the failure. A failing read shows at once, while a failing set needs
  // the mark changed first: ENTER, UP, ENTER turns mode 0 into 1 and sends it. The last case has a
  // mode byte without the area, which is an underflow.
  struct {
    std::vector<lcd_key> open;
    int code;
    answer a;
    std::string text;
  } cases[] = {
      {{key_enter}, 0xDD, answer::error(0x81, "Roaming manager not running"), "Roaming manager "},
      {{key_enter, key_up, key_enter}, 0xDC, answer::error(0x81, "Not allowed"), "Not allowed"},
      {{key_right, key_enter}, 0xED, answer::error(0x80, "Unsupported"), "Unsupported"},
      {{key_right, key_enter, key_down, key_enter}, 0xD2, answer::error(0x81, "Refused"), "Refused"},
      {{key_enter}, 0xDD, answer::with(u8(1)), "underflow"},
  };
  open_util();
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Good answers for all four commands come first, then the case replaces one, so no failure
    // carries over.
    daemon.on(0xDD, answer::with(cat({u8(0), be32(3)})));
    daemon.on(0xDC, answer::with({}));
    daemon.on(0xED, answer::with(unit_status()));
    daemon.on(0xD2, answer::with({}));
    daemon.on(c.code, c.a);
    for (lcd_key k : c.open) {
      press({k});
      // Lets the screen a key opens come up before the next key is pressed.
      std::this_thread::sleep_for(30ms);
    }
    expect_screen(screen("  == ERROR ==", c.text));
    press({key_exit});
    expect_screen(util);
  }
  leave();
}

TEST_F(OperationScreens, ResetAsksAndSendsTheLevel) {
  daemon.on(0xE2, answer::with({}));
  open_util();
  // LEFT from Handoff wraps to Reset, the last item.
  press({key_left, key_enter});
  expect_screen(reset);
  expect_cursor(1, 0);
  struct {
    int rights;
    const char* name;
  } levels[] = {{0, "Soft"}, {1, "Firm"}, {2, "Hard"}};
  for (const auto& l : levels) {
    SCOPED_TRACE(l.name);
    daemon.clear_requests();
    for (int i = 0; i < l.rights; ++i) press({key_right});
    press({key_enter});
    expect_screen(screen("Confirm this", std::string(l.name) + " Reset?"));
    // Declined: the RESET menu again, and nothing sent.
    press({key_up, key_exit});
    expect_screen(reset);
    // After declining, the menu starts from Soft again, so the item has to be reached anew.
    for (int i = 0; i < l.rights; ++i) press({key_right});
    press({key_enter});
    expect_screen(screen("Confirm this", std::string(l.name) + " Reset?"));
    press({key_enter});
    expect_screen(util);
    ASSERT_TRUE(daemon.wait_for_requests(1, 2s));
    // The level goes out as four bytes, high byte first: Hard is 0, 0, 0, 2. The list was cleared
    // before the declined round, so a single entry also shows that declining sent nothing.
    EXPECT_EQ(daemon.requests(), (std::vector<request>{{0xE2, be32(static_cast<uint32_t>(l.rights))}}));
    // A reset that was sent leads back to UTIL, so the RESET menu is opened again for the next
    // level.
    press({key_left, key_enter});
    expect_screen(reset);
  }
  // EXIT on the RESET menu goes back to UTIL.
  press({key_exit});
  expect_screen(util);
  leave();
}

TEST_F(OperationScreens, ResetRefusedIsShownItsTimeOutIsNot) {
  daemon.on(0xE2, answer::error(0x81, "Busy"));
  open_util();
  press({key_left, key_enter});
  expect_screen(reset);
  press({key_enter});
  expect_screen(screen("Confirm this", "Soft Reset?"));
  press({key_enter});
  expect_screen(screen("  == ERROR ==", "Busy"));
  press({key_exit});
  expect_screen(util);

  // A unit already resetting does not answer: after the time-out the UTIL
  // menu comes back without a word.
  daemon.on(0xE2, answer::silence());
  press({key_left, key_enter});
  expect_screen(reset);
  press({key_enter});
  expect_screen(screen("Confirm this", "Soft Reset?"));
  press({key_enter});
  // Counts the refused request too, so the second one is the request that gets no answer.
  ASSERT_TRUE(daemon.wait_for_requests(2, 2s));
  // reset_menu is held in the request until the client gives up, and UTIL is drawn only after
  // that.
  std::this_thread::sleep_for(4500ms);
  expect_screen(util, 2s);
  int error_screens = 0;
  for (const auto& w : module.writes()) error_screens += w.text == pad_text("  == ERROR ==", 16);
  // The writes cover the whole test: one error row belongs to the refusal, and a second would come
  // from the time-out.
  EXPECT_EQ(error_screens, 1);
  leave();
}

}  // namespace
