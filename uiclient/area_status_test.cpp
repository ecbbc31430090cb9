/*
 * Checks the area status reader on bytes in memory, then the whole fetch against a UDP peer that
 * plays the local daemon. The fetch blocks until it is answered, so it runs on another thread
 * while the test body receives the request and sends a reply. The future then brings back the
 * record or rethrows the failure.
 */
#include "uiclient/area_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "uiclient/client.hpp"
#include "uiclient/test_peer.hpp"

namespace mivo {
namespace {

using test::be32;
using test::bytes;
using test::operator+;
using test::reply;
using test::udp_peer;
using test::wire_string;

TEST(service_area_status, reader_takes_exactly_the_record_or_nothing) {
  const bytes record = bytes{1} + be32(3) + be32(0x80000001) + wire_string("North(Coastal)") + bytes{0xAA};
  io::ibuffer in(record.data(), record.size());
  service_area_status s;
  io::read_service_area_status(in, s);
  EXPECT_EQ(s.transmit, 1);
  EXPECT_EQ(s.area, service_area_id(3));
  EXPECT_EQ(s.bound, service_bound_id(0x80000001));
  EXPECT_EQ(s.text, "North(Coastal)");
  EXPECT_EQ(in.available(), 1u);

  // Every cut short of the whole record fails and leaves both untouched.
  for (std::size_t n = 0; n + 1 < record.size(); ++n) {
    // The record takes 27 of the 28 bytes, the last being the stray 0xAA, so n runs from 0 to 26
    // and stops one byte short of a complete record.
    io::ibuffer part(record.data(), n);
    service_area_status kept;
    kept.text = "kept";
    EXPECT_THROW(io::read_service_area_status(part, kept), io::underflow) << n;
    EXPECT_EQ(part.available(), n);
    EXPECT_EQ(kept.text, "kept");
  }
}

struct area_status_request {
  area_status_request() { done = std::async(std::launch::async, [] { return fetch_service_area_status(); }); }
  std::future<service_area_status> done;
};

TEST(service_area_status, one_request_to_the_local_daemon) {
  udp_peer daemon;
  area_status_request r;
  auto req = daemon.receive();
  ASSERT_TRUE(req);
  // Version 0, 'C', one command, its code 0xEC and a 16-bit payload length of 0.
  EXPECT_EQ(req->data, (bytes{0x00, 0x43, 0x01, 0xEC, 0x00, 0x00}));
  daemon.send(reply({bytes{0} + be32(7) + be32(2) + wire_string("none")}), req->from);
  service_area_status s = r.done.get();
  EXPECT_EQ(s.transmit, 0);
  EXPECT_EQ(s.area, service_area_id(7));
  EXPECT_EQ(s.bound, service_bound_id(2));
  EXPECT_EQ(s.text, "none");
}

TEST(service_area_status, error_entries_and_short_replies_fail) {
  struct {
    bytes section;
    std::string what;
  } cases[] = {
      {bytes{0x81} + wire_string("Roaming manager not running"), "Roaming manager not running"},
      {bytes{0x80} + wire_string("Unsupported command"), "Unsupported command"},
      {bytes{1} + be32(3), "underflow"},
  };
  // The last case has status 1, so it is read as a record: transmit and area use up its five bytes
  // and the bound meets underflow.
  for (const auto& c : cases) {
    udp_peer daemon;
    area_status_request r;
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    daemon.send(reply({c.section}), req->from);
    try {
      r.done.get();
      ADD_FAILURE() << "no failure for " << c.what;
    } catch (const io::underflow&) {
      EXPECT_EQ(c.what, "underflow");
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.what);
    }
  }
}

TEST(service_area_status, an_area_that_starts_like_an_error_byte_is_a_record) {
  // Transmit 0x80 is no error entry: what follows is not one string.
  udp_peer daemon;
  // Read as an error text, the first be32(1) would be a length of 1 and leave most of the section
  // over.
  area_status_request r;
  auto req = daemon.receive();
  ASSERT_TRUE(req);
  daemon.send(reply({bytes{0x80} + be32(1) + be32(1) + wire_string("A(B)")}), req->from);
  EXPECT_EQ(r.done.get().text, "A(B)");
}

}  // namespace
}  // namespace mivo
