/*
 * Tests the value texts directly and the unit status page through a console session against a fake
 * daemon. answer_status installs the replies that a refresh and a reset need; the cases then press
 * keys and compare screens, page fields or the daemon's request log. The up-time case drives the
 * loop with pump and advances the terminal's clock by hand. The last case runs the whole app, so
 * that the real status thread does the asking.
 */
#include "console/status_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "console/app.hpp"
#include "console/console_test_support.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// --- the value texts ---------------------------------------------------------------

TEST(status_texts, PollStatus) {
  struct case_t {
    uint32_t polls, failed;
    const char* text;
    std::string shown;
  };
  // The rows cover the three paths of poll_status_text: zero polls, which outweighs any failure
  // count or text; a text, which selects the failed share; and no text, which selects the
  // succeeded share. The last row is the largest 32-bit count.
  const case_t cases[] = {
      {0, 0, "", "N/A"},
      {0, 3, "ACU Not Ready", "N/A"},
      {100, 5, "ACU Not Ready", "5% failed (5/100), ACU Not Ready"},
      {100, 0, "", "100% succeeded (100/100)"},
      {100, 0, "Timeout", "0% failed (0/100), Timeout"},
      {3, 1, "", "66% succeeded (2/3)"},
      // Beyond what a 32-bit count times 100 holds.
      {50000000, 1000000, "", "98% succeeded (49000000/50000000)"},
      {50000000, 1000000, "Busy", "2% failed (1000000/50000000), Busy"},
      {4294967295u, 0, "", "100% succeeded (4294967295/4294967295)"},
  };
  for (const auto& c : cases) {
    poll_status s;
    s.polls = c.polls;
    s.failed = c.failed;
    s.text = c.text;
    EXPECT_EQ(poll_status_text(s), c.shown) << c.polls << "/" << c.failed << " " << c.text;
  }
}

TEST(status_texts, UpTime) {
  EXPECT_EQ(uptime_text(0), "0 days, 0 hours, 0 minutes, 0 seconds");
  EXPECT_EQ(uptime_text(90061), "1 days, 1 hours, 1 minutes, 1 seconds");
  EXPECT_EQ(uptime_text(86399), "0 days, 23 hours, 59 minutes, 59 seconds");
  // The largest 32-bit value: 49710 days take 4294944000 seconds, and the 23295 left are 6 hours,
  // 28 minutes and 15 seconds.
  EXPECT_EQ(uptime_text(4294967295u), "49710 days, 6 hours, 28 minutes, 15 seconds");
}

TEST(status_texts, ManagingZor) {
  unit_status u;
  EXPECT_EQ(managing_zor_text(u), "unknown");
  // A version without an address still reads unknown, because the address is tested first.
  u.server_version = 0x01020304;
  EXPECT_EQ(managing_zor_text(u), "unknown");
  u.server_address = 0x0A000001;
  EXPECT_EQ(managing_zor_text(u), "10.0.0.1 (1.2.3)");
  u.server_version = 0;
  EXPECT_EQ(managing_zor_text(u), "10.0.0.1");
  u.server_address = 0xFFFFFFFF;
  u.server_version = 0xFFFEFD00;
  EXPECT_EQ(managing_zor_text(u), "255.255.255.255 (255.254.253)");
}

TEST(status_texts, PositionAndHeading) {
  unit_status u;
  // Longitude, latitude and heading, in millionths of a degree: a heading of 123456789 is
  // 123.456789, shown as 123.46.
  u.position = {12345678, -45000001, 123456789, 0};
  // Single precision: the last micro-degree of -45.000001 is lost.
  EXPECT_EQ(position_text(u), "12.345678,-45.000000");
  EXPECT_EQ(heading_text(u), "123.46");
  u.coordinated_area = 7;
  EXPECT_EQ(position_text(u), "12.345678,-45.000000 in coordinated area 7");
  u.coordinated_value = 1.5;
  EXPECT_EQ(position_text(u), "12.345678,-45.000000 in coordinated area 7 (1.500)");
  // Area and value are appended independently, so a value can stand without an area.
  u.coordinated_area = 0;
  EXPECT_EQ(position_text(u), "12.345678,-45.000000 (1.500)");
  u.position = {-180000000, 90000000, -1000000, 0};
  u.coordinated_value = 0;
  EXPECT_EQ(position_text(u), "-180.000000,90.000000");
  EXPECT_EQ(heading_text(u), "-1.00");
}

