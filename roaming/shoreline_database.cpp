/*
 * Tells whether a position lies closer to a shoreline point than a given distance. Opening reads a
 * sorted index of tile offsets into memory and keeps the data file open; tiles are then read on
 * demand through a small cache ordered by last use. A check starts in the tile that holds the
 * position and walks outward in square rings. Each nearer point shrinks the box still worth
 * searching, and the walk stops once the rings cover that box or span the grid.
 */
#include "roaming/shoreline_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "framework/errors.hpp"
#include "framework/posix_io.hpp"
#include "roaming/map_files.hpp"

namespace mivo {

namespace {

// Angles are whole millionths of a degree. The constants are 64-bit so that adding a half turn to
// a 32-bit longitude cannot overflow.
constexpr int64_t half_turn = 180000000;
constexpr int64_t full_turn = 360000000;
constexpr int64_t quarter_turn = 90000000;
constexpr double to_radians = std::numbers::pi / 180000000.0;
constexpr double to_micro = 180000000.0 / std::numbers::pi;

// Putting the value together byte by byte gives the same result on hosts of either byte order and
// needs no alignment. The widening comes before the shift, so the top byte never lands in a sign
// bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A point on the unit sphere: y runs to the north pole, and z passes through latitude 0, longitude
// 0.
struct unit_vector {
  double x, y, z;
};

// The formula of the distance rule, kept in one place so the cached
// vectors and the plain search give the same bits.
unit_vector vector_of(const geo_point& p) {
  const double lon = p.longitude * to_radians;
  const double lat = p.latitude * to_radians;
  return {std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// A point at the position itself must give 0, not NaN.
double arc_km(double dot) { return std::acos(std::clamp(dot, -1.0, 1.0)) * shoreline_database::earth_radius_km; }

// Longitudes wrap into [-180, 180) degrees, latitudes clamp to the poles.
geo_point normalised(const geo_point& p) {
  int64_t lon = p.longitude;
  // The remainder takes the sign of the dividend, hence the added turn and second remainder.
  // 190000000 becomes -170000000, and 180000000 becomes -180000000.
  lon = ((lon + half_turn) % full_turn + full_turn) % full_turn - half_turn;
  const int64_t lat = std::clamp<int64_t>(p.latitude, -quarter_turn, quarter_turn);
  return {static_cast<int32_t>(lon), static_cast<int32_t>(lat)};
}

int64_t wrap(int64_t v, int64_t n) { return ((v % n) + n) % n; }

// Edges that merely touch count as overlap, so a tile bordering the search box is still looked at.
bool overlaps(const shoreline_database::box& a, const shoreline_database::box& b) {
  return a.min_longitude <= b.max_longitude && b.min_longitude <= a.max_longitude &&
         a.min_latitude <= b.max_latitude && b.min_latitude <= a.max_latitude;
}

bool covers(const shoreline_database::box& outer, const shoreline_database::box& inner) {
  return outer.min_longitude <= inner.min_longitude && outer.min_latitude <= inner.min_latitude &&
         inner.max_longitude <= outer.max_longitude && inner.max_latitude <= outer.max_latitude;
}

// pread may deliver less than asked, so the loop goes on from where it stopped. A result of 0
// means the end of the file and must throw, or the loop would not end.
void read_exact(int fd, void* into, std::size_t n, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(into);
  while (n) {
    const ssize_t got = posix::check(::pread(fd, p, n, static_cast<off_t>(offset)));
    if (got == 0) throw std::runtime_error("Shoreline data ends early!");
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
}

}  // namespace

// Layout: 4 bytes version, 2 columns, 2 rows, 4 entry count, then 8 bytes per entry with tile
// number and offset.
shoreline_index parse_shoreline_index(const uint8_t* data, std::size_t size) {
  if (size < 12) throw std::runtime_error("Shoreline index ends early!");
  if (le32(data) != shoreline_database::version)
    throw std::runtime_error("Unsupported shoreline database version!");
  shoreline_index out;
  out.columns = static_cast<int16_t>(le16(data + 4));
  out.rows = static_cast<int16_t>(le16(data + 6));
  if (out.columns < 1 || out.rows < 1) throw std::runtime_error("Invalid shoreline grid!");
  const uint32_t n = le32(data + 8);
  // Dividing the room left avoids a product that could overflow. A size of 28 leaves 16 bytes, so
  // a count of 2 passes and 3 throws.
  if (n > (size - 12) / 8) throw std::runtime_error("Shoreline index ends early!");
  out.entries.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = data + 12 + 8 * std::size_t{i};
    out.entries[i] = {le32(e), le32(e + 4)};
    // get_tile uses a binary search, which needs this order. Equal numbers are let through, and
    // the search then finds the first of them.
    if (i && out.entries[i].tile < out.entries[i - 1].tile)
      throw std::runtime_error("Shoreline index is not sorted!");
  }
  return out;
}

// Reads from memory the same layout that load_tile reads from the file: tile number, ring count,
// then each ring's point count and points. The rings are joined into one list, and points is
// assigned only at the end, so a throw leaves the caller's list as it was.
void parse_shoreline_tile(const uint8_t* data, std::size_t size, uint32_t expected,
                          std::vector<geo_point>& points) {
  if (size < 6) throw std::runtime_error("Shoreline data ends early!");
  if (le32(data) != expected) throw std::runtime_error("invalid tile offset!");
  const unsigned rings = le16(data + 4);
  std::size_t pos = 6;
  std::vector<geo_point> out;
  for (unsigned r = 0; r < rings; ++r) {
    // pos does not pass size, because each step forward is checked first, so this subtraction
    // cannot wrap.
    if (size - pos < 2) throw std::runtime_error("Shoreline data ends early!");
    const std::size_t n = le16(data + pos);
    pos += 2;
    if (n > (size - pos) / 8) throw std::runtime_error("Shoreline data ends early!");
    for (std::size_t i = 0; i < n; ++i, pos += 8)
      out.push_back({static_cast<int32_t>(le32(data + pos)), static_cast<int32_t>(le32(data + pos + 4))});
  }
  points = std::move(out);
}

shoreline_database::~shoreline_database() {
  if (data_fd_ >= 0) ::close(data_fd_);
}

void shoreline_database::open(const std::string& index_path, const std::string& data_path) {
  // If either file is missing, a database opened earlier stays in use; if there was none, checks
  // keep answering 0.
  if (posix::missing(index_path) || posix::missing(data_path)) return;
  shoreline_index index;
  {
    posix::descriptor fd(posix::check(::open(index_path.c_str(), O_RDONLY | O_CLOEXEC)));
    const std::vector<uint8_t> bytes = read_all(fd.get());
    index = parse_shoreline_index(bytes.data(), bytes.size());
  }
  posix::descriptor data(posix::check(::open(data_path.c_str(), O_RDONLY | O_CLOEXEC)));

  // Both files are open and the index is parsed by now, so a failure above leaves the previous
  // database untouched. The cache must be emptied with the switch, since its tiles came from the
  // old file.
  if (data_fd_ >= 0) ::close(data_fd_);
  data_fd_ = data.release();
  cache_.clear();
  index_ = std::move(index.entries);
  columns_ = index.columns;
  rows_ = index.rows;
  // The division can leave a remainder: 7 columns give a width of 51428571, with 3 units left at
  // the eastern edge. tile_of puts such leftovers into the last column or row.
  tile_width_ = static_cast<int32_t>(full_turn / columns_);
  tile_height_ = static_cast<int32_t>(half_turn / rows_);
  open_ = true;
}

void shoreline_database::load_tile(uint32_t offset, tile& into) {
  struct stat st;
  posix::check(::fstat(data_fd_, &st));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Keeps the unsigned subtraction below from wrapping to a huge remaining size.
  if (offset > size) throw std::runtime_error("Shoreline data ends early!");
  uint64_t left = size - offset;
  uint8_t head[6];
  read_exact(data_fd_, head, sizeof head, offset);
  // The caller sets the tile number beforehand. A mismatch means the offset leads to another place
  // in the file, and is caught before the points are read.
  if (le32(head) != into.number) throw std::runtime_error("invalid tile offset!");
  uint64_t pos = offset + 6;
  left -= 6;
  const unsigned rings = le16(head + 4);
  into.points.clear();
  std::vector<uint8_t> ring;
  for (unsigned r = 0; r < rings; ++r) {
    uint8_t count[2];
    read_exact(data_fd_, count, 2, pos);
    pos += 2;
    left -= 2;
    const std::size_t n = le16(count);
    // Checked against the file before the points take any room.
    if (n * 8 > left) throw std::runtime_error("Shoreline data ends early!");
    ring.resize(n * 8);
    read_exact(data_fd_, ring.data(), ring.size(), pos);
    pos += ring.size();
    left -= ring.size();
    for (std::size_t i = 0; i < n; ++i)
      into.points.push_back({static_cast<int32_t>(le32(&ring[8 * i])),
                             static_cast<int32_t>(le32(&ring[8 * i + 4]))});
  }
  // Three doubles per point are worked out once at load time, so later searches of a cached tile
  // need no sine or cosine per point.
  into.vectors.resize(into.points.size() * 3);
  for (std::size_t i = 0; i < into.points.size(); ++i) {
    const unit_vector v = vector_of(into.points[i]);
    into.vectors[3 * i] = v.x;
    into.vectors[3 * i + 1] = v.y;
    into.vectors[3 * i + 2] = v.z;
  }
  ++tile_reads_;
}

// Null means that the tile has no data, while read errors throw. Use the pointer before the next
// call, which may refill the same entry with another tile.
const shoreline_database::tile* shoreline_database::get_tile(uint32_t number) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->number == number) {
      // Splicing relinks the node without copying its points, and keeps the front as the tile used
      // last.
      cache_.splice(cache_.begin(), cache_, it);
      return &cache_.front();
    }
  }
  auto found = std::lower_bound(index_.begin(), index_.end(), number,
                                [](const index_entry& e, uint32_t t) { return e.tile < t; });
  if (found == index_.end() || found->tile != number || found->offset == no_tile) return nullptr;
  // When the cache is full, the entry at the back, unused for longest, moves to the front and is
  // overwritten.
  if (cache_.size() < cache_size)
    cache_.emplace_front();
  else
    cache_.splice(cache_.begin(), cache_, std::prev(cache_.end()));
  tile& entry = cache_.front();
  entry.number = number;
  try {
    load_tile(found->offset, entry);
  } catch (...) {
    // The entry already bears the new number, so leaving it would let a later lookup return
    // half-read data as a hit.
    cache_.pop_front();
    throw;
  }
  return &entry;
}

