/*
 * Runs the service-area table against files in a scratch folder and a working map manager, and
 * judges it by effects: the ids in the table, the bytes on disk, the replies to commands and the
 * events logged. Whether polygons were loaded is seen by looking up a point inside a square
 * written for one area. The fixture binds the commands to its own object before each test and
 * unbinds them afterwards.
 */
#include "roaming/service_areas.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "roaming/map_manager.hpp"
#include "roaming/map_test_support.hpp"
#include "testing/dispatch_one.hpp"
#include "testing/mcmd_peer.hpp"
#include "framework/upload_handler_fn.hpp"
#include "uiclient/records.hpp"

namespace {

using namespace map_test;
using drav_test::be32;
using mivo::service_area_id;
using mivo::service_areas;

// The gaps at 6 and 8 leave ids for new or unknown areas. Only row 7 fills the last field, so a
// test can tell that options are read.
const std::string three_rows =
    "#sam1\n5,0,11,12,13,14,1,North,\n7,0,21,22,23,24,2,South,opt=1\n9,0,31,32,33,34,0,East,\n";

// The areas object finds the map manager through map_manager::instance(), so the maps member has
// to be that instance for candidates() to see what was loaded.
class service_areas_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slash is added here because the root and the file name are joined as they are.
    areas.set_config_root(dir.path() + "/");
    service_areas::bind<&service_areas::cmd_list_service_areas>(0xCE, &areas);
    service_areas::bind<&service_areas::cmd_get_service_area>(0xCF, &areas);
    service_areas::bind<&service_areas::cmd_list_service_bounds>(0xD1, &areas);
  }
  // The handlers were bound to this fixture's areas object, so they must go before it is
  // destroyed.
  void TearDown() override {
    for (int code : {0xCE, 0xCF, 0xD1}) mivo::multicommand::unregister_handler(code);
  }
  std::string file() const { return dir.file("service-areas"); }
  // Ids come out in the table's own order, and the tests compare them with ascending lists.
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    for (const auto& [id, row] : areas.table()) out.push_back(id.value());
    return out;
  }
  std::vector<mivo::candidate> candidates(geo_point p) {
    std::vector<mivo::candidate> out;
    maps.find_candidates(p, out);
    return out;
  }
  // Writes the short form of a polygon file, which has no id or name for the bound; it reads back
  // as bound 0 with an empty name.
  void bounds_file(unsigned area, const points& pts) {
    dir.write("service-bounds-" + std::to_string(area), join({le32(1), polygon_bytes(pts)}));
  }
  // A handler gets the upload twice, as a path it parses and as an open descriptor it stores from,
  // so both must refer to the same temporary file.
  bool upload(mivo::upload_handler_fn fn, const char* name, const bytes& content) {
    const std::string tmp = dir.write("upload.tmp", content);
    int fd = ::open(tmp.c_str(), O_RDONLY);
    const bool ok = fn(&areas, false, name, const_cast<char*>(tmp.c_str()), &fd);
    ::close(fd);
    return ok;
  }
  // The buffer of 256 bytes is the limit that the long-root case below runs into. "refused" stands
  // for a false return.
  std::string download(mivo::upload_handler_fn fn, const char* name) {
    char path[256] = {};
    int fd = 0;
    if (!fn(&areas, true, name, path, &fd)) return "refused";
    return path;
  }

  folder dir;
  mivo::map_manager maps;
  service_areas areas;
};

TEST_F(service_areas_test, load_reads_rows_and_every_areas_bounds) {
  dir.write_text("service-areas", three_rows);
  bounds_file(5, square(0, 0, 10));
  bounds_file(9, square(100, 100, 10));
  areas.load_service_areas(file());
  EXPECT_EQ(ids(), (std::vector<unsigned>{5, 7, 9}));
  EXPECT_EQ(areas.find_service_area(service_area_id(7)).options, "opt=1");
  EXPECT_TRUE(areas.has_service_area(service_area_id(9)));
  EXPECT_FALSE(areas.has_service_area(service_area_id(0)));
  // Each point lies in one square only, so the two hits show two separate files loaded. Area 7
  // between them has no file and does not stop area 9.
  EXPECT_EQ(candidates({5, 5}).size(), 1u);
  EXPECT_EQ(candidates({105, 105}).size(), 1u);
}

TEST_F(service_areas_test, missing_file_keeps_the_table_and_loads_its_bounds) {
  dir.write_text("service-areas", three_rows);
  areas.load_service_areas(file());
  std::remove(file().c_str());
  // The square is written only after the first load, so the hit below can come only from the
  // second one, which found no table file.
  bounds_file(7, square(0, 0, 10));
  areas.load_service_areas(file());
  EXPECT_EQ(ids(), (std::vector<unsigned>{5, 7, 9}));
  EXPECT_EQ(candidates({5, 5}).size(), 1u);
}

