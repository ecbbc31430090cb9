/*
 * Tests the manager through its public face: most requests are encoded as datagrams and sent
 * through the command registry, and the replies are compared byte by byte. The first fixture holds
 * a manager with valid settings that each test configures for itself; the second adds one service
 * area with two bounds. No test starts the manager, so no tick or tracking work runs, and the
 * position stays at its preset. The handoff requests used here are refused or already fulfilled,
 * so none of them has to reach a modem.
 */
#include "roaming/drav_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "acu/acu_manager.hpp"
#include "admin/upload/upload_manager.hpp"
#include "framework/management_server.hpp"
#include "framework/param_values.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/map_test_support.hpp"
#include "roaming/tessel_manager.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using map_test::event_capture;
using map_test::folder;
using mivo::drav_manager;
using mivo::service_area_id;
using mivo::service_bound_id;

// One command through the registry, from sender.
bytes dispatch_from(uint32_t sender, int code, const bytes& payload = {}) {
  // One datagram with a single command, so the answer is the first entry of the first list. The
  // at() calls throw when no such entry came back, which fails the test instead of reading past
  // the end.
  const bytes dg = mcmd::datagram(0, 'C', {{code, payload}});
  mivo::multicommand::request in(dg.data(), dg.size(), sender);
  uint8_t buffer[1468];
  mivo::multicommand::response out(buffer, sizeof buffer);
  mivo::multicommand::decode(in, out);
  return mcmd::parse(bytes(buffer, out.pos)).lists.at(0).at(0).data;
}

bytes ask(int code, const bytes& payload = {}) { return dispatch_from(ipv4("192.168.1.20"), code, payload); }

bytes be_double(double d) {
  uint8_t b[8];
  // The bytes are copied as they lie in memory, without a swap, so the expected doubles have the
  // byte order of the host, unlike the be32 values next to them.
  std::memcpy(b, &d, 8);
  return bytes(b, b + 8);
}

std::vector<std::string> texts(event_capture& events) {
  std::vector<std::string> out;
  for (const auto& e : events.events())
    out.push_back(std::to_string(e.severity) + " " + std::to_string(e.category) + " " + e.text_string());
  return out;
}

// The order of the members matters. The folder comes before the settings, which use its path, and
// the transfer manager before the roaming manager, so it is there when configure sets its version
// and outlives the manager. SetUp only fills the parameters; a test calls configure when it wants
// them read.
class roaming : public ::testing::Test {
 protected:
  void SetUp() override { fill(params); }
  // Sets every valid setting but the one named in without, so a test can leave out exactly one
  // key. The empty default matches no key, so all are set.
  void fill(mivo::param_file& p, const std::string& without = "") {
    for (const auto& [key, value] : settings)
      if (key != without) p.set(key, 0, value);
  }
  void configure() { manager.configure({&params, true}); }

  folder dir;
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"TICK-DELAY", "2500"},          {"TRACKING-PERIOD", "15"},      {"REMOTE-MODEM-ADDRESS", "10.1.2.3"},
      {"REMOTE-MODEM-TYPE", "TMQ410"}, {"CONFIG-ROOT", dir.path() + "/"}, {"MCMD-RETRY-COUNT", "2"},
      {"MCMD-RETRY-DELAY", "300"},     {"SHORELINE-INHIBIT", "12.5"},  {"STEALTH-MODE", "false"},
  };
  mivo::param_file params;
  mivo::tessel_manager transfers;
  drav_manager manager;
};

TEST_F(roaming, its_children_are_the_map_manager_then_the_acu_manager) {
  EXPECT_EQ(drav_manager::instance(), &manager);
  ASSERT_EQ(manager.children().size(), 2u);
  // The position in the list is checked, not only the presence, since the map manager has to come
  // first.
  EXPECT_EQ(manager.children()[0], mivo::map_manager::instance());
  EXPECT_EQ(manager.children()[1], mivo::acu_manager::instance());
  for (auto* child : manager.children()) EXPECT_EQ(child->parent(), &manager);
}

