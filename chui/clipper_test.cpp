/*
 * Checks rectangle subtraction in two ways. A table of worked cases pins the pieces expected from
 * one fixed rectangle, and a seeded random run compares the cells left over with a brute-force
 * set. A further test follows the index that apply hands back when a rectangle is kept, split or
 * removed, and the last one covers the overlap, intersection and emptiness rules of the geometry
 * types.
 */
#include "chui/clipper.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace chui {
namespace {

struct clip_case {
  rect p;
  region expected;
};

// GoogleTest finds this by name and argument type; a failing case is then reported by its P.
void PrintTo(const clip_case& c, std::ostream* o) { *o << "P=" << c.p; }

class ClipperCases : public testing::TestWithParam<clip_case> {};

TEST_P(ClipperCases, PiecesInOrder) {
  region rg{{10, 10, 20, 20}};
  subtract(rg, GetParam().p);
  EXPECT_EQ(rg, GetParam().expected);
}

// Right and bottom are exclusive, so R covers cells 10 to 19 each way. A P that ends at 10 or
// starts at 20 shares an edge with it but no cell.
const rect R{10, 10, 20, 20};

// The areas give a quick check on a new row. P {13, 3, 17, 13} takes 4 x 3 = 12 of the 100 cells,
// and its pieces hold 70 + 9 + 9 = 88. The inside case takes 16 and leaves 30 + 12 + 12 + 30 = 84.
INSTANTIATE_TEST_SUITE_P(
    Table, ClipperCases,
    testing::Values(
        // Touching only: R stays.
        clip_case{{10, 0, 20, 10}, {R}}, clip_case{{0, 10, 10, 20}, {R}}, clip_case{{20, 10, 30, 20}, {R}},
        clip_case{{10, 20, 20, 30}, {R}}, clip_case{{0, 0, 0, 30}, {R}},
        // Covering: R goes.
        clip_case{{5, 5, 25, 25}, {}}, clip_case{R, {}}, clip_case{{9, 9, 21, 21}, {}},
        // Three sides shared.
        clip_case{{5, 5, 25, 15}, {{10, 15, 20, 20}}}, clip_case{{10, 1, 20, 11}, {{10, 11, 20, 20}}},
        clip_case{{5, 5, 15, 25}, {{15, 10, 20, 20}}}, clip_case{{15, 5, 25, 25}, {{10, 10, 15, 20}}},
        clip_case{{5, 15, 25, 25}, {{10, 10, 20, 15}}},
        // Two adjacent sides.
        clip_case{{5, 5, 15, 15}, {{15, 10, 20, 20}, {10, 15, 15, 20}}},
        clip_case{{15, 5, 25, 15}, {{10, 10, 15, 20}, {15, 15, 20, 20}}},
        clip_case{{5, 15, 15, 25}, {{15, 10, 20, 20}, {10, 10, 15, 15}}},
        clip_case{{15, 15, 25, 25}, {{10, 10, 15, 20}, {15, 10, 20, 15}}},
        // Two opposite sides.
        clip_case{{13, 5, 17, 25}, {{10, 10, 13, 20}, {17, 10, 20, 20}}},
        clip_case{{5, 13, 25, 17}, {{10, 10, 20, 13}, {10, 17, 20, 20}}},
        // One side.
        clip_case{{13, 3, 17, 13}, {{10, 13, 20, 20}, {17, 10, 20, 13}, {10, 10, 13, 13}}},
        clip_case{{3, 13, 13, 17}, {{13, 10, 20, 20}, {10, 10, 13, 13}, {10, 17, 13, 20}}},
        clip_case{{17, 13, 27, 17}, {{10, 10, 17, 20}, {17, 17, 20, 20}, {17, 10, 20, 13}}},
        clip_case{{13, 17, 17, 27}, {{10, 10, 20, 17}, {10, 17, 13, 20}, {17, 17, 20, 20}}},
        // Strictly inside.
        clip_case{{13, 13, 17, 17}, {{10, 10, 20, 13}, {10, 13, 13, 17}, {17, 13, 20, 17}, {10, 17, 20, 20}}}));

TEST(Clipper, ApplyReturnsTheIndexAfterThePieces) {
  region rg{{0, 0, 5, 5}, R, {30, 30, 40, 40}};
  clipper c(rg, {13, 13, 17, 17});
  EXPECT_EQ(c.apply(0), 1u);  // untouched
  EXPECT_EQ(c.apply(1), 5u);  // four pieces in place of R
  EXPECT_EQ(rg.size(), 6u);
  EXPECT_EQ(rg[5], (rect{30, 30, 40, 40}));
  // Both clippers refer to the same rg, so this one starts from the six rectangles the first one
  // left. After a removal the index must stay put, or a walk over the region would skip the
  // rectangle that moved up.
  clipper all(rg, {0, 0, 100, 100});
  EXPECT_EQ(all.apply(0), 0u);  // removed: the next one moved up
  EXPECT_EQ(rg.size(), 5u);
}

std::set<std::pair<int, int>> cells(const region& rg) {
  std::set<std::pair<int, int>> s;
  for (const rect& r : rg)
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) s.insert({x, y});
  return s;
}

// Over many random rectangles: the pieces are non-empty, pairwise disjoint
// and cover exactly R minus P.
TEST(Clipper, PiecesAreDisjointAndCoverRMinusP) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> d(0, 12);
  for (int n = 0; n < 5000; ++n) {
    int a = d(rng), b = d(rng), c = d(rng), e = d(rng);
    // The + 1 keeps r at least one cell wide and high. P below goes without it, so equal draws
    // give an empty P, which must leave r whole.
    rect r{std::min(a, b), std::min(c, e), std::max(a, b) + 1, std::max(c, e) + 1};
    a = d(rng), b = d(rng), c = d(rng), e = d(rng);
    rect p{std::min(a, b), std::min(c, e), std::max(a, b), std::max(c, e)};
    region rg{r};
    subtract(rg, p);
    std::size_t total = 0;
    for (const rect& piece : rg) {
      ASSERT_FALSE(piece.empty());
      total += static_cast<std::size_t>(piece.width() * piece.height());
    }
    auto got = cells(rg);
    // The set holds a shared cell once while the sum of areas counts it for each piece, so any
    // overlap makes total the larger number.
    ASSERT_EQ(total, got.size()) << "pieces overlap";
    std::set<std::pair<int, int>> want;
    for (auto cell : cells({r}))
      if (!p.contains(point{cell.first, cell.second})) want.insert(cell);
    ASSERT_EQ(got, want);
  }
}

TEST(Geometry, OverlapAndIntersection) {
  EXPECT_TRUE(overlap({0, 0, 2, 2}, {1, 1, 3, 3}));
  EXPECT_FALSE(overlap({0, 0, 2, 2}, {2, 0, 4, 2}));
  // Comparing edges alone would say yes here, since 5 < 10 and 0 < 5 both hold; zero width has to
  // be ruled out separately.
  EXPECT_FALSE(overlap({5, 0, 5, 10}, {0, 0, 10, 10}));  // empty overlaps nothing
  // The larger left and top and the smaller right and bottom: max(0, 2), max(0, 1), min(4, 6),
  // min(4, 3).
  EXPECT_EQ(intersect({0, 0, 4, 4}, {2, 1, 6, 3}), (rect{2, 1, 4, 3}));
  EXPECT_TRUE((rect{1, 1, 2, 2}.empty()) == false);
  EXPECT_TRUE((rect{1, 1, 1, 2}.empty()));
}

}  // namespace
}  // namespace chui
