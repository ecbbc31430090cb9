// The roaming manager's tick, handoff and tracking entry in process:
// against the fake modem across the veth and a fake ROAM controller on the
// loopback, sequences of ticks with the status texts and events they leave,
// the handoff decisions, and the bytes of a tracking entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acu/acu_manager.hpp"
#include "acu/device.hpp"
#include "admin/upload/upload_manager.hpp"
#include "framework/timer_service.hpp"
#include "framework/tracking_entry.hpp"
#include "framework/tracking_log_manager.hpp"
#include "framework/work.hpp"
#include "roaming/drav_manager.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/map_test_support.hpp"
#include "roaming/tessel_manager.hpp"
#include "testing/fake_modem.hpp"
#include "testing/fake_roam_acu.hpp"
#include "testing/harness.hpp"
#include "testing/queue_runner.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using map_test::event_capture;
using mivo::drav_manager;
using mivo::service_area_id;
using mivo::service_bound_id;

// Host 1 opens a new subnet and host 2 joins it, so the fixture has to ask for its own address
// before the modem's.
std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.86." + std::to_string(current) + "." + std::to_string(host);
}

bytes bytes_of(const std::string& text) { return bytes(text.begin(), text.end()); }

// A 32-bit value in the unit's own byte order, as the tracking log keeps it.
bytes host32(uint32_t v) {
  // Copies the value as it lies in memory, so the expected bytes match on a machine of either byte
  // order.
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  return bytes(b, b + 4);
}

// Packed, an entry's words are aligned two bytes past a word boundary.
struct alignas(4) placed_entry {
  // An entry begins with two single bytes and then has 32-bit words. Starting it at offset 2 of a
  // 4-aligned block puts the first word at offset 4 and the later ones on multiples of 4.
  uint8_t pad[2];
  mivo::tracking_entry e;
};

const std::string timeout_text = "A timeout occured processing your request!";

// Runs what the work queue holds now, then returns.
void drain_queue() {
  // The stopper is posted last, so the work already waiting runs first and the exception then ends
  // the loop. It lives on the stack, which is why release has nothing to free.
  struct stopper : mivo::work {
    void run() override { throw mivo::terminate(); }
    void release() override {}
  } stop;
  mivo::the_work_queue.post(&stop);
  try {
    mivo::the_work_queue.run();
  } catch (const mivo::terminate&) {
  }
}

// The west and south sides belong to the square, the east and north sides do not. The box must be
// computed here, since the point test checks it first.
mivo::polygon square(int32_t lon, int32_t lat, int32_t side) {
  mivo::polygon p;
  p.points = {{lon, lat}, {lon + side, lat}, {lon + side, lat + side}, {lon, lat + side}};
  p.compute_box();
  return p;
}

// Leaving the table out makes a bound without one, for which the manager writes nothing to the
// modem.
mivo::service_bound bound(unsigned id, const std::string& name, const mivo::polygon& area,
                          std::vector<mivo::modulation_entry> table = {}) {
  mivo::service_bound b;
  b.id = service_bound_id(id);
  b.name = name;
  b.boundary = area;
  b.modulation_table = std::move(table);
  return b;
}

constexpr int32_t degree = 1000000;
// Areas 5 and 12 both cover west; only 12 covers east; nothing covers far.
const vessel_position west{-5 * degree, 45 * degree, 0, 0};
// Inside the square of bound 4 of area 12, which runs from 10 to 20 degrees east and from 40 to 50
// north.
const vessel_position east{15 * degree, 45 * degree, 0, 0};
// Outside every square set up below, so a tick here can test the polling without setting off a
// handoff.
const vessel_position far{100 * degree, -45 * degree, 0, 0};
const mivo::modulation_entry table_entry{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}};

