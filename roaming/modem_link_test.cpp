// The roaming manager's modem exchanges against the fake modem across the
// veth: the bytes of each request, what each reply must hold, and what a
// failure leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "roaming/drav_manager.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/map_test_support.hpp"
#include "testing/fake_modem.hpp"
#include "testing/harness.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using mivo::drav_manager;

std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.83." + std::to_string(current) + "." + std::to_string(host);
}

// An empty result means that nothing was thrown. Exceptions not derived from std::exception pass
// through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Byte j of entry i is i * 8 + j cut to eight bits, so entry 2 holds 16 to 23. Distinct bytes
// reveal entries sent in the wrong order.
std::vector<mivo::modulation_entry> entries(unsigned n) {
  std::vector<mivo::modulation_entry> out(n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < 8; ++j) out[i].bytes[j] = static_cast<uint8_t>(i * 8 + j);
  return out;
}

// Members are built in the order they are declared, and that order matters: local_text opens the
// subnet that peer_text joins, the namespace needs both addresses, and the fake modem needs the
// namespace.
class modem_link : public ::testing::Test {
 protected:
  void SetUp() override {
    params.set("TICK-DELAY", 0, "2000");
    params.set("TRACKING-PERIOD", 0, "15");
    params.set("REMOTE-MODEM-ADDRESS", 0, peer_text);
    params.set("REMOTE-MODEM-TYPE", 0, "TMQ410");
    params.set("CONFIG-ROOT", 0, dir.path() + "/");
    params.set("MCMD-RETRY-COUNT", 0, "2");
    params.set("MCMD-RETRY-DELAY", 0, "300");
    params.set("SHORELINE-INHIBIT", 0, "0");
    params.set("STEALTH-MODE", 0, "false");
    configure();
  }
  void configure() { manager.configure({&params, true}); }
  // Hands the manager the whole parameter set again, so one changed key takes effect while the
  // others keep their values.
  void set(const std::string& key, const std::string& value) {
    params.set(key, 0, value);
    configure();
  }
  // Every datagram the modem received.
  std::vector<bytes> datagrams() const {
    std::vector<bytes> out;
    for (const auto& r : modem.requests()) out.push_back(r.datagram);
    return out;
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_modem modem{peers};
  map_test::folder dir;
  mivo::param_file params;
  drav_manager manager;
};

TEST_F(modem_link, the_current_area_query) {
  modem.set_current_area(4711);
  mivo::service_area_id id;
  manager.query_modem_service_area(id);
  EXPECT_EQ(id.value(), 4711u);
  // Command 0x22 carries no payload, hence the two zero length bytes at the end.
  EXPECT_EQ(datagrams(), std::vector<bytes>{bytes({0x00, 0x43, 0x01, 0x22, 0x00, 0x00})});

  modem.update([](fake_modem::script& s) { s.silent = true; });
  EXPECT_EQ(error_of([&] { manager.query_modem_service_area(id); }),
            "A timeout occured processing your request!");
  // One datagram from the query that was answered and two from the silent one, as MCMD-RETRY-COUNT
  // is 2.
  EXPECT_EQ(datagrams().size(), 3u);  // two attempts
  // The id is assigned after a good reply, so the earlier area survives the timeout.
  EXPECT_EQ(id.value(), 4711u);
}

TEST_F(modem_link, the_transmit_status_carries_three_tick_periods_in_seconds) {
  struct time_case {
    const char* tick_delay;
    uint8_t transmit;
    bytes payload;
  };
  // The division by 1000 comes first and drops the fraction: 1999 ms gives 1 * 3 = 3 and 500 ms
  // gives 0. The product is then cut to 16 bits: 100000000 ms gives 300000, or 0x493E0, which is
  // sent as 0x93E0.
  for (const time_case& c : std::vector<time_case>{{"2000", 1, {0x01, 0x00, 0x06}},
                                                    {"500", 0, {0x00, 0x00, 0x00}},
                                                    {"5000", 1, {0x01, 0x00, 0x0F}},
                                                    {"30000", 1, {0x01, 0x00, 0x5A}},
                                                    {"1999", 1, {0x01, 0x00, 0x03}},
                                                    {"100000000", 1, {0x01, 0x93, 0xE0}}}) {
    set("TICK-DELAY", c.tick_delay);
    // Drops the datagrams of the previous case, so the comparison below also proves that exactly
    // one was sent.
    modem.forget();
    manager.send_transmit_status(c.transmit);
    EXPECT_EQ(datagrams(), std::vector<bytes>{cat({bytes{0x00, 0x43, 0x01, 0x20, 0x00, 0x03}, c.payload})})
        << c.tick_delay;
  }
  EXPECT_EQ(manager.modem_status(), "");
}

TEST_F(modem_link, a_transmit_status_the_modem_does_not_confirm_leaves_its_text) {
  modem.update([](fake_modem::script& s) { s.transmit_reply = 1; });
  const std::string text = error_of([&] { manager.send_transmit_status(1); });
  // The text of a refused byte is left open here; what counts is that the thrown text and the
  // stored one agree.
  EXPECT_NE(text, "");
  EXPECT_EQ(manager.modem_status(), text);

  modem.update([](fake_modem::script& s) { s.silent = true; });
  EXPECT_EQ(error_of([&] { manager.send_transmit_status(1); }), "A timeout occured processing your request!");
  EXPECT_EQ(manager.modem_status(), "A timeout occured processing your request!");
}

TEST_F(modem_link, the_status_block_by_modem_type) {
  struct type_case {
    const char* type;
    uint8_t request_byte;
    uint32_t length;
  };
  // The type decides both the request byte and the length of the block, so a wrong pairing would
  // show in either comparison.
  for (const type_case& c : std::vector<type_case>{{"TMQ8200", 0x60, 26}, {"TMQ410", 0x03, 30}}) {
    set("REMOTE-MODEM-TYPE", c.type);
    modem.forget();
    uint8_t block[drav_manager::longest_status_block] = {};
    uint32_t length = 0;
    manager.read_modem_status(block, length);
    EXPECT_EQ(length, c.length);
    bytes expected;
    // The fake modem's default block counts up from 1, which would expose a copy that starts one
    // byte early or late.
    for (uint32_t i = 0; i < c.length; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(bytes(block, block + length), expected);
    EXPECT_EQ(datagrams(), std::vector<bytes>{bytes({0x00, 0x43, 0x01, 0x08, 0x00, 0x02, 0x01, c.request_byte})});
  }
}

TEST_F(modem_link, status_replies_that_are_refused) {
  uint8_t block[drav_manager::longest_status_block] = {};
  uint32_t length = 0;
  modem.update([](fake_modem::script& s) { s.status_result = -1; });
  EXPECT_EQ(error_of([&] { manager.read_modem_status(block, length); }),
            "Error occured while reading modem status!");
  // The length is set before the request goes out, so it is there although the read failed.
  EXPECT_EQ(length, 30u);

  modem.update([](fake_modem::script& s) {
    s.status_result = 0;
    // One byte short of the 30 that this modem type must deliver; the length check throws before
    // anything is copied.
    s.status_block = repeat(7, 29);
  });
  EXPECT_EQ(error_of([&] { manager.read_modem_status(block, length); }), "underflow");
}

TEST_F(modem_link, the_register_update_payload) {
  manager.write_modulation_table(entries(3));
  const auto requests = modem.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& commands = requests[0].commands;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].code, 0x30);
  bytes table;
  for (const auto& e : entries(3)) table.insert(table.end(), e.bytes.begin(), e.bytes.end());
  // 0x1A is 26: the two bytes 0x01 and 0x03 that follow it, and 3 * 8 table bytes.
  EXPECT_EQ(commands[0].payload, cat({bytes{0x01, 0x01, 0xC0, 0x1A, 0x01, 0x03}, table}));
  EXPECT_EQ(commands[1].code, 0x31);
  // A 32-bit 1 with its high byte first, then a zero byte.
  EXPECT_EQ(commands[1].payload, bytes({0x00, 0x00, 0x00, 0x01, 0x00}));

