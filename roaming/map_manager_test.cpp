/*
 * Runs map_manager against map and shoreline files that the tests build byte by byte in a private
 * folder. The fixture points the three path keys at that folder; a test writes the files it needs
 * first, then calls configure or loads bounds directly, and then asks for candidates, bounds or a
 * transmit decision. The derived transmit fixture adds a shoreline, so distance rules can be tried
 * against coordinated areas. The last tests reach the same object through the upload handler and
 * the position query instead of direct calls.
 */
#include "roaming/map_manager.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "admin/upload/upload_manager.hpp"
#include "framework/param_values.hpp"
#include "roaming/map_test_support.hpp"
#include "testing/dispatch_one.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace map_test;
using mivo::candidate;
using mivo::map_manager;
using mivo::service_area_id;
using mivo::service_bound_id;

// Coordinates are whole millionths of a degree, so 180 * deg is the date line.
constexpr int32_t deg = 1000000;

candidate cand(unsigned area, unsigned bound) { return {service_area_id(area), service_bound_id(bound)}; }

class map_manager_test : public ::testing::Test {
 protected:
  // Sets the paths only; none of the three files exists yet. A test must write those it needs
  // before it calls configure, since that is when they are read.
  void SetUp() override {
    params.set("SHORELINE-MAP-DATA", 0, dir.file("shore.dat"));
    params.set("SHORELINE-MAP-INDEX", 0, dir.file("shore.idx"));
    params.set("COORDINATED-AREA-MAP", 0, dir.file("cam"));
  }
  // With initial false the call stands for a later parameter change, where a key whose value
  // stayed the same causes no reading.
  void configure(bool initial = true) { maps.configure({&params, initial}); }
  void load_bounds(unsigned area, const bytes& file) {
    maps.load_service_bounds(service_area_id(area), dir.write("sbm-" + std::to_string(area), file));
  }
  // The list starts with an entry that no test expects, so a lookup that appended to it instead of
  // replacing its content would fail even where the right answer is empty.
  std::vector<candidate> candidates(geo_point p) {
    std::vector<candidate> out{cand(99, 99)};
    maps.find_candidates(p, out);
    return out;
  }

  folder dir;
  mivo::param_file params;
  map_manager maps;
};

TEST_F(map_manager_test, instance_and_configure_without_files) {
  EXPECT_EQ(map_manager::instance(), &maps);
  EXPECT_NO_THROW(configure());
  EXPECT_FALSE(maps.shoreline().is_open());
  EXPECT_TRUE(maps.coordinated_areas().empty());
  EXPECT_EQ(maps.coordinated_area_map_path(), dir.file("cam"));
}

TEST_F(map_manager_test, configure_fails_on_missing_keys_and_a_bad_shoreline) {
  mivo::param_file empty;
  EXPECT_THROW(maps.configure({&empty, true}), mivo::param::read_value_error);
  // A complete index header: version word, columns, rows and a tile count of 0. Only the first
  // word differs in kind from what shoreline_files writes, 0x01000001.
  dir.write("shore.idx", join({le32(0x02000001), le16(1), le16(1), le32(0)}));
  // Both files have to be there for this check: with neither present configure succeeds and the
  // shoreline merely stays closed.
  dir.write("shore.dat", {});
  try {
    configure();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported shoreline database version!");
  }
}

TEST_F(map_manager_test, coordinated_map_is_read_at_configure_and_when_its_key_changes) {
  dir.write("cam", coordinated_map({coordinated_record(3, 0, 0, square(0, 0, 10))}));
  configure();
  ASSERT_EQ(maps.coordinated_areas().size(), 1u);

  dir.write("cam2", coordinated_map({coordinated_record(4, 0, 0, square(0, 0, 10)),
                                     coordinated_record(5, 0, 0, square(0, 0, 10))}));
  // The same value again counts as unchanged: nothing is read.
  params.clear();
  // clear dropped all three keys, and configure throws when they are missing, so each is set again
  // to its old value.
  params.set("SHORELINE-MAP-DATA", 0, dir.file("shore.dat"));
  params.set("SHORELINE-MAP-INDEX", 0, dir.file("shore.idx"));
  params.set("COORDINATED-AREA-MAP", 0, dir.file("cam"));
  // The file now holds no records while its path is unchanged. Were it read again, the list would
  // shrink from one area to none; the count of 1 below shows that it was not.
  dir.write("cam", coordinated_map({}));
  configure(false);
  EXPECT_EQ(maps.coordinated_areas().size(), 1u);

  params.set("COORDINATED-AREA-MAP", 0, dir.file("cam2"));
  configure(false);
  EXPECT_EQ(maps.coordinated_areas().size(), 2u);
  EXPECT_EQ(maps.coordinated_area_map_path(), dir.file("cam2"));

  // A damaged map is no failure of configure and leaves the list.
  dir.write("cam3", raw({'C', 'A', 'M', 1, 9}));
  // This file breaks off after one byte of its four-byte record count. The two areas read from
  // cam2 must still be there afterwards.
  params.set("COORDINATED-AREA-MAP", 0, dir.file("cam3"));
  EXPECT_NO_THROW(configure(false));
  EXPECT_EQ(maps.coordinated_areas().size(), 2u);
}