// Joins a manager to a fake modem, a fake antenna controller and a folder of map files. The work
// queue is shared by the whole process, so tests that call the manager directly must drain it
// before they look at the outcome.
class roaming_tick : public ::testing::Test {
 protected:
  void SetUp() override {
    params.set("TICK-DELAY", 0, "1000");
    params.set("TRACKING-PERIOD", 0, "15");
    params.set("REMOTE-MODEM-ADDRESS", 0, peer_text);
    params.set("REMOTE-MODEM-TYPE", 0, "TMQ8200");
    params.set("CONFIG-ROOT", 0, dir.path() + "/");
    params.set("MCMD-RETRY-COUNT", 0, "2");
    // With two attempts, a silent modem costs a tick about 300 ms, which keeps the longer
    // sequences short.
    params.set("MCMD-RETRY-DELAY", 0, "150");
    params.set("SHORELINE-INHIBIT", 0, "0");
    params.set("STEALTH-MODE", 0, "false");
    // The fifth field returns later as the longitude the antenna is pointed to and as a word of
    // the tracking entry: -30000000 for area 5 and 10000000 for area 12.
    dir.write_text("service-areas",
                   "#sam1\n5,0,1450000000,36000000,-30000000,0,1,Atlantic,\n"
                   "12,0,1475000000,54000000,10000000,0,2,North Sea,skew=12\n");
    configure();
    mivo::service_bound_file five;
    five.bounds = {bound(2, "Open", square(-10 * degree, 40 * degree, 10 * degree))};
    manager.maps()->set_service_bounds(service_area_id(5), five);
    mivo::service_bound_file twelve;
    // Bounds 1 and 3 cover the same square but hold one and two entries, so the length of a
    // written table tells which of them was chosen. Bound 4 has no table.
    twelve.bounds = {bound(1, "Coastal", square(-10 * degree, 40 * degree, 10 * degree), {table_entry}),
                     bound(3, "Shelf", square(-10 * degree, 40 * degree, 10 * degree), {table_entry, table_entry}),
                     bound(4, "Bight", square(10 * degree, 40 * degree, 10 * degree))};
    manager.maps()->set_service_bounds(service_area_id(12), twelve);
  }
  // Work left in the shared queue would otherwise run in a later test, after this manager is gone.
  void TearDown() override { drain_queue(); }