TEST_F(service_areas_test, reload_keeps_rows_already_loaded) {
  dir.write_text("service-areas", three_rows);
  areas.load_service_areas(file());
  // Row 5 comes back with another description and row 6 is new, so a merge must add 6 and still
  // answer "North" for 5.
  dir.write_text("service-areas", "#sam1\n5,0,1,1,1,1,1,Edited,\n6,0,1,1,1,1,1,New,\n");
  areas.load_service_areas(file());
  EXPECT_EQ(ids(), (std::vector<unsigned>{5, 6, 7, 9}));
  EXPECT_EQ(areas.find_service_area(service_area_id(5)).description, "North");
}

TEST_F(service_areas_test, bad_row_keeps_the_rows_before_it_loads_no_bounds_and_is_recorded) {
  event_capture events;
  dir.write_text("service-areas", "5,0,1,1,1,1,1,North\n6,x,1,1,1,1,1,South\n");
  // Area 5 does have a polygon file, so the empty result shows that the bounds step was skipped
  // and not that there was nothing to load.
  bounds_file(5, square(0, 0, 10));
  areas.load_service_areas(file());
  EXPECT_EQ(ids(), (std::vector<unsigned>{5}));
  EXPECT_TRUE(candidates({5, 5}).empty());
  const auto logged = events.events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].category, mivo::event::config);
  EXPECT_EQ(logged[0].text_string(), "invalid number in service area file error while loading service area table");
}

TEST_F(service_areas_test, unknown_area_is_not_found) {
  try {
    areas.find_service_area(service_area_id(7));
    FAIL();
  } catch (const mivo::service_area_not_found& e) {
    // The text joins the kind and id passed by find_service_area, and the id also travels as a
    // typed key.
    EXPECT_STREQ(e.what(), "The service area identified by '7' was not found!");
    EXPECT_EQ(e.key, service_area_id(7));
  }
}

TEST_F(service_areas_test, clear_empties_the_table_and_the_bounds) {
  dir.write_text("service-areas", three_rows);
  bounds_file(5, square(0, 0, 10));
  areas.load_service_areas(file());
  areas.clear_service_areas();
  EXPECT_TRUE(areas.table().empty());
  EXPECT_FALSE(maps.has_service_bounds());
}

TEST_F(service_areas_test, commands) {
  dir.write_text("service-areas", three_rows);
  // Area 5 gets the extended form, whose bounds carry their own ids and names; area 7 gets the
  // short one.
  dir.write("service-bounds-5", join({le32(0x76543210), le32(2), extended_bound(3, "Coastal", square(0, 0, 10)),
                                      extended_bound(4, "Open", square(0, 0, 20))}));
  bounds_file(7, square(0, 0, 10));
  areas.load_service_areas(file());
  using drav_test::dispatch_one;
  using drav_test::mcmd::failed;

  // Skip 1, max 1: the reply opens with the total of 3 rows, then the 1 row sent, which is area 7.
  const bytes one = dispatch_one(0xCE, drav_test::cat({be32(1), be32(1)}));
  io::ibuffer in(one.data(), one.size());
  EXPECT_EQ(in.get_u32(), 3u);
  EXPECT_EQ(in.get_u32(), 1u);
  mivo::service_area row;
  io::read_service_area(in, row);
  EXPECT_EQ(row, areas.find_service_area(service_area_id(7)));
  EXPECT_TRUE(in.empty());

  // The expected record comes from the same writer the command uses, so this checks the leading 1
  // and the choice of row, not the field layout.
  bytes expected = drav_test::cat({be32(1)});
  uint8_t record[256];
  io::obuffer out(record, sizeof record);
  io::write_service_area(out, areas.find_service_area(service_area_id(9)));
  expected.insert(expected.end(), record, out.pos);
  EXPECT_EQ(dispatch_one(0xCF, be32(9)), expected);
  EXPECT_EQ(dispatch_one(0xCF, be32(0)), failed("Invalid service area id requested!"));
  EXPECT_EQ(dispatch_one(0xCF, be32(8)), failed("Invalid service area id requested!"));
  // An empty request fails while the id is read, before the table is searched.
  EXPECT_EQ(dispatch_one(0xCF, {}), failed("underflow"));

  EXPECT_EQ(dispatch_one(0xD1, be32(5)),
            drav_test::cat({be32(2), be32(3), drav_test::counted("Coastal"), be32(4), drav_test::counted("Open")}));
  EXPECT_EQ(dispatch_one(0xD1, be32(7)), drav_test::cat({be32(1), be32(0), drav_test::counted("")}));
  // Area 9 is in the table but has no polygon file: the answer is a zero count, not a failure.
  EXPECT_EQ(dispatch_one(0xD1, be32(9)), be32(0));
}

