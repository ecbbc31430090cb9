#include "roaming/bound_index.hpp"

#include <algorithm>

namespace mivo {

namespace {

struct span {
  int64_t lo, hi;
};

}  // namespace

void bound_index::build(const std::map<service_area_id, service_bound_file>& maps) {
  refs_.clear();
  std::vector<int64_t> widths, heights;
  for (const auto& [area, file] : maps) {
    for (const service_bound& b : file.bounds) {
      // A polygon of fewer than three points never holds anything.
      if (b.boundary.points.size() < 3) continue;
      refs_.push_back({area, b.id, &b.boundary});
      widths.push_back(int64_t{b.boundary.max_longitude} - b.boundary.min_longitude);
      heights.push_back(int64_t{b.boundary.max_latitude} - b.boundary.min_latitude);
    }
  }

  // Cells about the size of a typical bound keep each bound in a few cells;
  // the grid is kept small enough that its table stays a few hundred kB.
  auto median = [](std::vector<int64_t>& v) -> int64_t {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  cell_width_ = std::clamp<int64_t>(median(widths), 100000, 2 * half_turn);
  cell_height_ = std::clamp<int64_t>(median(heights), 100000, 2 * quarter_turn);
  const int64_t max_cells = std::max<int64_t>(4096, 16 * static_cast<int64_t>(refs_.size()));
  for (;;) {
    columns_ = (2 * half_turn + cell_width_ - 1) / cell_width_;
    rows_ = (2 * quarter_turn + cell_height_ - 1) / cell_height_ + 1;
    if (columns_ * rows_ <= max_cells) break;
    cell_width_ *= 2;
    cell_height_ *= 2;
  }

  // The longitudes of the grid at which the crossing rule can reach each
  // bound, its date-line copy included.
  auto spans_of = [](const polygon& poly, span out[2]) {
    int n = 0;
    out[n++] = {poly.min_longitude, poly.max_longitude};
    if (poly.min_longitude <= -half_turn)
      out[n++] = {int64_t{poly.min_longitude} + 2 * half_turn, int64_t{poly.max_longitude} + 2 * half_turn};
    else if (poly.max_longitude >= half_turn)
      out[n++] = {int64_t{poly.min_longitude} - 2 * half_turn, int64_t{poly.max_longitude} - 2 * half_turn};
    return n;
  };
  auto for_cells = [&](const polygon& poly, auto&& fn) {
    const int64_t y0 = std::max<int64_t>(poly.min_latitude, -quarter_turn);
    const int64_t y1 = std::min<int64_t>(poly.max_latitude, quarter_turn);
    if (y0 > y1) return;
    span spans[2];
    const int n = spans_of(poly, spans);
    if (n == 2 && spans[1].lo < spans[0].lo) std::swap(spans[0], spans[1]);
    const int64_t r0 = (y0 + quarter_turn) / cell_height_;
    const int64_t r1 = std::min(rows_ - 1, (y1 + quarter_turn) / cell_height_);
    int64_t last_c1 = -1;
    for (int s = 0; s < n; ++s) {
      const int64_t x0 = std::max(spans[s].lo, -half_turn);
      const int64_t x1 = std::min(spans[s].hi, half_turn);
      if (x0 > x1) continue;
      int64_t c0 = std::min(columns_ - 1, (x0 + half_turn) / cell_width_);
      const int64_t c1 = std::min(columns_ - 1, (x1 + half_turn) / cell_width_);
      // The two spans may meet in one column; a bound enters each cell once.
      if (c0 <= last_c1) c0 = last_c1 + 1;
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) fn(static_cast<std::size_t>(r * columns_ + c));
      last_c1 = std::max(last_c1, c1);
    }
  };

  offsets_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
  for (const ref& r : refs_) for_cells(*r.boundary, [&](std::size_t cell) { ++offsets_[cell + 1]; });
  for (std::size_t i = 1; i < offsets_.size(); ++i) offsets_[i] += offsets_[i - 1];
  entries_.assign(offsets_.back(), 0);
  std::vector<uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (uint32_t i = 0; i < refs_.size(); ++i)
    for_cells(*refs_[i].boundary, [&](std::size_t cell) { entries_[fill[cell]++] = i; });
}

}  // namespace mivo