  void configure() { manager.configure({&params, true}); }
  void set(const std::string& key, const std::string& value) {
    params.set(key, 0, value);
    configure();
  }
  // Gives the fake its position before the device is opened, so the first read already returns it.
  // Tests that do not call this run without a ready controller.
  void with_acu_at(const vessel_position& p) {
    acu.set_position(p.longitude, p.latitude, p.heading);
    manager.acu()->apply("ROAM", "udp 127.0.0.1 " + std::to_string(acu.port()) + " 300");
    manager.acu()->get_device()->open();
  }
  void move_to(const vessel_position& p) { acu.set_position(p.longitude, p.latitude, p.heading); }
  // The events since the last call, each "severity category text".
  std::vector<std::string> new_events() {
    std::vector<std::string> out;
    const auto all = events.events();
    for (std::size_t i = events_seen; i < all.size(); ++i)
      out.push_back(std::to_string(all[i].severity) + " " + std::to_string(all[i].category) + " " +
                    all[i].text_string());
    // Moves the mark forward, so an event is reported by one call and an empty list means that
    // nothing has been logged since.
    events_seen = all.size();
    return out;
  }
  // Ticks, then runs the handoff the tick may have posted.
  void tick() {
    // A failed exchange makes the tick throw. The tests that use this helper judge it by the
    // status texts, counters and events it leaves.
    try {
      manager.tick();
    } catch (const std::exception&) {
    }
    drain_queue();
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_modem modem{peers};
  fake_roam_acu acu{open_udp_socket(ipv4("127.0.0.1"), 0)};
  map_test::folder dir;
  event_capture events;
  std::size_t events_seen = 0;
  mivo::param_file params;
  mivo::tessel_manager transfers;
  drav_manager manager;
};

// An event marks a change of the modem's status text, not a failed poll: three silent ticks log
// one error, and the return of the modem logs one "Modem OK". The counters move on every tick
// regardless.
TEST_F(roaming_tick, status_texts_and_events_over_a_sequence_of_ticks) {
  with_acu_at(far);
  struct tick_case {
    const char* what;
    bool modem_silent;
    uint32_t modem_area;
    std::string modem_status;
    uint32_t polls, failures;
    std::vector<std::string> logged;
  };
  // The polls rise by one per row, and the failures rise in the silent rows alone, ending at 6 and
  // 3.
  const std::vector<tick_case> ticks = {
      {"a first good tick writes nothing", false, 0, "", 1, 0, {}},
      {"the modem goes silent", true, 0, timeout_text, 2, 1, {"1 3 " + timeout_text}},
      {"the same text again", true, 0, timeout_text, 3, 2, {}},
      {"and a third time", true, 0, timeout_text, 4, 3, {}},
      {"it answers again", false, 0, "", 5, 3, {"4 3 Modem OK"}},
      {"nothing new", false, 0, "", 6, 3, {}},
  };
  for (const tick_case& t : ticks) {
    SCOPED_TRACE(t.what);
    modem.update([&](fake_modem::script& s) {
      s.silent = t.modem_silent;
      s.current_area = t.modem_area;
    });
    tick();
    EXPECT_EQ(manager.modem_status(), t.modem_status);
    EXPECT_EQ(manager.modem_polls(), t.polls);
    EXPECT_EQ(manager.modem_failures(), t.failures);
    EXPECT_EQ(manager.acu_status(), "");
    EXPECT_EQ(new_events(), t.logged);
  }
  // The controller is asked on the ticks with a silent modem too, so its count reaches 6 while the
  // transmit status went out three times.
  EXPECT_EQ(manager.acu_polls(), 6u);
  EXPECT_EQ(manager.acu_failures(), 0u);
  EXPECT_EQ(manager.position(), far);
  EXPECT_NE(manager.last_poll(), 0u);
  // Transmit was sent only on the ticks whose poll succeeded.
  EXPECT_EQ(modem.payloads(0x20).size(), 3u);
}

TEST_F(roaming_tick, the_modem_leaving_its_area_turns_automatic_handoff_off_once) {
  with_acu_at(far);
  // The manager must believe in an area first: the warning belongs to the change from a nonzero
  // area to 0. On the second tick the current area is already 0 and there is nothing to report.
  manager.set_current(service_area_id(7), service_bound_id(1));
  modem.set_current_area(0);
  tick();
  EXPECT_EQ(new_events(), std::vector<std::string>{
                              "3 3 SOTM was disabled from modem console. Automatic handoffs disabled."});
  EXPECT_FALSE(manager.automatic());
  EXPECT_EQ(manager.current_service_area(), service_area_id(0));
  tick();
  EXPECT_EQ(new_events(), std::vector<std::string>{});

  // An area the modem takes by itself is followed without a word.
  modem.set_current_area(9);
  // The step from 0 to 9 is taken over as the current area and logs nothing.
  tick();
  EXPECT_EQ(manager.current_service_area(), service_area_id(9));
  EXPECT_EQ(new_events(), std::vector<std::string>{});
}

// The fixture opens no controller here. The area query still goes out and its answer is taken, but
// the transmit command 0x20 is not sent.
TEST_F(roaming_tick, without_a_ready_acu_transmit_is_inhibited_and_the_modem_not_told) {
  modem.set_current_area(12);
  tick();
  EXPECT_EQ(manager.acu_status(), "ACU Not Ready");
  EXPECT_EQ(manager.acu_polls(), 0u);
  EXPECT_EQ(manager.transmit_status(), 0);
  EXPECT_EQ(manager.current_service_area(), service_area_id(12));
  EXPECT_EQ(modem.payloads(0x20).size(), 0u);
  EXPECT_EQ(modem.payloads(0x22).size(), 1u);
  EXPECT_EQ(new_events(), std::vector<std::string>{});
}

TEST_F(roaming_tick, an_acu_that_fails_counts_and_keeps_the_last_position) {
  with_acu_at(far);
  tick();
  // Refuses the next request, so the first tick supplies the position that the second must keep.
  acu.then(fake_roam_acu::answer::refusal(3, "antenna stowed"));
  tick();
  EXPECT_EQ(manager.acu_polls(), 2u);
  EXPECT_EQ(manager.acu_failures(), 1u);
  EXPECT_NE(manager.acu_status(), "");
  EXPECT_EQ(manager.position(), far);
  EXPECT_EQ(manager.transmit_status(), 0);
  // The one transmit command is from the first tick; the failed read suppressed the second.
  EXPECT_EQ(modem.payloads(0x20).size(), 1u);
  // The ACU's text never reaches the event log.
  EXPECT_EQ(new_events(), std::vector<std::string>{});
}

TEST_F(roaming_tick, without_a_modem_address_the_modem_is_never_asked) {
  set("REMOTE-MODEM-ADDRESS", "0.0.0.0");
  with_acu_at(far);
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_EQ(manager.modem_status(), "Modem IP address not configured");
    EXPECT_EQ(manager.transmit_status(), 0);
  }
  // Three ticks with the same text leave one event. No poll is counted either, as no request was
  // made.
  EXPECT_EQ(new_events(), std::vector<std::string>{"1 3 Modem IP address not configured"});
  EXPECT_EQ(manager.modem_polls(), 0u);
  EXPECT_TRUE(modem.requests().empty());
}

