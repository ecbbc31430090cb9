/*
 * Checks the two record readers on byte strings laid out as on the wire, without any socket. Whole
 * records must decode field by field and be consumed exactly; cut or oversized ones must throw
 * with both the buffer and the record unchanged. The tracking-entry tests look at the record's raw
 * memory, since a stray write would not show in its fields.
 */
#include "uiclient/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "uiclient/test_peer.hpp"

namespace mivo::uiclient {
namespace {

using test::be32;
using test::bytes;
using test::operator+;

// Seven 32-bit values, 28 bytes, then two counted strings. The orbital position and spare_b are
// negative, so both show that the sign survives the trip.
bytes area_bytes(const std::string& description, const std::string& options) {
  return be32(7) + be32(11) + be32(1450000000) + be32(36000000) + be32(static_cast<uint32_t>(-97000000)) +
         be32(0xFFFFFFFF) + be32(2) + test::wire_string(description) + test::wire_string(options);
}

TEST(read_service_area, fields_in_order) {
  bytes wire = area_bytes("Beam one", "RF=2") + bytes{0xAA};
  io::ibuffer in(wire.data(), wire.size());
  service_area a;
  io::read_service_area(in, a);
  EXPECT_EQ(a.id, service_area_id(7));
  EXPECT_EQ(a.spare_a, 11u);
  EXPECT_EQ(a.frequency, 1450000000u);
  EXPECT_EQ(a.bandwidth, 36000000u);
  EXPECT_EQ(a.orbital_position, -97000000);
  EXPECT_EQ(a.spare_b, -1);
  EXPECT_EQ(a.polarisation, 2);
  EXPECT_EQ(a.description, "Beam one");
  EXPECT_EQ(a.options, "RF=2");
  // Exactly its record is consumed, so records follow each other.
  EXPECT_EQ(in.available(), 1u);
}

TEST(read_service_area, every_short_record_fails_whole) {
  const bytes wire = area_bytes("North", "");
  // The record is 28 + 9 + 4 = 41 bytes here, so cuts of 0 to 40 are tried. From 37 on, only the
  // length of the empty options is incomplete, which must still fail.
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    io::ibuffer in(wire.data(), cut);
    service_area a;
    a.description = "kept";
    EXPECT_THROW(io::read_service_area(in, a), io::underflow);
    EXPECT_EQ(in.available(), cut);
    EXPECT_EQ(a.description, "kept");
    EXPECT_EQ(a.id, service_area_id(0));
  }
}

// 28 bytes come ahead of the block: flags, modem type, time, 16 of position, satellite position,
// transmit and the length byte.
bytes entry_bytes(uint8_t length, uint8_t fill = 0x5A) {
  return bytes{3, 58} + be32(1200000000) + be32(1) + be32(2) + be32(3) + be32(4) +
         be32(0x80000000) + bytes{1, length} + bytes(length, fill);
}

TEST(read_tracking_entry, fills_the_first_l_block_bytes_only) {
  for (uint8_t length : {uint8_t{0}, uint8_t{26}, uint8_t{30}, uint8_t{128}}) {
    SCOPED_TRACE(int{length});
    bytes wire = entry_bytes(length);
    io::ibuffer in(wire.data(), wire.size());
    tracking_entry e{};
    // Each byte starts as 0xEE, unlike the block's 0x5A, so bytes the reader wrote can be told
    // from those it left.
    std::memset(static_cast<void*>(&e), 0xEE, sizeof e);
    io::read_tracking_entry(in, e);
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(e.flags, 3);
    EXPECT_EQ(e.modem_type, 58);
    EXPECT_EQ(uint32_t{e.time}, 1200000000u);
    vessel_position p = e.position;
    EXPECT_EQ(p.longitude, 1);
    EXPECT_EQ(p.latitude, 2);
    EXPECT_EQ(p.heading, 3);
    EXPECT_EQ(p.fourth, 4);
    EXPECT_EQ(int32_t{e.satellite_position}, INT32_MIN);
    EXPECT_EQ(e.transmit, 1);
    EXPECT_EQ(e.length, length);
    const auto* raw = reinterpret_cast<const uint8_t*>(&e);
    // The block starts at offset 28 in the record too, so the same number serves for the wire and
    // for memory.
    for (std::size_t i = 28; i < 28u + length; ++i) EXPECT_EQ(raw[i], 0x5A) << i;
    for (std::size_t i = 28u + length; i < sizeof e; ++i) EXPECT_EQ(raw[i], 0xEE) << i;
  }
}

TEST(read_tracking_entry, short_or_oversized_entries_fail_and_write_nothing) {
  struct case_t {
    const char* name;
    bytes wire;
    const char* error;
  };
  bytes full = entry_bytes(30);
  // The first case loses the last byte of the block, the second the length byte, which is the
  // 28th. The last is one above the longest length accepted in the test before and has all its
  // bytes, so only the size check can refuse it.
  const case_t cases[] = {
      {"block cut short", bytes(full.begin(), full.end() - 1), "underflow"},
      {"no length byte", bytes(full.begin(), full.begin() + 27), "underflow"},
      {"empty", {}, "underflow"},
      {"block beyond the record", entry_bytes(129), "tracking entry block too long"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    io::ibuffer in(t.wire.data(), t.wire.size());
    tracking_entry e{};
    std::memset(static_cast<void*>(&e), 0xEE, sizeof e);
    try {
      io::read_tracking_entry(in, e);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& x) {
      EXPECT_STREQ(x.what(), t.error);
    }
    EXPECT_EQ(in.available(), t.wire.size());
    const auto* raw = reinterpret_cast<const uint8_t*>(&e);
    for (std::size_t i = 0; i < sizeof e; ++i) ASSERT_EQ(raw[i], 0xEE) << i;
  }
}

TEST(record_texts, identifiers_and_addresses) {
  std::ostringstream out;
  out << service_area_id(42) << ' ' << service_bound_id(4294967295u) << ' '
      << ip_address(0xC0A80101) << ' ' << ip_address(0);
  EXPECT_EQ(out.str(), "42 4294967295 192.168.1.1 0.0.0.0");
  EXPECT_TRUE(service_area_id(1) < service_area_id(2));
  EXPECT_NE(service_area_id(1), service_area_id(2));
}

}  // namespace
}  // namespace mivo::uiclient
