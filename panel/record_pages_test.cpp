/*
 * Checks the exact page lists and texts built for event, tracking and service-area records. Most
 * inputs sit on an edge: one past a lookup table, an unknown modem code, a missing position, or
 * text that ends at the wrap width. The tracking tests share a helper that lays out a status block
 * the way carrier_text reads it, so a change of offsets must be made in both places.
 */
#include "panel/record_pages.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using pages = std::vector<page>;
using mivo::uiclient::tracking_entry;

// Covers each known code and the fallback, and fixes the page order as time, level, category,
// description.
TEST(EventPages, TextsBySeverityAndCategory) {
  EXPECT_EQ(event_pages({0, 4, 2, "Started."}),
            (pages{{"TIME", "010170 00:00:00"}, {"LEVEL", "Info"}, {"CATEGORY", "ACU"}, {"DESCRIPTION", "Started."}}));
  // 7 and 9 lie beyond both tables, and the empty text must still produce a DESCRIPTION page. The
  // time is 10 January 2008, 21:20:00 UTC, shown month first.
  const pages unknown = event_pages({1200000000, 7, 9, ""});
  EXPECT_EQ(unknown, (pages{{"TIME", "011008 21:20:00"}, {"LEVEL", "N/A"}, {"CATEGORY", "N/A"}, {"DESCRIPTION", ""}}));
  const char* severities[] = {"Fatal", "Major", "Minor", "Warning", "Info", "N/A"};
  const char* categories[] = {"System", "Map", "ACU", "Modem", "Config", "N/A"};
  // Index 5 is one past the last entry of either table, so the final round tests the fallback.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(severity_text(i), severities[i]);
    EXPECT_EQ(category_text(i), categories[i]);
  }
  EXPECT_EQ(polarisation_text(0), "None");
  EXPECT_EQ(polarisation_text(1), "Horizontal");
  EXPECT_EQ(polarisation_text(2), "Vertical");
  EXPECT_EQ(polarisation_text(3), "(Invalid)");
  EXPECT_EQ(polarisation_text(-1), "(Invalid)");
}

// The first line is exactly 16 characters with its closing blank, and the remaining 14 keep their
// trailing blanks.
TEST(EventPages, LongDescriptionsWrapAndTrailingBlanksEndIt) {
  EXPECT_EQ(event_pages({0, 0, 0, "Modem link went down again    "}),
            (pages{{"TIME", "010170 00:00:00"},
                   {"LEVEL", "Fatal"},
                   {"CATEGORY", "System"},
                   {"DESCRIPTION", "Modem link went "},
                   {"DESCRIPTION", "down again    "}}));
  // The text fills one line exactly; back() shows that the blanks after it do not add a page of
  // their own.
  EXPECT_EQ(event_pages({0, 0, 0, "0123456789abcdef      "}).back(), (page{"DESCRIPTION", "0123456789abcdef"}));
}