TEST_F(roaming_tick, a_refused_transmit_status_is_logged_and_ends_the_tick_before_the_check) {
  with_acu_at(west);
  modem.update([](fake_modem::script& s) {
    // At west a modem on area 7 would be handed off to area 5, so the absence of an image below
    // proves that the check was not reached.
    s.current_area = 7;
    s.transmit_reply = 1;
  });
  tick();
  const std::vector<std::string> logged = new_events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("1 3 ", 0), 0u);
  // The first four characters are severity, blank, category and blank; what remains must be the
  // stored status text.
  EXPECT_EQ(logged[0].substr(4), manager.modem_status());
  // No handoff check: neither a handoff nor a table update.
  EXPECT_TRUE(modem.images().empty());
  EXPECT_TRUE(modem.payloads(0x30).empty());
  // The area was read before the transmit status was refused, so it is kept.
  EXPECT_EQ(manager.current_service_area(), service_area_id(7));
}

// Measured at the modem by the area queries, one per tick. Only the first tick is posted here; the
// later ones come from the tick scheduling its successor through the timer service, which
// therefore has to be running.
TEST_F(roaming_tick, the_next_tick_comes_one_tick_delay_after_the_start_of_this_one) {
  set("TICK-DELAY", "1200");
  mivo::the_timer_service.start();
  std::thread runner = start_running(mivo::the_work_queue);
  mivo::the_work_queue.post(mivo::make_call(&manager, &drav_manager::tick));
  const bool three = modem.wait_for(0x22, 3, 5000ms);
  mivo::the_work_queue.stop();
  runner.join();
  mivo::the_timer_service.stop();
  // Asserted after the join on purpose: leaving the test with the runner still joinable would end
  // the whole process.
  ASSERT_TRUE(three);
  const auto requests = modem.requests();
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& r : requests)
    if (!r.commands.empty() && r.commands[0].code == 0x22) times.push_back(r.time);
  // Three queries give two gaps. The lower limit allows 50 ms of jitter under the 1200 ms period,
  // and the upper one allows for a slow machine.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
    EXPECT_GE(gap.count(), 1150) << i;
    EXPECT_LT(gap.count(), 2000) << i;
  }
}

