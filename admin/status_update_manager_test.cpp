/*
 * Checks the messages to the management server byte for byte, then runs the real manager against a
 * fake server at the far end of a veth pair. The message tests are pure: facts go in, and the
 * bytes are compared as hex with lists built by hand. The fixture configures and starts the
 * manager on the main thread and hands it short intervals, so whole cycles pass in seconds. Its
 * tests then count the datagrams, measure the gaps between them and read the manager's counters,
 * again on the main thread. A derived fixture stretches the intervals to ten minutes, which leaves
 * just the updates a test asks for.
 */
#include "admin/status_update_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin/admin_test_support.hpp"
#include "admin/management_message.hpp"
#include "framework/param_values.hpp"
#include "roaming/drav_manager.hpp"
#include "testing/fake_management_server.hpp"

namespace {

using namespace admin_test;
using drav_test::be32;
using drav_test::cat;
using drav_test::hex;
using drav_test::ipv4;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using server_message = drav_test::fake_management_server::message;
namespace wire = drav_test::mcmd;

// --- the datagrams, byte for byte ---

bytes of(const mivo::management_message& m) { return bytes(m.data(), m.data() + m.size()); }

// The same address, mask, gateway, identifier and version are expected from the running unit in
// the registration test further down, so the two must be changed together.
const mivo::unit_facts plain_unit{ipv4("192.168.1.20"), ipv4("255.255.255.0"), ipv4("192.168.1.1"),
                                  7, {1, 1, 3, 0}};
// Version bytes are widened with their sign.
const mivo::unit_facts odd_unit{ipv4("10.0.0.2"), ipv4("255.0.0.0"), ipv4("10.255.255.254"), 0xABCD,
                                {1, -2, 127, -128}};

// An item is a tag, a length and the value, and the length leaves out the two bytes before the
// value. The three items here take 14, 18 and 4 bytes, 36 together; the size checks below build on
// that sum. Numbers go highest byte first, so the identifier 7 is 00 07.
const bytes plain_unit_items = cat({
    {0x01, 12}, be32(ipv4("192.168.1.20")), be32(ipv4("255.255.255.0")), be32(ipv4("192.168.1.1")),
    {0x02, 16}, be32(1), be32(1), be32(3), be32(0),
    {0x03, 2, 0x00, 0x07},
});
// The version bytes -2 and -128 become 0xFFFFFFFE and 0xFFFFFF80. Widening without the sign would
// give 0x000000FE and 0x00000080 instead, which the plain unit's small positive numbers could not
// show.
const bytes odd_unit_items = cat({
    {0x01, 12}, be32(ipv4("10.0.0.2")), be32(ipv4("255.0.0.0")), be32(ipv4("10.255.255.254")),
    {0x02, 16}, be32(1), be32(0xFFFFFFFE), be32(127), be32(0xFFFFFF80),
    {0x03, 2, 0xAB, 0xCD},
});

TEST(management_message, RegistrationRequestIsFourItemsBehindSequenceZero) {
  struct request_case {
    const char* name;
    mivo::unit_facts unit;
    bytes expected;
  };
  const request_case cases[] = {
      {"plain", plain_unit, cat({{0x00, 'I', 0x00, 0x80, 0, 4}, {0x00, 0}, plain_unit_items})},
      {"negative version bytes", odd_unit, cat({{0x00, 'I', 0x00, 0x80, 0, 4}, {0x00, 0}, odd_unit_items})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes built = of(mivo::management_message::registration_request(c.unit));
    // Six header bytes, two for the item 0x00 with length 0, and the 36 bytes of unit items make
    // 44. The last two header bytes are the sequence, 0 here, and the number of items, 4.
    EXPECT_EQ(built.size(), 44u);
    EXPECT_EQ(hex(built), hex(c.expected));
  }
}

TEST(management_message, StatusUpdateTellsThePositionOnlyAfterAGoodPollAndOutOfStealth) {
  // Negative coordinates check that the sign survives the trip: -5 has to arrive as 0xFFFFFFFB.
  const vessel_position at{-70123456, 41500000, 359999999, -5};
  const bytes area = cat({{0x41, 8}, be32(42), be32(0)});
  const bytes position = cat({{0x42, 16}, be32(static_cast<uint32_t>(-70123456)), be32(41500000),
                              be32(359999999), be32(0xFFFFFFFB)});
  struct update_case {
    const char* name;
    uint8_t sequence;
    mivo::unit_facts unit;
    mivo::roaming_facts roaming;
    bytes expected;
  };
  // The roaming facts are the area, the error text of the last poll, the stealth flag and the
  // position. An error text or stealth alone is enough to drop item 0x42, and the count in the
  // header then falls from 5 to 4. The area item stays in both cases.
  const update_case cases[] = {
      {"position told", 1, plain_unit, {42, "", false, at},
       cat({{0x00, 'I', 0x00, 0x80, 1, 5}, plain_unit_items, area, position})},
      {"last poll failed", 2, plain_unit, {42, "A timeout occured while communicating to the ACU!", false, at},
       cat({{0x00, 'I', 0x00, 0x80, 2, 4}, plain_unit_items, area})},
      {"stealth", 0xFF, plain_unit, {42, "", true, at},
       cat({{0x00, 'I', 0x00, 0x80, 0xFF, 4}, plain_unit_items, area})},
      {"failed and stealth", 0, odd_unit, {42, "x", true, at},
       cat({{0x00, 'I', 0x00, 0x80, 0, 4}, odd_unit_items, area})},
      {"no area yet, position at zero", 9, odd_unit, {},
       cat({{0x00, 'I', 0x00, 0x80, 9, 5}, odd_unit_items, {0x41, 8}, be32(0), be32(0), {0x42, 16},
            be32(0), be32(0), be32(0), be32(0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes built = of(mivo::management_message::status_update(c.sequence, c.unit, c.roaming));
    // Byte 5 of the header is the item count. Header 6, unit items 36 and area 10 make 52 bytes;
    // the position adds 2 + 16, which gives 70.
    EXPECT_EQ(built.size(), c.expected.at(5) == 5 ? 70u : 52u);
    EXPECT_EQ(hex(built), hex(c.expected));
  }
}

// --- configuration ---

void write_status_settings(mivo::param_file& file, const std::string& threshold,
                           const std::string& periodic, const std::string& long_interval,
                           const std::string& short_interval, const std::string& leave_out = "") {
  const std::pair<const char*, std::string> settings[] = {
      {"REGISTRATION-THRESHOLD", threshold},
      {"PERIODIC-UPDATE-INTERVAL", periodic},
      {"REGISTRATION-LONG-INTERVAL", long_interval},
      {"REGISTRATION-SHORT-INTERVAL", short_interval},
  };
  // The key named by leave_out is not written at all, which is how the configuration test gets a
  // missing parameter rather than a bad one.
  for (const auto& [name, value] : settings)
    if (name != leave_out) file.set(name, 0, value);
}

TEST(status_update_manager_config, ReadsTheFourKeysAndFailsOnAMissingOrBadOne) {
  mivo::status_update_manager manager;
  EXPECT_EQ(mivo::status_update_manager::instance(), &manager);
  mivo::param_file defaults;
  write_status_settings(defaults, "2", "60000", "300000", "1000");
  // The threshold set here must win over the 2 in the defaults, while the three intervals are
  // found in the defaults alone. 4294967295 is the largest value a uint32_t holds, so a detour
  // through a signed int would show.
  mivo::param_file file(&defaults);
  file.set("REGISTRATION-THRESHOLD", 0, "4294967295");
  manager.configure({&file, true});
  EXPECT_EQ(manager.registration_threshold(), 4294967295u);
  EXPECT_EQ(manager.periodic_update_interval(), 60000u);
  EXPECT_EQ(manager.registration_long_interval(), 300000u);
  EXPECT_EQ(manager.registration_short_interval(), 1000u);
  // Nothing of it is saved.
  mivo::param_file saved;
  manager.save(saved);
  EXPECT_EQ(saved.begin(), saved.end());

  struct bad_case {
    const char* key;
    const char* value;  // null: missing
    const char* error_end;
  };
  const bad_case cases[] = {
      {"REGISTRATION-THRESHOLD", nullptr, "parameter not found (REGISTRATION-THRESHOLD)"},
      {"PERIODIC-UPDATE-INTERVAL", nullptr, "parameter not found (PERIODIC-UPDATE-INTERVAL)"},
      {"REGISTRATION-LONG-INTERVAL", nullptr, "parameter not found (REGISTRATION-LONG-INTERVAL)"},
      {"REGISTRATION-SHORT-INTERVAL", nullptr, "parameter not found (REGISTRATION-SHORT-INTERVAL)"},
      {"REGISTRATION-SHORT-INTERVAL", "-1", ""},
      {"PERIODIC-UPDATE-INTERVAL", "ten", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(missing)"));
    mivo::param_file partial;
    // A null value leaves its key out. For a bad value the whole valid set is written first and
    // that one key overwritten in the next step, so nothing else can be the cause of the failure.
    write_status_settings(partial, "2", "60000", "300000", "1000", c.value ? "" : c.key);
    if (c.value) partial.set(c.key, 0, c.value);
    try {
      manager.configure({&partial, false});
      ADD_FAILURE() << "configure took it";
    } catch (const mivo::param::read_value_error& e) {
      // The text names the key together with its index, as in 'PERIODIC-UPDATE-INTERVAL#0', so an
      // operator can find the entry.
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + c.key + "#0'"));
      EXPECT_THAT(e.what(), EndsWith(c.error_end));
    }
  }
}

// --- the manager in a running root, the server across a veth pair ---

class status_updates : public running_unit {
 protected:
  // The base comes first because the manager and params used here belong to the unit it sets
  // running. ASSERT_NE leaves just the lambda, but that is enough to keep a null manager from
  // being configured or started.
  void SetUp() override {
    running_unit::SetUp();
    on_main([this] {
      manager = mivo::status_update_manager::instance();
      ASSERT_NE(manager, nullptr);
      manager->configure({&params, true});
      manager->start();
    });
  }
  // A test may have stopped the manager itself, so it is stopped here only if it still answers.
  // This has to come before the base takes the unit down.
  void TearDown() override {
    on_main([this] {
      if (started()) manager->stop();
    });
    running_unit::TearDown();
  }
  void adjust(mivo::param_file& file) override {
    // The values come from the fixture's fields, so a derived fixture changes the timing by
    // setting the fields before it calls this.
    write_status_settings(file, threshold, std::to_string(periodic.count()),
                          std::to_string(long_interval.count()),
                          std::to_string(short_interval.count()));
  }
  // Whether 0x10 is answered, the one sign of a running manager from outside.
  bool started() {
    uint8_t built[256];
    mivo::multicommand::response reply(built, sizeof built);
    mivo::multicommand::request none;
    // The dispatch runs the manager's own handler if there is one, so asking a running manager
    // also acknowledges its registration. That does no harm in TearDown, but a test that still
    // expects registration requests must not ask.
    mivo::multicommand::dispatch(0x10, none, reply);
    return bytes(built, reply.pos) != wire::unsupported(0x10);
  }

  uint32_t read(uint32_t (mivo::status_update_manager::*field)() const noexcept) {
    uint32_t value = 0;
    // The getter runs on the main thread, where the manager changes its counters. The result goes
    // into a local by reference, so on_main must not return before the lambda has run.
    on_main([&] { value = (manager->*field)(); });
    return value;
  }

  // Nothing more comes within the time.
  void expect_quiet_for(std::chrono::milliseconds time) {
    // Compares counts, so a datagram that was sent earlier but arrives during the wait also counts
    // as noise.
    const std::size_t before = server.messages().size();
    std::this_thread::sleep_for(time);
    EXPECT_EQ(server.messages().size(), before);
  }

  static std::vector<std::chrono::milliseconds> gaps(const std::vector<server_message>& m) {
    std::vector<std::chrono::milliseconds> out;
    // Starts at the second message: five messages give four gaps, and none or one give an empty
    // list. Gap k lies between messages k and k + 1.
    for (std::size_t k = 1; k < m.size(); ++k)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(m[k].at - m[k - 1].at));
    return out;
  }

  std::string threshold = "2";
  std::chrono::milliseconds short_interval{200};
  std::chrono::milliseconds long_interval{1500};
  std::chrono::milliseconds periodic{500};
  // Timers are never early; a loaded machine may make them late.
  const std::chrono::milliseconds early{60};
  // With these margins a short gap may measure from 140 to just under 800 ms and a long one from
  // 1440 to just under 2100 ms. The ranges do not overlap, so a short interval cannot pass for a
  // long one.
  const std::chrono::milliseconds late{600};

  // A subnet of its own for each test of the process: a new link with the
  // old addresses would wait for the neighbour cache to notice.
  static inline int runs = 0;
  const std::string subnet = "10.77." + std::to_string(++runs) + ".";
  drav_test::peer_namespace peers{subnet + "1", subnet + "2"};
  drav_test::fake_management_server server{
      peers.open_udp_socket(peers.peer_address(), mivo::status_update_manager::server_port),
      peers.local_address()};
  mivo::status_update_manager* manager = nullptr;
};

TEST_F(status_updates, RegistrationWaitsForTheAddressThenGoesShortThenLong) {
  // No server known: nothing leaves and nothing is counted.
  expect_quiet_for(3 * short_interval);
  EXPECT_EQ(read(&mivo::status_update_manager::attempts), 0u);

  const auto told = std::chrono::steady_clock::now();
  EXPECT_EQ(server.set_address(peers.peer_address()), bytes{0});
  // Threshold 2: four requests a short interval apart, then the long one.
  ASSERT_TRUE(server.wait_for(5, 4 * short_interval + long_interval + 4 * late));
  const auto heard = server.messages();
  // The timer kept running while no address was known, so the first request comes with its next
  // run, at most one short interval after the address was told.
  EXPECT_LT(heard[0].at - told, short_interval + late);
  const auto between = gaps(heard);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("gap " + std::to_string(k));
    EXPECT_GE(between[k], short_interval - early);
    EXPECT_LT(between[k], short_interval + late);
  }
  EXPECT_GE(between[3], long_interval - early);
  EXPECT_LT(between[3], long_interval + late);

  const bytes expected = of(mivo::management_message::registration_request(
      {ipv4("192.168.1.20"), ipv4("255.255.255.0"), ipv4("192.168.1.1"), 7, {1, 1, 3, 0}}));
  for (const auto& m : heard) {
    EXPECT_EQ(hex(m.data), hex(expected));
    EXPECT_TRUE(m.registration());
    EXPECT_EQ(m.from, peers.local_address());
    EXPECT_EQ(m.from_port, 49152);
  }
  // At least five rather than exactly five, because another request may have left since the fifth
  // was heard. The sequence stays 0, since requests do not take numbers from the counter of the
  // updates.
  EXPECT_GE(read(&mivo::status_update_manager::attempts), 5u);
  EXPECT_EQ(read(&mivo::status_update_manager::sequence), 0u);
  EXPECT_TRUE(log.events().empty());
}

TEST_F(status_updates, AcknowledgementSwitchesToPeriodicUpdatesOnce) {
  EXPECT_EQ(server.set_address(peers.peer_address()), bytes{0});
  ASSERT_TRUE(server.wait_for(2, 2 * short_interval + 2 * late));
  const auto acknowledged = std::chrono::steady_clock::now();
  EXPECT_EQ(server.acknowledge(), bytes{});
  EXPECT_THAT(log.events(), ElementsAre(logged{4, 0, "Registered with ZOR"}));
  // Taken after the acknowledgement, so it may already include the first update. The limits below
  // allow for that.
  const std::size_t requests = server.messages().size();

  ASSERT_TRUE(server.wait_for(requests + 3, 3 * periodic + 3 * late));
  auto heard = server.messages();
  // A request already on its way may still come; none after the first update.
  std::size_t first_update = 0;
  while (first_update < heard.size() && heard[first_update].registration()) ++first_update;
  // At least requests + 3 messages have been heard. If the first update sits at index requests + 1
  // at the latest, two or more updates follow from there, enough to measure a period.
  ASSERT_LE(first_update, requests + 1);
  ASSERT_GE(heard.size(), first_update + 2);
  // The first update leaves at once.
  EXPECT_LT(heard[first_update].at - acknowledged, late);
  for (std::size_t k = first_update; k < heard.size(); ++k) {
    SCOPED_TRACE("update " + std::to_string(k - first_update + 1));
    EXPECT_TRUE(heard[k].well_formed);
    EXPECT_FALSE(heard[k].registration());
    // The numbers start at 1 with the first update, however many requests went before.
    EXPECT_EQ(heard[k].sequence, k - first_update + 1);
    EXPECT_THAT(heard[k].tags(), ElementsAre(0x01, 0x02, 0x03, 0x41, 0x42));
  }
  EXPECT_GE(heard[first_update + 1].at - heard[first_update].at, periodic - early);

  // A second acknowledgement neither logs nor restarts the cycle.
  const std::size_t before = server.messages().size();
  // Waits for an update first, so the second acknowledgement falls early in a period. Had it
  // restarted the cycle, the next update would have left at once and the gap would be far below
  // the 440 ms demanded.
  ASSERT_TRUE(server.wait_for(before + 1, periodic + late));
  EXPECT_EQ(server.acknowledge(), bytes{});
  ASSERT_TRUE(server.wait_for(before + 2, periodic + late));
  heard = server.messages();
  EXPECT_GE(heard[before + 1].at - heard[before].at, periodic - early);
  EXPECT_EQ(heard[before + 1].sequence, static_cast<uint8_t>(heard[before].sequence + 1));
  EXPECT_EQ(log.events().size(), 1u);
  // One attempt was counted for each request heard, and neither the updates nor the second
  // acknowledgement added to it.
  EXPECT_EQ(read(&mivo::status_update_manager::attempts), first_update);
}

class status_on_request : public status_updates {
 protected:
  void adjust(mivo::param_file& file) override {
    // Nothing of the cycles gets in the way.
    long_interval = short_interval = periodic = std::chrono::milliseconds(600000);
    status_updates::adjust(file);
  }
};

TEST_F(status_on_request, EveryUpdateTakesTheNextSequenceRegisteredOrNot) {
  // Waits for each update before asking for the next, so the index in the list is the order of
  // sending and a burst cannot overflow the receive buffer.
  for (uint32_t k = 1; k <= 256; ++k) {
    on_main([&] { manager->send_status(peers.peer_address()); });
    ASSERT_TRUE(server.wait_for(k, 3s)) << "update " << k;
  }
  const auto heard = server.messages();
  EXPECT_EQ(heard[0].sequence, 1);
  EXPECT_EQ(heard[254].sequence, 255);
  // The message carries the low byte of the counter: update 256 shows 0 while sequence() reads
  // 256. The updates after it, numbers 257 and 258, therefore show 1 and 2 below.
  EXPECT_EQ(heard[255].sequence, 0);
  for (const auto& m : heard) EXPECT_EQ(m.data.size(), 70u);
  EXPECT_EQ(read(&mivo::status_update_manager::sequence), 256u);
  EXPECT_FALSE(manager->registered());

  // A reset's requester hears one before the reset, even when the level
  // is cut short and no reset follows.
  server.forget();
  EXPECT_EQ(server.command(0xE2, be32(7), 3s), bytes{});
  EXPECT_EQ(server.command(0xE2, {0, 0}, 3s), wire::failed("underflow"));
  ASSERT_TRUE(server.wait_for(2, 3s));
  const auto told = server.messages();
  EXPECT_EQ(told[0].sequence, 1);
  EXPECT_EQ(told[1].sequence, 2);
  EXPECT_THAT(told[0].tags(), ElementsAre(0x01, 0x02, 0x03, 0x41, 0x42));
  settle();
  EXPECT_TRUE(log.events().empty());
}

TEST_F(status_updates, StopEndsBothCyclesEvenForARunAlreadyPosted) {
  EXPECT_EQ(server.set_address(peers.peer_address()), bytes{0});
  ASSERT_TRUE(server.wait_for(2, 2 * short_interval + 2 * late));
  // A run that the timer posted just before the stop comes after it.
  on_main([&] {
    // Both timer methods are called in the same piece of main-thread work as the stop, which puts
    // them after it without depending on timing.
    manager->stop();
    manager->registration_request_timer();
    manager->periodic_update_timer();
  });
  EXPECT_FALSE(started());
  // The refusal comes over the network, so the command server still works and just this manager's
  // handler is gone.
  EXPECT_EQ(server.command(0x10, {}, 3s), wire::unsupported(0x10));
  expect_quiet_for(4 * short_interval);

  // Started again it goes on counting, and once registered the stop ends
  // the updates the same way.
  on_main([&] { manager->start(); });
  const std::size_t before = server.messages().size();
  ASSERT_TRUE(server.wait_for(before + 1, short_interval + late));
  EXPECT_EQ(server.acknowledge(), bytes{});
  // If the update that leaves at once is already counted, this waits for the one after it, hence a
  // whole period plus the margin.
  ASSERT_TRUE(server.wait_for(server.messages().size() + 1, periodic + late));
  EXPECT_FALSE(server.messages().back().registration());
  on_main([&] {
    manager->stop();
    manager->periodic_update_timer();
    manager->registration_request_timer();
  });
  expect_quiet_for(2 * periodic);
  // Registered for good: a start goes straight to the updates.
  on_main([&] { manager->start(); });
  // A manager that had forgotten its registration would send a request here instead, which the
  // next check would catch.
  ASSERT_TRUE(server.wait_for(server.messages().size() + 1, late));
  EXPECT_FALSE(server.messages().back().registration());
}

TEST_F(status_on_request, UpdatesSayWhatTheRoamingManagerHoldsWhenTheyAreBuilt) {
  auto stealth = [&](uint8_t on) {
    on_main([&] {
      uint8_t built[64];
      mivo::multicommand::response reply(built, sizeof built);
      const uint8_t value[] = {on};
      mivo::multicommand::request request(value, sizeof value, peers.peer_address());
      mivo::multicommand::dispatch(0xD2, request, reply);
    });
  };
  auto update = [&] {
    const std::size_t before = server.messages().size();
    on_main([&] { manager->send_status(peers.peer_address()); });
    // Throws because ASSERT_TRUE returns nothing and cannot be used in a lambda that returns a
    // message.
    if (!server.wait_for(before + 1, 3s)) throw std::runtime_error("no update");
    return server.messages().back();
  };
  on_main([] {
    mivo::drav_manager::instance()->set_current(mivo::service_area_id(42), mivo::service_bound_id(3));
  });
  auto heard = update();
  // The area 42 is in the first word. The bound 3 given with it does not appear: the second word
  // stays 0.
  EXPECT_EQ(heard.value(0x41), cat({be32(42), be32(0)}));
  EXPECT_EQ(heard.value(0x42), drav_test::repeat(0, 16));

  stealth(1);
  heard = update();
  // Stealth takes effect with the very next update and leaves the area in place; switching it off
  // brings the position back without a new poll in between.
  EXPECT_THAT(heard.tags(), ElementsAre(0x01, 0x02, 0x03, 0x41));
  stealth(0);
  heard = update();
  EXPECT_THAT(heard.tags(), ElementsAre(0x01, 0x02, 0x03, 0x41, 0x42));
}

}  // namespace
