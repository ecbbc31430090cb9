/*
 * Checks the wire form byte by byte, in both directions. Two tables, one of writes and one of
 * reads, each feed a pair of tests: one gives the buffer exactly the bytes it needs, the other
 * cuts it short and expects an exception with the cursor unmoved. Separate tests cover what the
 * tables cannot, such as counted text that fails after its count has passed. The rest covers
 * length slots filled in later, byte-order conversion, and the texts and types of the exceptions.
 */
#include "framework/io_buffer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Storage with a guard byte after the writable part, so a write past the end
// shows up as a changed guard.
constexpr uint8_t untouched = 0xEE;

// The length of expected also sets how much room the tests give the write, so it must list every
// byte written.
struct write_case {
  const char* name;
  std::function<void(io::obuffer&)> write;
  bytes expected;
};

// A new row is picked up by both the exact-room and the short-room test. The latter looks for
// "string" in the name, so a row that writes a counted text must have that word in its name, and
// other rows must not.
std::vector<write_case> write_cases() {
  return {
      {"u8", [](io::obuffer& b) { b.write_u8(0xAB); }, {0xAB}},
      {"i8", [](io::obuffer& b) { b.write_i8(-2); }, {0xFE}},
      {"bool", [](io::obuffer& b) { b.write_bool(true); }, {0x01}},
      {"u16", [](io::obuffer& b) { b.write_u16(0x1234); }, {0x12, 0x34}},
      {"i16", [](io::obuffer& b) { b.write_i16(-2); }, {0xFF, 0xFE}},
      {"u32", [](io::obuffer& b) { b.write_u32(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
      {"i32", [](io::obuffer& b) { b.write_i32(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      // Memory order on the little-endian unit.
      {"double", [](io::obuffer& b) { b.write_double(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", [](io::obuffer& b) { b.write_string("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'}},
      {"empty string", [](io::obuffer& b) { b.write_string(""); }, {0, 0, 0, 0}},
      {"string with a zero byte",
       [](io::obuffer& b) { b.write_string(std::string("a\0b", 3)); },
       {0, 0, 0, 3, 'a', 0, 'b'}},
      {"cstring stops at the zero byte", [](io::obuffer& b) { b.write_cstring("a\0b"); }, {0, 0, 0, 1, 'a'}},
      {"position",
       [](io::obuffer& b) { b.write_position(vessel_position{1, -1, 0x01020304, 7}); },
       {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 7}},
      {"point", [](io::obuffer& b) { b.write_point(geo_point{-1, 2}); }, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}},
      {"raw", [](io::obuffer& b) { b.write_raw("xyz", 3); }, {'x', 'y', 'z'}},
  };
}

TEST(obuffer, writes_each_value_in_wire_form_into_exact_room) {
  for (const auto& c : write_cases()) {
    SCOPED_TRACE(c.name);
    // One byte longer than the buffer is told about; that last byte is the guard.
    bytes store(c.expected.size() + 1, untouched);
    io::obuffer b(store.data(), c.expected.size());
    c.write(b);
    // Shows that the write used the whole room, not merely that it fitted.
    EXPECT_EQ(b.pos, b.end);
    EXPECT_EQ(bytes(store.begin(), store.end() - 1), c.expected);
    EXPECT_EQ(store.back(), untouched);
  }
}

TEST(obuffer, write_one_byte_short_throws_overflow_and_writes_nothing) {
  for (const auto& c : write_cases()) {
    SCOPED_TRACE(c.name);
    // An empty expectation has no room one byte short, and the subtraction below would wrap
    // around.
    if (c.expected.empty()) continue;
    // A counted text whose count fits writes the count: covered below.
    std::size_t room = c.expected.size() - 1;
    bool counted = std::string(c.name).find("string") != std::string::npos;
    // Cuts inside the four-byte count. The "string" row is 7 bytes long, so a room of 6 would let
    // the count through and move pos; with 3 the count itself fails. The empty string needs 4
    // bytes and so has a room of 3 already.
    if (counted && room >= 4) room = 3;
    bytes store(room + 1, untouched);
    io::obuffer b(store.data(), room);
    try {
      c.write(b);
      ADD_FAILURE() << "no overflow";
    } catch (const io::overflow& e) {
      EXPECT_STREQ(e.what(), "overflow");
    }
    EXPECT_EQ(b.pos, store.data());
    // Compares the room and the guard together, so a partly written value would show as well.
    EXPECT_EQ(store, bytes(room + 1, untouched));
  }
}

TEST(obuffer, counted_text_that_does_not_fit_keeps_its_count_written) {
  // Room 4 holds just the count and room 6 holds the count and two of the three letters; in both,
  // the text itself must fail.
  struct {
    const char* name;
    std::function<void(io::obuffer&)> write;
    std::size_t room;
  } cases[] = {
      {"string, count only", [](io::obuffer& b) { b.write_string("abc"); }, 4},
      {"string, one byte short", [](io::obuffer& b) { b.write_string("abc"); }, 6},
      {"cstring, one byte short", [](io::obuffer& b) { b.write_cstring("abc"); }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes store(c.room, untouched);
    io::obuffer b(store.data(), c.room);
    EXPECT_THROW(c.write(b), io::overflow);
    EXPECT_EQ(b.pos, store.data() + 4);
    EXPECT_EQ(bytes(store.begin(), store.begin() + 4), (bytes{0, 0, 0, 3}));
    // With room 6 the two bytes after the count are still untouched: the text is copied whole or
    // not at all.
    EXPECT_EQ(bytes(store.begin() + 4, store.end()), bytes(c.room - 4, untouched));
  }
}

TEST(obuffer, writes_chain_and_check_room_guards_a_raw_block) {
  uint8_t store[7];
  io::obuffer b(store, sizeof store);
  // One, two and four bytes fill the seven exactly, and the rising values would reveal a swapped
  // or misplaced byte.
  b.write_u8(1).write_u16(0x0203).write_u32(0x04050607);
  EXPECT_EQ(bytes(store, store + 7), (bytes{1, 2, 3, 4, 5, 6, 7}));

  io::obuffer c(store, 3);
  // Asking for exactly the room left is allowed. The check itself does not move pos, as the last
  // line of the test confirms.
  EXPECT_NO_THROW(c.check_room(3));
  EXPECT_THROW(c.check_room(4), io::overflow);
  EXPECT_EQ(c.pos, store);
}

// read_and_check both reads and compares. When the input is cut short, the read throws before the
// comparison is reached.
struct read_case {
  const char* name;
  bytes input;
  std::function<void(io::ibuffer&)> read_and_check;
};

// As with the writes, the short-input test recognises counted texts by "string" in the row's name.
// Each input must hold exactly one value, because the full-input test expects nothing to be left
// over.
std::vector<read_case> read_cases() {
  return {
      {"get_u8", {0xAB}, [](io::ibuffer& b) { EXPECT_EQ(b.get_u8(), 0xAB); }},
      {"read_u8", {0xAB}, [](io::ibuffer& b) { uint8_t v; b.read_u8(v); EXPECT_EQ(v, 0xAB); }},
      {"read_i8", {0xFE}, [](io::ibuffer& b) { int8_t v; b.read_i8(v); EXPECT_EQ(v, -2); }},
      {"read_bool", {0x02}, [](io::ibuffer& b) { bool v; b.read_bool(v); EXPECT_TRUE(v); }},
      {"get_u16", {0x12, 0x34}, [](io::ibuffer& b) { EXPECT_EQ(b.get_u16(), 0x1234); }},
      {"read_u16", {0xFF, 0xFE}, [](io::ibuffer& b) { uint16_t v; b.read_u16(v); EXPECT_EQ(v, 0xFFFE); }},
      {"read_i16", {0xFF, 0xFE}, [](io::ibuffer& b) { int16_t v; b.read_i16(v); EXPECT_EQ(v, -2); }},
      {"get_u32", {0x12, 0x34, 0x56, 0x78}, [](io::ibuffer& b) { EXPECT_EQ(b.get_u32(), 0x12345678u); }},
      {"read_u32",
       {0x80, 0, 0, 1},
       [](io::ibuffer& b) { uint32_t v; b.read_u32(v); EXPECT_EQ(v, 0x80000001u); }},
      {"read_i32",
       {0xFF, 0xFF, 0xFF, 0xFE},
       [](io::ibuffer& b) { int32_t v; b.read_i32(v); EXPECT_EQ(v, -2); }},
      {"read_double",
       {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
       [](io::ibuffer& b) { double v; b.read_double(v); EXPECT_EQ(v, 1.0); }},
      {"read_string",
       {0, 0, 0, 3, 'a', 0, 'c'},
       [](io::ibuffer& b) { std::string v; b.read_string(v); EXPECT_EQ(v, std::string("a\0c", 3)); }},
      {"get_string empty", {0, 0, 0, 0}, [](io::ibuffer& b) { EXPECT_EQ(b.get_string(), ""); }},
      {"read_point",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2},
       [](io::ibuffer& b) { geo_point v; b.read_point(v); EXPECT_EQ(v, (geo_point{-1, 2})); }},
      {"read_position",
       {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0, 0, 0, 7},
       [](io::ibuffer& b) {
         vessel_position v;
         b.read_position(v);
         EXPECT_EQ(v.longitude, 1);
         EXPECT_EQ(v.latitude, -1);
         EXPECT_EQ(v.heading, 0x01020304);
         EXPECT_EQ(v.fourth, 7);
       }},
  };
}

TEST(ibuffer, reads_each_value_from_wire_form_and_consumes_it_all) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    io::ibuffer b(c.input.data(), c.input.size());
    c.read_and_check(b);
    EXPECT_EQ(b.pos, b.end);
  }
}

TEST(ibuffer, read_one_byte_short_throws_underflow_and_consumes_nothing) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    // A counted text's missing bytes are covered below.
    std::size_t size = c.input.size() - 1;
    // Three bytes cannot hold the count, so the read fails before anything is consumed. One byte
    // short of the full input would get past the count and move pos by 4.
    if (std::string(c.name).find("string") != std::string::npos) size = 3;
    io::ibuffer b(c.input.data(), size);
    try {
      c.read_and_check(b);
      ADD_FAILURE() << "no underflow";
    } catch (const io::underflow& e) {
      EXPECT_STREQ(e.what(), "underflow");
    }
    EXPECT_EQ(b.pos, c.input.data());
  }
}

// The array has a second byte, but the buffer is told about one, so its end decides and not the
// array's. The failed two-byte read must leave that byte for the next call.
TEST(ibuffer, u16_from_one_byte_leaves_the_byte_for_u8) {
  const uint8_t in[] = {0x5A, 0x00};
  io::ibuffer b(in, 1);
  EXPECT_THROW(b.get_u16(), io::underflow);
  EXPECT_EQ(b.get_u8(), 0x5A);
}

TEST(ibuffer, string_whose_bytes_are_missing_consumes_the_count) {
  // The second count is the largest a uint32_t can hold, and it must fail as plain underflow, not
  // through an attempt to build such a string.
  struct {
    const char* name;
    bytes input;
  } cases[] = {
      {"two of five bytes", {0, 0, 0, 5, 'a', 'b'}},
      {"count far beyond the buffer", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::ibuffer b(c.input.data(), c.input.size());
    std::string s = "kept";
    EXPECT_THROW(b.read_string(s), io::underflow);
    // The target is assigned after the whole text has been read, so a failure leaves the old
    // content.
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(b.pos, c.input.data() + 4);
  }
}

// The last part mirrors the write side: a check for exactly what is left passes, one byte more
// throws, and neither moves pos.
TEST(ibuffer, reads_chain_and_check_available_guards_a_block) {
  const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7};
  io::ibuffer b(in, sizeof in);
  uint8_t a;
  uint16_t m;
  uint32_t z;
  b.read_u8(a).read_u16(m).read_u32(z);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(m, 0x0203);
  EXPECT_EQ(z, 0x04050607u);

  io::ibuffer c(in, 3);
  EXPECT_NO_THROW(c.check_available(3));
  EXPECT_THROW(c.check_available(4), io::underflow);
  EXPECT_EQ(c.pos, in);
}

// The byte cases use 0x41 and 0x42, the codes of A and B, and show that an unsigned char appears
// in the message as a character and not as a number.
TEST(ibuffer, expect_consumes_the_byte_and_names_both_characters) {
  struct {
    const char* name;
    uint8_t input;
    std::function<void(io::ibuffer&)> expect;
    const char* message;  // null when the byte matches
  } cases[] = {
      {"char mismatch", 'A', [](io::ibuffer& b) { b.expect_char('D'); }, "Expected D but found A instead."},
      {"char match", 'D', [](io::ibuffer& b) { b.expect_char('D'); }, nullptr},
      {"byte mismatch", 0x42, [](io::ibuffer& b) { b.expect_byte(0x41); }, "Expected A but found B instead."},
      {"byte match", 0x41, [](io::ibuffer& b) { b.expect_byte(0x41); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::ibuffer b(&c.input, 1);
    if (c.message) {
      try {
        c.expect(b);
        ADD_FAILURE() << "no expected_value";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    } else {
      EXPECT_NO_THROW(c.expect(b));
    }
    // Holds for the mismatches too: a caller that catches the exception finds the cursor past the
    // offending byte.
    EXPECT_EQ(b.pos, b.end);
  }
}

// Each handler names the exact exception type, so a throw with the other character type would
// escape the test and fail it.
TEST(ibuffer, expect_carries_both_values_in_their_own_type) {
  const uint8_t in[] = {'A', 0x42};
  io::ibuffer b(in, sizeof in);
  try {
    b.expect_char('D');
    ADD_FAILURE();
  } catch (const expected_value<char>& e) {
    EXPECT_EQ(e.expected, 'D');
    EXPECT_EQ(e.found, 'A');
  }
  try {
    // Reads the second byte, because the failed expect_char has already consumed the 'A'.
    b.expect_byte(0x41);
    ADD_FAILURE();
  } catch (const expected_value<unsigned char>& e) {
    EXPECT_EQ(e.expected, 0x41);
    EXPECT_EQ(e.found, 0x42);
  }
  // Both bytes are gone by now, so the result is underflow and not a mismatch.
  EXPECT_THROW(b.expect_char('x'), io::underflow);
}

TEST(place_holder, fill_stores_the_bytes_written_after_the_slot) {
  const uint8_t payload[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t store[16];

  std::memset(store, untouched, sizeof store);
  io::obuffer b(store, sizeof store);
  // Takes bytes 0 and 1. The payload starts at byte 2, so fill() stores 9 - 2 = 7 and does not
  // count the slot.
  place_holder<uint16_t> len16(b);
  b.write_raw(payload, sizeof payload);
  len16.fill();
  EXPECT_EQ(bytes(store, store + 2), (bytes{0x00, 0x07}));

  // A new buffer over the same array starts again at its first byte and overwrites the earlier
  // result.
  io::obuffer c(store, sizeof store);
  place_holder<uint8_t> len8(c);
  c.write_raw(payload, sizeof payload);
  len8.fill();
  EXPECT_EQ(store[0], 7);

  io::obuffer d(store, sizeof store);
  place_holder<uint32_t> len32(d);
  d.write_raw(payload, 3);
  len32.fill();
  EXPECT_EQ(bytes(store, store + 4), (bytes{0, 0, 0, 3}));
}

TEST(place_holder, fill_truncates_to_the_slot_width) {
  uint8_t store[1 + 300];
  io::obuffer b(store, sizeof store);
  place_holder<uint8_t> count(b);
  // 300 is 0x12C, which does not fit in one byte; the slot keeps the low byte 0x2C, which is 44.
  for (int i = 0; i < 300; ++i) b.write_u8(0);
  count.fill();
  EXPECT_EQ(store[0], 300 & 0xFF);
}

TEST(place_holder, set_stores_a_computed_value_big_endian) {
  uint8_t store[8];
  io::obuffer b(store, sizeof store);
  place_holder<uint16_t> h16(b);
  place_holder<uint32_t> h32(b);
  // Both slots are reserved before either is set: h16 has bytes 0 and 1, h32 bytes 2 to 5.
  // Reserving moved pos to 6, and setting them leaves it there.
  h16.set(0x0102);
  h32.set(0x03040506);
  EXPECT_EQ(bytes(store, store + 6), (bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(b.pos, store + 6);
}

// A two-byte slot cannot fit in the one-byte array. The room check comes before the holder stores
// anything, so it still counts as unreserved.
TEST(place_holder, reserve_without_room_throws_overflow_and_leaves_it_null) {
  uint8_t store[1];
  io::obuffer b(store, sizeof store);
  place_holder<uint16_t> h;
  EXPECT_THROW(h.reserve(b), io::overflow);
  EXPECT_EQ(b.pos, store);
  EXPECT_EQ(h.slot, nullptr);
}

TEST(place_holder, null_one_refuses_fill_and_set) {
  place_holder<uint16_t> h;
  // fill() has no buffer to measure and passes 0 on to set(), so both calls end in the same
  // exception and text.
  std::function<void()> uses[] = {[&] { h.fill(); }, [&] { h.set(1); }};
  for (auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "null place_holder dereferenced!");
    }
  }
}

TEST(byte_order, network_order_is_most_significant_byte_first) {
  uint16_t s = io::to_net16(0x1234);
  uint32_t l = io::to_net32(0x12345678);
  // Looks at the value's bytes in memory, so the expected result is the same whichever byte order
  // the host has.
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 2), (bytes{0x12, 0x34}));
  EXPECT_EQ(bytes(reinterpret_cast<uint8_t*>(&l), reinterpret_cast<uint8_t*>(&l) + 4),
            (bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(io::to_net8(0xAB), 0xAB);
  EXPECT_EQ(io::from_net8(0xAB), 0xAB);
  EXPECT_EQ(io::from_net16(s), 0x1234);
  EXPECT_EQ(io::from_net32(l), 0x12345678u);
}

// The casts to unsigned are needed for the comparison: a swapped int16_t may be negative and would
// be promoted to a negative int, unequal to the unsigned value with the same bytes.
TEST(byte_order, signed_and_unsigned_forms_give_the_same_bytes) {
  EXPECT_EQ(static_cast<uint8_t>(io::to_net<int8_t>(-2)), io::to_net<uint8_t>(0xFE));
  EXPECT_EQ(static_cast<uint16_t>(io::to_net<int16_t>(-2)), io::to_net16(0xFFFE));
  EXPECT_EQ(static_cast<uint32_t>(io::to_net<int32_t>(-2)), io::to_net32(0xFFFFFFFE));
  EXPECT_EQ(io::to_net<uint32_t>(0x12345678), io::to_net32(0x12345678));
  EXPECT_EQ(io::from_net<int16_t>(io::to_net<int16_t>(-12345)), -12345);
  EXPECT_EQ(io::from_net<int32_t>(io::to_net<int32_t>(-123456789)), -123456789);
}

TEST(errors, carry_their_fixed_texts) {
  struct {
    std::function<void()> raise;
    const char* message;
  } cases[] = {
      {[] { throw io::overflow(); }, "overflow"},
      {[] { throw io::underflow(); }, "underflow"},
      {[] { throw net::socket::not_open(); }, "socket not open"},
      {[] { throw net::socket::already_open(); }, "socket already open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Both are also caught through io::error, so one handler can deal with a buffer that is too
  // short in either direction.
  EXPECT_THROW(throw io::overflow(), io::error);
  EXPECT_THROW(throw io::underflow(), io::error);
}

TEST(posix_error, text_is_the_system_text_then_the_code_in_parentheses) {
  try {
    posix::throw_error(111);
  } catch (const posix::error& e) {
    EXPECT_EQ(e.code(), 111);
    EXPECT_EQ(std::string(e.what()), std::string(std::strerror(111)) + " (111)");
    // Pins the wording as Linux gives it for code 111; the line before holds for whatever text the
    // system supplies.
    EXPECT_EQ(std::string(e.what()), "Connection refused (111)");
    // Leaves the test on success; the failure below is reached if throw_error comes back without
    // throwing.
    return;
  }
  ADD_FAILURE() << "throw_error returned";
}

TEST(posix_error, check_throws_errno_for_a_negative_result_only) {
  EXPECT_EQ(posix::check(5), 5);
  // Set just before the call, as a failed system call would do, because check(-1) takes its code
  // from errno.
  errno = ENOENT;
  try {
    posix::check(-1);
    ADD_FAILURE();
  } catch (const posix::error& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

}  // namespace