TEST_F(map_manager_test, candidates_one_per_area_in_area_order) {
  // Areas are loaded as 12, 5, 3, so that the ascending order of the answers cannot come from the
  // order of loading. A file that begins with 0x76543210 carries an id and a name for each bound.
  load_bounds(12, join({le32(0x76543210), le32(1), extended_bound(1, "Twelve", square(0, 0, 100))}));
  // Outer spans -50 to 150 and comes before Inner, which spans 0 to 10. Point (5, 5) lies in both,
  // and bound 7 is the answer because it is earlier in the file, not because it fits more closely.
  load_bounds(5, join({le32(0x76543210), le32(3), extended_bound(7, "Outer", square(-50, -50, 200)),
                       extended_bound(8, "Inner", square(0, 0, 10)), extended_bound(9, "Far", square(500, 500, 10))}));
  // The plain form starts with the count and has neither ids nor names; its single bound is
  // reported as bound 0.
  load_bounds(3, join({le32(1), polygon_bytes(square(1000, 1000, 10))}));
  EXPECT_EQ(candidates({5, 5}), (std::vector<candidate>{cand(5, 7), cand(12, 1)}));
  EXPECT_EQ(candidates({505, 505}), (std::vector<candidate>{cand(5, 9)}));
  EXPECT_EQ(candidates({1005, 1005}), (std::vector<candidate>{cand(3, 0)}));
  EXPECT_EQ(candidates({-100, -100}), std::vector<candidate>{});

  // A new map for an area is seen by the next lookup.
  load_bounds(12, join({le32(1), polygon_bytes(square(2000, 2000, 10))}));
  // The earlier polygon of area 12 held this point, so a lookup that still used the old index or
  // list would return it here too.
  EXPECT_EQ(candidates({5, 5}), (std::vector<candidate>{cand(5, 7)}));
  EXPECT_EQ(candidates({2005, 2005}), (std::vector<candidate>{cand(12, 0)}));
  maps.clear_service_bounds();
  EXPECT_EQ(candidates({5, 5}), std::vector<candidate>{});
}

// The index only narrows the search: over many bounds, places and the
// date line, its answers are those of testing every bound in order.
TEST_F(map_manager_test, candidates_match_a_scan_of_every_bound) {
  // A fixed seed gives the same bounds and points on each run with the same library, so a mismatch
  // can be repeated.
  std::mt19937 rng(15);
  // The ranges reach past 180 and 90 degrees on purpose: bounds then cross the date line or a
  // pole's latitude. The largest sum, 230 degrees, still fits in int32_t.
  std::uniform_int_distribution<int32_t> lon(-200 * deg, 200 * deg), lat(-95 * deg, 95 * deg),
      size(1, 30 * deg), count(1, 6);
  for (unsigned area = 1; area <= 60; ++area) {
    const int n = count(rng);
    bytes file = join({le32(0x76543210), le32(static_cast<uint32_t>(n))});
    for (int b = 0; b < n; ++b) {
      const int32_t x = lon(rng), y = lat(rng), w = size(rng), h = size(rng);
      // An uneven four-cornered shape, so that its bounding box holds places the polygon does not.
      // With x = y = 0, w = 8 and h = 12 the corners are (0, 0), (8, 4), (4, 12) and (-2, 6); the
      // last lies west of the starting corner.
      file = join({file, extended_bound(static_cast<uint32_t>(b + 1), "b",
                                        {{x, y}, {x + w, y + h / 3}, {x + w / 2, y + h}, {x - w / 4, y + h / 2}})});
    }
    load_bounds(area, file);
  }
  for (int i = 0; i < 20000; ++i) {
    // Each fiftieth point sits exactly on the date line, 400 of the 20000, as random longitudes
    // would hardly ever hit it.
    const geo_point p{i % 50 == 0 ? 180 * deg : lon(rng), lat(rng)};
    std::vector<candidate> expected;
    // Counting areas upwards and stopping at the first bound that holds the point builds the list
    // in the very order find_candidates promises, so the two can be compared without sorting.
    for (unsigned area = 1; area <= 60; ++area) {
      std::vector<mivo::service_bound> bounds;
      maps.service_bounds_of(service_area_id(area), bounds);
      for (const auto& b : bounds) {
        if (b.boundary.contains(p)) {
          expected.push_back({service_area_id(area), b.id});
          break;
        }
      }
    }
    ASSERT_EQ(candidates(p), expected) << p.longitude << ", " << p.latitude;
  }
}