  // 32 entries: 258 kept to 8 bits.
  modem.forget();
  manager.write_modulation_table(entries(32));
  const bytes big = modem.payloads(0x30).at(0);
  EXPECT_EQ(bytes(big.begin(), big.begin() + 6), bytes({0x01, 0x01, 0xC0, 0x02, 0x01, 0x20}));
  // The six bytes before the table, then 32 * 8 table bytes: the cut length byte does not shorten
  // what is sent.
  EXPECT_EQ(big.size(), 6u + 256u);
}

TEST_F(modem_link, every_failure_of_the_register_update_has_one_text) {
  const std::string text = "Error occured while updating modem modulation table!";
  modem.update([](fake_modem::script& s) { s.register_reply = 3; });
  // The register write expects 0 as its confirmation, so a 3 counts as a refusal.
  EXPECT_EQ(error_of([&] { manager.write_modulation_table(entries(1)); }), text);
  // Too many entries for one datagram.
  EXPECT_EQ(error_of([&] { manager.write_modulation_table(entries(200)); }), text);
  modem.update([](fake_modem::script& s) { s.silent = true; });
  // Two attempts at the configured 300 ms would be over after about 600 ms, so the elapsed time
  // tells which timeout was used. The bound of 3900 ms leaves 100 ms of slack under the full 4000.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { manager.write_modulation_table(entries(1)); }), text);
  // Two attempts of 2000 ms, whatever MCMD-RETRY-DELAY says.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3900ms);
}

