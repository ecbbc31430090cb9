/*
 * Checks the polygon's point test, its box and the handling of the date line. The polygons are
 * built through a helper that also computes the box, because the point test consults the box
 * before it looks at an edge. Tables of points then pin down which side of a boundary counts as
 * inside. The remaining tests cover truncated crossings, longitudes past 180 degrees and
 * coordinates at the ends of the 32-bit range.
 */
#include "roaming/polygon.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mivo::polygon;

// Without compute_box the box would stay all 0 and reject nearly every query before the edges are
// looked at.
polygon make(std::vector<geo_point> pts) {
  polygon p;
  p.points = std::move(pts);
  p.compute_box();
  return p;
}

struct contains_case {
  const char* what;
  int32_t x, y;
  bool inside;
};

void check(const polygon& poly, const std::vector<contains_case>& cases) {
  for (const contains_case& c : cases)
    EXPECT_EQ(poly.contains({c.x, c.y}), c.inside) << c.what << " (" << c.x << ", " << c.y << ")";
}

TEST(polygon, square_boundaries_and_vertices) {
  check(make({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
        {{"centre", 5, 5, true},
         {"west edge", 0, 5, true},
         {"south edge", 5, 0, true},
         {"east edge", 10, 5, false},
         {"north edge", 5, 10, false},
         {"south-west corner", 0, 0, true},
         {"north-east corner", 10, 10, false},
         {"south-east corner", 10, 0, false},
         {"north-west corner", 0, 10, false},
         {"outside west", -1, 5, false},
         {"outside above", 5, 11, false}});
}

TEST(polygon, box_is_widened_by_one) {
  const polygon p = make({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(p.min_longitude, -1);
  EXPECT_EQ(p.min_latitude, -1);
  EXPECT_EQ(p.max_longitude, 11);
  EXPECT_EQ(p.max_latitude, 11);
  EXPECT_EQ(make({}).max_longitude, 0);
}

// The point (5, 5) lies within the widened box, so it is the count of points that rejects it and
// not the box.
TEST(polygon, fewer_than_three_points_hold_nothing) {
  check(make({{0, 0}, {10, 10}}), {{"on the segment", 5, 5, false}, {"end", 0, 0, false}});
  check(make({}), {{"origin", 0, 0, false}});
}

// At latitude 0 the two lower edges have both ends at or below the query and are skipped. From the
// centre one crossing remains, on the edge from (10, 0) up to (0, 10), so the vertex is counted
// once and the point is inside.
TEST(polygon, vertex_counts_on_the_edge_whose_lower_end_it_is) {
  // A diamond: the ray from a point level with the side vertices passes
  // through one of them.
  check(make({{0, -10}, {10, 0}, {0, 10}, {-10, 0}}),
        {{"level with the side vertices", 0, 0, true},
         {"west vertex", -10, 0, true},
         {"east vertex", 10, 0, false},
         {"bottom vertex", 0, -10, false},
         {"top vertex", 0, 10, false},
         {"left of the west vertex", -11, 0, false}});
}

TEST(polygon, horizontal_edges_never_count) {
  // A step shape whose middle edge is horizontal at latitude 5.
  check(make({{0, 0}, {20, 0}, {20, 5}, {10, 5}, {10, 10}, {0, 10}}),
        {{"under the step", 15, 4, true},
         {"on the step edge", 15, 5, false},
         {"beside the step", 5, 5, true},
         {"above the step", 15, 6, false}});
}

// At x = 0 the left edge does not count, as 0 < 0 fails, while the right edge does: one crossing,
// inside. At x = -1 both count and the point is outside.
TEST(polygon, slanted_edge_uses_truncating_integer_division) {
  // The edge from (0,0) to (3,10) passes x = 0.3 at y = 1: truncated to 0,
  // so x = 0 lies on the west boundary and is inside.
  check(make({{0, 0}, {10, 0}, {3, 10}}),
        {{"on the truncated crossing", 0, 1, true}, {"west of it", -1, 1, false}, {"east", 1, 1, true}});
}

// A query of -175 degrees becomes 185 in the frame of the first polygon, and 175 becomes -185 in
// that of the second.
TEST(polygon, date_line_spans) {
  check(make({{170000000, 0}, {190000000, 0}, {190000000, 10000000}, {170000000, 10000000}}),
        {{"east of the date line", -175000000, 5000000, true},
         {"west of the date line", 175000000, 5000000, true},
         {"past the polygon", -165000000, 5000000, false},
         {"wrong latitude", -175000000, 20000000, false}});
  check(make({{-190000000, 0}, {-170000000, 0}, {-170000000, 10000000}, {-190000000, 10000000}}),
        {{"west of the date line", 175000000, 5000000, true},
         {"east of the date line", -175000000, 5000000, true},
         {"past the polygon", 165000000, 5000000, false}});
}

TEST(polygon, extreme_coordinates_do_not_overflow) {
  // Written as a subtraction because 2147483648 does not fit an int. Widening stops at these
  // limits, and at latitude 0 the height above the lower end is 2^31, which takes the 128-bit
  // path.
  const int32_t lo = -2147483647 - 1, hi = 2147483647;
  const polygon p = make({{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}});
  EXPECT_EQ(p.min_longitude, lo);
  EXPECT_EQ(p.max_longitude, hi);
  EXPECT_TRUE(p.contains({0, 0}));
  EXPECT_TRUE(p.contains({lo, 0}));
}

}  // namespace