TEST_F(map_manager_test, bounds_by_candidate) {
  const bytes entry = raw({1, 2, 3, 4, 5, 6, 7, 8});
  // Bound 0 gets a table entry in the file as well, so that the missing table in its row below is
  // due to the id and not to the data.
  load_bounds(5, join({le32(0x76543210), le32(2), extended_bound(0, "Zero", square(0, 0, 10), {entry}),
                       extended_bound(2, "Coastal", square(0, 0, 10), {entry, entry})}));
  load_bounds(6, join({le32(1), polygon_bytes(square(0, 0, 10))}));
  load_bounds(7, join({le32(0x76543210), le32(1), extended_bound(3, "Bare", square(0, 0, 10))}));

  // has and got are separate because the two calls disagree on bound 0: get_bound returns its
  // record, while has_bound denies it.
  struct bound_case {
    candidate c;
    bool has;
    bool got;
    std::string name;
    std::size_t table;  // 0: no table returned
  };
  for (const bound_case& k : std::vector<bound_case>{
           {cand(5, 2), true, true, "Coastal", 2},
           {cand(5, 0), false, true, "Zero", 0},  // bound 0 is never named
           {cand(6, 0), false, true, "", 0},
           {cand(5, 9), false, false, "", 0},
           {cand(8, 1), false, false, "", 0},
           {cand(7, 3), true, true, "Bare", 0},
       }) {
    const std::string at = std::to_string(k.c.area.value()) + "/" + std::to_string(k.c.bound.value());
    EXPECT_EQ(maps.has_bound(k.c), k.has) << at;
    mivo::service_bound b;
    EXPECT_EQ(maps.get_bound(k.c, b), k.got) << at;
    // After a failed get_bound nothing is expected of b, so the name is compared only on success.
    if (k.got) {
      EXPECT_EQ(b.name, k.name) << at;
    }
    std::vector<mivo::modulation_entry> table;
    // False does not mean that the bound is unknown: 7/3 exists but has an empty table, and also
    // yields false.
    EXPECT_EQ(maps.bound_modulation_table(k.c, table), k.table != 0) << at;
    EXPECT_EQ(table.size(), k.table) << at;
  }
}

TEST_F(map_manager_test, unreadable_bounds_file_keeps_the_old_list) {
  load_bounds(5, join({le32(1), polygon_bytes(square(0, 0, 10))}));
  // The header is that of service_bound_map except for version 2, so the file opens but does not
  // read. The next line covers a file that cannot be opened, which has its own exception type.
  EXPECT_THROW(load_bounds(5, join({text("SBM"), raw({2}), le32(0)})), std::runtime_error);
  EXPECT_THROW(maps.load_service_bounds(service_area_id(5), dir.file("absent")), posix::error);
  // Both failed loads must leave the first polygon in use, for the list and for the index built
  // from it.
  EXPECT_EQ(candidates({5, 5}), (std::vector<candidate>{cand(5, 0)}));
  EXPECT_THROW(maps.load_service_bounds(service_area_id(6), dir.file("absent")), posix::error);
  // Starts with one element to prove that service_bounds_of empties the list for an area whose
  // only load failed.
  std::vector<mivo::service_bound> none{mivo::service_bound{}};
  maps.service_bounds_of(service_area_id(6), none);
  EXPECT_TRUE(none.empty());
}

