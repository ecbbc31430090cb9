// Subtracts one rectangle from a region while keeping the region a set of
// pairwise non-overlapping rectangles.
#pragma once
#include <cstddef>

#include "chui/geometry.hpp"

namespace chui {

class clipper {
 public:
  clipper(region& rg, const rect& p) : region_(rg), p_(p) {}

  // Cuts P out of the rectangle at index; returns the index of the next
  // rectangle to look at (the pieces that replace it are skipped).
  std::size_t apply(std::size_t index);
  // Cuts P out of every rectangle of the region.
  void apply_all();

  const rect& subtrahend() const { return p_; }

 private:
  region& region_;
  rect p_;
};

// Removes r from every rectangle of rg.
void subtract(region& rg, const rect& r);

}  // namespace chui
