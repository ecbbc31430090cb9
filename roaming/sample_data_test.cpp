// The sample installation in data/ reads whole and answers as a chart would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/param_file.hpp"
#include "roaming/map_manager.hpp"
#include "roaming/service_areas.hpp"

namespace {

using mivo::service_area_id;

// Positions are whole millionths of a degree: 51.9 is 51 * deg + 900000, or 51900000. A longitude
// of 180 gives 180000000, well inside int32_t.
constexpr int32_t deg = 1000000;
const std::string data = DRAV_DATA_DIR;

class sample_data : public ::testing::Test {
 protected:
  void SetUp() override {
    params.set("SHORELINE-MAP-DATA", 0, data + "/shoreline.dat");
    params.set("SHORELINE-MAP-INDEX", 0, data + "/shoreline.idx");
    params.set("COORDINATED-AREA-MAP", 0, data + "/config/coordinated-areas");
    maps.configure({&params, true});
    areas.set_config_root(data + "/config/");
    areas.load_service_areas(data + "/config/service-areas");
  }
  std::vector<unsigned> areas_at(double lon, double lat) {
    std::vector<mivo::candidate> c;
    // The cast cuts the fraction toward zero, so a product just short of a whole number ends up
    // one millionth of a degree nearer zero.
    maps.find_candidates({static_cast<int32_t>(lon * deg), static_cast<int32_t>(lat * deg)}, c);
    std::vector<unsigned> out;
    // Area and bound are packed into one number, so area 101 with bound 2 reads 1012. This stays
    // unambiguous while bound numbers are below 10.
    for (const auto& k : c) out.push_back(k.area.value() * 10 + k.bound.value());
    return out;
  }
  int shore(double lon, double lat, double km) {
    return maps.shoreline().check_distance({static_cast<int32_t>(lon * deg), static_cast<int32_t>(lat * deg)}, km);
  }

  // Stands before maps, which receives its address: members are destroyed in reverse order, so
  // params outlives maps.
  mivo::param_file params;
  mivo::map_manager maps;
  mivo::service_areas areas;
};

TEST_F(sample_data, everything_loads) {
  EXPECT_TRUE(maps.shoreline().is_open());
  EXPECT_EQ(maps.coordinated_areas().size(), 3u);
  EXPECT_EQ(areas.table().size(), 3u);
  EXPECT_EQ(areas.find_service_area(service_area_id(102)).options, "skew=12");
  std::vector<mivo::service_bound> bounds;
  maps.service_bounds_of(service_area_id(101), bounds);
  ASSERT_EQ(bounds.size(), 2u);
  EXPECT_EQ(bounds[0].name, "European Approaches");
  EXPECT_GT(bounds[0].boundary.points.size(), 50u);
}

// The vectors are compared in order, so 1012 before 1022 also fixes the order in which candidates
// are found.
TEST_F(sample_data, candidates_along_a_voyage) {
  EXPECT_EQ(areas_at(-40, 40), (std::vector<unsigned>{1012}));              // mid-Atlantic
  EXPECT_EQ(areas_at(-12, 48), (std::vector<unsigned>{1011}));              // Biscay approaches
  EXPECT_EQ(areas_at(-11, 58), (std::vector<unsigned>{1012, 1022}));       // west of the Hebrides
  EXPECT_EQ(areas_at(3, 52), (std::vector<unsigned>{1021}));                // Southern Bight
  EXPECT_EQ(areas_at(-90, 25), (std::vector<unsigned>{1031}));              // Gulf
  EXPECT_EQ(areas_at(2, 58), (std::vector<unsigned>{1022}));                // central North Sea
  EXPECT_TRUE(areas_at(150, -30).empty());
}

// The second and third checks share one point and differ only in distance: 0 at 300, 2 at 1500.
TEST_F(sample_data, the_real_shoreline) {
  EXPECT_EQ(shore(1.5, 51.0, 20), 2);     // Strait of Dover
  EXPECT_EQ(shore(-30, 35, 300), 0);      // open Atlantic
  EXPECT_EQ(shore(-30, 35, 1500), 2);     // the Azores and beyond
  EXPECT_EQ(shore(-160, 0, 50), 0);       // central Pacific
  EXPECT_EQ(shore(-4.2, 50.3, 10), 2);    // Plymouth Sound
}

TEST_F(sample_data, the_coordinated_areas) {
  // id starts at 0 and each check expects a value unlike the one before, so an id left unwritten
  // by a call would fail.
  uint32_t id = 0;
  maps.set_shoreline_inhibit(0);
  EXPECT_EQ(maps.check_transmit({4 * deg, 51 * deg + 900000}, id), 0);  // port approach
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(maps.check_transmit({1 * deg + 300000, 50 * deg + 900000}, id), 0);  // channel, near shore
  EXPECT_EQ(id, 2u);
  // A west longitude takes its fraction away: -94 * deg - 700000 is -94.7 degrees.
  EXPECT_EQ(maps.check_transmit({-94 * deg - 700000, 29 * deg + 300000}, id), 1);  // terminal
  EXPECT_EQ(id, 3u);
}

}  // namespace
