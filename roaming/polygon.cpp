#include "roaming/polygon.hpp"

#include <algorithm>
#include <limits>

namespace mivo {

namespace {

constexpr int64_t half_turn = 180000000;
constexpr int64_t full_turn = 360000000;

// The query's longitude in the polygon's frame, 64-bit so that boxes read
// from a damaged file cannot overflow.
int64_t frame_longitude(const polygon& poly, int32_t x) {
  const int64_t lon = x;
  if (poly.min_longitude <= -half_turn) {
    if (lon >= poly.min_longitude + full_turn) return lon - full_turn;
  } else if (poly.max_longitude >= half_turn) {
    if (lon <= poly.max_longitude - full_turn) return lon + full_turn;
  }
  return lon;
}

bool in_box(const polygon& poly, int64_t x, int32_t y) {
  return poly.min_longitude <= x && x <= poly.max_longitude && poly.min_latitude <= y &&
         y <= poly.max_latitude;
}

int32_t widen(int64_t v, int64_t by) {
  return static_cast<int32_t>(std::clamp<int64_t>(v + by, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// dx * dy / span truncated toward zero. Map coordinates keep the product in
// 64 bits; only a damaged file's needs the wider type.
int64_t crossing(int64_t dx, int64_t dy, int64_t span) {
  constexpr int64_t limit = int64_t{1} << 31;
  if (dx > -limit && dx < limit && dy < limit) return dx * dy / span;
  __extension__ using wide = __int128;
  return static_cast<int64_t>(static_cast<wide>(dx) * dy / span);
}

}  // namespace

bool polygon::box_contains(const geo_point& p) const {
  return in_box(*this, frame_longitude(*this, p.longitude), p.latitude);
}

bool polygon::contains(const geo_point& p) const {
  const int64_t x = frame_longitude(*this, p.longitude);
  const int64_t y = p.latitude;
  if (!in_box(*this, x, p.latitude)) return false;
  const std::size_t n = points.size();
  if (n < 3) return false;
  bool inside = false;
  const geo_point* prev = &points[n - 1];
  for (std::size_t i = 0; i < n; ++i) {
    const geo_point* cur = &points[i];
    const geo_point* a = prev;
    prev = cur;
    // lo.latitude <= y < hi.latitude holds exactly when one end is at or
    // below y and the other above it; that also skips horizontal edges.
    if ((a->latitude <= y) == (cur->latitude <= y)) continue;
    const geo_point& lo = a->latitude < cur->latitude ? *a : *cur;
    const geo_point& hi = a->latitude < cur->latitude ? *cur : *a;
    if (!(x < hi.longitude || x < lo.longitude)) continue;
    const int64_t dx = int64_t{hi.longitude} - lo.longitude;
    const int64_t dy = y - lo.latitude;
    const int64_t span = int64_t{hi.latitude} - lo.latitude;
    if (x < lo.longitude + crossing(dx, dy, span)) inside = !inside;
  }
  return inside;
}

void polygon::compute_box() {
  if (points.empty()) {
    min_longitude = min_latitude = max_longitude = max_latitude = 0;
    return;
  }
  int32_t x0 = points[0].longitude, x1 = x0, y0 = points[0].latitude, y1 = y0;
  for (const geo_point& p : points) {
    x0 = std::min(x0, p.longitude);
    x1 = std::max(x1, p.longitude);
    y0 = std::min(y0, p.latitude);
    y1 = std::max(y1, p.latitude);
  }
  min_longitude = widen(x0, -1);
  max_longitude = widen(x1, 1);
  min_latitude = widen(y0, -1);
  max_latitude = widen(y1, 1);
}

}  // namespace mivo