// What the automatic check does at a position, from the current area and
// bound.
TEST_F(roaming_tick, the_handoff_decisions) {
  with_acu_at(far);
  struct decision_case {
    const char* what;
    vessel_position at;
    unsigned area, bound;
    std::size_t table_entries;  // 0: no table written
    unsigned then_area, then_bound;
    std::vector<std::string> logged;
  };
  // At west both areas are candidates. A terminal already on area 12 stays there and changes its
  // bound through a table write; one on area 7 is on neither and goes to area 5 by a full handoff.
  // That is also why just the second row logs an event.
  const std::vector<decision_case> cases = {
      {"on a candidate's area, another bound: the table in place", west, 12, 3, 1, 12, 1, {}},
      {"another area: a handoff to the smallest candidate", west, 7, 1, 0, 5, 2,
       {"4 0 Handoff succeeded to [5(2)] Atlantic"}},
      {"the candidate's own bound: nothing", east, 12, 4, 0, 12, 4, {}},
      {"a bound without a table: none written, the bound taken", east, 12, 1, 0, 12, 4, {}},
      {"no candidate: nothing, whatever the area", far, 7, 1, 0, 7, 1, {}},
  };
  for (const decision_case& c : cases) {
    SCOPED_TRACE(c.what);
    modem.forget();
    manager.set_current(service_area_id(c.area), service_bound_id(c.bound));
    // Called directly with a position, so no poll can overwrite the area and bound set above. A
    // handoff is posted as work, and the drain that follows runs it.
    manager.automatic_handoff_check(c.at);
    drain_queue();
    const auto tables = modem.payloads(0x30);
    if (c.table_entries == 0) {
      EXPECT_TRUE(tables.empty());
    } else {
      ASSERT_EQ(tables.size(), 1u);
      // One entry: 0x0A is 8 * 1 + 2 and the last 0x01 is the count, so the table is bound 1's and
      // not the two-entry one of bound 3.
      EXPECT_EQ(tables[0], cat({bytes{0x01, 0x01, 0xC0, 0x0A, 0x01, 0x01}, bytes(table_entry.bytes.begin(), table_entry.bytes.end())}));
    }
    EXPECT_EQ(manager.current_service_area(), service_area_id(c.then_area));
    EXPECT_EQ(manager.current_service_bound(), service_bound_id(c.then_bound));
    EXPECT_EQ(new_events(), c.logged);
  }
}

TEST_F(roaming_tick, a_refused_table_keeps_the_bound_and_fails_the_tick) {
  with_acu_at(west);
  modem.update([](fake_modem::script& s) {
    s.current_area = 12;
    s.register_reply = 1;
  });
  manager.set_current(service_area_id(12), service_bound_id(3));
  // Calls the manager itself, as the fixture's helper would swallow the exception that is expected
  // here.
  EXPECT_THROW(manager.tick(), std::runtime_error);
  EXPECT_EQ(manager.current_service_bound(), service_bound_id(3));
  // The modem did answer, if with a refusal, so the request is not repeated.
  EXPECT_EQ(modem.payloads(0x30).size(), 1u);
  try {
    manager.automatic_handoff_check(west);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error occured while updating modem modulation table!");
  }
}

// The fixture's modem type supplies SERVICE_AREA_ID, so the file's line with 3 is dropped and one
// with 12 closes the text. The register line keeps its index 2 and gets the count 01 and the bytes
// of bound 1's table.
TEST_F(roaming_tick, a_handoff_sends_the_text_then_points_the_antenna) {
  with_acu_at(west);
  dir.write_text("modem-config-12", "KEY_A#0=1\nSERVICE_AREA_ID#0=3\nXR_REG_EXTRA#2 = C00100\n");
  manager.handoff(service_area_id(12), service_bound_id(1));
  ASSERT_EQ(modem.images().size(), 1u);
  EXPECT_EQ(modem.images()[0].data,
            bytes_of("KEY_A#0=1\nXR_REG_EXTRA#2 = C00101A1A2A3A4A5A6A7A8\nSERVICE_AREA_ID#0=12\n"));
  ASSERT_EQ(acu.pointings().size(), 1u);
  // The longitude of area 12 in the service-areas file.
  EXPECT_EQ(acu.pointings()[0].longitude, 10000000);
  EXPECT_EQ(new_events(), std::vector<std::string>{"4 0 Handoff succeeded to [12(1)] North Sea"});
  EXPECT_EQ(manager.current_service_area(), service_area_id(12));
  EXPECT_EQ(manager.current_service_bound(), service_bound_id(1));
}