TEST_F(roaming, configure_reads_the_nine_settings_and_save_writes_five) {
  configure();
  EXPECT_EQ(manager.tick_delay(), 2500u);
  EXPECT_EQ(manager.tracking_period(), 15u);
  EXPECT_EQ(manager.modem_address(), ipv4("10.1.2.3"));
  EXPECT_EQ(manager.modem_type(), 52u);
  EXPECT_EQ(manager.config_root(), dir.path() + "/");
  EXPECT_EQ(manager.retry_count(), 2u);
  EXPECT_EQ(manager.retry_delay(), 300u);
  EXPECT_EQ(manager.shoreline_inhibit(), 12.5);
  EXPECT_FALSE(manager.stealth_mode());
  EXPECT_EQ(transfers.version(), mivo::tessel_manager::version_1);

  // The second configure on the same manager shows that new values replace the old ones, and that
  // the transfer version follows the modem type.
  params.set("REMOTE-MODEM-TYPE", 0, "TMQ8200");
  params.set("STEALTH-MODE", 0, "true");
  configure();
  EXPECT_EQ(manager.modem_type(), 58u);
  EXPECT_TRUE(manager.stealth_mode());
  EXPECT_EQ(transfers.version(), mivo::tessel_manager::version_2);

  mivo::param_file saved;
  manager.save(saved);
  // The saved text is sorted by key, not in the order of the write calls: save writes the tracking
  // period third, yet it comes last here.
  EXPECT_EQ(saved.text(),
            "# ParamFile (DRAV:1.1.1.1)\r\n"
            "REMOTE-MODEM-ADDRESS#0=10.1.2.3\r\n"
            "REMOTE-MODEM-TYPE#0=TMQ8200\r\n"
            "SHORELINE-INHIBIT#0=12.5\r\n"
            "STEALTH-MODE#0=true\r\n"
            "TRACKING-PERIOD#0=15\r\n");
}

TEST_F(roaming, settings_that_configure_refuses) {
  struct refused_case {
    const char* key;
    const char* value;  // null: the key is missing
    const char* cause;
  };
  const std::vector<refused_case> cases = {
      {"TICK-DELAY", nullptr, "parameter not found (TICK-DELAY)"},
      {"TICK-DELAY", "0", "must be at least 1"},
      {"TRACKING-PERIOD", "-3", "must be at least 1"},
      {"TRACKING-PERIOD", nullptr, "parameter not found (TRACKING-PERIOD)"},
      {"REMOTE-MODEM-ADDRESS", nullptr, "parameter not found (REMOTE-MODEM-ADDRESS)"},
      {"REMOTE-MODEM-TYPE", "invalid", "bad enumeration value 'invalid'"},
      {"CONFIG-ROOT", nullptr, "parameter not found (CONFIG-ROOT)"},
      {"MCMD-RETRY-COUNT", nullptr, "parameter not found (MCMD-RETRY-COUNT)"},
      {"MCMD-RETRY-DELAY", nullptr, "parameter not found (MCMD-RETRY-DELAY)"},
      {"SHORELINE-INHIBIT", nullptr, "parameter not found (SHORELINE-INHIBIT)"},
      {"STEALTH-MODE", nullptr, "parameter not found (STEALTH-MODE)"},
  };
  for (const refused_case& c : cases) {
    // A fresh file for each case, with everything else valid, so only the named key can cause the
    // error.
    mivo::param_file p;
    fill(p, c.value ? "" : c.key);
    if (c.value) p.set(c.key, 0, c.value);
    try {
      manager.configure({&p, true});
      // Reached only when configure did not throw.
      ADD_FAILURE() << c.key << " accepted";
    } catch (const mivo::param::read_value_error& e) {
      const std::string start = std::string("Failed to read parameter '") + c.key + "#0' with error: ";
      // rfind from position 0 finds the text only at the very start, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
      if (c.cause) {
        EXPECT_EQ(std::string(e.what()), start + c.cause);
      }
    }
  }
}

