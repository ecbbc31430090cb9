/*
 * Checks the reader and writer of the service-area table. Text cases run the file reader on a
 * string stream and compare the rows left in the map, also after a throw. Wire cases write to a
 * fixed buffer, compare the bytes and read them back through the client's reader. Page cases do
 * the same round trip for a selection of rows, and one expects a throw from a buffer that is too
 * small.
 */
#include "roaming/service_area_table.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/mcmd_peer.hpp"
#include "uiclient/records.hpp"

namespace {

using mivo::service_area;
using mivo::service_area_id;
using mivo::service_area_table;

struct file_case {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string text;
  bool throws;
  // id, description, options of each row, in table order.
  std::vector<std::tuple<unsigned, std::string, std::string>> rows;
};

class service_area_file : public ::testing::TestWithParam<file_case> {};

TEST_P(service_area_file, reads_rows) {
  const file_case& c = GetParam();
  std::istringstream in(c.text);
  service_area_table table;
  if (c.throws)
    EXPECT_ANY_THROW(mivo::read_service_area_file(in, table));
  else
    EXPECT_NO_THROW(mivo::read_service_area_file(in, table));
  std::vector<std::tuple<unsigned, std::string, std::string>> got;
  for (const auto& [id, row] : table) got.emplace_back(id.value(), row.description, row.options);
  // Compared after a throw too, so the failing cases also fix which earlier rows stay.
  EXPECT_EQ(got, c.rows);
}

// The length 6 keeps the zero byte after #sam1, where a plain literal would end. In the extended
// row without a comma, the description reads on to the first comma it meets, giving A, a line feed
// and 6, and the options take the rest of that second line. In the letter case row 6 throws, so
// North stays and row 7 is not read. 99999999999 is refused because it does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    cases, service_area_file,
    ::testing::Values(
        file_case{"factory_file", std::string("#sam1\0", 6), false, {}},
        file_case{"empty_file", "", false, {}},
        file_case{"plain_one_row_with_line_feed", "5,0,1,2,3,4,1,North\n", false, {{5, "North", ""}}},
        file_case{"plain_one_row_without_line_feed", "5,0,1,2,3,4,1,North", false, {{5, "North", ""}}},
        file_case{"plain_description_keeps_commas_and_spaces", "5,0,1,2,3,4,1, North, Sea\n", false,
                  {{5, " North, Sea", ""}}},
        file_case{"extended_description_then_options", "#sam1\n5,0,1,2,3,4,1,Beam one,\n", false,
                  {{5, "Beam one", ""}}},
        file_case{"extended_options_keep_commas", "#sam1\n5,0,1,2,3,4,1,Beam,a=1,b=2\n", false,
                  {{5, "Beam", "a=1,b=2"}}},
        file_case{"extended_header_anywhere_in_the_first_line", "x #sam1 y\n7,0,1,2,3,4,1,D,o\n", false,
                  {{7, "D", "o"}}},
        file_case{"extended_row_without_comma_swallows_the_next_line",
                  "#sam1\n5,0,1,2,3,4,1,A\n6,0,1,2,3,4,1,B,\n", false, {{5, "A\n6", "0,1,2,3,4,1,B,"}}},
        file_case{"white_space_around_the_commas_and_blank_lines",
                  "  5 ,\t0 , 1, 2 ,3,4 , 1 ,North\n\n\n 6,0,1,2,3,4,1,South\n\n", false,
                  {{5, "North", ""}, {6, "South", ""}}},
        file_case{"duplicate_keeps_the_first", "7,0,1,2,3,4,1,First\n7,0,1,2,3,4,1,Second\n", false,
                  {{7, "First", ""}}},
        file_case{"letter_ends_the_load_at_that_row", "5,0,1,2,3,4,1,North\n6,x,1,2,3,4,1,South\n7,0,1,2,3,4,1,East\n",
                  true, {{5, "North", ""}}},
        file_case{"missing_comma_ends_the_load", "5,0,1,2,3,4,1,North\n6;0,1,2,3,4,1,South\n", true,
                  {{5, "North", ""}}},
        file_case{"row_cut_short_ends_the_load", "5,0,1,2,3,4,1,North\n6,0,1\n", true, {{5, "North", ""}}},
        file_case{"signed_id_is_refused", "-5,0,1,2,3,4,1,North\n", true, {}},
        file_case{"number_too_large_is_refused", "5,0,99999999999,2,3,4,1,North\n", true, {}}),
    [](const auto& i) { return std::string(i.param.name); });