void shoreline_database::tile_of(const geo_point& position, int32_t& column, int32_t& row) const {
  const geo_point p = normalised(position);
  // The limit also takes in the upper edge: with 18 rows the north pole works out as row 18 and is
  // put in row 17.
  column = std::min<int32_t>((p.longitude + half_turn) / tile_width_, columns_ - 1);
  row = std::min<int32_t>((p.latitude + quarter_turn) / tile_height_, rows_ - 1);
}

uint32_t shoreline_database::tile_number(const geo_point& position) const {
  int32_t c = 0, r = 0;
  tile_of(position, c, r);
  // Tiles are numbered row by row: in a grid of 36 columns, column 2 of row 3 is tile 110.
  return static_cast<uint32_t>(c + r * columns_);
}

shoreline_database::box shoreline_database::tile_box(int32_t column, int32_t row) const {
  const int64_t x = int64_t{column} * tile_width_ - half_turn;
  const int64_t y = int64_t{row} * tile_height_ - quarter_turn;
  return {x, y, x + tile_width_, y + tile_height_};
}

// The order is that of use, the latest first.
std::vector<uint32_t> shoreline_database::cached_tiles() const {
  std::vector<uint32_t> out;
  for (const tile& t : cache_) out.push_back(t.number);
  return out;
}

