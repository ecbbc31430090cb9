// The daemon's records as the user interfaces receive them, and their readers.
//
// The identifier, address, service-area and tracking-entry types below are
// the client's own copies of records that the daemon's side also defines;
// they live in mivo::uiclient so the two never meet in one program. Once the
// daemon's definitions are shared, these become aliases of them.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "framework/io_buffer.hpp"
#include "framework/vessel_position.hpp"

namespace mivo::uiclient {

// A typed identifier: Tag keeps service areas and bounds apart.
template <typename T, typename Tag>
struct number {
  number() = default;
  explicit number(T v) : value(v) {}
  friend bool operator==(const number& a, const number& b) { return a.value == b.value; }
  friend bool operator!=(const number& a, const number& b) { return a.value != b.value; }
  friend bool operator<(const number& a, const number& b) { return a.value < b.value; }
  T value{};
};

struct service_area_id_tag {};
struct service_bound_id_tag {};
using service_area_id = number<unsigned, service_area_id_tag>;
using service_bound_id = number<unsigned, service_bound_id_tag>;

std::ostream& operator<<(std::ostream& os, const service_area_id& id);
std::ostream& operator<<(std::ostream& os, const service_bound_id& id);
std::istream& operator>>(std::istream& is, service_area_id& id);
std::istream& operator>>(std::istream& is, service_bound_id& id);

// An IPv4 address, host order.
struct ip_address {
  ip_address() = default;
  explicit ip_address(uint32_t v) : value(v) {}
  friend bool operator==(const ip_address& a, const ip_address& b) { return a.value == b.value; }
  friend bool operator!=(const ip_address& a, const ip_address& b) { return a.value != b.value; }
  uint32_t value = 0;
};

// Four decimal bytes joined by dots, most significant first.
std::ostream& operator<<(std::ostream& os, const ip_address& a);

// One row of the daemon's service-area table.
struct service_area {
  service_area_id id;
  uint32_t spare_a = 0;
  uint32_t frequency = 0;         // Hz
  uint32_t bandwidth = 0;         // Hz
  int32_t orbital_position = 0;   // micro-degrees, east positive
  int32_t spare_b = 0;
  int32_t polarisation = 0;       // 1 horizontal, 2 vertical, else none
  std::string description;
  std::string options;
};

// One tracking-log entry in its stored 156-byte layout, which the pages
// decode by offset. Its multi-byte fields are unaligned: copy them out
// rather than take references to them.
#pragma pack(push, 1)
// The position's four words as they lie unaligned in the entry;
// vessel_position itself cannot live at an odd offset.
struct packed_position {
  int32_t longitude;
  int32_t latitude;
  int32_t heading;
  int32_t fourth;
  vessel_position value() const { return vessel_position{longitude, latitude, heading, fourth}; }
};

struct tracking_entry {
  uint8_t flags;
  uint8_t modem_type;
  uint32_t time;
  packed_position position;
  int32_t satellite_position;
  uint8_t transmit;
  uint8_t length;
  uint8_t block[128];
};
#pragma pack(pop)
static_assert(sizeof(tracking_entry) == 156);

}  // namespace mivo::uiclient

namespace io {

// Each reader consumes exactly its record, or throws and consumes nothing
// and leaves the record as it was.
ibuffer& read_service_area(ibuffer& in, mivo::uiclient::service_area& out);

// Copies only the first L bytes of the block; the caller clears the entry
// first when the rest must read as zeros. A block longer than the record's
// holds throws, as only a damaged log can hold one.
ibuffer& read_tracking_entry(ibuffer& in, mivo::uiclient::tracking_entry& out);

}  // namespace io
