/*
 * Exercises the ring file through its public calls and, beside them, through the raw bytes on
 * disk, so that the header in memory and the stored one are checked separately. Each test works on
 * files in the fixture's temp_dir, some created by the ring and some written by hand with a chosen
 * header. A ring of four small slots makes wrapping and overwriting happen after a few appends.
 * The later tests cover missing slots, closed files, a write cut short and clearing.
 */
#include "framework/circular_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/log_test_support.hpp"

namespace {

using log_test::bytes;
using log_test::header_bytes;
using log_test::read_bytes;
using log_test::write_bytes;

// Eight bytes, with check holding the complement of value, so that a record read from a wrong
// offset or mixed from two shows up.
struct rec {
  uint32_t value;
  uint32_t check;
};
constexpr uint32_t magic = 0xC0FFEE01;
// Holds three records at most: head equal to tail means empty, so one slot has to stay free.
constexpr uint32_t slots = 4;
using small_ring = mivo::circular_file<rec, slots, magic>;
// 16 + 4 * 8 = 48 bytes, the size once every slot has been written.
constexpr std::size_t full_size = 16 + slots * sizeof(rec);

rec make(uint32_t v) { return rec{v, ~v}; }

class circular_file_test : public ::testing::Test {
 protected:
  // Collects the records from oldest to newest; read returns false at the first number past the
  // end, which stops the loop.
  std::vector<uint32_t> values(small_ring& f) {
    std::vector<uint32_t> out;
    rec r{};
    for (int64_t k = 0; f.read(k, r); ++k) {
      EXPECT_EQ(r.check, ~r.value);
      out.push_back(r.value);
    }
    return out;
  }
  // Goes past the ring object to what is stored. A file shorter than a header gives all zeros,
  // which cannot match because magic is not zero.
  mivo::circular_header disk_header(const std::string& path) {
    bytes b = read_bytes(path);
    mivo::circular_header h{};
    if (b.size() >= sizeof h) std::memcpy(&h, b.data(), sizeof h);
    return h;
  }
  // A file holding a header and all slots, slot i carrying the value 100 + i.
  void seed(const std::string& path, const bytes& header) {
    bytes b = header;
    for (uint32_t i = 0; i < slots; ++i) log_test::append_raw(b, make(100 + i));
    write_bytes(path, b);
  }

