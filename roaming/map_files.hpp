// The records of the two polygon maps and the readers of their files: one
// service-bound map per service area, and the one coordinated-area map.
// Both files are little-endian without padding.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "framework/number.hpp"
#include "roaming/polygon.hpp"

namespace mivo {

// Eight bytes the modem interprets; kept and passed on as read.
struct modulation_entry {
  std::array<uint8_t, 8> bytes{};
  bool operator==(const modulation_entry&) const = default;
};

struct service_bound {
  service_bound_id id;  // 0 in the plain form
  std::string name;
  polygon boundary;
  std::vector<modulation_entry> modulation_table;  // empty in the plain form
};

struct service_bound_file {
  service_area_id area;
  std::vector<service_bound> bounds;  // file order
  bool extended = false;
};

struct coordinated_area {
  uint32_t id = 0;
  // Used only when shoreline_distance is not positive: transmission is
  // then permitted (not 0) or forbidden (0) inside the area.
  uint8_t permitted = 1;
  uint16_t spare = 0;
  polygon boundary;
  // km; when positive, transmission is permitted only beyond it from shore.
  double shoreline_distance = 0;
};

// The readers take the whole file's bytes. Every count and length is
// checked against the bytes left before anything is allocated, so a damaged
// file throws instead of growing the heap. On a throw the record is left as
// it was.
void read_sbm(const uint8_t* data, std::size_t size, service_bound_file& out);
void read_coordinated_areas(const uint8_t* data, std::size_t size, std::list<coordinated_area>& out);

// The same over an open descriptor, read from its current position to the
// end of the file.
void read_sbm_file(int fd, service_bound_file& out);
void read_coordinated_area_file(int fd, std::list<coordinated_area>& out);

// All of a descriptor's bytes from its current position; posix::error on
// a failed read.
std::vector<uint8_t> read_all(int fd);

}  // namespace mivo
