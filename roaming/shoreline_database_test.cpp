/*
 * Checks the shoreline search against index and data files that each test writes into its own
 * folder. A test fills a shoreline_files value or joins raw bytes, opens the database on them,
 * then asks for distances or tiles and compares the answers. The read counter and the cache order
 * show what the database did behind those answers. Damaged files are expected to throw and to
 * leave the earlier state alone.
 */
#include "roaming/shoreline_database.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "roaming/map_test_support.hpp"

namespace {

using namespace map_test;
using mivo::shoreline_database;

// Coordinates are whole micro-degrees, so 180 * deg is 180,000,000 and fits an int32_t.
constexpr int32_t deg = 1000000;

class shoreline : public ::testing::Test {
 protected:
  // The ASSERT leaves only this helper: after a failed open the calling test still runs on, with
  // the failure recorded.
  void open(const shoreline_files& f) {
    f.write(dir);
    db.open(dir.file("shore.idx"), dir.file("shore.dat"));
    ASSERT_TRUE(db.is_open());
  }
  // The distance the rule gives between two places.
  static double km(geo_point a, geo_point b) { return mivo::shoreline_tile_min_distance({b}, a); }

  folder dir;
  // Declared after dir, so it is destroyed before dir.
  shoreline_database db;
};

TEST_F(shoreline, closed_database_answers_0) {
  EXPECT_EQ(db.check_distance({0, 0}, 1000), 0);
  // Missing files must not throw here, as an exception would fail the test.
  db.open(dir.file("none.idx"), dir.file("none.dat"));
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(db.check_distance({0, 0}, 1000), 0);
}

TEST_F(shoreline, grid_and_tile_numbers) {
  shoreline_files f;
  open(f);
  EXPECT_EQ(db.tile_width(), deg);
  EXPECT_EQ(db.tile_height(), deg);
  // A number is column + row * 360, counted from -180, -90 degrees: position 0, 0 lies in column
  // 180 of row 90, tile 32580.
  const uint32_t origin = 180 + 90 * 360;
  struct tile_case {
    geo_point p;
    uint32_t tile;
  };
  // The pair -1, -1 shows that division rounds down, not towards zero: one micro-degree below the
  // origin is already column 179, row 89. 720 degrees are two full turns, so only the 5 is left,
  // while latitude 2000 is held in the last row, 179.
  for (const tile_case& c : std::vector<tile_case>{
           {{0, 0}, origin},
           {{-1, -1}, 179 + 89 * 360},
           {{-180 * deg, -90 * deg}, 0},
           // +180 degrees is -180 degrees; the north pole lies in the last row.
           {{180 * deg, 0}, 90 * 360},
           {{180 * deg - 1, 90 * deg}, 359 + 179 * 360},
           {{720 * deg + 5, 0}, origin},
           {{0, 2000 * deg}, 180 + 179 * 360},
       })
    EXPECT_EQ(db.tile_number(c.p), c.tile) << c.p.longitude << ", " << c.p.latitude;
}

TEST_F(shoreline, distance_rule_in_the_own_tile) {
  shoreline_files f;
  const geo_point here{500000, 500000};
  const geo_point shore{500000, 527000};  // about 3 km north
  f.add(shore.longitude, shore.latitude);
  open(f);
  // About 3.006 km. It comes from the free function, not from the search, so the checks at the
  // radius below compare two ways to the same distance.
  const double d = km(here, shore);
  ASSERT_NEAR(d, 3.0, 0.01);
  EXPECT_EQ(db.check_distance(here, 10), 2);
  // Closer than the radius, strictly: a point at exactly the radius is not.
  EXPECT_EQ(db.check_distance(here, d), 0);
  // The next double above d must already hit while d itself misses, so the search has to reach the
  // same value as km to the last bit.
  EXPECT_EQ(db.check_distance(here, std::nextafter(d, 100.0)), 2);
  EXPECT_EQ(db.check_distance(here, 2), 0);
  // A point at the position itself is found, not lost to rounding.
  EXPECT_EQ(db.check_distance(shore, 0.001), 2);
}

TEST_F(shoreline, finds_points_in_neighbouring_tiles_and_across_tile_edges) {
  shoreline_files f;
  f.add(1 * deg + 10000, 0);         // just east of the tile edge
  f.add(-3 * deg, 45 * deg + 5000);  // just north of another
  open(f);
  // The points are 0.02 degrees apart, about 2.2 km, but lie in columns 180 and 181, so the own
  // tile alone would not find this one.
  EXPECT_EQ(db.check_distance({1 * deg - 10000, 0}, 5), 2);
  EXPECT_EQ(db.check_distance({1 * deg - 10000, 0}, 2), 0);
  EXPECT_EQ(db.check_distance({-3 * deg, 45 * deg - 5000}, 2), 2);
  // Several rings away.
  EXPECT_EQ(db.check_distance({-3 * deg, 40 * deg}, 600), 2);
  // 5.005 degrees of latitude are about 557 km, between the two radii.
  EXPECT_EQ(db.check_distance({-3 * deg, 40 * deg}, 500), 0);
}

TEST_F(shoreline, no_shoreline_near_answers_0) {
  shoreline_files f;
  f.add(100 * deg, 10 * deg);
  open(f);
  EXPECT_EQ(db.check_distance({0, 0}, 50), 0);
  // Searching where there is no shoreline brings nothing into the cache.
  EXPECT_EQ(db.cached_tiles().size(), 0u);
}

TEST_F(shoreline, near_the_poles_the_search_spans_every_longitude) {
  shoreline_files f;
  // Column 359, while the position asked from below is in column 180: near the pole a few
  // kilometres can cross half the grid.
  f.add(179 * deg + 500000, 89 * deg + 900000);  // beyond the pole from below
  f.add(0, -89 * deg - 950000);
  open(f);
  // About 22 km over the pole.
  EXPECT_EQ(db.check_distance({0, 89 * deg + 900000}, 30), 2);
  EXPECT_EQ(db.check_distance({0, 89 * deg + 900000}, 20), 0);
  // The second point is 0.05 degrees from the south pole, about 5.6 km, whatever longitude the
  // position names.
  EXPECT_EQ(db.check_distance({90 * deg, -90 * deg}, 10), 2);
}

TEST_F(shoreline, shoreline_across_the_date_line_is_not_found) {
  shoreline_files f;
  f.add(180 * deg - 10000, 0);
  open(f);
  // The gap is about 2.2 km, so the 0 for radius 5 below comes from the grid's edge and not from
  // the distance.
  ASSERT_LT(km({-180 * deg + 10000, 0}, {180 * deg - 10000, 0}), 3);
  EXPECT_EQ(db.check_distance({180 * deg - 20000, 0}, 5), 2);
  EXPECT_EQ(db.check_distance({-180 * deg + 10000, 0}, 5), 0);
  // +180 degrees is the same place as -180.
  EXPECT_EQ(db.check_distance({180 * deg, 0}, 5), db.check_distance({-180 * deg, 0}, 5));
}

// Any radius ends the search within a bound; one that is no distance is
// refused.
TEST_F(shoreline, every_radius_is_bounded) {
  shoreline_files f;
  // Tiles of 10 degrees keep a search of the whole earth short.
  f.columns = 36;
  f.rows = 18;
  f.add(0, 0);
  open(f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(db.check_distance({0, 0}, -1), 0);
  EXPECT_EQ(db.check_distance({0, 0}, nan), 0);
  // Infinity gives 0, unlike the huge finite radii below, which search the whole earth and find
  // the point.
  EXPECT_EQ(db.check_distance({0, 0}, inf), 0);
  EXPECT_EQ(db.check_distance({0, 0}, -inf), 0);
  const auto start = std::chrono::steady_clock::now();
  // Rings counted from this radius alone would number about 900 million, which the time limit
  // below would catch.
  EXPECT_EQ(db.check_distance({180 * deg - 1, 0}, 1e12), 2);
  EXPECT_EQ(db.check_distance({90 * deg, 89 * deg}, std::numeric_limits<double>::max()), 2);
  // The lowest int32_t in both: the longitude wraps to about 12.5 degrees and the latitude clamps
  // to the south pole.
  EXPECT_EQ(db.check_distance({-2147483647 - 1, -2147483647 - 1}, 21000), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(shoreline, bounding_box_is_clamped_at_the_poles) {
  // 500 km is about 4.5 degrees, so the box would reach 93.5 without the clamp.
  const auto b = mivo::shoreline_bounding_box({0, 89 * deg}, 500);
  EXPECT_EQ(b.max_latitude, 90 * deg);
  EXPECT_LE(b.min_longitude, -180 * deg + 1);
  EXPECT_GE(b.max_longitude, 180 * deg - 1);
  const auto e = mivo::shoreline_bounding_box({0, 0}, 111.32);
  EXPECT_NEAR(static_cast<double>(e.max_latitude), 1.0 * deg, 2000);
  EXPECT_NEAR(static_cast<double>(e.min_longitude), -1.0 * deg, 2000);
}

TEST_F(shoreline, cache_keeps_the_nine_used_last) {
  shoreline_files f;
  for (int i = 0; i < 10; ++i) f.add(i * 10 * deg + 500000, 500000);
  // A tile listed as empty; it and tile 1, which has no points, must give null without a read or a
  // place in the cache.
  f.empty_tiles.push_back(static_cast<uint32_t>(185 + 90 * 360));
  open(f);
  auto tile_at = [](int i) { return static_cast<uint32_t>(180 + i * 10 + 90 * 360); };

  EXPECT_EQ(db.get_tile(static_cast<uint32_t>(185 + 90 * 360)), nullptr);
  EXPECT_EQ(db.get_tile(1), nullptr);
  EXPECT_TRUE(db.cached_tiles().empty());

  for (int i = 0; i < 10; ++i) ASSERT_NE(db.get_tile(tile_at(i)), nullptr);
  std::vector<uint32_t> expected;
  // Ten tiles went through nine places, so tile 0, the oldest, is gone.
  for (int i = 9; i >= 1; --i) expected.push_back(tile_at(i));
  EXPECT_EQ(db.cached_tiles(), expected);
  EXPECT_EQ(db.tile_reads(), 10u);

  // A hit costs no read but moves the tile to the front. Tile 2 is then the oldest and makes room
  // for tile 0, leaving tile 3 last.
  ASSERT_NE(db.get_tile(tile_at(1)), nullptr);
  EXPECT_EQ(db.tile_reads(), 10u);
  EXPECT_EQ(db.cached_tiles().front(), tile_at(1));
  ASSERT_NE(db.get_tile(tile_at(0)), nullptr);
  EXPECT_EQ(db.tile_reads(), 11u);
  EXPECT_EQ(db.cached_tiles().back(), tile_at(3));
}

// Uses a database of its own and returns the exception's text, or "opened", so a test can tell
// which check refused the bytes.
std::string open_error(const folder& dir, const bytes& index, const bytes& data) {
  dir.write("bad.idx", index);
  dir.write("bad.dat", data);
  shoreline_database db;
  try {
    db.open(dir.file("bad.idx"), dir.file("bad.dat"));
  } catch (const std::exception& e) {
    EXPECT_FALSE(db.is_open());
    return e.what();
  }
  return "opened";
}

TEST_F(shoreline, damaged_index_is_refused) {
  // Version, columns and rows; the entry count follows, then eight bytes per entry, tile before
  // offset.
  const bytes head = join({le32(0x01000001), le16(360), le16(180)});
  EXPECT_EQ(open_error(dir, join({le32(0x01000002), le16(360), le16(180), le32(0)}), {}),
            "Unsupported shoreline database version!");
  EXPECT_EQ(open_error(dir, join({le32(0x01000001), le16(0), le16(180), le32(0)}), {}), "Invalid shoreline grid!");
  EXPECT_EQ(open_error(dir, join({le32(0x01000001), le16(360), le16(0xFFFF), le32(0)}), {}),
            "Invalid shoreline grid!");
  // The count claims 2 GiB of entries and none follow.
  EXPECT_EQ(open_error(dir, join({head, le32(0x10000000)}), {}), "Shoreline index ends early!");
  EXPECT_EQ(open_error(dir, raw({1, 0, 0, 1, 1}), {}), "Shoreline index ends early!");
  EXPECT_EQ(open_error(dir, join({head, le32(2), le32(9), le32(0), le32(3), le32(0)}), {}),
            "Shoreline index is not sorted!");
  // An index without entries is valid, even beside an empty data file.
  EXPECT_EQ(open_error(dir, join({head, le32(0)}), {}), "opened");
}

TEST_F(shoreline, failed_reopen_keeps_the_open_database) {
  shoreline_files f;
  f.add(500000, 500000);
  open(f);
  dir.write("bad.idx", join({le32(7), le16(1), le16(1), le32(0)}));
  EXPECT_THROW(db.open(dir.file("bad.idx"), dir.file("shore.dat")), std::runtime_error);
  EXPECT_TRUE(db.is_open());
  // No tile was read before the failed open, so this hit needs both the old index and the old data
  // file.
  EXPECT_EQ(db.check_distance({500000, 510000}, 5), 2);
}

TEST_F(shoreline, damaged_tiles_fail_the_search_and_leave_the_cache) {
  const bytes head = join({le32(0x01000001), le16(360), le16(180)});
  const uint32_t t = 180 + 90 * 360;
  // Tile t names the record of another tile; tile t+1 announces more points
  // than the file holds.
  dir.write("shore.idx", join({head, le32(2), le32(t), le32(0), le32(t + 1), le32(6)}));
  // The first record takes six bytes, which is why the index puts tile t + 1 at offset 6.
  dir.write("shore.dat", join({le32(t + 5), le16(0), le32(t + 1), le16(1), le16(60000), le32(0)}));
  db.open(dir.file("shore.idx"), dir.file("shore.dat"));
  try {
    // Position 0, 0 lies in tile t, and the error must come out of the search instead of counting
    // as no shoreline.
    db.check_distance({0, 0}, 5);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid tile offset!");
  }
  EXPECT_THROW(db.get_tile(t + 1), std::runtime_error);
  EXPECT_TRUE(db.cached_tiles().empty());
}

}  // namespace