// --- the page ---------------------------------------------------------------------

bytes raw_double(double v) {
  // Copies the double in the host's own byte order, while the integers of the reply go through
  // be32.
  bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

struct unit_fields {
  uint8_t transmit = 1, automatic = 1, stealth = 0;
  uint32_t uptime = 90061;
  uint32_t server = 0x0A000001, version = 0x01020304;
  uint32_t area = 7;
  double distance = 1.5;
};

bytes unit_reply(const unit_fields& f) {
  // The reply has no field names, only positions, so the order here must match the order in which
  // the client reads.
  return cat({be32(12345678), be32(static_cast<uint32_t>(-45000001)), be32(123456789), be32(0), be32(5000),
              be32(5), u8(f.transmit), u8(f.automatic), u8(f.stealth), be32(1200000000), be32(f.uptime),
              be32(f.server), be32(f.version), be32(f.area), u8(1), raw_double(f.distance)});
}

bytes poll_reply(uint32_t polls, uint32_t failed, const std::string& text) {
  return cat({be32(polls), be32(failed), counted(text)});
}

void answer_status(drav_test::fake_daemon& d, const unit_fields& f = {}) {
  // 0xED answers with the unit status, 0xE6 and 0xE9 with poll counters, and 0xD0, the reset, with
  // a zero status byte that check_status accepts.
  d.on(0xED, answer::with(unit_reply(f)));
  // The ampersand and the control character put a text on the golden screens that literal_text has
  // to deal with.
  d.on(0xE6, answer::with(poll_reply(100, 5, "R&D pedestal\x07 fault")));
  d.on(0xE9, answer::with(poll_reply(50000000, 0, "")));
  d.on(0xD0, answer::with(u8(0)));
}

// The console-wide setting starts off in every case, whatever the last
// one left.
struct status_console : console {
  void SetUp() override { automatic_refresh = false; }
  void TearDown() override { automatic_refresh = false; }
};

unit_status_page* status_page_of(const session& s) { return dynamic_cast<unit_status_page*>(s.window.page()); }

TEST_F(status_console, UnitStatusScreen) {
  answer_status(daemon);
  session s;
  std::vector<std::string> screen, automatic;
  s.run({s.press("s"), s.capture(screen), s.press("a"), s.capture(automatic)});
  expect_golden("unit_status", screen);
  expect_golden("unit_status_automatic", automatic);
}

TEST_F(status_console, BothPageNamesAreTheUnitStatusPage) {
  session s;
  for (const char* name : {"statuspage", "unit-status"}) {
    auto page = main_window::create_page(&s.window, name);
    EXPECT_NE(dynamic_cast<unit_status_page*>(page.get()), nullptr) << name;
    EXPECT_EQ(page->text(), "Unit Status");
  }
}

TEST_F(status_console, AutomaticRefreshIsKeptAcrossLeaveAndReturn) {
  answer_status(daemon);
  session s;
  struct state {
    bool ticked, running, automatic;
    std::size_t timers;
  };
  std::vector<state> seen;
  // Returns a step that runs in its turn within the script. It looks the page up anew each time,
  // because leaving the page destroys the earlier object.
  auto record = [&] {
    return then([&] {
      auto* p = status_page_of(s);
      ASSERT_NE(p, nullptr);
      seen.push_back({p->automatic_box->checked(), p->timer_running, automatic_refresh, s.loop.timers().size()});
    });
  };
  // Five samples: on entry, after switching on, after leaving and returning, after switching off,
  // and after leaving and returning once more.
  s.run({s.press("s"), record(), s.press("a"), record(), s.press("\x1b"), s.press("s"), record(), s.press("a"),
         record(), s.press("\x1b"), s.press("s"), record()});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[0].ticked || seen[0].running || seen[0].automatic);
  EXPECT_EQ(seen[0].timers, 0u);
  EXPECT_TRUE(seen[1].ticked && seen[1].running && seen[1].automatic);
  EXPECT_EQ(seen[1].timers, 1u);
  // Built anew on return, with the box ticked and the updates running.
  EXPECT_TRUE(seen[2].ticked && seen[2].running && seen[2].automatic);
  EXPECT_EQ(seen[2].timers, 1u);
  EXPECT_FALSE(seen[3].ticked || seen[3].running || seen[3].automatic);
  EXPECT_EQ(seen[3].timers, 0u);
  EXPECT_FALSE(seen[4].ticked || seen[4].running || seen[4].automatic);
}

