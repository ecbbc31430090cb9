/*
 * Tests both map readers on files built in memory with the byte helpers of the test support. Each
 * accepted header form is run through the same checks, and damaged files are read into a record
 * that already holds something, to show that a throw leaves it unchanged. Tests that need only a
 * fresh result go through two small wrappers.
 */
#include "roaming/map_files.hpp"

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "roaming/map_test_support.hpp"

namespace {

using namespace map_test;
using mivo::coordinated_area;
using mivo::service_bound_file;

service_bound_file read_sbm(const bytes& b) {
  service_bound_file f;
  mivo::read_sbm(b.data(), b.size(), f);
  return f;
}

std::list<coordinated_area> read_cam(const bytes& b) {
  std::list<coordinated_area> out;
  mivo::read_coordinated_areas(b.data(), b.size(), out);
  return out;
}

const bytes entry_a = raw({1, 2, 3, 4, 5, 6, 7, 8});
const bytes entry_b = raw({9, 10, 11, 12, 13, 14, 15, 16});

struct sbm_case {
  const char* name;
  bytes header;  // the bytes before the records, count included
  bool extended;
};

class sbm_header : public ::testing::TestWithParam<sbm_case> {};

TEST_P(sbm_header, selects_the_form) {
  const sbm_case& c = GetParam();
  bytes file = c.header;
  if (c.extended) {
    // The second record has no name and no table, so zero lengths are read too, and the first
    // record must end exactly where the second starts.
    file = join({file, extended_bound(4, "Coastal", square(0, 0, 10), {entry_a, entry_b}),
                 extended_bound(9, "", square(20, 20, 5))});
  } else {
    file = join({file, polygon_bytes(square(0, 0, 10)), polygon_bytes(square(20, 20, 5))});
  }
  const service_bound_file f = read_sbm(file);
  EXPECT_EQ(f.extended, c.extended);
  ASSERT_EQ(f.bounds.size(), 2u);
  EXPECT_EQ(f.bounds[0].boundary.points.size(), 4u);
  EXPECT_EQ(f.bounds[1].boundary.min_longitude, 19);
  EXPECT_TRUE(f.bounds[0].boundary.contains({5, 5}));
  if (c.extended) {
    EXPECT_EQ(f.bounds[0].id.value(), 4u);
    EXPECT_EQ(f.bounds[0].name, "Coastal");
    ASSERT_EQ(f.bounds[0].modulation_table.size(), 2u);
    EXPECT_EQ(f.bounds[0].modulation_table[1].bytes[0], 9);
    EXPECT_EQ(f.bounds[1].id.value(), 9u);
    EXPECT_TRUE(f.bounds[1].modulation_table.empty());
  } else {
    // The plain form carries no ids, names or tables, so the defaults must remain.
    EXPECT_EQ(f.bounds[0].id.value(), 0u);
    EXPECT_EQ(f.bounds[0].name, "");
    EXPECT_TRUE(f.bounds[0].modulation_table.empty());
  }
}

// The last case has no header: its first word, 2, matches neither signature, so the reader goes
// back and takes it as the count.
INSTANTIATE_TEST_SUITE_P(forms, sbm_header,
                         ::testing::Values(sbm_case{"sbm_version_0", join({text("SBM"), raw({0}), le32(2)}), false},
                                           sbm_case{"sbm_version_1", join({text("SBM"), raw({1}), le32(2)}), true},
                                           sbm_case{"magic_word", join({le32(0x76543210), le32(2)}), true},
                                           sbm_case{"no_header", le32(2), false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(sbm_file, version_above_one_is_refused) {
  try {
    // The count of 0 that follows would be valid, so the version byte alone causes the throw.
    read_sbm(join({text("SBM"), raw({2}), le32(0)}));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unexpected service bound file format");
  }
}

// One record is read into twice, to show that the second read clears the extended flag and
// replaces the old bound instead of adding to it.
TEST(sbm_file, headerless_file_replaces_an_extended_map) {
  service_bound_file f;
  const bytes ext = join({le32(0x76543210), le32(1), extended_bound(4, "A", square(0, 0, 10))});
  mivo::read_sbm(ext.data(), ext.size(), f);
  const bytes plain = join({le32(3), polygon_bytes(square(0, 0, 1)), polygon_bytes(square(0, 0, 2)),
                            polygon_bytes(square(0, 0, 3))});
  mivo::read_sbm(plain.data(), plain.size(), f);
  EXPECT_FALSE(f.extended);
  ASSERT_EQ(f.bounds.size(), 3u);
  EXPECT_EQ(f.bounds[0].id.value(), 0u);
}

// Counts that the file cannot hold are refused before anything is made,
// and the record stays as it was.
TEST(sbm_file, damaged_files_leave_the_record) {
  // Some counts would wrap in 32 bits: 0x20000000 points of 8 bytes make 2^32, which a check that
  // multiplied would see as 0. The last file has 36 bytes after its count of 2, enough to pass,
  // and throws only at the second record.
  const std::vector<bytes> damaged = {
      {},
      raw({1, 2}),
      le32(0xFFFFFFFF),                                            // plain count far past the end
      join({le32(0x76543210), le32(0x10000000)}),                  // extended count
      join({le32(1), le32(0x20000000)}),                           // point count
      join({le32(0x76543210), le32(1), le32(1), le32(0xFFFFFF00)}),  // name length
      join({le32(0x76543210), le32(1), le32(1), le32(0), polygon_bytes({}), le32(0x40000000)}),  // table
      join({le32(2), polygon_bytes(square(0, 0, 10))}),            // second record missing
  };
  for (const bytes& b : damaged) {
    service_bound_file f;
    // These values differ from the defaults, so a reset would be noticed as well as a partial
    // fill.
    f.bounds.resize(1);
    f.bounds[0].name = "kept";
    f.extended = true;
    EXPECT_ANY_THROW(mivo::read_sbm(b.data(), b.size(), f)) << b.size();
    ASSERT_EQ(f.bounds.size(), 1u);
    EXPECT_EQ(f.bounds[0].name, "kept");
    EXPECT_TRUE(f.extended);
  }
}

TEST(coordinated_area_file, header_forms) {
  const points sq = square(0, 0, 10);
  struct cam_case {
    const char* name;
    bytes file;
    double distance;
  };
  // permitted is 0 in each record, unlike the default of 1, so the check below shows that the byte
  // was read. The last case has version 2, which brings a distance just as version 1 does.
  const std::vector<cam_case> cases = {
      {"no header", join({le32(1), coordinated_record(7, 0, 0, sq, false)}), 0},
      {"CAM version 0", join({text("CAM"), raw({0}), le32(1), coordinated_record(7, 0, 0, sq, false)}), 0},
      {"CAM version 1", join({text("CAM"), raw({1}), le32(1), coordinated_record(7, 0, 25.5, sq)}), 25.5},
      {"cam word and version byte",
       join({raw({0x00, 0x6D, 0x61, 0x63, 2}), le32(1), coordinated_record(7, 0, 12, sq)}), 12},
  };
  for (const cam_case& c : cases) {
    const auto areas = read_cam(c.file);
    ASSERT_EQ(areas.size(), 1u) << c.name;
    EXPECT_EQ(areas.front().id, 7u) << c.name;
    EXPECT_EQ(areas.front().permitted, 0) << c.name;
    EXPECT_EQ(areas.front().shoreline_distance, c.distance) << c.name;
    EXPECT_TRUE(areas.front().boundary.contains({5, 5})) << c.name;
  }
}

TEST(coordinated_area_file, factory_file_is_empty_and_records_keep_file_order) {
  // Four bytes of header and a count of 0 leave one byte over, which the reader does not look at.
  EXPECT_TRUE(read_cam(raw({0x43, 0x41, 0x4D, 0x01, 0, 0, 0, 0, 0})).empty());
  // Ids 3 and then 1 show that the list is not sorted. The order matters, as the map manager takes
  // the first area that holds a position.
  const auto areas = read_cam(coordinated_map(
      {coordinated_record(3, 1, 0, square(0, 0, 5)), coordinated_record(1, 0, 9, square(0, 0, 9))}));
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas.front().id, 3u);
  EXPECT_EQ(areas.back().id, 1u);
  EXPECT_EQ(areas.back().shoreline_distance, 9);
}

TEST(coordinated_area_file, damaged_files_leave_the_list) {
  // In the fourth file the count of 1 passes with exactly 19 bytes left, and the point count
  // throws. The last has 51 bytes for a count of 2, enough at 19 each, but ends after one record.
  const std::vector<bytes> damaged = {
      {},
      raw({'C', 'A', 'M'}),
      join({text("CAM"), raw({1}), le32(0x7FFFFFFF)}),
      join({text("CAM"), raw({1}), le32(1), le32(7), raw({1}), le16(0), le_double(1), le32(0x1FFFFFFF)}),
      join({text("CAM"), raw({1}), le32(2), coordinated_record(1, 1, 0, square(0, 0, 1))}),
  };
  for (const bytes& b : damaged) {
    std::list<coordinated_area> areas(1);
    areas.front().id = 42;
    EXPECT_ANY_THROW(mivo::read_coordinated_areas(b.data(), b.size(), areas)) << b.size();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas.front().id, 42u);
  }
}

}  // namespace