// Seven different numbers show up any swapped pair of fields. With no #sam1 line the description
// takes the rest of the row, so the last comma belongs to it.
TEST(service_area_file, fields_in_their_order_with_signed_values) {
  std::istringstream in("12,1,12500000,36000,-97000000,-2,2,Gulf,\n");
  service_area_table table;
  mivo::read_service_area_file(in, table);
  ASSERT_EQ(table.size(), 1u);
  const service_area& a = table.begin()->second;
  EXPECT_EQ(a.id, service_area_id(12));
  EXPECT_EQ(a.spare_a, 1u);
  EXPECT_EQ(a.frequency, 12500000u);
  EXPECT_EQ(a.bandwidth, 36000u);
  EXPECT_EQ(a.orbital_position, -97000000);
  EXPECT_EQ(a.spare_b, -2);
  EXPECT_EQ(a.polarisation, 2);
  EXPECT_EQ(a.description, "Gulf,");
}

TEST(service_area_file, rows_already_in_the_table_keep_their_values) {
  service_area_table table;
  table[service_area_id(5)].description = "Old";
  std::istringstream in("5,0,1,2,3,4,1,New\n6,0,1,2,3,4,1,Added\n");
  mivo::read_service_area_file(in, table);
  EXPECT_EQ(table.at(service_area_id(5)).description, "Old");
  EXPECT_EQ(table.at(service_area_id(6)).description, "Added");
}

service_area sample(unsigned id, const std::string& description) {
  service_area a;
  a.id = service_area_id(id);
  a.spare_a = 0x01020304;
  a.frequency = 14250000;
  a.bandwidth = 5000;
  a.orbital_position = -97000000;
  a.spare_b = -1;
  a.polarisation = -3;
  a.description = description;
  a.options = "opt";
  return a;
}

TEST(service_area_wire, record_layout_and_the_clients_reader) {
  uint8_t buffer[128];
  io::obuffer out(buffer, sizeof buffer);
  io::write_service_area(out, sample(7, "Gulf"));
  // Seven four-byte numbers, then the two counted texts. -1 appears as 0xFFFFFFFF and -3 as
  // 0xFFFFFFFD, their 32-bit two's complement patterns.
  const drav_test::bytes expected = drav_test::cat(
      {drav_test::be32(7), drav_test::be32(0x01020304), drav_test::be32(14250000), drav_test::be32(5000),
       drav_test::be32(static_cast<uint32_t>(-97000000)), drav_test::be32(0xFFFFFFFF),
       drav_test::be32(0xFFFFFFFD), drav_test::counted("Gulf"), drav_test::counted("opt")});
  EXPECT_EQ(drav_test::bytes(buffer, out.pos), expected);

  // The reader gets just the bytes written, so empty() at the end shows it consumed the whole
  // record.
  io::ibuffer in(buffer, out.pos);
  mivo::uiclient::service_area back;
  io::read_service_area(in, back);
  EXPECT_EQ(back, sample(7, "Gulf"));
  EXPECT_TRUE(in.empty());
}

struct page_case {
  int32_t skip, max;
  std::vector<unsigned> ids;
};

class service_area_page : public ::testing::TestWithParam<page_case> {};

TEST_P(service_area_page, selects_rows_in_id_order) {
  service_area_table table;
  // Put in as 9, 3, 5, so rows coming out as 3, 5, 9 owe their order to the map.
  for (unsigned id : {9u, 3u, 5u}) table[service_area_id(id)] = sample(id, "x");
  uint8_t buffer[1024];
  io::obuffer out(buffer, sizeof buffer);
  io::write_service_area_page(out, table, GetParam().skip, GetParam().max);
  io::ibuffer in(buffer, out.pos);
  EXPECT_EQ(in.get_u32(), 3u);
  const uint32_t n = in.get_u32();
  std::vector<unsigned> ids;
  for (uint32_t i = 0; i < n; ++i) {
    mivo::service_area a;
    io::read_service_area(in, a);
    ids.push_back(a.id.value());
  }
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(ids, GetParam().ids);
}

// Over ids 3, 5 and 9: skip 1 with max -1 passes 3 and writes 5 and 9; skip 5 outruns the table
// and writes none; skip -3 acts as 0, so max 2 gives 3 and 5.
INSTANTIATE_TEST_SUITE_P(cases, service_area_page,
                         ::testing::Values(page_case{0, 0, {}}, page_case{1, -1, {5, 9}},
                                           page_case{5, 10, {}}, page_case{-3, 2, {3, 5}},
                                           page_case{0, 2147483647, {3, 5, 9}}, page_case{2, 1, {9}}));

// Each row holds 28 bytes of numbers and at least 33 of text, so 40 rows need 2440 bytes or more
// against the 1400 available.
TEST(service_area_page, overflow_when_the_rows_do_not_fit) {
  service_area_table table;
  for (unsigned id = 1; id <= 40; ++id) table[service_area_id(id)] = sample(id, std::string(30, 'd'));
  uint8_t buffer[1400];
  io::obuffer out(buffer, sizeof buffer);
  EXPECT_THROW(io::write_service_area_page(out, table, 0, -1), io::overflow);
}

}  // namespace