TEST_F(roaming, before_the_first_tick_the_unit_status_holds_the_presets) {
  configure();
  const bytes reply = ask(0xED);
  ASSERT_EQ(reply.size(), 56u);
  // 16 bytes of position, two periods of 4, three single bytes and the last poll make 31 bytes.
  // The single bytes are transmit off, automatic handoff on and stealth off.
  const bytes expected = cat({repeat(0, 16), be32(2500), be32(15), u8(0), u8(1), u8(0), be32(0)});
  EXPECT_EQ(bytes(reply.begin(), reply.begin() + 31), expected);
  // No root above it: no server; no coordinated area: the record defaults.
  EXPECT_EQ(bytes(reply.begin() + 35, reply.end()),
            cat({be32(0), be32(0), be32(0), u8(1), be_double(0)}));

  EXPECT_EQ(ask(0xE6), cat({be32(0), be32(0), counted("")}));
  EXPECT_EQ(ask(0xE9), cat({be32(0), be32(0), counted("")}));
  // Area 0 is not in the table, hence the text "none".
  EXPECT_EQ(ask(0xEC), cat({u8(0), be32(0), be32(0), counted("none")}));
  EXPECT_EQ(ask(0xDD), cat({u8(1), be32(0)}));
}

// The root as the roaming manager sees it.
class fake_root : public mivo::parent_manager, public mivo::management_server_source {
 public:
  uint32_t management_server_address() const override { return ipv4("10.9.8.7"); }
  uint32_t management_server_version() const override { return 0x01020304; }
};

TEST_F(roaming, the_unit_status_reports_the_roots_server_and_its_uptime) {
  fake_root root;
  // The manager knows its parent only as a parent_manager; the cast to the second base of
  // fake_root is what this test relies on.
  manager.set_parent(&root);
  configure();
  const mivo::unit_status s = manager.get_unit_status();
  EXPECT_EQ(s.server_address, ipv4("10.9.8.7"));
  EXPECT_EQ(s.server_version, 0x01020304u);
  // The manager was not started, so uptime counts from its construction in the fixture. Two
  // seconds leave room for a slow run.
  EXPECT_LE(s.uptime, 2u);
  // The root is a local that dies before the fixture's manager, so the pointer to it is cleared.
  manager.set_parent(nullptr);
}

TEST(unit_status_record, fifty_six_bytes_in_the_order_the_readers_take) {
  mivo::unit_status s;
  // Every field gets its own value where its type allows, so two fields in the wrong order would
  // show. The -1 must appear as FFFFFFFF.
  s.position = {-1, 2, 3, 4};
  s.tick_delay = 5;
  s.tracking_period = 6;
  s.transmit = 1;
  s.automatic_handoff = 0;
  s.stealth = 1;
  s.last_poll = 0x0A0B0C0D;
  s.uptime = 7;
  s.server_address = 8;
  s.server_version = 9;
  s.coordinated_area = 10;
  s.coordinated_flag = 0;
  s.coordinated_value = 25.5;
  uint8_t buffer[100];
  io::obuffer out(buffer, sizeof buffer);
  io::write_unit_status(out, s);
  EXPECT_EQ(bytes(buffer, out.pos),
            cat({be32(0xFFFFFFFF), be32(2), be32(3), be32(4), be32(5), be32(6), u8(1), u8(0), u8(1),
                 be32(0x0A0B0C0D), be32(7), be32(8), be32(9), be32(10), u8(0), be_double(25.5)}));

  // The same bytes go back through the reader. That nothing is left over shows that writer and
  // reader agree on the length as well.
  io::ibuffer in(buffer, static_cast<std::size_t>(out.pos - buffer));
  mivo::unit_status back;
  mivo::read_unit_status(in, back);
  EXPECT_EQ(back.position.longitude, -1);
  EXPECT_EQ(back.coordinated_value, 25.5);
  EXPECT_TRUE(in.empty());
}