// Shoreline 20 km north of (0, 0) and coordinated areas around it.
class transmit_test : public map_manager_test {
 protected:
  // The base class goes first because it sets the shoreline paths. The files are written here,
  // before a test calls configure through with_areas.
  void SetUp() override {
    map_manager_test::SetUp();
    shoreline_files shore;
    // 180000 is 0.18 degrees, and a degree of latitude is about 111 km.
    shore.add(0, 180000);  // about 20 km north of the origin
    shore.write(dir);
  }
  // Calls configure as the initial one, so cam is read again although its path has not changed.
  // With configure(false) the second case of a loop would still run on the areas of the first.
  void with_areas(const std::vector<bytes>& records) {
    dir.write("cam", coordinated_map(records));
    configure();
  }
  // The id is preset to a value no area has, so check_transmit must itself write 0 when no area
  // governs.
  uint8_t at(geo_point p, uint32_t& id) {
    id = 12345;
    return maps.check_transmit(p, id);
  }
};

TEST_F(transmit_test, decision_table) {
  // The side comes to one degree, so the square ends exactly at the origin. The tests ask for
  // (-10, -10), just inside, to stay clear of how a corner is counted.
  const points here = square(-1 * deg, -1 * deg, 2 * deg / 2);  // holds (0, 0)'s south-west
  struct transmit_case {
    const char* what;
    std::vector<bytes> areas;
    double inhibit;
    uint8_t status;
    uint32_t id;
  };
  // The shore is about 20 km away, so 25 reaches it and 15 does not. An area with a positive
  // distance is judged by that distance alone: area 7 is inhibited at 25 although marked
  // permitted, and allowed at 15 although marked forbidden. With a distance of 0 or less the
  // permitted mark decides and the shore is ignored. Area 0 falls back to the inhibit: its own 5
  // km would allow, 25 does not.
  const std::vector<transmit_case> cases = {
      {"no area, shore closer than the inhibit", {}, 25, 0, 0},
      {"no area, shore farther than the inhibit", {}, 15, 1, 0},
      {"no area, inhibit 0", {}, 0, 1, 0},
      {"area with its own distance that reaches the shore", {coordinated_record(7, 1, 25, here)}, 10, 0, 7},
      {"area with its own distance short of the shore", {coordinated_record(7, 0, 15, here)}, 30, 1, 7},
      {"area 0 with a distance uses the inhibit", {coordinated_record(0, 1, 5, here)}, 25, 0, 0},
      {"forbidden area far from any rule", {coordinated_record(8, 0, 0, here)}, 0, 0, 8},
      {"permitted area even on the shore", {coordinated_record(9, 1, 0, here)}, 1000, 1, 9},
      {"negative distance is no distance", {coordinated_record(9, 0, -4, here)}, 0, 0, 9},
      {"the earlier of two areas governs",
       {coordinated_record(10, 1, 0, here), coordinated_record(11, 0, 0, here)}, 0, 1, 10},
      {"an area elsewhere does not", {coordinated_record(12, 0, 0, square(40 * deg, 0, deg))}, 15, 1, 0},
  };
  for (const transmit_case& c : cases) {
    with_areas(c.areas);
    maps.set_shoreline_inhibit(c.inhibit);
    uint32_t id = 0;
    EXPECT_EQ(at({-10, -10}, id), c.status) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
  }
}

TEST_F(transmit_test, closed_shoreline_always_allows) {
  // The index must go before with_areas configures the manager, so the shoreline is never opened.
  // An inhibit of 1000 km would otherwise forbid a place 20 km from the shore.
  std::remove(dir.file("shore.idx").c_str());
  with_areas({});
  maps.set_shoreline_inhibit(1000);
  uint32_t id = 0;
  EXPECT_EQ(at({0, 0}, id), 1);
}

TEST(map_manager_uploads, serves_coordinated_areas_while_it_lives) {
  // The upload manager has to exist before the map manager, whose lifetime in the inner block
  // decides whether the handler can be found.
  mivo::upload_manager uploads;
  {
    map_manager maps;
    const mivo::upload_handler* h = uploads.find_handler("coordinated-areas");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->function, &map_manager::coordinated_areas_file_handler);
    // The handler is a static function, so the context is its only way to the object.
    EXPECT_EQ(h->context, &maps);
    EXPECT_EQ(uploads.find_handler("coordinated-areas2"), nullptr);
  }
  EXPECT_EQ(uploads.find_handler("coordinated-areas"), nullptr);
}