// Driven by pump: timers fire only when the loop waits, which a script of
// steps never lets it do.
TEST_F(status_console, UpTimeTicksLocallyAndOnlyARefreshTakesTheDaemonsValue) {
  answer_status(daemon);
  // Set before the page is built, so that its constructor starts the timer.
  automatic_refresh = true;
  session s;
  std::vector<int> uptimes;
  std::vector<std::string> transmit_lines, uptime_lines;
  auto settle = [&] { ASSERT_TRUE(chui::pump(s.loop, s.term)); };
  auto record = [&] {
    settle();  // the screen is drawn once the loop comes round again
    uptimes.push_back(status_page_of(s)->uptime);
    transmit_lines.push_back(s.row(3));
    uptime_lines.push_back(s.row(19));
  };
  auto tick = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      s.term.advance_ms(1000);
      settle();
    }
  };
  settle();
  s.term.push_keys("s");
  settle();
  ASSERT_NE(status_page_of(s), nullptr);
  record();
  tick(3);
  record();
  // What the status thread posts every second.
  auto* m = new msg_full_status;
  m->unit.uptime = 5;
  m->unit.transmit = 0;
  m->unit.last_poll = 1200000000;
  s.loop.post_message(s.window.page(), m);
  settle();
  record();
  // An up-time of 200 is far from the local 90064, so a value taken over cannot be mistaken for a
  // tick.
  answer_status(daemon, unit_fields{.uptime = 200});
  s.term.push_key(KEY_F(5));
  settle();
  record();
  // The refresh set the timer again: a full second from now.
  s.term.advance_ms(999);
  settle();
  record();
  s.term.advance_ms(1);
  settle();
  record();
  // Entry takes 90061 and three ticks make 90064. The posted status with up-time 5 leaves that
  // alone, F5 takes 200, 999 ms add nothing, and one more millisecond brings 201.
  EXPECT_EQ(uptimes, (std::vector<int>{90061, 90064, 90064, 200, 200, 201}));
  EXPECT_THAT(uptime_lines[1], testing::HasSubstr("System Up Time : 1 days, 1 hours, 1 minutes, 4 seconds"));
  // The thread's status changed the other lines.
  EXPECT_THAT(transmit_lines[1], testing::HasSubstr("Transmit Status : Enabled"));
  EXPECT_THAT(transmit_lines[2], testing::HasSubstr("Transmit Status : Disabled"));
  EXPECT_THAT(uptime_lines[5], testing::HasSubstr("0 days, 0 hours, 3 minutes, 21 seconds"));
}

TEST_F(status_console, ResetStatsThenRefreshes) {
  answer_status(daemon);
  session s;
  // Clearing inside the script drops the requests made on entry, so only those caused by the reset
  // key remain.
  s.run({s.press("s"), then([&] { daemon.clear_requests(); }), s.press("t")});
  std::vector<int> codes;
  for (const auto& r : daemon.requests()) codes.push_back(r.code);
  // The reset must come before the three reads; in the other order the page would show the
  // counters from before it.
  EXPECT_EQ(codes, (std::vector<int>{0xD0, 0xED, 0xE6, 0xE9}));
  EXPECT_EQ(daemon.requests(0xD0).front().payload, bytes{});
}

struct status_failure {
  const char* name;
  int code;
  answer a;
  key_group keys;  // after entering the page
  const char* title;
  const char* text;
};

void PrintTo(const status_failure& c, std::ostream* o) { *o << c.name; }