  log_test::temp_dir dir;
};

TEST_F(circular_file_test, new_file_is_an_empty_ring) {
  std::string path = dir.file("ring");
  small_ring f;
  f.open(path.c_str());
  EXPECT_EQ(read_bytes(path), header_bytes(magic, 0, 0, 0));
  EXPECT_EQ(f.count(), 0u);
  rec r{};
  EXPECT_FALSE(f.read(0, r));
  // read takes no numbers from the end; write_log_page turns a negative start into a plain one
  // before it calls read.
  EXPECT_FALSE(f.read(-1, r));
}

TEST_F(circular_file_test, ring_arithmetic) {
  struct expected {
    uint32_t appends;
    mivo::circular_header header;
    std::vector<uint32_t> values;
  };
  // On the fourth append the tail moves from 3 to 0 and meets the head, so the head goes to 1 and
  // the mark, which was on slot 0, goes with it. By the seventh the tail is 3 and the head has
  // come round to (3 + 1) % 4 = 0.
  const expected cases[] = {
      {0, {magic, 0, 0, 0}, {}},
      {1, {magic, 0, 1, 0}, {1}},
      {3, {magic, 0, 3, 0}, {1, 2, 3}},  // full: one slot stays free
      {4, {magic, 1, 0, 1}, {2, 3, 4}},  // the oldest is dropped, mark follows head
      {5, {magic, 2, 1, 2}, {3, 4, 5}},
      {7, {magic, 0, 3, 0}, {5, 6, 7}},  // head wraps
      {9, {magic, 2, 1, 2}, {7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appends);
    std::string path = dir.file("ring" + std::to_string(c.appends));
    {
      // The scope closes this ring before the file is opened again below, so the second ring knows
      // only what reached the file.
      small_ring f;
      f.open(path.c_str());
      for (uint32_t v = 1; v <= c.appends; ++v) f.append(make(v));
      EXPECT_EQ(f.header(), c.header);
      EXPECT_EQ(f.count(), c.values.size());
      EXPECT_EQ(values(f), c.values);
      EXPECT_EQ(disk_header(path), c.header);
      EXPECT_LE(read_bytes(path).size(), full_size);
    }
    small_ring again;
    again.open(path.c_str());
    EXPECT_EQ(again.header(), c.header);
    EXPECT_EQ(values(again), c.values);
  }
}

TEST_F(circular_file_test, header_check_on_open) {
  struct header_case {
    const char* name;
    bytes header;
    bool with_slots;
    bool reset;
  };
  // The short header starts with the right magic on a little-endian unit, so its length alone
  // rejects it. The rows at capacity use 4, one past the last slot, to test the edge of each range
  // check.
  const header_case cases[] = {
      {"empty file", {}, false, true},
      {"short header", bytes{0x01, 0xEE, 0xFF, 0xC0, 0, 0, 0, 0}, false, true},
      {"foreign magic", header_bytes(0xDADDEE00, 0, 2, 0), true, true},
      {"head 600", header_bytes(magic, 600, 1, 0), true, true},
      {"head at capacity", header_bytes(magic, slots, 1, 0), true, true},
      {"tail at capacity", header_bytes(magic, 1, slots, 1), true, true},
      {"mark at capacity", header_bytes(magic, 1, 2, slots), true, true},
      {"valid", header_bytes(magic, 1, 3, 1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    if (c.with_slots) {
      seed(path, c.header);
    } else {
      write_bytes(path, c.header);
    }
    const bytes before = read_bytes(path);
    small_ring f;
    f.open(path.c_str());
    bytes after = read_bytes(path);
    if (!c.reset) {
      EXPECT_EQ(after, before);
      // Head 1 and tail 3 cover slots 1 and 2, seeded with 101 and 102.
      EXPECT_EQ(values(f), (std::vector<uint32_t>{101, 102}));
      continue;
    }
    EXPECT_EQ(f.header(), (mivo::circular_header{magic, 0, 0, 0}));
    EXPECT_EQ(f.count(), 0u);
    // Reset, not truncated: the old slots are still there to be overwritten.
    ASSERT_EQ(after.size(), std::max<std::size_t>(before.size(), 16));
    EXPECT_EQ(bytes(after.begin(), after.begin() + 16), header_bytes(magic, 0, 0, 0));
    EXPECT_TRUE(std::equal(after.begin() + 16, after.end(), before.begin() + 16));
    // The next record lands in the first slot, inside the ring.
    f.append(make(7));
    EXPECT_EQ(values(f), std::vector<uint32_t>{7});
    // A seeded file keeps its 48 bytes because slot 0 is overwritten in place; the others grow
    // from the bare header to 24.
    EXPECT_EQ(read_bytes(path).size(), c.with_slots ? full_size : 16 + sizeof(rec));
  }
}

TEST_F(circular_file_test, mark_stays_when_head_moves_away_from_it) {
  std::string path = dir.file("ring");
  // The ring starts full, with its mark on slot 2. The new record fills slot 3, the tail wraps to
  // 0 and the head moves to 1; the mark was not on the slot given up, so it stays.
  seed(path, header_bytes(magic, 0, 3, 2));
  small_ring f;
  f.open(path.c_str());
  f.append(make(9));
  EXPECT_EQ(f.header(), (mivo::circular_header{magic, 1, 0, 2}));
  EXPECT_EQ(values(f), (std::vector<uint32_t>{101, 102, 9}));
}

TEST_F(circular_file_test, missing_slot_is_a_short_read) {
  std::string path = dir.file("ring");
  // The header counts two records but the file ends after slot 0, at byte 24.
  bytes b = header_bytes(magic, 0, 2, 0);
  log_test::append_raw(b, make(1));
  write_bytes(path, b);
  small_ring f;
  f.open(path.c_str());
  rec r{};
  EXPECT_TRUE(f.read(0, r));
  try {
    // Number 1 passes the check against the header's count, so the failure comes from the read
    // itself, which finds no bytes at offset 24.
    f.read(1, r);
    FAIL() << "read past the end of the file";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unexpected read size");
  }
}

TEST_F(circular_file_test, closed_file_refuses_every_access) {
  // Runs the operation and expects a posix::error with EBADF; returning normally counts as a
  // failure too.
  auto expect_bad_descriptor = [](auto&& operation) {
    try {
      operation();
      ADD_FAILURE() << "no error on a closed file";
    } catch (const posix::error& e) {
      EXPECT_EQ(e.code(), EBADF);
    }
  };
  std::string path = dir.file("ring");
  small_ring f;
  // Each round starts closed, then opens the file, stores one record and closes it again, so the
  // second round meets a ring that still remembers a record.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "never opened" : "closed again");
    rec r{};
    EXPECT_FALSE(f.is_open());
    expect_bad_descriptor([&] { f.append(make(1)); });
    // Never opened, the ring is empty; closed again, its record is out of reach.
    if (round == 0) {
      EXPECT_FALSE(f.read(0, r));
      EXPECT_FALSE(f.read(-1, r));
    } else {
      // close keeps the header in memory, so number 0 still counts and the missing descriptor is
      // reported. Number 1 is past the count and is refused before the descriptor is looked at.
      expect_bad_descriptor([&] { f.read(0, r); });
      EXPECT_FALSE(f.read(1, r));
    }
    expect_bad_descriptor([&] { f.clear(); });
    EXPECT_FALSE(f.append_if_open(make(1)));
    f.open(path.c_str());
    EXPECT_TRUE(f.append_if_open(make(1)));
    f.close();
  }
  // One record from each round: reopening carried on after the first instead of starting over.
  EXPECT_EQ(disk_header(path), (mivo::circular_header{magic, 0, 2, 0}));

  // open creates a missing file but not a missing folder.
  try {
    f.open(dir.file("missing/ring").c_str());
    FAIL() << "opened a file in a missing folder";
  } catch (const posix::error& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
  EXPECT_FALSE(f.is_open());
}

// A record that cannot be written whole is never counted, in memory or on
// disk, and the next append uses the same slot.
TEST_F(circular_file_test, failed_write_leaves_the_ring_as_it_was) {
  std::string path = dir.file("ring");
  small_ring f;
  f.open(path.c_str());
  f.append(make(1));
  f.append(make(2));

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the size limit; ignored, it lets
  // the write fail with EFBIG instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 16 + 2 * 8 + 3 = 35 bytes, while the third record needs to reach 40.
  small.rlim_cur = 16 + 2 * sizeof(rec) + 3;  // room for three bytes of the third record
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Stays 0 if the append does not throw, which then fails the EFBIG check. The checks wait until
  // the limit and the signal handler are restored, as both apply to the whole process.
  int code = 0;
  try {
    f.append(make(3));
  } catch (const posix::error& e) {
    code = e.code();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(code, EFBIG);
  // The record is written before the header, so a failure there leaves the tail at 2 in both
  // copies.
  EXPECT_EQ(f.header(), (mivo::circular_header{magic, 0, 2, 0}));
  EXPECT_EQ(disk_header(path), (mivo::circular_header{magic, 0, 2, 0}));
  EXPECT_EQ(values(f), (std::vector<uint32_t>{1, 2}));
  f.append(make(3));
  EXPECT_EQ(values(f), (std::vector<uint32_t>{1, 2, 3}));
  // The retry starts at offset 32 again and covers the three stray bytes, ending at 40.
  EXPECT_EQ(read_bytes(path).size(), 16 + 3 * sizeof(rec));
}

TEST_F(circular_file_test, clear_leaves_a_new_file_on_the_same_descriptor) {
  std::string path = dir.file("ring");
  small_ring f;
  f.open(path.c_str());
  // Five appends leave head 2, tail 1 and mark 2, so clear has to reset every position and not
  // just the count.
  for (uint32_t v = 1; v <= 5; ++v) f.append(make(v));
  f.clear();
  EXPECT_EQ(read_bytes(path), header_bytes(magic, 0, 0, 0));
  EXPECT_EQ(f.count(), 0u);
  // Works without another open, which shows that clear kept the descriptor.
  f.append(make(6));
  EXPECT_EQ(values(f), std::vector<uint32_t>{6});
  small_ring again;
  again.open(path.c_str());
  EXPECT_EQ(values(again), std::vector<uint32_t>{6});
}

}  // namespace
