/*
 * Checks the tracking log's wire form, paging, full ring and clear down to single bytes.
 * make_entry builds an entry whose block follows from a seed and wire() encodes it alone, so the
 * read tests can compare a reply with that encoding or look for one seeded byte. Each fixture test
 * opens a log in its own temporary directory.
 */
#include "framework/tracking_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/event_log.hpp"
#include "framework/log_test_support.hpp"

namespace {

using log_test::bytes;
using log_test::read_bytes;
using mivo::tracking_entry;
using mivo::tracking_log_file;

constexpr uint32_t magic = 0x7A610001;

tracking_entry make_entry(uint8_t length, uint8_t seed) {
  tracking_entry e{};
  e.flags = 3;
  e.modem_type = 58;
  e.time = 0x01020304;
  e.position = vessel_position{-1000000, 2000000, 0x0A0B0C0D, -1};
  // Only the sign bit is set, so the wire must show 80 00 00 00.
  e.satellite_position = static_cast<int32_t>(0x80000000u);
  e.transmit = 1;
  e.length = length;
  // The whole block is filled whatever the length says, so unused bytes hold a pattern too and a
  // wrong count on the wire shows.
  for (std::size_t i = 0; i < tracking_entry::block_size; ++i)
    e.block[i] = static_cast<uint8_t>(seed + i);
  return e;
}

bytes wire(const tracking_entry& e) {
  // The largest encoding is 28 fixed bytes plus a block of 128, 156 in all, so 200 is enough.
  uint8_t buffer[200];
  io::obuffer out(buffer, sizeof buffer);
  mivo::write_tracking_entry(out, e);
  return bytes(buffer, out.pos);
}

class tracking_log_test : public ::testing::Test {
 protected:
  void SetUp() override { log.open(path.c_str()); }