// The steps run in a fixed order: look up the area, send the text to the modem, point the antenna.
// The current area and bound change after the last of them, so the pair (7, 1) must outlast the
// three failures.
TEST_F(roaming_tick, handoffs_that_fail) {
  manager.set_current(service_area_id(7), service_bound_id(1));
  // No driver: the modem already has the text, the antenna stays.
  EXPECT_THROW(manager.handoff(service_area_id(5), service_bound_id(2)), std::runtime_error);
  // The image shows that the transfer was complete before the missing controller stopped the
  // handoff.
  EXPECT_EQ(modem.images().size(), 1u);
  EXPECT_EQ(new_events(), std::vector<std::string>{"0 0 Handoff failed to [5(2)], ACU Not Ready"});

  // A transfer that fails never moves the antenna.
  with_acu_at(west);
  modem.update([](fake_modem::script& s) { s.start = fake_modem::start_answer::refuse; });
  EXPECT_THROW(manager.handoff(service_area_id(5), service_bound_id(2)), std::exception);
  EXPECT_TRUE(acu.pointings().empty());
  const auto logged = new_events();
  ASSERT_EQ(logged.size(), 1u);
  // The reason after the prefix comes from the transfer and is left open.
  EXPECT_EQ(logged[0].rfind("0 0 Handoff failed to [5(2)], ", 0), 0u) << logged[0];

  // An area gone from the table: no event at all.
  EXPECT_THROW(manager.handoff(service_area_id(99), service_bound_id(1)), std::exception);
  EXPECT_EQ(new_events(), std::vector<std::string>{});
  EXPECT_EQ(manager.current_service_area(), service_area_id(7));
  EXPECT_EQ(manager.current_service_bound(), service_bound_id(1));
}

// Sends one command through the decoder as a client's datagram and returns the data of its reply.
// The handler runs within this call, but work that it posts waits for a drain.
bytes dispatch(int code, const bytes& payload) {
  const bytes dg = mcmd::datagram(0, 'C', {{code, payload}});
  mivo::multicommand::request in(dg.data(), dg.size(), ipv4("192.168.1.20"));
  uint8_t buffer[1468];
  mivo::multicommand::response out(buffer, sizeof buffer);
  mivo::multicommand::decode(in, out);
  return mcmd::parse(bytes(buffer, out.pos)).lists.at(0).at(0).data;
}

TEST_F(roaming_tick, manual_handoffs) {
  with_acu_at(west);
  struct manual_case {
    const char* what;
    unsigned area, bound;
    uint8_t force, manual;
    unsigned from_area, from_bound;
    bool automatic_after;
    std::size_t tables, images;
    unsigned then_area, then_bound;
  };
  // Naming the current pair sends nothing unless force is set. A full handoff writes no table of
  // its own, because the configuration text already carries it; hence no row has both a table and
  // an image.
  const std::vector<manual_case> cases = {
      {"the current pair, manual: only automatic off", 12, 1, 0, 1, 12, 1, false, 0, 0, 12, 1},
      {"another bound in place", 12, 3, 0, 0, 12, 1, true, 1, 0, 12, 3},
      {"forced on the current area: a full handoff", 12, 1, 1, 0, 12, 1, true, 0, 1, 12, 1},
      {"another area", 5, 2, 0, 0, 12, 1, true, 0, 1, 5, 2},
  };
  for (const manual_case& c : cases) {
    SCOPED_TRACE(c.what);
    modem.forget();
    // Switches automatic handoff back on, since the first case turned it off. No position has been
    // read in this test, so the switch does not start a check.
    ASSERT_EQ(dispatch(0xDC, u8(1)), bytes{});
    manager.set_current(service_area_id(c.from_area), service_bound_id(c.from_bound));
    EXPECT_EQ(dispatch(0xDE, cat({be32(c.area), be32(c.bound), u8(c.force), u8(c.manual)})), u8(1));
    // Runs a handoff the request may have posted, so that the images and the current pair are
    // final when they are compared.
    drain_queue();
    EXPECT_EQ(manager.automatic(), c.automatic_after);
    EXPECT_EQ(modem.payloads(0x30).size(), c.tables);
    EXPECT_EQ(modem.images().size(), c.images);
    EXPECT_EQ(manager.current_service_area(), service_area_id(c.then_area));
    EXPECT_EQ(manager.current_service_bound(), service_bound_id(c.then_bound));
  }
  // A refused table update fails the request; the bound stays.
  modem.update([](fake_modem::script& s) { s.register_reply = 1; });
  manager.set_current(service_area_id(12), service_bound_id(1));
  EXPECT_EQ(dispatch(0xDE, cat({be32(12), be32(3), u8(0), u8(1)})),
            mcmd::failed("Error occured while updating modem modulation table!"));
  EXPECT_EQ(manager.current_service_bound(), service_bound_id(1));
  // The manual flag took effect although the table was refused: the bound stays, but automatic
  // handoff is off.
  EXPECT_FALSE(manager.automatic());
}