TEST_F(service_areas_test, list_that_does_not_fit_is_an_overflow) {
  std::string text = "#sam1\n";
  // The descriptions alone take 60 times 20, or 1200 bytes. The huge max asks for all rows at
  // once, and the command fails as a whole instead of sending a shortened page.
  for (int id = 1; id <= 60; ++id) text += std::to_string(id) + ",0,1,1,1,1,1," + std::string(20, 'd') + ",\n";
  dir.write_text("service-areas", text);
  areas.load_service_areas(file());
  EXPECT_EQ(drav_test::dispatch_one(0xCE, drav_test::cat({be32(0), be32(0x7FFFFFFF)})),
            drav_test::mcmd::failed("overflow"));
}

TEST_F(service_areas_test, service_areas_upload) {
  EXPECT_EQ(download(&service_areas::service_areas_file_handler, "service-areas"), file());
  dir.write_text("service-areas", "5,0,1,1,1,1,1,Old\n");
  areas.load_service_areas(file());
  // Area 7 is not in the table yet, so its square can be found only if the upload loads bounds
  // after swapping in the new rows.
  bounds_file(7, square(0, 0, 10));

  const std::string fresh = "#sam1\n7,0,1,1,1,1,1,Seven,\n";
  upload(&service_areas::service_areas_file_handler, "service-areas", bytes(fresh.begin(), fresh.end()));
  EXPECT_EQ(ids(), (std::vector<unsigned>{7}));
  EXPECT_EQ(drav_test::read_file(file()), fresh);
  EXPECT_EQ(candidates({5, 5}).size(), 1u);

  // A file that does not read changes nothing and is not stored.
  event_capture events;
  // Row 8 is good and the next one is not. Unlike a plain load, an upload must not keep row 8
  // either.
  const std::string bad = "#sam1\n8,0,1,1,1,1,1,Eight,\n9,;\n";
  upload(&service_areas::service_areas_file_handler, "service-areas", bytes(bad.begin(), bad.end()));
  EXPECT_EQ(ids(), (std::vector<unsigned>{7}));
  EXPECT_EQ(drav_test::read_file(file()), fresh);
  EXPECT_EQ(events.events().size(), 1u);
}

TEST_F(service_areas_test, bounds_download_names) {
  auto fn = &service_areas::service_bounds_file_handler;
  const std::string root = dir.path() + "/";
  EXPECT_EQ(download(fn, "service-bounds-7"), root + "service-bounds-7");
  EXPECT_EQ(download(fn, "service-bounds-007"), root + "service-bounds-7");
  // The names fail for different reasons: no digits, text after the number, path parts, a number
  // beyond 32 bits, a sign, and another prefix.
  for (const char* bad : {"service-bounds-", "service-bounds-7x", "service-bounds-../x", "service-bounds-/etc",
                          "service-bounds-99999999999", "service-bounds--1", "service-bound-7"})
    EXPECT_EQ(download(fn, bad), "refused") << bad;
  // 250 characters plus the 16 of "service-bounds-7" make 266, and plus the 13 of "service-areas"
  // 263, both more than the 256-byte buffer holds.
  areas.set_config_root(std::string(250, 'r'));
  EXPECT_EQ(download(fn, "service-bounds-7"), "refused");
  EXPECT_EQ(download(&service_areas::service_areas_file_handler, "service-areas"), "refused");
}

TEST_F(service_areas_test, bounds_upload) {
  dir.write_text("service-areas", three_rows);
  areas.load_service_areas(file());
  auto fn = &service_areas::service_bounds_file_handler;
  const bytes map = join({le32(1), polygon_bytes(square(0, 0, 10))});

  // Text after the number is ignored; the file is stored under the number.
  EXPECT_TRUE(upload(fn, "service-bounds-7x", map));
  EXPECT_EQ(drav_test::read_file(dir.file("service-bounds-7")), std::string(map.begin(), map.end()));
  EXPECT_EQ(candidates({5, 5}), (std::vector<mivo::candidate>{{service_area_id(7), mivo::service_bound_id(0)}}));

  // An area not in the table, or a name without a number: nothing at all.
  EXPECT_TRUE(upload(fn, "service-bounds-8", map));
  EXPECT_TRUE(upload(fn, "service-bounds-x", map));
  EXPECT_TRUE(upload(fn, "service-bounds-", map));
  EXPECT_FALSE(::access(dir.file("service-bounds-8").c_str(), F_OK) == 0);
  EXPECT_EQ(candidates({5, 5}).size(), 1u);

  // A damaged map keeps the area's bounds and the stored file.
  event_capture events;
  // The same polygon behind a leading 5 instead of 1 does not read as a map.
  EXPECT_TRUE(upload(fn, "service-bounds-7", join({le32(5), polygon_bytes(square(0, 0, 10))})));
  EXPECT_EQ(drav_test::read_file(dir.file("service-bounds-7")), std::string(map.begin(), map.end()));
  EXPECT_EQ(candidates({5, 5}).size(), 1u);
  const auto logged = events.events();
  ASSERT_EQ(logged.size(), 1u);
  // The category tells a failed polygon map from a failed table, which is logged under config.
  EXPECT_EQ(logged[0].category, mivo::event::map);
}

}  // namespace