double shoreline_database::min_distance(const tile& t, const geo_point& position) const {
  if (t.points.empty()) return 1e100;
  const unit_vector p = vector_of(position);
  // A dot product of unit vectors is about -1 at the least, so the first point replaces this start
  // value.
  double best = -2;
  const double* v = t.vectors.data();
  for (std::size_t i = 0, n = t.points.size(); i < n; ++i, v += 3)
    best = std::max(best, p.x * v[0] + p.y * v[1] + p.z * v[2]);
  // acos falls as the dot product grows: the largest product is the nearest point.
  return arc_km(best);
}

// Returns 2 when a shoreline point is strictly closer than the radius, and 0 otherwise, also when
// no database is open.
int shoreline_database::check_distance(const geo_point& position, double radius) {
  if (!open_) return 0;
  // A radius that is no distance is refused rather than searched for.
  if (!(radius >= 0) || std::isinf(radius)) return 0;
  radius = std::min(radius, max_distance_km);
  const geo_point p = normalised(position);
  // Starting 1 km beyond the radius makes "nothing found" fail the final comparison: for a radius
  // of 50, best stays at 51.
  double best = radius + 1;

  int32_t c0 = 0, r0 = 0;
  tile_of(p, c0, r0);
  // A point found in the position's own tile shrinks the search box before the first ring is
  // walked.
  if (const tile* t = get_tile(static_cast<uint32_t>(c0 + r0 * columns_)))
    best = std::min(best, min_distance(*t, p));

  box searched = tile_box(c0, r0);
  box search = shoreline_bounding_box(p, best);
  const int64_t last_ring = std::max(columns_, rows_);
  auto visit = [&](int64_t c, int64_t r) {
    const int64_t column = wrap(c, columns_);
    const int64_t row = wrap(r, rows_);
    if (!overlaps(tile_box(static_cast<int32_t>(column), static_cast<int32_t>(row)), search)) return;
    const tile* t = get_tile(static_cast<uint32_t>(column + row * columns_));
    if (!t) return;
    const double d = min_distance(*t, p);
    // A smaller box lets later tiles be skipped without reading them and can end the ring loop
    // sooner.
    if (d < best) {
      best = d;
      search = shoreline_bounding_box(p, d);
    }
  };
  // Every tile has been seen once the rings reach across the whole grid.
  for (int64_t k = 1; !covers(searched, search) && k <= last_ring; ++k) {
    // Ring k starts at one corner and walks four sides of 2k steps, meeting each corner once. Ring
    // 1 takes 8 steps, ring 2 takes 16.
    int64_t c = c0 + k, r = r0 + k;
    for (int64_t i = 0; i < 2 * k; ++i) visit(c, r--);
    for (int64_t i = 0; i < 2 * k; ++i) visit(c--, r);
    for (int64_t i = 0; i < 2 * k; ++i) visit(c, r++);
    for (int64_t i = 0; i < 2 * k; ++i) visit(c++, r);
    // The finished ring adds one tile on each side, which the loop condition compares with the
    // search box.
    searched.min_longitude -= tile_width_;
    searched.max_longitude += tile_width_;
    searched.min_latitude -= tile_height_;
    searched.max_latitude += tile_height_;
  }
  return best < radius ? 2 : 0;
}