TEST_F(roaming, the_setters_change_the_running_values_and_write_their_events) {
  configure();
  event_capture events;
  struct command_case {
    int code;
    bytes request;
    bytes reply;
    std::vector<std::string> logged;
  };
  const std::vector<command_case> cases = {
      {0xD2, u8(2), {}, {"4 0 Stealth mode (Invalid) from host 192.168.1.20"}},
      {0xD2, u8(0), {}, {"4 0 Stealth mode disabled from host 192.168.1.20"}},
      {0xD2, u8(1), {}, {"4 0 Stealth mode enabled from host 192.168.1.20"}},
      {0xD2, {}, mcmd::failed("underflow"), {}},
      {0xD3, be_double(10), {}, {"4 0 Default shoreline set to 10Km from host 192.168.1.20"}},
      {0xD3, be_double(1234567), {}, {"4 0 Default shoreline set to 1.23457e+06Km from host 192.168.1.20"}},
      {0xD3, be_double(12.5), {}, {"4 0 Default shoreline set to 12.5Km from host 192.168.1.20"}},
      {0xD3, be_double(-1), mcmd::failed("Invalid shoreline distance!"), {}},
      {0xD3, be_double(std::nan("")), mcmd::failed("Invalid shoreline distance!"), {}},
      {0xD3, be_double(std::numeric_limits<double>::infinity()), mcmd::failed("Invalid shoreline distance!"), {}},
      {0xD3, bytes(7, 0), mcmd::failed("underflow"), {}},
      {0xD4, {}, be_double(12.5), {}},
      {0xDC, u8(0), {}, {"4 0 Automatic Handoff Mode changed to disabled."}},
      {0xDD, {}, cat({u8(0), be32(0)}), {}},
      {0xDC, u8(1), {}, {"4 0 Automatic Handoff Mode changed to enabled."}},
      {0xDD, {}, cat({u8(1), be32(0)}), {}},
      {0xDC, {}, mcmd::failed("underflow"), {}},
      {0xEA, cat({be32(ipv4("10.0.0.9")), u8(58)}), {}, {}},
      {0xEB, {}, cat({be32(ipv4("10.0.0.9")), u8(58)}), {}},
      {0xEA, cat({be32(ipv4("10.0.0.8")), u8(7)}), mcmd::failed("Invalid modem type!"), {}},
      {0xEA, be32(1), mcmd::failed("underflow"), {}},
      {0xEB, {}, cat({be32(ipv4("10.0.0.9")), u8(58)}), {}},
      {0xEA, cat({be32(ipv4("10.0.0.9")), u8(52)}), {}, {}},
      {0xD0, {}, u8(0), {}},
  };
  // The capture keeps growing, so seen marks where the events of the current row begin.
  std::size_t seen = 0;
  for (const command_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + hex(c.request));
    EXPECT_EQ(ask(c.code, c.request), c.reply);
    const auto logged = texts(events);
    EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<long>(seen), logged.end()), c.logged);
    seen = logged.size();
  }
  // The last accepted values count: stealth from the row with 1, distance 12.5, automatic on
  // again, and type 52, which also brings back version 1.
  EXPECT_TRUE(manager.stealth_mode());
  EXPECT_EQ(manager.shoreline_inhibit(), 12.5);
  EXPECT_TRUE(manager.automatic());
  EXPECT_EQ(manager.modem_type(), 52u);
  EXPECT_EQ(transfers.version(), mivo::tessel_manager::version_1);
}

TEST_F(roaming, set_modem_switches_the_transfer_version_at_once) {
  configure();
  ask(0xEA, cat({be32(ipv4("10.0.0.9")), u8(58)}));
  EXPECT_EQ(transfers.version(), mivo::tessel_manager::version_2);
  mivo::param_file saved;
  manager.save(saved);
  std::string type;
  // The new type reaches the saved file as text, so the next start can read it back.
  ASSERT_TRUE(saved.value("REMOTE-MODEM-TYPE", 0, type));
  EXPECT_EQ(type, "TMQ8200");
  ask(0xEA, cat({be32(ipv4("10.0.0.9")), u8(52)}));
  EXPECT_EQ(transfers.version(), mivo::tessel_manager::version_1);
}

