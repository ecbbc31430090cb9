/*
 * Checks the exact text and failure messages of the time, FEC rate and from_text conversions.
 * error_text reduces a call to a string, either the exception's message or a fixed marker, so
 * success and failure are compared in the same way. check_parses builds on it, running a table of
 * inputs through from_text and checking both the message and the output variable.
 */
#include "uiclient/value_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

namespace mivo {
namespace {

using uiclient::ip_address;
using uiclient::service_area_id;
using uiclient::service_bound_id;

// Exceptions not derived from std::exception pass through and fail the calling test.
template <typename F>
std::string error_text(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(time_text, utc_in_the_c_form) {
  struct case_t {
    time_t t;
    const char* text;
  };
  // The month comes first and the year has two digits, so 4102444799, the last second of 2099,
  // ends its date in 99. That value also exceeds a signed 32-bit time.
  for (const auto& c : {case_t{0, "01/01/70 00:00:00"}, case_t{1201784709, "01/31/08 13:05:09"},
                        case_t{4102444799, "12/31/99 23:59:59"}}) {
    EXPECT_EQ(time_text(c.t), c.text);
  }
  // The year for this count does not fit in the int that struct tm uses.
  EXPECT_EQ(error_text([] { time_text(LLONG_MAX); }), "unexpected");
}

TEST(fec_rate, table_of_codes) {
  // The row index is the code; codes 7 and 8 both give 5/16.
  const int rates[][2] = {{1, 1}, {1, 2}, {3, 4}, {7, 8}, {2, 3}, {5, 6}, {21, 44}, {5, 16}, {5, 16}};
  for (unsigned code = 0; code < 9; ++code) {
    SCOPED_TRACE(code);
    fec_rate r(code);
    EXPECT_EQ(r.numerator, rates[code][0]);
    EXPECT_EQ(r.denominator, rates[code][1]);
  }
  EXPECT_EQ(error_text([] { fec_rate r(9); }), "Unsupported FEC Rate(9)");
  // The largest unsigned value would print as -1 if the message formatted it as signed.
  EXPECT_EQ(error_text([] { fec_rate r(4294967295u); }), "Unsupported FEC Rate(4294967295)");
}

template <typename T>
struct parse_case {
  const char* text;
  bool ok;
  T value;
};

template <typename T>
void check_parses(const std::vector<parse_case<T>>& cases, T untouched) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from a value unlike the expected results exposes a failed parse that still writes,
    // as stream extraction does when it stores 0.
    T out = untouched;
    std::string err = error_text([&] { from_text<T>(c.text, out); });
    if (c.ok) {
      EXPECT_EQ(err, "(no error)");
      EXPECT_EQ(out, c.value);
    } else {
      EXPECT_EQ(err, "Invalid data failed to parse");
      EXPECT_EQ(out, untouched);
    }
  }
}

TEST(from_text, unsigned_numbers) {
  // Leading spaces and trailing text are accepted. Negatives need their own rejection, even after
  // a space, because standard unsigned parsing wraps -5 to 4294967291.
  check_parses<unsigned>({{"42", true, 42},
                          {"42abc", true, 42},
                          {"  7", true, 7},
                          {"4294967295", true, 4294967295u},
                          {"4294967296", false, 0},
                          {"abc", false, 0},
                          {"", false, 0},
                          {"-5", false, 0},
                          {" -1", false, 0}},
                         99u);
}

TEST(from_text, identifiers) {
  check_parses<service_area_id>(
      {{"12", true, service_area_id(12)}, {"x", false, {}}, {"-3", false, {}}}, service_area_id(5));
  check_parses<service_bound_id>(
      {{"3 Coastal", true, service_bound_id(3)}, {"", false, {}}}, service_bound_id(5));
}

TEST(from_text, doubles) {
  check_parses<double>({{"12.5", true, 12.5},
                        {" -0.25km", true, -0.25},
                        {"1e3", true, 1000},
                        {"km", false, 0},
                        {"", false, 0}},
                       99.0);
}

TEST(from_text, addresses) {
  check_parses<ip_address>({{"10.1.2.3", true, ip_address(0x0A010203)},
                            {"255.255.255.255", true, ip_address(0xFFFFFFFF)},
                            {"0.0.0.0", true, ip_address(0)},
                            {"10.0.0.1.5", true, ip_address(0x0A000001)},
                            {"10. 0.0.1", true, ip_address(0x0A000001)},
                            {" 10.0.0.1 x", true, ip_address(0x0A000001)},
                            {"10.1.2", false, {}},
                            {"10.0.0.256", false, {}},
                            {"10.0.-1.1", false, {}},
                            {"10 .0.0.1", false, {}},
                            {"10,0,0,1", false, {}},
                            {"a.b.c.d", false, {}},
                            {"", false, {}}},
                           ip_address(0x01020304));
}

}  // namespace
}  // namespace mivo