TEST_F(roaming_tick, switching_automatic_on_checks_at_once_only_after_a_position_was_read) {
  // Bounds that cover 0N 0E: before any position the preset (0, 0) must
  // not move the terminal there.
  mivo::service_bound_file five;
  // Reaches from -10 to 10 degrees both ways, so it holds the preset (0, 0) as well as the
  // controller's (1, 1).
  five.bounds = {bound(2, "Open", square(-10 * degree, -10 * degree, 20 * degree))};
  manager.maps()->set_service_bounds(service_area_id(5), five);
  ASSERT_EQ(dispatch(0xDC, u8(0)), bytes{});
  with_acu_at({1 * degree, 1 * degree, 0, 0});
  // The controller is ready, but no tick has read it yet. A check made now would use the preset
  // position and hand off to area 5.
  EXPECT_EQ(dispatch(0xDC, u8(1)), bytes{});
  drain_queue();
  EXPECT_TRUE(modem.images().empty());

  // A tick with automatic off reads the position; then the switch checks.
  ASSERT_EQ(dispatch(0xDC, u8(0)), bytes{});
  // Reads the position but starts no handoff, as automatic is off; the next switch then has a real
  // position to check.
  tick();
  EXPECT_TRUE(modem.images().empty());
  EXPECT_EQ(dispatch(0xDC, u8(1)), bytes{});
  drain_queue();
  EXPECT_EQ(modem.images().size(), 1u);
  EXPECT_EQ(manager.current_service_area(), service_area_id(5));
}

// The entry reads the controller and the modem itself, whereas the transmit status and the time
// come from the last tick. The position is changed between the two to tell the sources apart.
TEST_F(roaming_tick, a_tracking_entry_with_a_working_modem_and_a_ready_acu) {
  mivo::tracking_log_manager log;
  log.open(dir.file("tracking").c_str());
  with_acu_at({-1, 2, 3, 0});
  modem.set_current_area(12);
  tick();
  ASSERT_EQ(manager.transmit_status(), 1);
  move_to({-7, 8, 9, 0});
  manager.log_tracking();
  placed_entry placed{};
  mivo::tracking_entry& e = placed.e;
  ASSERT_TRUE(log.read(0, e));
  bytes block(26);
  for (unsigned i = 0; i < 26; ++i) block[i] = static_cast<uint8_t>(i + 1);
  // After the two leading bytes come the time, the four position words and the area's longitude,
  // then the transmit status, the block's length and the block. This modem type delivers 26 bytes,
  // and the other 102 of the 128 reserved ones must be zero.
  const bytes expected = cat({u8(3), u8(58), host32(manager.last_poll()), host32(static_cast<uint32_t>(-7)), host32(8), host32(9),
                              host32(0), host32(10000000), u8(1), u8(26), block, bytes(102, 0)});
  const auto* raw = reinterpret_cast<const uint8_t*>(&e);
  // Compares the whole entry, its unused tail included, so bytes left over from earlier use would
  // show up.
  EXPECT_EQ(bytes(raw, raw + sizeof e), expected);
  // The roaming state is not touched by the entry's read.
  EXPECT_EQ(manager.position(), (vessel_position{-1, 2, 3, 0}));
}