// Area 5 "North" with bounds 2 "Coastal" (with a modulation table) and 3.
class with_areas : public roaming {
 protected:
  void SetUp() override {
    roaming::SetUp();
    // The file must exist before configure, which loads the table from the configuration root.
    dir.write_text("service-areas", "#sam1\n5,0,1450000000,36000000,-30000000,0,1,North,\n");
    configure();
    mivo::service_bound_file file;
    mivo::service_bound coastal;
    coastal.id = service_bound_id(2);
    coastal.name = "Coastal";
    // Only this bound gets a table; bound 3 has none.
    coastal.modulation_table = {{{1, 2, 3, 4, 5, 6, 7, 8}}, {{9, 10, 11, 12, 13, 14, 15, 16}}};
    mivo::service_bound open_sea;
    open_sea.id = service_bound_id(3);
    open_sea.name = "Open";
    file.bounds = {coastal, open_sea};
    // Given to the map manager directly, so no bounds file is needed in the folder.
    manager.maps()->set_service_bounds(service_area_id(5), file);
  }
};

TEST_F(with_areas, the_service_area_status_names_the_area_and_its_bound) {
  struct status_case {
    unsigned area;
    unsigned bound;
    std::string text;
  };
  // Covers a known pair, a known area with an unknown bound, an unknown area and no area at all.
  // Bound 2 exists in area 5 only, so 6/2 gives "none"; the numbers come back unchanged each time.
  for (const status_case& c : std::vector<status_case>{
           {5, 2, "North(Coastal)"}, {5, 9, "North(none)"}, {6, 2, "none"}, {0, 0, "none"}}) {
    manager.set_current(service_area_id(c.area), service_bound_id(c.bound));
    EXPECT_EQ(ask(0xEC), cat({u8(0), be32(c.area), be32(c.bound), counted(c.text)}));
  }
}

TEST_F(with_areas, a_manual_handoff_for_an_unknown_pair_is_refused) {
  manager.set_current(service_area_id(5), service_bound_id(3));
  // Every request asks for manual mode, so the check after the loop shows that a refused one does
  // not turn automatic handoff off. The last pair joins an unknown area with a bound number that
  // area 5 has.
  for (const bytes& request : {cat({be32(5), be32(0), u8(1), u8(1)}), cat({be32(5), be32(9), u8(0), u8(1)}),
                               cat({be32(6), be32(2), u8(1), u8(1)})})
    EXPECT_EQ(ask(0xDE, request), u8(0)) << hex(request);
  EXPECT_TRUE(manager.automatic());
  // The last byte is missing, so the read throws before the manager changes anything.
  EXPECT_EQ(ask(0xDE, cat({be32(5), be32(3), u8(0)})), mcmd::failed("underflow"));
  // The same bound in place: nothing to do but turn automatic handoff off.
  EXPECT_EQ(ask(0xDE, cat({be32(5), be32(3), u8(0), u8(1)})), u8(1));
  EXPECT_FALSE(manager.automatic());
  EXPECT_EQ(manager.current_service_bound(), service_bound_id(3));
}

TEST_F(roaming, upload_names_are_registered_while_it_lives) {
  // Created after the fixture's manager, which therefore registered no upload names; what is found
  // below comes from the second manager alone.
  mivo::upload_manager uploads;
  {
    drav_manager second;
    const mivo::upload_handler* h = uploads.find_handler("service-areas");
    ASSERT_NE(h, nullptr);
    // The context is the service-area table, not the manager, for both kinds of file checked here.
    EXPECT_EQ(h->context, &second.areas());
    ASSERT_NE(uploads.find_handler("service-bounds-12"), nullptr);
    EXPECT_EQ(uploads.find_handler("service-bounds-12")->context, &second.areas());
  }
  // The inner block has ended the second manager, and its destructor must have removed the names,
  // or the upload manager would keep a pointer to a table that is gone.
  EXPECT_EQ(uploads.find_handler("service-areas"), nullptr);
  EXPECT_EQ(uploads.find_handler("service-bounds-12"), nullptr);
}

}  // namespace
