/*
 * Compares each display string with its exact expected text, mostly through tables of inputs. The
 * rows favour the edges of the conversions: zero counts and addresses, the largest 32-bit values,
 * negative numbers and NaN.
 */
#include "panel/status_texts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// transmit counts as on for any nonzero value, hence 0xFF. An area of 4294967295 would show as -1
// if it passed through a signed 32-bit type.
TEST(StatusTexts, StatusLine) {
  struct {
    uint8_t transmit;
    unsigned area, bound;
    std::string text;
  } cases[] = {
      {1, 3, 1, "Tx:On SA:3(1)"},
      {0, 3, 1, "Tx:Off SA:3(1)"},
      {0xFF, 4294967295u, 0, "Tx:On SA:4294967295(0)"},
  };
  for (const auto& c : cases) {
    mivo::service_area_status s{c.transmit, mivo::service_area_id(c.area), mivo::service_bound_id(c.bound), "x"};
    EXPECT_EQ(status_text(s), c.text);
  }
  EXPECT_STREQ(status_text_unknown, "Tx:?   SA:?");
  EXPECT_STREQ(status_text_initial, "Tx:? SA:");
}

TEST(StatusTexts, Position) {
  // NaN compares unequal to 0, so the value is appended even though no area is set.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second row expects -180.000000 for -179999999 because the value passes through float, and
  // 12.3456 rounds to three decimals as 12.346.
  struct {
    int32_t longitude, latitude;
    uint32_t area;
    double value;
    std::string text;
  } cases[] = {
      {12345678, -3500000, 0, 0.0, "Lon: 12.345678 Lat: -3.500000"},
      {-179999999, 90000000, 0, 0.0, "Lon: -180.000000 Lat: 90.000000"},
      {1000000, 2000000, 7, 0.0, "Lon: 1.000000 Lat: 2.000000 in coordinated area 7"},
      {1000000, 2000000, 7, 12.3456, "Lon: 1.000000 Lat: 2.000000 in coordinated area 7 (12.346)"},
      {0, 0, 0, nan, "Lon: 0.000000 Lat: 0.000000 (nan)"},
  };
  for (const auto& c : cases) {
    mivo::unit_status u;
    u.position.longitude = c.longitude;
    u.position.latitude = c.latitude;
    u.coordinated_area = c.area;
    u.coordinated_value = c.value;
    EXPECT_EQ(position_text(u), c.text);
  }
}

// No polls wins over an error text. In the large rows 3000000000 * 100 needs 64 bits; in 32 it
// would wrap and give a wrong percentage.
TEST(StatusTexts, PollCounts) {
  struct {
    mivo::poll_status status;
    std::string text;
  } cases[] = {
      {{4, 1, ""}, "75% succeeded (3/4)"},
      {{4, 1, "Timeout"}, "25% failed (1/4), Timeout"},
      {{0, 0, "Timeout"}, "N/A"},
      {{0, 0, ""}, "N/A"},
      // failed x 100 passes 32 bits here.
      {{4000000000u, 3000000000u, "ACU Not Ready"}, "75% failed (3000000000/4000000000), ACU Not Ready"},
      {{4000000000u, 1000000000u, ""}, "75% succeeded (3000000000/4000000000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(poll_text(c.status), c.text);
}

TEST(StatusTexts, ServerUptimeHeadingLastPoll) {
  // Without an address the version is ignored, even when one is given.
  EXPECT_EQ(server_text(0, 0x01020300), "unknown");
  EXPECT_EQ(server_text(0, 0), "unknown");
  EXPECT_EQ(server_text(0x0A000005, 0x01020300), "10.0.0.5 (1.2.3)");
  EXPECT_EQ(server_text(0xC0A80114, 0), "192.168.1.20");

  EXPECT_EQ(uptime_text(90061), "1 d 01:01:01");
  EXPECT_EQ(uptime_text(0), "0 d 00:00:00");
  // The largest input: 49710 * 86400 = 4294944000 leaves 23295 seconds, which is 06:28:15.
  EXPECT_EQ(uptime_text(4294967295u), "49710 d 06:28:15");

  EXPECT_EQ(heading_text(90500000), "90.50");
  EXPECT_EQ(heading_text(-1234567), "-1.23");

  EXPECT_EQ(last_poll_text(0), "010170 00:00:00");
  // The date reads month, day, year without slashes: 10 January 2008.
  EXPECT_EQ(last_poll_text(1200000000), "011008 21:20:00");
}

TEST(StatusTexts, AboutRows) {
  const int8_t version[4] = {1, 1, 3, 0};
  EXPECT_EQ(about_rows(version, "921", {2, 11, 2010}), (std::pair<std::string, std::string>{"Ver 1.3.0.921", "11/2/2010"}));
  // A part below zero keeps its sign, and the leading 1 does not appear in the text.
  const int8_t negative[4] = {1, -1, 12, 7};
  EXPECT_EQ(about_rows(negative, "abc", {31, 1, 2024}).first, "Ver -1.12.7.abc");
}

}  // namespace
