/*
 * Turns the bytes of the two polygon map files into records. A bounds-checked cursor walks the
 * bytes, the first four select the form of the file, and the records of both maps share one
 * polygon reader. Results are built in locals and handed to the caller's record at the very end,
 * so a throw on the way changes nothing there. The descriptor variants load the whole file first
 * and pass it to the same readers.
 */
#include "roaming/map_files.hpp"

#include <unistd.h>

#include <bit>
#include <cstring>
#include <stdexcept>

#include "framework/errors.hpp"

namespace mivo {

namespace {

constexpr uint32_t extended_magic = 0x76543210;

// A little-endian cursor that refuses to run past the end.
class le_reader {
 public:
  le_reader(const uint8_t* data, std::size_t size) : pos_(data), end_(data + size) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - pos_); }
  // Each read calls this before it touches pos_, which keeps left() from going negative.
  void need(std::size_t n) const {
    if (left() < n) throw std::runtime_error("map file ends early");
  }
  // A count of items of at least item_size bytes each that the rest of the
  // file can hold.
  uint32_t count(std::size_t item_size) {
    const uint32_t n = u32();
    // Dividing the bytes left cannot overflow, as n times item_size could in 32 bits. With 20
    // bytes left and items of 8, a count of 2 passes and 3 throws.
    if (n > left() / item_size) throw std::runtime_error("map file count exceeds its size");
    return n;
  }
  uint8_t u8() {
    need(1);
    return *pos_++;
  }
  uint16_t u16() {
    need(2);
    const uint16_t v = static_cast<uint16_t>(pos_[0] | (pos_[1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    const uint32_t v = uint32_t{pos_[0]} | (uint32_t{pos_[1]} << 8) | (uint32_t{pos_[2]} << 16) |
                       (uint32_t{pos_[3]} << 24);
    pos_ += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64() {
    need(8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | pos_[i];
    pos_ += 8;
    return std::bit_cast<double>(v);
  }
  // The pointer goes into the caller's buffer, so it is good only while that buffer lives.
  const uint8_t* take(std::size_t n) {
    need(n);
    const uint8_t* p = pos_;
    pos_ += n;
    return p;
  }
  const uint8_t* pos() const { return pos_; }
  void rewind(const uint8_t* p) { pos_ = p; }

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
};

void read_polygon(le_reader& in, polygon& out) {
  const uint32_t n = in.count(8);
  out.points.clear();
  out.points.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    geo_point p;
    p.longitude = in.i32();
    p.latitude = in.i32();
    out.points.push_back(p);
  }
  // The box is derived from the points, so it has to wait until all of them are in.
  out.compute_box();
}

}  // namespace

void read_sbm(const uint8_t* data, std::size_t size, service_bound_file& out) {
  le_reader in(data, size);
  in.need(4);
  const uint8_t* head = in.pos();
  const uint32_t word = in.u32();
  bool extended = false;
  uint32_t count = 0;
  if (head[0] == 'S' && head[1] == 'B' && head[2] == 'M') {
    if (head[3] > 1) throw std::runtime_error("unexpected service bound file format");
    extended = head[3] == 1;
  } else if (word == extended_magic) {
    extended = true;
  } else {
    // No header: the word just read is already the record count, so it is read again.
    in.rewind(head);
  }
  // Smallest record: a point count, or id, name length, point count and
  // table count.
  count = in.count(extended ? 16 : 4);

  std::vector<service_bound> bounds(count);
  for (service_bound& b : bounds) {
    if (extended) {
      b.id = service_bound_id(in.u32());
      const uint32_t length = in.count(1);
      const uint8_t* text = in.take(length);
      b.name.assign(reinterpret_cast<const char*>(text), length);
      read_polygon(in, b.boundary);
      const uint32_t entries = in.count(8);
      b.modulation_table.resize(entries);
      for (modulation_entry& e : b.modulation_table) std::memcpy(e.bytes.data(), in.take(8), 8);
    } else {
      read_polygon(in, b.boundary);
    }
  }
  out.bounds = std::move(bounds);
  out.extended = extended;
}

void read_coordinated_areas(const uint8_t* data, std::size_t size, std::list<coordinated_area>& out) {
  le_reader in(data, size);
  const uint8_t* start = in.pos();
  const uint8_t* head = in.take(4);
  unsigned version = 0;
  if (head[0] == 'C' && head[1] == 'A' && head[2] == 'M') {
    // Any version but 0 means that the records carry a distance.
    version = head[3];
  } else if (head[0] == 0x00 && head[1] == 0x6D && head[2] == 0x61 && head[3] == 0x63) {
    // In this form the version is a fifth byte, after the four of the word.
    version = in.u8();
  } else {
    in.rewind(start);
  }
  // id, flag, spare, the distance when carried, and a point count.
  const uint32_t count = in.count(version ? 19 : 11);
  std::list<coordinated_area> areas;
  for (uint32_t i = 0; i < count; ++i) {
    coordinated_area a;
    a.id = in.u32();
    a.permitted = in.u8();
    a.spare = in.u16();
    if (version) a.shoreline_distance = in.f64();
    read_polygon(in, a.boundary);
    areas.push_back(std::move(a));
  }
  // Bytes left over after the last record are ignored.
  out = std::move(areas);
}

std::vector<uint8_t> read_all(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[8192];
  for (;;) {
    // A read may return less than a full chunk, so only 0 counts as the end.
    const ssize_t n = posix::check(::read(fd, chunk, sizeof chunk));
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void read_sbm_file(int fd, service_bound_file& out) {
  const std::vector<uint8_t> bytes = read_all(fd);
  read_sbm(bytes.data(), bytes.size(), out);
}

void read_coordinated_area_file(int fd, std::list<coordinated_area>& out) {
  const std::vector<uint8_t> bytes = read_all(fd);
  read_coordinated_areas(bytes.data(), bytes.size(), out);
}

}  // namespace mivo