class status_failures : public status_console, public testing::WithParamInterface<status_failure> {};

TEST_P(status_failures, ShowTheirBoxAndKeepTheLines) {
  const status_failure& c = GetParam();
  answer_status(daemon);
  session s;
  std::string title, text, line;
  // The fault is installed only after the page has loaded properly, so its lines hold values that
  // the failed request must leave in place. Return closes the box before row 3 is read.
  s.run({s.press("s"), then([&] { daemon.on(c.code, c.a); }), s.press(c.keys), then([&] {
           title = s.row(10);
           text = s.row(11);
         }),
         s.press("\r"), then([&] { line = s.row(3); })});
  EXPECT_THAT(title, testing::HasSubstr(std::string("┤") + c.title + "├"));
  EXPECT_THAT(text, testing::HasSubstr(c.text));
  EXPECT_THAT(line, testing::HasSubstr("Transmit Status : Enabled"));
}

// Covers an error reply and a reply too short to parse for the refresh, and an error reply and a
// bad status byte for the reset; 0x80 is negative as a signed byte. The short reply is on 0xE9,
// the last of the three reads, so it shows that two good answers alone change no line.
INSTANTIATE_TEST_SUITE_P(
    Table, status_failures,
    testing::Values(
        status_failure{"refresh_error", 0xED, answer::error(0x81, "Roaming manager stopped"), k("r"), "Refresh Failed!",
                       "Roaming manager stopped"},
        status_failure{"refresh_short", 0xE9, answer::with(be32(1)), key_group{KEY_F(5)}, "Refresh Failed!", "underflow"},
        status_failure{"reset_error", 0xD0, answer::error(0x81, "Counters locked"), k("t"), "Reset stats Failed!",
                       "Counters locked"},
        status_failure{"reset_negative_status", 0xD0, answer::with(u8(0x80)), k("t"), "Reset stats Failed!",
                       "multi-command not implemented"}),
    [](const testing::TestParamInfo<status_failure>& i) { return std::string(i.param.name); });

// With the status thread running: a full status in flight when the page
// goes must not reach it, and the thread stops asking.
TEST_F(status_console, LeavingWhileAFullStatusIsInFlightPostsNothing) {
  answer_status(daemon);
  // The real thread also asks for the service-area status: a transmit flag, two numbers that are
  // read and dropped, and a text.
  daemon.on(0xEC, answer::with(cat({u8(1), be32(3), be32(2), counted("none")})));
  chui::fake_terminal term{80, 24};
  std::size_t asked_at_leave = 0;
  std::chrono::steady_clock::time_point left;
  // Steps that return a condition hold the script back until it is true: first until the thread
  // has asked, later until 3.5 seconds have passed since leaving.
  install_script(
      term, [&](int) { term.push_keys("\x1by"); },
      {[&] {
         term.push_keys("s");
         return true;
       },
       [&] {
         term.push_keys("a");
         return true;
       },
       // The thread's own request, answered late, is in flight now.
       [&] {
         // At 1500 ms the reply is slow enough for the page to be left while the request is still
         // open. Clearing the log makes the later counts start from here.
         daemon.on(0xED, answer::late(1500ms, answer::with(unit_reply({}))));
         daemon.clear_requests();
         return true;
       },
       [&] { return !daemon.requests(0xED).empty(); },
       [&] {
         term.push_keys("\x1b");
         asked_at_leave = daemon.requests(0xED).size();
         left = std::chrono::steady_clock::now();
         return true;
       },
       [&] { return std::chrono::steady_clock::now() - left > 3500ms; }},
      30000ms);
  int fatal_calls = 0;
  const int r = run_app(term, [&](const char*, const char*) { ++fatal_calls; }, true);
  term.on_idle = nullptr;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fatal_calls, 0);
  // One request was open on leaving and none followed, though the wait was long enough for the
  // late answer and a further round. A page still registered would have been asked for again.
  EXPECT_EQ(asked_at_leave, 1u);
  EXPECT_EQ(daemon.requests(0xED).size(), 1u);
}

}  // namespace
}  // namespace mivo::test