// The request is big-endian, unlike the map files: longitude, latitude, then the distance in km.
bytes query(int32_t lon, int32_t lat, int32_t km) {
  return drav_test::cat({drav_test::be32(static_cast<uint32_t>(lon)), drav_test::be32(static_cast<uint32_t>(lat)),
                         drav_test::be32(static_cast<uint32_t>(km))});
}

TEST_F(transmit_test, position_query) {
  const points here = square(-1 * deg, -1 * deg, deg);
  const points there = square(10 * deg, 10 * deg, deg);
  const points yonder = square(20 * deg, 20 * deg, deg);
  with_areas({coordinated_record(1, 0, 1000, here), coordinated_record(2, 0, 0, there),
              coordinated_record(3, 1, 0, yonder)});
  struct query_case {
    bytes request;
    bytes reply;
  };
  using drav_test::be32;
  // The first reply word is 2 in a forbidden area, 1 in a permitted one, and 0 both without an
  // area and in one with its own distance. The second is 2 when the shore lies within the
  // requested distance, else 0. From the forbidden area the shore is about 1550 km away, so 1000
  // gives 0 and 2000 gives 2. A request of four bytes ends before the latitude and fails.
  for (const query_case& c : std::vector<query_case>{
           {query(-10, -10, 25), drav_test::cat({be32(0), be32(2)})},
           {query(-10, -10, 15), drav_test::cat({be32(0), be32(0)})},
           {query(10 * deg + 5, 10 * deg + 5, 1000), drav_test::cat({be32(2), be32(0)})},
           {query(10 * deg + 5, 10 * deg + 5, 2000), drav_test::cat({be32(2), be32(2)})},
           {query(20 * deg + 5, 20 * deg + 5, 0), drav_test::cat({be32(1), be32(0)})},
           {query(-10, -10, -5), drav_test::cat({be32(0), be32(0)})},
           {query(50 * deg, 50 * deg, 10), drav_test::cat({be32(0), be32(0)})},
           {drav_test::be32(1), drav_test::mcmd::failed("underflow")},
       })
    EXPECT_EQ(drav_test::dispatch_one(0xDF, c.request), c.reply) << drav_test::hex(c.request);
}

TEST_F(transmit_test, coordinated_areas_upload) {
  with_areas({coordinated_record(1, 0, 0, square(0, 0, 10))});
  char path[256] = {};
  int fd = 0;
  // For a download the handler writes the file's path into the buffer and leaves the descriptor as
  // it was.
  ASSERT_TRUE(map_manager::coordinated_areas_file_handler(&maps, true, "coordinated-areas", path, &fd));
  EXPECT_EQ(std::string(path), dir.file("cam"));
  EXPECT_EQ(fd, 0);

  // An upload passes a path and an open descriptor of the received file. The cast is needed
  // because the same parameter serves as the output buffer of a download.
  auto upload = [&](const bytes& file) {
    const std::string tmp = dir.write("upload.tmp", file);
    int in = ::open(tmp.c_str(), O_RDONLY);
    map_manager::coordinated_areas_file_handler(&maps, false, "coordinated-areas",
                                                const_cast<char*>(tmp.c_str()), &in);
    ::close(in);
  };

  // Attached before the first upload, so the single event found at the end also shows that the
  // good map recorded none.
  event_capture events;
  const bytes good = coordinated_map({coordinated_record(4, 1, 0, square(0, 0, 10)),
                                      coordinated_record(5, 1, 0, square(0, 0, 10))});
  upload(good);
  EXPECT_EQ(maps.coordinated_areas().size(), 2u);
  EXPECT_EQ(drav_test::read_file(dir.file("cam")), std::string(good.begin(), good.end()));

  // A damaged map is neither used nor stored; the failure is recorded.
  upload(join({text("CAM"), raw({1}), le32(3)}));
  // The upload announced three records and carried none, so the two areas and the stored bytes
  // must still be those of the good map.
  EXPECT_EQ(maps.coordinated_areas().size(), 2u);
  EXPECT_EQ(drav_test::read_file(dir.file("cam")), std::string(good.begin(), good.end()));
  const auto logged = events.events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].category, mivo::event::map);
}

}  // namespace
