// Test support for the map and shoreline files: little-endian byte
// builders written straight from the file layouts, and a private folder.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/event_log.hpp"
#include "framework/vessel_position.hpp"
#include "testing/harness.hpp"

namespace map_test {

using bytes = std::vector<uint8_t>;

// Writes the low n bytes of v, lowest first: 0x1234 with n = 2 gives 34 12. n may be at most 8,
// the width of v.
inline void put(bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline bytes le32(uint32_t v) {
  bytes b;
  put(b, v, 4);
  return b;
}
inline bytes le16(uint16_t v) {
  bytes b;
  put(b, v, 2);
  return b;
}
inline bytes raw(std::initializer_list<uint8_t> b) { return bytes(b); }
inline bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
// Copies the bits into an integer and lets put order them, so the result is little-endian whatever
// the host's byte order.
inline bytes le_double(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  bytes b;
  put(b, v, 8);
  return b;
}
// Builds a fresh vector, so a caller may extend a file with file = join({file, more}).
inline bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using points = std::vector<std::pair<int32_t, int32_t>>;

// Point count, then longitude and latitude of each.
inline bytes polygon_bytes(const points& pts) {
  // The count is taken from the list. Negative coordinates keep their two's complement form: -1
  // becomes FF FF FF FF.
  bytes out = le32(static_cast<uint32_t>(pts.size()));
  for (auto [x, y] : pts) {
    put(out, static_cast<uint32_t>(x), 4);
    put(out, static_cast<uint32_t>(y), 4);
  }
  return out;
}

// The square from (x, y) to (x + side, y + side).
inline points square(int32_t x, int32_t y, int32_t side) {
  // Runs round the corners once without repeating the first, so the count in polygon_bytes is 4.
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

// Writes id, name length, name, polygon, entry count and entries. The entries carry no length of
// their own, so each must already have the full eight bytes of a modulation entry.
inline bytes extended_bound(uint32_t id, const std::string& name, const points& pts,
                            const std::vector<bytes>& table = {}) {
  bytes out = join({le32(id), le32(static_cast<uint32_t>(name.size())), text(name), polygon_bytes(pts),
                    le32(static_cast<uint32_t>(table.size()))});
  for (const bytes& e : table) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Without with_distance the eight bytes are left out altogether, not written as 0, and the
// distance argument has no effect. A distance of 0 is thus a different record from one that has
// none.
inline bytes coordinated_record(uint32_t id, uint8_t permitted, double distance, const points& pts,
                                bool with_distance = true) {
  bytes out = join({le32(id), raw({permitted}), le16(0)});
  if (with_distance) out = join({out, le_double(distance)});
  return join({out, polygon_bytes(pts)});
}

// "SBM" version 1 with the bounds.
inline bytes service_bound_map(const std::vector<bytes>& bounds) {
  bytes out = join({text("SBM"), raw({1}), le32(static_cast<uint32_t>(bounds.size()))});
  for (const bytes& b : bounds) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// "CAM" version 1 with the records.
inline bytes coordinated_map(const std::vector<bytes>& records) {
  // The count comes from the list and so matches the records; a test that needs a wrong count
  // joins the bytes by hand.
  bytes out = join({text("CAM"), raw({1}), le32(static_cast<uint32_t>(records.size()))});
  for (const bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// A private folder with file helpers.
class folder : public drav_test::temp_dir {
 public:
  std::string file(const std::string& name) const { return path() + "/" + name; }
  // Returns the full path, so a call can stand directly where a loader expects a file name.
  std::string write(const std::string& name, const bytes& data) const {
    drav_test::write_file(file(name), std::string(data.begin(), data.end()));
    return file(name);
  }
  std::string write_text(const std::string& name, const std::string& data) const {
    drav_test::write_file(file(name), data);
    return file(name);
  }
};

// Index and data files straight from the layout: each tile one ring.
struct shoreline_files {
  // The defaults make tiles of one degree. Change them before the first add, which already uses
  // them to number the tiles.
  int16_t columns = 360;
  int16_t rows = 180;
  std::map<uint32_t, std::vector<geo_point>> tiles;
  std::vector<uint32_t> empty_tiles;  // listed with offset 0xFFFFFFFF

  // Tiles are numbered from the south-west corner, eastwards and then row by row. For (0, 180000)
  // the column is 180 and the row 90, so the tile is 90 * 360 + 180 = 32580. Points in the same
  // tile join one ring in the order they are added.
  void add(int32_t lon, int32_t lat) {
    const int32_t w = 360000000 / columns, h = 180000000 / rows;
    const uint32_t t = static_cast<uint32_t>((lon + 180000000) / w + ((lat + 90000000) / h) * columns);
    tiles[t].push_back({lon, lat});
  }

  void write(const folder& dir) const {
    bytes data, entries;
    // An ordered map, so that the index lists filled and empty tiles together by ascending number.
    std::map<uint32_t, uint32_t> offsets;
    for (const auto& [t, pts] : tiles) {
      // Taken before the tile is appended, so it is the position of the tile's first byte. A tile
      // needs 8 bytes plus 8 per point: after a first tile with one point the second starts at 16.
      offsets[t] = static_cast<uint32_t>(data.size());
      data = join({data, le32(t), le16(1), le16(static_cast<uint16_t>(pts.size()))});
      for (const geo_point& p : pts)
        data = join({data, le32(static_cast<uint32_t>(p.longitude)), le32(static_cast<uint32_t>(p.latitude))});
    }
    for (uint32_t t : empty_tiles) offsets[t] = 0xFFFFFFFF;
    for (const auto& [t, off] : offsets) entries = join({entries, le32(t), le32(off)});
    // The entry count includes the empty tiles, since they have entries in the index but no bytes
    // in the data file.
    dir.write("shore.idx", join({le32(0x01000001), le16(static_cast<uint16_t>(columns)),
                                 le16(static_cast<uint16_t>(rows)), le32(static_cast<uint32_t>(offsets.size())),
                                 entries}));
    dir.write("shore.dat", data);
  }
};

// Events written while it lives land in a log of its own.
class event_capture {
 public:
  // The log is opened before it is attached, so it is ready for the first event.
  event_capture() {
    log_.open((dir_.path() + "/events").c_str());
    mivo::attach_event_log(&log_);
  }
  // Detaches while log_ still exists; the members are destroyed only after this body.
  ~event_capture() { mivo::detach_event_log(&log_); }
  event_capture(const event_capture&) = delete;
  event_capture& operator=(const event_capture&) = delete;

  std::vector<mivo::event> events() {
    std::vector<mivo::event> out;
    mivo::event e{};
    // Reads from record 0 on until read reports that there is none.
    for (int64_t k = 0; log_.read(k, e); ++k) out.push_back(e);
    return out;
  }

 private:
  // Declared before log_, so the folder is there first and outlasts the log.
  drav_test::temp_dir dir_;
  mivo::event_log_file log_;
};

}  // namespace map_test
