// Cursors over a caller's byte array that read and write the system's wire
// formats in network byte order and never run past the end.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "framework/errors.hpp"
#include "framework/vessel_position.hpp"

namespace io {

// Network order is big-endian; only a little-endian host swaps.
inline uint8_t to_net8(uint8_t v) { return v; }
// On a little-endian host 0x1234 becomes 0x3412, whose bytes lie in memory as 12 34.
inline uint16_t to_net16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
  return v;
}
inline uint32_t to_net32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}
inline uint8_t from_net8(uint8_t v) { return v; }
// Swapping twice restores the value, so the same function converts both ways.
inline uint16_t from_net16(uint16_t v) { return to_net16(v); }
inline uint32_t from_net32(uint32_t v) { return to_net32(v); }

// bool is left out because std::make_unsigned_t, used below, does not accept it; 8-byte integers
// have no swap here.
template <typename T>
concept wire_integer = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                       (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

// Signed values travel as the same bytes as their unsigned forms.
template <wire_integer T>
T to_net(T v) {
  using U = std::make_unsigned_t<T>;
  // The swap works on the unsigned form and the result is cast back: an int16_t of -2 is 0xFFFE,
  // swapped 0xFEFF, which reads as -257.
  if constexpr (sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return static_cast<T>(to_net16(static_cast<U>(v)));
  else
    return static_cast<T>(to_net32(static_cast<U>(v)));
}
template <wire_integer T>
T from_net(T v) {
  return to_net(v);
}

// Does not own the bytes: the caller keeps the array alive while the cursor is in use. pos is the
// next byte to write and end is one past the last. The fixed-size writes check room before they
// touch anything, so one that throws leaves pos and the array as they were.
class obuffer {
 public:
  obuffer() = default;
  obuffer(uint8_t* begin, uint8_t* end_) : pos(begin), end(end_) {}
  obuffer(uint8_t* begin, std::size_t size) : pos(begin), end(begin + size) {}

  // Requires pos <= end, or the cast would turn a negative distance into a huge size. A
  // default-constructed buffer has two null pointers and so a room of 0.
  std::size_t room() const { return static_cast<std::size_t>(end - pos); }
  void check_room(std::size_t n) const {
    if (room() < n) throw overflow();
  }

  obuffer& write_u8(uint8_t v) {
    check_room(1);
    *pos++ = v;
    return *this;
  }
  obuffer& write_i8(int8_t v) { return write_u8(static_cast<uint8_t>(v)); }
  obuffer& write_bool(bool v) { return write_u8(v ? 1 : 0); }
  obuffer& write_u16(uint16_t v) {
    check_room(2);
    // Shifting gives network order on any host, so values are passed in host order and must not go
    // through to_net16 first: 0x1234 is stored as 0x12, 0x34.
    pos[0] = static_cast<uint8_t>(v >> 8);
    pos[1] = static_cast<uint8_t>(v);
    pos += 2;
    return *this;
  }
  obuffer& write_i16(int16_t v) { return write_u16(static_cast<uint16_t>(v)); }
  obuffer& write_u32(uint32_t v) {
    check_room(4);
    pos[0] = static_cast<uint8_t>(v >> 24);
    pos[1] = static_cast<uint8_t>(v >> 16);
    pos[2] = static_cast<uint8_t>(v >> 8);
    pos[3] = static_cast<uint8_t>(v);
    pos += 4;
    return *this;
  }
  obuffer& write_i32(int32_t v) { return write_u32(static_cast<uint32_t>(v)); }
  // Doubles travel in memory order, unswapped.
  obuffer& write_double(double v) {
    check_room(sizeof v);
    std::memcpy(pos, &v, sizeof v);
    pos += sizeof v;
    return *this;
  }
  // The count stays written when the bytes do not fit.
  obuffer& write_bytes_counted(const void* data, std::size_t n) {
    // A caller that needs all or nothing must call check_room(4 + n) first.
    write_u32(static_cast<uint32_t>(n));
    write_raw(data, n);
    return *this;
  }
  obuffer& write_string(const std::string& s) { return write_bytes_counted(s.data(), s.size()); }
  // The text must end in a zero byte, which is not written.
  obuffer& write_cstring(const char* s) { return write_bytes_counted(s, std::strlen(s)); }
  obuffer& write_position(const vessel_position& p) {
    // Checked for all four fields at once. With room for 10 bytes, separate checks would leave two
    // fields written before the third threw.
    check_room(16);
    write_i32(p.longitude);
    write_i32(p.latitude);
    write_i32(p.heading);
    write_i32(p.fourth);
    return *this;
  }
  obuffer& write_point(const geo_point& p) {
    check_room(8);
    write_i32(p.longitude);
    write_i32(p.latitude);
    return *this;
  }
  obuffer& write_raw(const void* data, std::size_t n) {
    check_room(n);
    // memcpy must not be given a null pointer even for zero bytes, and an empty block may have
    // one.
    if (n) std::memcpy(pos, data, n);
    pos += n;
    return *this;
  }

  uint8_t* pos = nullptr;
  uint8_t* end = nullptr;
};

// The reading counterpart, over bytes it does not own. The get_ forms return the value; the read_
// forms store it and return the buffer for chaining.
class ibuffer {
 public:
  ibuffer() = default;
  ibuffer(const uint8_t* begin, const uint8_t* end_) : pos(begin), end(end_) {}
  ibuffer(const uint8_t* begin, std::size_t size) : pos(begin), end(begin + size) {}

  std::size_t available() const { return static_cast<std::size_t>(end - pos); }
  bool empty() const { return pos >= end; }
  void check_available(std::size_t n) const {
    if (available() < n) throw underflow();
  }

  uint8_t get_u8() {
    check_available(1);
    return *pos++;
  }
  uint16_t get_u16() {
    check_available(2);
    uint16_t v = static_cast<uint16_t>((pos[0] << 8) | pos[1]);
    pos += 2;
    return v;
  }
  uint32_t get_u32() {
    check_available(4);
    // Each byte is widened to uint32_t before the shift; as a plain int, 0x80 << 24 would reach
    // the sign bit.
    uint32_t v = (uint32_t{pos[0]} << 24) | (uint32_t{pos[1]} << 16) | (uint32_t{pos[2]} << 8) |
                 uint32_t{pos[3]};
    pos += 4;
    return v;
  }
  int8_t get_i8() { return static_cast<int8_t>(get_u8()); }
  int16_t get_i16() { return static_cast<int16_t>(get_u16()); }
  int32_t get_i32() { return static_cast<int32_t>(get_u32()); }
  // Accepts any nonzero byte as true, so 2 reads as true although write_bool writes 1.
  bool get_bool() { return get_u8() != 0; }
  double get_double() {
    double v;
    check_available(sizeof v);
    std::memcpy(&v, pos, sizeof v);
    pos += sizeof v;
    return v;
  }
  // The count is consumed even when the bytes it announces are missing.
  std::string get_string() {
    uint32_t n = get_u32();
    // Runs before the string is built, so a count such as 0xFFFFFFFF with few bytes behind it
    // throws underflow instead of asking for that much memory.
    check_available(n);
    std::string s(reinterpret_cast<const char*>(pos), n);
    pos += n;
    return s;
  }
  geo_point get_point() {
    check_available(8);
    geo_point p;
    p.longitude = get_i32();
    p.latitude = get_i32();
    return p;
  }
  vessel_position get_position() {
    check_available(16);
    vessel_position p;
    p.longitude = get_i32();
    p.latitude = get_i32();
    p.heading = get_i32();
    p.fourth = get_i32();
    return p;
  }

  // In these forms the get_ call finishes before the assignment, so v keeps its old value when the
  // read throws.
  ibuffer& read_u8(uint8_t& v) { v = get_u8(); return *this; }
  ibuffer& read_i8(int8_t& v) { v = get_i8(); return *this; }
  ibuffer& read_bool(bool& v) { v = get_bool(); return *this; }
  ibuffer& read_u16(uint16_t& v) { v = get_u16(); return *this; }
  ibuffer& read_i16(int16_t& v) { v = get_i16(); return *this; }
  ibuffer& read_u32(uint32_t& v) { v = get_u32(); return *this; }
  ibuffer& read_i32(int32_t& v) { v = get_i32(); return *this; }
  ibuffer& read_double(double& v) { v = get_double(); return *this; }
  ibuffer& read_string(std::string& v) { v = get_string(); return *this; }
  ibuffer& read_point(geo_point& v) { v = get_point(); return *this; }
  ibuffer& read_position(vessel_position& v) { v = get_position(); return *this; }

  // The byte is consumed whether it matches or not.
  ibuffer& expect_char(char expected) {
    char found = static_cast<char>(get_u8());
    // The exception type follows the argument: a handler for expected_value<char> does not catch
    // what expect_byte throws. On an empty buffer get_u8 throws underflow before any comparison.
    if (found != expected) throw expected_value<char>(expected, found);
    return *this;
  }
  ibuffer& expect_byte(unsigned char expected) {
    unsigned char found = get_u8();
    if (found != expected) throw expected_value<unsigned char>(expected, found);
    return *this;
  }
  ibuffer& skip(std::size_t n) {
    check_available(n);
    pos += n;
    return *this;
  }

  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
};

}  // namespace io

// A length or count field reserved in an obuffer and filled in once the item
// it measures has been written.
template <typename T>
class place_holder {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);

 public:
  place_holder() = default;
  explicit place_holder(io::obuffer& b) { reserve(b); }

  // Skips sizeof(T) bytes without writing them, so they hold whatever was there until set() or
  // fill() runs. The address of b is kept, so b must stay in place until fill(). If the room check
  // throws, the three pointers keep their earlier values.
  void reserve(io::obuffer& b) {
    b.check_room(sizeof(T));
    buffer = &b;
    slot = b.pos;
    b.pos += sizeof(T);
    start = b.pos;
  }
  // Stores the number of bytes written after the slot.
  void fill() { set(static_cast<T>(buffer ? buffer->pos - start : 0)); }
  // Writes the top byte first and leaves the buffer's pos alone. For a uint16_t of 0x0102 the
  // shifts are 8 and 0, giving 01 then 02. fill() on an unreserved holder passes 0 and ends in the
  // throw here.
  void set(T value) {
    if (!slot) throw std::runtime_error("null place_holder dereferenced!");
    auto v = static_cast<uint32_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      slot[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  }

  io::obuffer* buffer = nullptr;
  uint8_t* slot = nullptr;
  // First byte after the slot. fill() counts from here to the buffer's current pos, so the slot's
  // own bytes are left out.
  uint8_t* start = nullptr;
};