// An entry with a block laid out for its modem type: rate byte, data rate
// R and frequency F at their offsets.
tracking_entry entry(uint8_t type, uint8_t rate_byte, uint32_t rate, uint32_t frequency) {
  tracking_entry e{};
  // Non-zero flags make tracking_pages show the position.
  e.flags = 1;
  e.modem_type = type;
  e.time = 0;
  // Longitude comes first, in millionths of a degree.
  e.position = {12345678, -3500000, 0, 0};
  e.satellite_position = -12500000;
  e.transmit = 1;
  e.length = tracking_entry::block_size;
  e.block[2] = rate_byte;
  // These offsets must match the ones in carrier_text.
  const std::size_t r_at = type == 58 ? 12 : 14, f_at = type == 58 ? 6 : 8;
  for (int i = 0; i < 4; ++i) {
    // The shift runs 24, 16, 8, 0, which stores the high byte first as block_u32 expects.
    e.block[r_at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(rate >> (24 - 8 * i));
    e.block[f_at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(frequency >> (24 - 8 * i));
  }
  return e;
}

// The low four bits of the rate byte pick the code rate and the next three the modulation. For
// 0x47 on type 58 that is rate 7 and modulation 4: 1000000 * 16 / (5 * 4) = 800000 symbols. For
// 0x70 on type 52 the rate is known but modulation 7 is not. Type 57 gives N/A although its block
// is filled.
TEST(TrackingPages, CarrierFromTheStatusBlock) {
  struct {
    uint8_t type, rate_byte;
    uint32_t rate, frequency;
    std::string carrier;
  } cases[] = {
      {58, 0x12, 1000000, 1450000000, "1.450GHz 666.666KHz"},  // 3/4, two bits
      {58, 0x00, 512000, 1450000000, "1.450GHz 512.000KHz"},   // 1/1, one bit
      {58, 0x47, 1000000, 1450000000, "1.450GHz 800.000KHz"},  // 5/16, four bits
      {58, 0x09, 1000000, 1450000000, "<Exception>"},          // no rate 9
      {58, 0x62, 1000000, 1450000000, "<Exception>"},          // no modulation 6
      {52, 0x02, 1000000, 1450000000, "1.450GHz 2000.000KHz"}, // 1/2, one bit
      {52, 0x09, 1000000, 1450000000, "<Exception>"},
      {52, 0x0F, 1000000, 1450000000, "<Exception>"},
      {52, 0x70, 1000000, 1450000000, "<Exception>"},
      {52, 0x36, 2000000, 950000000, "0.950GHz 701.754KHz"},   // 19/20, three bits
      {57, 0x12, 1000000, 1450000000, "N/A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.carrier);
    EXPECT_EQ(carrier_text(entry(c.type, c.rate_byte, c.rate, c.frequency)), c.carrier);
  }
}

// A record with a position has six pages, and one without has five, because longitude and latitude
// collapse into a single n/a page.
TEST(TrackingPages, PagesInOrder) {
  EXPECT_EQ(tracking_pages(entry(58, 0x12, 1000000, 1450000000)),
            (pages{{"TIME", "010170 00:00:00"},
                   {"VESSEL POSITION", "Lon: 12.345678"},
                   {"VESSEL POSITION", "Lat: -3.500000"},
                   {"SAT POSITION", "12.5W"},
                   {"CARRIER", "1.450GHz 666.666KHz"},
                   {"Tx STATE", "Enabled"}}));

  // No position, no satellite, a rate the panel does not know.
  tracking_entry e = entry(52, 0x09, 0, 0);
  // The coordinates stay set, so this shows that the flags alone decide whether they appear.
  e.flags = 0;
  e.transmit = 0;
  // This value stands for no satellite.
  e.satellite_position = std::numeric_limits<int32_t>::min();
  e.time = 1200000000;
  EXPECT_EQ(tracking_pages(e), (pages{{"TIME", "011008 21:20:00"},
                                      {"VESSEL POSITION", "n/a"},
                                      {"SAT POSITION", "n/a"},
                                      {"CARRIER", "<Exception>"},
                                      {"Tx STATE", "Disabled"}}));
  EXPECT_EQ(satellite_text(0), "0.0E");
  EXPECT_EQ(satellite_text(97000000), "97.0E");
  // One above the missing marker is already an ordinary position, and its size survives the change
  // of sign.
  EXPECT_EQ(satellite_text(std::numeric_limits<int32_t>::min() + 1), "2147.5W");
}

TEST(ServiceAreaPages, PagesOfOneArea) {
  mivo::uiclient::service_area a;
  a.id = mivo::uiclient::service_area_id(101);
  a.frequency = 1450000000;
  // Just under 37000, so rounding instead of cutting would show 37KHz.
  a.bandwidth = 36999;
  a.orbital_position = -34500000;
  a.polarisation = 2;
  // "coastal" would not fit behind "North Atlantic " within 16 columns, so it starts the second
  // page.
  a.description = "North Atlantic coastal beam  ";
  EXPECT_EQ(service_area_pages(a), (pages{{"ID", "101"},
                                          {"SAT POSITION", "34.5W"},
                                          {"Tx POLARIZATION", "Vertical"},
                                          {"CARRIER", "1.450GHz 36KHz"},
                                          {"DESCRIPTION", "North Atlantic "},
                                          {"DESCRIPTION", "coastal beam  "}}));
  // Only these three fields change; the ID and carrier pages must stay as before. Polarisation 5
  // lies outside its table.
  a.orbital_position = 97000000;
  a.polarisation = 5;
  a.description = "";
  EXPECT_EQ(service_area_pages(a), (pages{{"ID", "101"},
                                          {"SAT POSITION", "97.0E"},
                                          {"Tx POLARIZATION", "(Invalid)"},
                                          {"CARRIER", "1.450GHz 36KHz"},
                                          {"DESCRIPTION", ""}}));
}

}  // namespace
