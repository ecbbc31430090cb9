/*
 * Plays the daemon on a UDP socket for read_full_status, and feeds cut buffers straight to the two
 * record readers. In the exchange tests the request runs on a second thread while the test body
 * receives it and answers with hand-built sections. The peer has to exist before the request
 * starts, and the records may be looked at only once the future is done, as the other thread
 * writes them until then.
 */
#include "uiclient/full_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "uiclient/test_peer.hpp"

namespace mivo {
namespace {

using test::be32;
using test::bytes;
using test::operator+;
using test::reply;
using test::udp_peer;

// Big-endian but for the closing double, which goes in memory order. The first value, 0xFFFFFFFE,
// has to come back as -2, so the longitude must be read as signed.
bytes unit_status_bytes() {
  return be32(0xFFFFFFFE) + be32(50000000) + be32(90000000) + be32(7) +  // position
         be32(5000) + be32(5) +                                          // tick, tracking
         bytes{1, 0, 1} +                                                // flags
         be32(1200000000) + be32(3600) + be32(0xC0A80114) + be32(3) +    // poll .. version
         be32(12) + bytes{0} + test::raw_double(2.5);                    // coordinated area
}

bytes poll_bytes(uint32_t polls, uint32_t failed, const std::string& text) {
  return be32(polls) + be32(failed) + test::wire_string(text);
}

struct status_request {
  status_request() { done = std::async(std::launch::async, [this] { read_full_status(unit, acu, modem); }); }
  unit_status unit;
  poll_status acu, modem;
  // Declared last so that it is destroyed first: a future from std::async waits for its thread, so
  // the records outlive the writes even when a test stops early.
  std::future<void> done;
};

TEST(full_status, one_datagram_three_records) {
  // 16 bytes of position, 8 of periods, 3 flags, 16 from last poll to version, 5 for the area and
  // its flag, 8 for the double.
  ASSERT_EQ(unit_status_bytes().size(), 56u);
  udp_peer daemon;
  status_request r;
  auto req = daemon.receive();
  ASSERT_TRUE(req);
  // Version 0, 'C' and a count of 3, then each code with a 16-bit length of zero, as no command
  // carries arguments.
  EXPECT_EQ(req->data, (bytes{0x00, 0x43, 0x03, 0xED, 0x00, 0x00, 0xE6, 0x00, 0x00, 0xE9, 0x00, 0x00}));
  daemon.send(reply({unit_status_bytes(), poll_bytes(10, 2, "ACU Not Ready"), poll_bytes(9, 0, "")}),
              req->from);
  r.done.get();
  const unit_status& u = r.unit;
  EXPECT_EQ(u.position.longitude, -2);
  EXPECT_EQ(u.position.latitude, 50000000);
  EXPECT_EQ(u.position.heading, 90000000);
  EXPECT_EQ(u.position.fourth, 7);
  EXPECT_EQ(u.tick_delay, 5000u);
  EXPECT_EQ(u.tracking_period, 5u);
  EXPECT_EQ(u.transmit, 1);
  EXPECT_EQ(u.automatic_handoff, 0);
  EXPECT_EQ(u.stealth, 1);
  EXPECT_EQ(u.last_poll, 1200000000u);
  EXPECT_EQ(u.uptime, 3600u);
  EXPECT_EQ(u.server_address, 0xC0A80114u);
  EXPECT_EQ(u.server_version, 3u);
  EXPECT_EQ(u.coordinated_area, 12u);
  EXPECT_EQ(u.coordinated_flag, 0);
  EXPECT_EQ(u.coordinated_value, 2.5);
  EXPECT_EQ(r.acu.polls, 10u);
  EXPECT_EQ(r.acu.failed, 2u);
  EXPECT_EQ(r.acu.text, "ACU Not Ready");
  EXPECT_EQ(r.modem.polls, 9u);
  EXPECT_EQ(r.modem.failed, 0u);
  EXPECT_EQ(r.modem.text, "");
}

TEST(full_status, missing_or_short_sections_fail_with_underflow) {
  struct case_t {
    const char* name;
    std::vector<bytes> sections;
    bool acu_read;
  };
  // The first reply lacks its modem section, the second is one byte short of the closing double,
  // and the third announces 5 characters of text but holds one.
  const case_t cases[] = {
      {"two sections", {unit_status_bytes(), poll_bytes(10, 2, "x")}, true},
      {"short unit status", {bytes(55, 0), poll_bytes(1, 0, ""), poll_bytes(1, 0, "")}, false},
      {"short poll text", {unit_status_bytes(), be32(1) + be32(0) + be32(5) + bytes{'a'}, poll_bytes(1, 0, "")}, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    udp_peer daemon;
    status_request r;
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    daemon.send(reply(t.sections), req->from);
    EXPECT_THROW(r.done.get(), io::underflow);
    // Sections ahead of the failing one have already reached the caller's records when the
    // exception arrives.
    if (t.acu_read) {
      EXPECT_EQ(r.unit.tick_delay, 5000u);
      EXPECT_EQ(r.acu.polls, 10u);
      EXPECT_EQ(r.acu.text, "x");
    }
  }
}

TEST(full_status, an_error_entry_in_any_section_is_the_failure) {
  const bytes failed = bytes{0x81} + test::wire_string("ACU manager not running");
  const std::vector<bytes> cases[] = {
      {failed, poll_bytes(1, 0, ""), poll_bytes(1, 0, "")},
      {unit_status_bytes(), failed, poll_bytes(1, 0, "")},
      {unit_status_bytes(), poll_bytes(1, 0, ""), failed},
  };
  for (const auto& sections : cases) {
    udp_peer daemon;
    status_request r;
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    daemon.send(reply(sections), req->from);
    try {
      r.done.get();
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ACU manager not running");
    }
  }
}

// A record the page already shows stays whole when a reply is cut short
// anywhere: no field of the cut reply reaches it.
TEST(full_status, short_reply_leaves_the_record_as_it_was) {
  unit_status shown_unit;
  shown_unit.tick_delay = 1;
  shown_unit.position.latitude = 2;
  shown_unit.coordinated_value = 3.5;
  poll_status shown_poll{4, 5, "shown"};
  const bytes unit = unit_status_bytes();
  const bytes poll = poll_bytes(10, 2, "ACU Not Ready");
  for (std::size_t n = 0; n < unit.size(); ++n) {
    SCOPED_TRACE("unit status cut to " + std::to_string(n));
    unit_status u = shown_unit;
    io::ibuffer in(unit.data(), n);
    EXPECT_THROW(read_unit_status(in, u), io::underflow);
    EXPECT_EQ(u, shown_unit);
  }
  // 25 bytes when whole: two counters, the text's length and 13 characters. At 24 only the last
  // character is lacking, so storing the counters before the text is read would show here.
  for (std::size_t n = 0; n < poll.size(); ++n) {
    SCOPED_TRACE("poll status cut to " + std::to_string(n));
    poll_status p = shown_poll;
    io::ibuffer in(poll.data(), n);
    EXPECT_THROW(read_poll_status(in, p), io::underflow);
    EXPECT_EQ(p, shown_poll);
  }
}

}  // namespace
}  // namespace mivo