  // The order matters: path is built from dir, and destruction runs in reverse, so log goes before
  // the directory that holds its file.
  log_test::temp_dir dir;
  std::string path = dir.file("tracking");
  tracking_log_file log;
};

TEST(tracking_entry, wire_form) {
  const tracking_entry e = make_entry(30, 0x40);
  bytes expected = {3, 58, 0x01, 0x02, 0x03, 0x04,
                    0xFF, 0xF0, 0xBD, 0xC0,  // -1000000
                    0x00, 0x1E, 0x84, 0x80,  // 2000000
                    0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF,
                    0x80, 0x00, 0x00, 0x00, 1, 30};
  for (uint8_t i = 0; i < 30; ++i) expected.push_back(static_cast<uint8_t>(0x40 + i));
  EXPECT_EQ(wire(e), expected);
  // 28 fixed bytes and 30 status bytes.
  EXPECT_EQ(expected.size(), 58u);

  struct length_case {
    uint8_t stored;
    uint8_t sent;
  };
  // A length past the block comes only from a damaged file: the reply
  // stays within the entry.
  for (const length_case& c : {length_case{0, 0}, {26, 26}, {128, 128}, {129, 128}, {255, 128}}) {
    SCOPED_TRACE(int(c.stored));
    bytes b = wire(make_entry(c.stored, 0));
    ASSERT_EQ(b.size(), 28u + c.sent);
    EXPECT_EQ(b[27], c.sent);
    // With seed 0, block byte i holds i, so the value shows its own offset.
    for (std::size_t i = 0; i < c.sent; ++i) EXPECT_EQ(b[28 + i], i);
  }
}

TEST_F(tracking_log_test, newest_entry_backwards) {
  uint8_t buffer[1468];
  io::obuffer empty(buffer, sizeof buffer);
  mivo::read_tracking_log(log, -1, -1, empty);
  // Byte 4 is the number of entries sent; reading backwards adds a four-byte total after it, which
  // makes nine bytes even for an empty log.
  EXPECT_EQ(bytes(buffer, empty.pos), (bytes{0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const tracking_entry e = make_entry(30, 7);
  log.append(e);
  io::obuffer one(buffer, sizeof buffer);
  mivo::read_tracking_log(log, -1, -1, one);
  bytes expected = {0, 0, 0, 0, 1, 0, 0, 0, 1};
  bytes entry = wire(e);
  expected.insert(expected.end(), entry.begin(), entry.end());
  EXPECT_EQ(bytes(buffer, one.pos), expected);
  EXPECT_EQ(expected.size(), 9u + 58);
}

TEST_F(tracking_log_test, paging_forwards_from_the_request) {
  for (uint8_t i = 0; i < 26; ++i) log.append(make_entry(30, i));
  bytes request = log_test::be32(2);
  bytes count = log_test::be32(25);
  request.insert(request.end(), count.begin(), count.end());
  io::ibuffer in(request.data(), request.size());
  uint8_t buffer[1468];
  io::obuffer out(buffer, sizeof buffer);
  mivo::read_tracking_log(log, in, out);
  // Twenty-four remain after the first two; no total when reading forwards.
  ASSERT_EQ(out.pos - buffer, 5 + 24 * 58);
  EXPECT_EQ(bytes(buffer, buffer + 5), (bytes{0, 0, 0, 0, 24}));
  EXPECT_EQ(buffer[5 + 28], 2);  // first block byte of entry 2

  io::obuffer full(buffer, sizeof buffer);
  mivo::read_tracking_log(log, 0, 25, full);
  io::obuffer too_small(buffer, sizeof buffer);
  // 25 entries take 5 + 25 * 58 = 1455 bytes and fit in 1468; a 26th would need 1513.
  EXPECT_THROW(mivo::read_tracking_log(log, 0, 26, too_small), io::overflow);
}

TEST_F(tracking_log_test, full_size_ring_drops_the_oldest) {
  // A full ring laid down directly: 32767 appends would only repeat the
  // arithmetic the small rings already check.
  log.close();
  // A 16-byte header and 32768 slots of 156 bytes. One slot stays free, hence at most 32767
  // entries.
  constexpr off_t size = 16 + 32768 * 156;
  log_test::write_bytes(path, log_test::header_bytes(magic, 0, 32767, 0));
  // Growing the file this way makes every slot read as zeros.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  log.open(path.c_str());
  ASSERT_EQ(log.count(), 32767u);

  const tracking_entry e = make_entry(26, 9);
  log.append(e);
  EXPECT_EQ(log.count(), 32767u);
  // The entry went into the free slot 32767, so the end wraps to 0 and the start moves from 0 to
  // 1, dropping the oldest entry.
  EXPECT_EQ(log.header(), (mivo::circular_header{magic, 1, 0, 1}));
  EXPECT_EQ(read_bytes(path).size(), static_cast<std::size_t>(size));
  tracking_entry back{};
  ASSERT_TRUE(log.read(32766, back));
  // The struct is packed, so there are no padding bytes to upset a raw comparison.
  EXPECT_EQ(std::memcmp(&back, &e, sizeof e), 0);
  ASSERT_TRUE(log.read(0, back));
  EXPECT_EQ(back.length, 0);  // slot 1, never written
}

TEST_F(tracking_log_test, clear_empties_the_file_and_records_an_event) {
  mivo::event_log_file events;
  events.open(dir.file("events").c_str());
  mivo::attach_event_log(&events);
  for (uint8_t i = 0; i < 5; ++i) log.append(make_entry(30, i));

  uint8_t reply[4];
  io::obuffer out(reply, sizeof reply);
  mivo::clear_tracking_log(log, out);
  // Detached before the assertions, since a failed ASSERT returns early and destroys events.
  mivo::detach_event_log(&events);

  EXPECT_EQ(bytes(reply, out.pos), bytes{0});
  // The header alone is left: clearing also cuts the entries off the file.
  EXPECT_EQ(read_bytes(path), log_test::header_bytes(magic, 0, 0, 0));
  EXPECT_EQ(log.count(), 0u);
  ASSERT_EQ(events.count(), 1u);
  mivo::event e{};
  ASSERT_TRUE(events.read(0, e));
  EXPECT_EQ(e.severity, 4u);
  EXPECT_EQ(e.category, 0u);
  EXPECT_EQ(e.text_string(), "Clear Tracking Log command invoked.");
}

}  // namespace