// Both entries are still written in full, with time 0 because no tick has run, and with length 0
// and a block of 128 zeros. The first has an unknown area, whose longitude is logged as
// 0x80000000; the second has area 5 and logs its -30000000.
TEST_F(roaming_tick, a_tracking_entry_with_nothing_to_read) {
  mivo::tracking_log_manager log;
  log.open(dir.file("tracking").c_str());
  set("REMOTE-MODEM-ADDRESS", "0.0.0.0");
  manager.set_current(service_area_id(99), service_bound_id(1));
  manager.log_tracking();
  // A modem that does not answer, and an area in the table.
  set("REMOTE-MODEM-ADDRESS", peer_text);
  modem.update([](fake_modem::script& s) { s.silent = true; });
  // Area 5 is in the service-areas file, so its longitude is known although the modem is silent.
  manager.set_current(service_area_id(5), service_bound_id(2));
  manager.log_tracking();
  placed_entry placed{};
  mivo::tracking_entry& e = placed.e;
  ASSERT_TRUE(log.read(0, e));
  const auto* raw = reinterpret_cast<const uint8_t*>(&e);
  EXPECT_EQ(bytes(raw, raw + sizeof e), cat({u8(0), u8(58), host32(0), bytes(16, 0), host32(0x80000000), u8(0), u8(0), bytes(128, 0)}));
  ASSERT_TRUE(log.read(1, e));
  EXPECT_EQ(bytes(raw, raw + sizeof e), cat({u8(0), u8(58), host32(0), bytes(16, 0), host32(static_cast<uint32_t>(-30000000)), u8(0), u8(0), bytes(128, 0)}));
}

TEST_F(roaming_tick, modem_configuration_files_by_upload) {
  mivo::upload_manager uploads;
  // The fixture's manager was built before the upload manager existed, hence a second one on the
  // same parameters.
  drav_manager second;  // registers with the upload manager that now exists
  second.configure({&params, true});
  const mivo::upload_handler* h = uploads.find_handler("modem-config-12");
  ASSERT_NE(h, nullptr);
  char path[mivo::upload_path_size] = {};
  int fd = 0;
  // With true the handler is asked where an upload may go, and it fills in the path; with false,
  // below, it is given the finished file to store.
  EXPECT_TRUE(h->function(h->context, true, "modem-config-12", path, &fd));
  EXPECT_EQ(std::string(path), dir.path() + "/modem-config-12");
  for (const char* refused : {"modem-config-../service-areas", "modem-config-", "modem-config-1/2"}) {
    // Cleared again for each name, so an empty path afterwards proves that the refusal wrote
    // nothing.
    path[0] = 0;
    EXPECT_FALSE(h->function(h->context, true, refused, path, &fd)) << refused;
    EXPECT_EQ(path[0], 0) << refused;
  }

  const std::string uploaded = dir.write_text("upload.tmp", "A#0=1\n");
  fd = ::open(uploaded.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file is stored under its number and not under the name that was sent: 007 ends up as
  // modem-config-7.
  EXPECT_TRUE(h->function(h->context, false, "modem-config-007", const_cast<char*>(uploaded.c_str()), &fd));
  EXPECT_EQ(read_file(dir.file("modem-config-7")), "A#0=1\n");
  ::lseek(fd, 0, SEEK_SET);
  try {
    // In this second role a name without a number throws, where the first one returned false.
    h->function(h->context, false, "modem-config-x", const_cast<char*>(uploaded.c_str()), &fd);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid modem config filename");
  }
  ::close(fd);
}

}  // namespace
