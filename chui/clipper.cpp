/*
 * Subtracts the rectangle p_ from a region, a list of rectangles. apply handles one entry,
 * replacing it with the zero to four pieces outside p_, and returns the index to continue from;
 * apply_all follows those indexes to the end. subtract wraps both in one call.
 */
#include "chui/clipper.hpp"

#include <stdexcept>

namespace chui {

namespace {

// The values serve as bit positions and as the loop range in apply, so they must stay consecutive
// from 0.
enum side { side_left = 0, side_top = 1, side_right = 2, side_bottom = 3 };

int32_t side_of(const rect& r, int s) {
  switch (s) {
    case side_left: return r.left;
    case side_top: return r.top;
    case side_right: return r.right;
    case side_bottom: return r.bottom;
  }
  throw std::logic_error("unexpected side!");
}

constexpr unsigned bit(int s) { return 1u << s; }
constexpr unsigned L = bit(side_left), T = bit(side_top), R = bit(side_right), B = bit(side_bottom);

}  // namespace

std::size_t clipper::apply(std::size_t index) {
  const rect r = region_[index];
  if (!overlap(r, p_)) return index + 1;
  const rect i = intersect(r, p_);
  if (i == r) {
    region_.erase(region_.begin() + static_cast<std::ptrdiff_t>(index));
    // The next rectangle has moved into this slot, so the same index is returned.
    return index;
  }
  unsigned shared = 0;
  for (int s = side_left; s <= side_bottom; ++s)
    if (side_of(i, s) == side_of(r, s)) shared |= bit(s);

  // Bands named after where they lie relative to I.
  const rect left_band{r.left, r.top, i.left, r.bottom};
  const rect right_band{i.right, r.top, r.right, r.bottom};
  const rect above_band{r.left, r.top, r.right, i.top};
  const rect below_band{r.left, i.bottom, r.right, r.bottom};
  // Bands span R's full width or height, so the pieces beside them are trimmed to keep them from
  // overlapping.
  region pieces;
  switch (shared) {
    // Three sides: the band towards R's free side.
    case L | T | R: pieces = {below_band}; break;
    case L | B | R: pieces = {above_band}; break;
    case T | L | B: pieces = {right_band}; break;
    case T | R | B: pieces = {left_band}; break;
    // Two adjacent sides.
    case T | L: pieces = {right_band, {r.left, i.bottom, i.right, r.bottom}}; break;
    case T | R: pieces = {left_band, {i.left, i.bottom, r.right, r.bottom}}; break;
    case B | L: pieces = {right_band, {r.left, r.top, i.right, i.top}}; break;
    case B | R: pieces = {left_band, {i.left, r.top, r.right, i.top}}; break;
    // Two opposite sides.
    case T | B: pieces = {left_band, right_band}; break;
    case L | R: pieces = {above_band, below_band}; break;
    // One side.
    case T: pieces = {below_band, {i.right, r.top, r.right, i.bottom}, {r.left, r.top, i.left, i.bottom}}; break;
    case L: pieces = {right_band, {r.left, r.top, i.right, i.top}, {r.left, i.bottom, i.right, r.bottom}}; break;
    case R: pieces = {left_band, {i.left, i.bottom, r.right, r.bottom}, {i.left, r.top, r.right, i.top}}; break;
    case B: pieces = {above_band, {r.left, i.top, i.left, r.bottom}, {i.right, i.top, r.right, r.bottom}}; break;
    // I strictly inside R.
    case 0:
      pieces = {above_band, {r.left, i.top, i.left, i.bottom}, {i.right, i.top, r.right, i.bottom}, below_band};
      break;
    default: throw std::logic_error("unexpected clip scenerio!");
  }
  region_[index] = pieces[0];
  region_.insert(region_.begin() + static_cast<std::ptrdiff_t>(index) + 1, pieces.begin() + 1, pieces.end());
  // Steps past the new pieces, which lie outside p_: index 2 with three pieces continues at 5.
  return index + pieces.size();
}

void clipper::apply_all() {
  for (std::size_t i = 0; i < region_.size();) i = apply(i);
}

void subtract(region& rg, const rect& r) { clipper(rg, r).apply_all(); }

}  // namespace chui