TEST_F(modem_link, no_attempts_fail_at_once_without_sending) {
  set("MCMD-RETRY-COUNT", "0");
  mivo::service_area_id id;
  EXPECT_EQ(error_of([&] { manager.query_modem_service_area(id); }), "A timeout occured processing your request!");
  EXPECT_EQ(error_of([&] { manager.send_transmit_status(1); }), "A timeout occured processing your request!");
  // Gives a datagram that was sent by mistake time to arrive; without the wait the check below
  // could pass too early.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(modem.requests().empty());
}

// The request goes through the multicommand decoder to the manager's handler, as one from a client
// would. The area stays 12 throughout, so a bound can change in place and no configuration text is
// needed.
TEST_F(modem_link, a_manual_handoff_to_another_bound_of_the_area_writes_its_table) {
  mivo::service_bound_file file;
  mivo::service_bound a;
  a.id = mivo::service_bound_id(1);
  a.name = "One";
  a.modulation_table = entries(2);
  mivo::service_bound b;
  b.id = mivo::service_bound_id(2);
  b.name = "Two";
  file.bounds = {a, b};
  manager.maps()->set_service_bounds(mivo::service_area_id(12), file);
  manager.set_current(mivo::service_area_id(12), mivo::service_bound_id(2));

  // Area, bound, the force flag and the manual flag, in that order; both flags are off here.
  const bytes request = cat({be32(12), be32(1), u8(0), u8(0)});
  const bytes dg = mcmd::datagram(0, 'C', {{0xDE, request}});
  auto dispatch = [&] {
    mivo::multicommand::request in(dg.data(), dg.size(), 0);
    uint8_t buffer[1468];
    mivo::multicommand::response out(buffer, sizeof buffer);
    mivo::multicommand::decode(in, out);
    // The data of the first command's reply: a single 1 on success, or the failure text.
    return mcmd::parse(bytes(buffer, out.pos)).lists.at(0).at(0).data;
  };
  EXPECT_EQ(dispatch(), u8(1));
  EXPECT_EQ(modem.payloads(0x30).size(), 1u);
  EXPECT_EQ(manager.current_service_bound(), mivo::service_bound_id(1));
  // The manual flag was 0, so automatic handoff stays on.
  EXPECT_TRUE(manager.automatic());

  // A failed update fails the request and keeps the bound.
  manager.set_current(mivo::service_area_id(12), mivo::service_bound_id(2));
  // The table is written before the new bound is taken, which is why a refusal leaves bound 2
  // current.
  modem.update([](fake_modem::script& s) { s.register_reply = 1; });
  EXPECT_EQ(dispatch(), mcmd::failed("Error occured while updating modem modulation table!"));
  EXPECT_EQ(manager.current_service_bound(), mivo::service_bound_id(2));

  // Bound 2 has no table: the bound changes without a word to the modem.
  modem.forget();
  manager.set_current(mivo::service_area_id(12), mivo::service_bound_id(1));
  // This time the manual flag is 1, which turns automatic handoff off even though nothing is sent
  // to the modem.
  const bytes to_two = mcmd::datagram(0, 'C', {{0xDE, cat({be32(12), be32(2), u8(0), u8(1)})}});
  mivo::multicommand::request in(to_two.data(), to_two.size(), 0);
  uint8_t buffer[1468];
  mivo::multicommand::response out(buffer, sizeof buffer);
  mivo::multicommand::decode(in, out);
  EXPECT_EQ(manager.current_service_bound(), mivo::service_bound_id(2));
  EXPECT_FALSE(manager.automatic());
  EXPECT_TRUE(modem.requests().empty());
}

}  // namespace
