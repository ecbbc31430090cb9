// A grid over the service bounds' boxes, so a position lookup tests only
// the few bounds whose box can hold it instead of every bound of every
// area. It only narrows the search: the crossing rule still decides.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "framework/number.hpp"
#include "roaming/map_files.hpp"

namespace mivo {

class bound_index {
 public:
  struct ref {
    service_area_id area;
    service_bound_id bound;
    const polygon* boundary;
  };

  // The maps must not change while the index is used; build again after.
  void build(const std::map<service_area_id, service_bound_file>& maps);

  // The bounds that may hold p, as indices into refs(): ascending area,
  // then file order.
  template <typename F>
  void for_each(const geo_point& p, F&& fn) const {
    if (p.longitude < -half_turn || p.longitude > half_turn || p.latitude < -quarter_turn ||
        p.latitude > quarter_turn) {
      // Outside the grid: every bound, in order.
      for (uint32_t i = 0; i < refs_.size(); ++i) fn(refs_[i]);
      return;
    }
    const std::size_t cell = cell_of(p.longitude, p.latitude);
    for (uint32_t k = offsets_[cell]; k < offsets_[cell + 1]; ++k) fn(refs_[entries_[k]]);
  }

  const std::vector<ref>& refs() const noexcept { return refs_; }

 private:
  static constexpr int64_t half_turn = 180000000;
  static constexpr int64_t quarter_turn = 90000000;

  std::size_t cell_of(int64_t x, int64_t y) const {
    const int64_t c = std::min<int64_t>((x + half_turn) / cell_width_, columns_ - 1);
    const int64_t r = std::min<int64_t>((y + quarter_turn) / cell_height_, rows_ - 1);
    return static_cast<std::size_t>(r * columns_ + c);
  }

  std::vector<ref> refs_;
  int64_t cell_width_ = 2 * half_turn;
  int64_t cell_height_ = 2 * quarter_turn;
  int64_t columns_ = 1;
  int64_t rows_ = 1;
  std::vector<uint32_t> offsets_{0, 0};
  std::vector<uint32_t> entries_;
};

}  // namespace mivo
