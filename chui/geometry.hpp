// Cell geometry: points, rectangles with exclusive right and bottom, regions.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace chui {

// Signed coordinates: a point may lie left of or above its origin, as a drag or a clipped drawing
// needs.
struct point {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const point&, const point&) = default;
  point operator+(const point& o) const { return {x + o.x, y + o.y}; }
  point operator-(const point& o) const { return {x - o.x, y - o.y}; }
};

// {2,1,5,3} covers columns 2 to 4 and rows 1 and 2, so width is 3 and height 2.
struct rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  friend bool operator==(const rect&, const rect&) = default;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  // Inverted edges count as empty too, which is what makes the result of intersect testable.
  bool empty() const { return width() <= 0 || height() <= 0; }
  bool contains(const point& p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
  // Whether o lies wholly inside this rectangle.
  bool contains(const rect& o) const {
    // Compares edges alone, so an empty o still needs its corner positions inside.
    return left <= o.left && top <= o.top && o.right <= right && o.bottom <= bottom;
  }
  rect offset(const point& d) const { return {left + d.x, top + d.y, right + d.x, bottom + d.y}; }
};

using region = std::vector<rect>;

inline std::ostream& operator<<(std::ostream& o, const point& p) { return o << '(' << p.x << ',' << p.y << ')'; }
inline std::ostream& operator<<(std::ostream& o, const rect& r) {
  return o << '{' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
}

// An empty rectangle covers no cell, so it overlaps nothing.
inline bool overlap(const rect& a, const rect& b) {
  // The strict comparisons keep neighbours apart: {0,0,4,1} and {4,0,8,1} share an edge but no
  // cell.
  return !a.empty() && !b.empty() && a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

// Disjoint inputs give inverted edges, not {0,0,0,0}: {0,0,2,2} with {5,0,8,2} yields {5,0,2,2},
// width -3. Test the result with empty, or the inputs with overlap.
inline rect intersect(const rect& a, const rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace chui