shoreline_database::box shoreline_bounding_box(const geo_point& position, double radius) {
  const double phi = position.latitude * to_radians;
  const double d = radius / shoreline_database::earth_radius_km;
  // Takes the box edge farther from the equator. Meridians lie closest there, so a given distance
  // spans the most longitude: at 60 degrees twice as much as at the equator.
  const double far = phi <= 0 ? phi - d : phi + d;
  const double lambda = position.longitude * to_radians;
  constexpr double pole = std::numbers::pi / 2;
  double dlambda = std::numbers::pi;
  // A box that reaches a pole spans every longitude.
  if (std::abs(far) < pole) dlambda = std::min(radius / (std::cos(far) * shoreline_database::earth_radius_km), std::numbers::pi);
  const double south = std::max(phi - d, -pole);
  const double north = std::min(phi + d, pole);
  // Truncation is toward zero, so -10.7 units become -10.
  auto micro = [](double v) { return static_cast<int64_t>(std::trunc(v * to_micro)); };
  return {micro(lambda - dlambda), micro(south), micro(lambda + dlambda), micro(north)};
}

// Works on a bare point list without tile or cache, computing each vector anew. An empty list
// gives 1e100, as min_distance does for an empty tile.
double shoreline_tile_min_distance(const std::vector<geo_point>& points, const geo_point& position) {
  double best = 1e100;
  const unit_vector p = vector_of(position);
  for (const geo_point& q : points) {
    const unit_vector v = vector_of(q);
    best = std::min(best, arc_km(p.x * v.x + p.y * v.y + p.z * v.z));
  }
  return best;
}

}  // namespace mivo
