/*
 * Checks the typed readers and writers, the address and enumeration texts, and the number type.
 * For the table of conversions, reader_named turns a reader's name into a function that runs it on
 * a file and returns one string, either the value or the error together with what the destination
 * still holds. One comparison thus covers the conversion, the message and the promise that a
 * failed read changes nothing. The remaining tests cover missing keys, the fallback chain, the
 * stored text and the enumeration tables.
 */
#include "framework/param_values.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "framework/number.hpp"

namespace mivo {
namespace {

// The table cases share this key, and error_head spells out its name and index, so the two have to
// be changed together.
const param_key key{"K", 0};
const std::string error_head = "Failed to read parameter 'K#0' with error: ";

// One reader's outcome on one text: the value it gives, or the error.
using reader = std::function<std::string(const param_file&)>;

// v starts as seed and is put in the error text, so "(kept 77)" shows that the failed read left it
// alone. The lambda copies read and seed because it is called after as_text has returned. Callers
// name T explicitly, which lets "77" convert to a std::string seed.
template <typename T>
reader as_text(void (*read)(const param_file&, const param_key&, T&), T seed) {
  return [=](const param_file& file) {
    T v = seed;
    try {
      read(file, key, v);
    } catch (const param::read_value_error& e) {
      std::ostringstream os;
      os << "error: " << e.what() << " (kept " << v << ")";
      return os.str();
    }
    std::ostringstream os;
    os << v;
    return os.str();
  };
}

struct read_case {
  const char* reader_name;
  std::string text;
  std::string result;  // the value as streamed, or "refused"
};

void PrintTo(const read_case& c, std::ostream* os) {
  *os << c.reader_name << " of '" << c.text.substr(0, 20) << "'";
}

reader reader_named(const std::string& name) {
  if (name == "int") return as_text<int>(param::read_int, 77);
  if (name == "unsigned") return as_text<unsigned>(param::read_unsigned, 77);
  if (name == "double") return as_text<double>(param::read_double, 77);
  if (name == "bool") return as_text<bool>(param::read_bool, false);
  if (name == "string") return as_text<std::string>(param::read_string, "77");
  // as_text would stream the address as a plain number; the dotted form is wanted here, so this
  // reader formats the value itself.
  if (name == "ipv4")
    return [](const param_file& file) {
      uint32_t v = 77;
      try {
        param::read_ipv4(file, key, v);
      } catch (const param::read_value_error& e) {
        return "error: " + std::string(e.what()) + " (kept " + std::to_string(v) + ")";
      }
      return format_ipv4(v);
    };
  // read_word fills a character array of fixed size, which as_text cannot return or copy from a
  // seed, so the array is set up here.
  if (name == "word")
    return [](const param_file& file) {
      char v[param::word_size] = "77";
      try {
        param::read_word(file, key, v);
      } catch (const param::read_value_error& e) {
        return "error: " + std::string(e.what()) + " (kept " + v + ")";
      }
      return std::string(v);
    };
  // A misspelt name in a table throws and fails its test instead of passing unnoticed.
  throw std::logic_error("no reader " + name);
}

class typed_readers : public testing::TestWithParam<read_case> {};

TEST_P(typed_readers, convert_or_refuse_naming_the_key) {
  const read_case& c = GetParam();
  param_file file;
  file.set("K", 0, c.text);
  std::string expected = c.result;
  // A refused text is the cause itself, and the destination is kept.
  if (expected == "refused") {
    // For the int case "ms" this gives "error: Failed to read parameter 'K#0' with error: ms (kept
    // 77)".
    expected = "error: " + error_head + c.text + " (kept 77)";
  }
  EXPECT_EQ(reader_named(c.reader_name)(file), expected) << c.reader_name << " of '" << c.text << "'";
}

// The cases sit in pairs around the limits: a word of 255 characters fits with its NUL and one of
// 256 does not; 2147483647 is an int and 2147483648 is refused. An address may have white space
// before a number but not before a dot, so " 10. 0.0.1" is read and "10 .0.0.1" refused, and text
// after the fourth number is ignored.
INSTANTIATE_TEST_SUITE_P(
    param_values, typed_readers,
    testing::Values(
        read_case{"string", "  any text  ", "  any text  "},
        read_case{"string", "", ""},
        read_case{"word", "  first second", "first"},
        read_case{"word", "/var/log/events", "/var/log/events"},
        read_case{"word", "", "refused"},
        read_case{"word", "   ", "refused"},
        read_case{"word", std::string(param::word_size - 1, 'w'), std::string(param::word_size - 1, 'w')},
        read_case{"word", std::string(param::word_size, 'w'), "refused"},
        read_case{"int", "5000", "5000"},
        read_case{"int", "5000ms", "5000"},
        read_case{"int", " -5", "-5"},
        read_case{"int", "+7", "7"},
        read_case{"int", "2147483647", "2147483647"},
        read_case{"int", "-2147483648", "-2147483648"},
        read_case{"int", "ms", "refused"},
        read_case{"int", "", "refused"},
        read_case{"int", "2147483648", "refused"},
        read_case{"int", "- 5", "refused"},
        read_case{"unsigned", "60000", "60000"},
        read_case{"unsigned", " 12 s", "12"},
        read_case{"unsigned", "4294967295", "4294967295"},
        read_case{"unsigned", "4294967296", "refused"},
        read_case{"unsigned", "-1", "refused"},
        read_case{"unsigned", "  -0", "refused"},
        read_case{"unsigned", "x", "refused"},
        read_case{"double", "12.5", "12.5"},
        read_case{"double", "-0.25 deg", "-0.25"},
        read_case{"double", "1e3", "1000"},
        read_case{"double", "deg", "refused"},
        read_case{"double", "", "refused"},
        read_case{"bool", "true", "1"},
        read_case{"bool", "True", "1"},
        read_case{"bool", "t", "1"},
        read_case{"bool", "yes", "0"},
        read_case{"bool", "1", "0"},
        read_case{"bool", "", "0"},
        read_case{"bool", " true", "0"},
        read_case{"ipv4", "10.0.0.1", "10.0.0.1"},
        read_case{"ipv4", "192.168.1.1", "192.168.1.1"},
        read_case{"ipv4", "0.0.0.0", "0.0.0.0"},
        read_case{"ipv4", "255.255.255.255", "255.255.255.255"},
        read_case{"ipv4", " 10. 0.0.1", "10.0.0.1"},
        read_case{"ipv4", "10.0.0.1.5", "10.0.0.1"},
        read_case{"ipv4", "10.0.0.1 trailing", "10.0.0.1"},
        read_case{"ipv4", "10.0.0", "refused"},
        read_case{"ipv4", "10.0.0.", "refused"},
        read_case{"ipv4", "10.0.0.256", "refused"},
        read_case{"ipv4", "10.0.-1.1", "refused"},
        read_case{"ipv4", "10 .0.0.1", "refused"},
        read_case{"ipv4", "10,0,0,1", "refused"},
        read_case{"ipv4", "", "refused"},
        read_case{"ipv4", "99999999999.0.0.1", "refused"}));

TEST(param_values, every_reader_names_a_missing_key) {
  param_file file;
  const std::string expected =
      "error: Failed to read parameter 'K#0' with error: parameter not found (K) (kept 77)";
  for (const char* name : {"string", "word", "int", "unsigned", "double", "ipv4"})
    EXPECT_EQ(reader_named(name)(file), expected) << name;
  // bool is left out of the loop because its seed is false and would print as "(kept 0)". Starting
  // from true here shows that the failed read does not store false.
  bool b = true;
  EXPECT_THROW(param::read_bool(file, key, b), param::read_value_error);
  EXPECT_TRUE(b);

  try {
    int v;
    param::read_int(file, {"TICK-DELAY", 0}, v);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to read parameter 'TICK-DELAY#0' with error: parameter not found (TICK-DELAY)");
  }
}

// active is empty, so the 12 has to come from root. In the message for index -1 the outer part
// gives the index as 4294967295, while the inner cause carries the name alone.
TEST(param_values, readers_search_the_chain_and_name_the_index) {
  param_file root, active(&root);
  root.set("K", 3, "12");
  int v = 0;
  param::read_int(active, {"K", 3}, v);
  EXPECT_EQ(v, 12);
  try {
    param::read_int(active, {"K", -1}, v);
    FAIL();
  } catch (const param::read_value_error& e) {
    EXPECT_STREQ(e.what(), "Failed to read parameter 'K#4294967295' with error: parameter not found (K)");
  }
}

struct double_case {
  double value;
  const char* text;
};

// Doubles are stored with six significant digits, and the exponent form starts at a million: 1e6
// becomes "1e+06", 1234567 is rounded to "1.23457e+06", and 100 stays "100".
TEST(param_values, writers_store_their_text_through_set) {
  param_file file;
  for (const double_case& c : {double_case{12.5, "12.5"}, double_case{0.1, "0.1"},
                               double_case{1234567, "1.23457e+06"}, double_case{1e6, "1e+06"},
                               double_case{-0.5, "-0.5"}, double_case{100, "100"}}) {
    param::write_double(file, key, c.value);
    EXPECT_EQ(file.get(key), c.text);
  }
  param::write_int(file, key, -42);
  EXPECT_EQ(file.get(key), "-42");
  param::write_bool(file, key, true);
  EXPECT_EQ(file.get(key), "true");
  param::write_bool(file, key, false);
  EXPECT_EQ(file.get(key), "false");
  // The highest byte is the first number: C0, A8, 01, 01 are 192, 168, 1, 1.
  param::write_ipv4(file, key, 0xC0A80101u);
  EXPECT_EQ(file.get(key), "192.168.1.1");
  param::write_string(file, {"S", 2}, "as is ");
  EXPECT_EQ(file.get({"S", 2}), "as is ");

  // Writers follow set's change tracking.
  file.clear();
  param::write_ipv4(file, key, 0xC0A80101u);
  EXPECT_FALSE(file.is_changed("K", 0));
  param::write_int(file, {"S", 2}, 1);
  EXPECT_TRUE(file.is_changed("S", 2));
}

TEST(param_values, ipv4_text_form) {
  EXPECT_EQ(format_ipv4(0), "0.0.0.0");
  EXPECT_EQ(format_ipv4(0x0A000001u), "10.0.0.1");
  EXPECT_EQ(format_ipv4(0xFFFFFFFFu), "255.255.255.255");
  uint32_t v = 0;
  ASSERT_TRUE(parse_ipv4("172.16.5.200", v));
  // AC, 10, 05 and C8 are 172, 16, 5 and 200.
  EXPECT_EQ(v, 0xAC1005C8u);
}

TEST(enum_text, operations_on_each_table) {
  std::string text;
  EXPECT_TRUE(enum_to_text(modem_type::tmq410, text));
  EXPECT_EQ(text, "TMQ410");
  EXPECT_EQ(enum_text(modem_type::tmq8200), "TMQ8200");
  // 53 has no entry in the table. enum_to_text reports that by its result, enum_text by the word
  // "invalid", and print_enum below prints "(Invalid)" for such a value.
  EXPECT_FALSE(enum_to_text(static_cast<modem_type>(53), text));
  EXPECT_EQ(enum_text(static_cast<modem_type>(53)), "invalid");

  std::ostringstream os;
  print_enum(os, enabled_state::enabled);
  os << ",";
  print_enum(os, enabled_state::disabled);
  os << ",";
  print_enum(os, static_cast<enabled_state>(2));
  os << ",";
  print_enum(os, service_area_error_kind::modem_config_file);
  os << ",";
  print_enum(os, service_area_error_kind::invalid_extended_options);
  EXPECT_EQ(os.str(), "enabled,disabled,(Invalid),Config file (modem),Invalid Extended Options");

  modem_type m = modem_type::tmq410;
  EXPECT_TRUE(text_to_enum("TMQ8200", m));
  EXPECT_EQ(m, modem_type::tmq8200);
  // The match is exact, case and trailing space included. "invalid" is no entry either, so the
  // text enum_text gives for an unknown value is not accepted back. A failed match leaves m as it
  // was.
  for (const char* wrong : {"tmq410", "TMQ410 ", "", "invalid"}) {
    EXPECT_FALSE(text_to_enum(wrong, m)) << wrong;
    EXPECT_EQ(m, modem_type::tmq8200);
  }
  service_area_error_kind k{};
  parse_enum("SBM file", k);
  EXPECT_EQ(k, service_area_error_kind::sbm_file);
  try {
    parse_enum("Tmq410", m);
    FAIL();
  } catch (const param::bad_enum_text& e) {
    EXPECT_STREQ(e.what(), "bad enumeration value 'Tmq410'");
  }
}

TEST(enum_text, stored_by_text_and_an_unknown_value_reads_back_refused) {
  param_file file;
  const param_key type{"REMOTE-MODEM-TYPE", 0};
  param::write_enum(file, type, modem_type::tmq8200);
  EXPECT_EQ(file.get(type), "TMQ8200");
  modem_type m = modem_type::tmq410;
  param::read_enum(file, type, m);
  EXPECT_EQ(m, modem_type::tmq8200);

  // Writing a value without a text does not fail: it stores "invalid", and the error shows up at
  // the next read, which keeps the m read before.
  param::write_enum(file, type, static_cast<modem_type>(7));
  EXPECT_EQ(file.get(type), "invalid");
  try {
    param::read_enum(file, type, m);
    FAIL();
  } catch (const param::read_value_error& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to read parameter 'REMOTE-MODEM-TYPE#0' with error: "
                 "bad enumeration value 'invalid'");
  }
  EXPECT_EQ(m, modem_type::tmq8200);
}

// An empty type that serves to make number<int, signed_tag> a type of its own.
struct signed_tag {};

TEST(number, compares_orders_and_streams_its_value) {
  using area = service_area_id;
  EXPECT_EQ(area(3), area(3));
  EXPECT_NE(area(3), area(4));
  EXPECT_LT(area(3), area(4));
  EXPECT_EQ(area().value(), 0u);
  // Neither a bare unsigned nor another kind of id converts implicitly, so passing a
  // service_bound_id where an area is expected does not compile.
  static_assert(!std::is_convertible_v<unsigned, area>);
  static_assert(!std::is_convertible_v<service_bound_id, area>);

  std::ostringstream os;
  os << area(4000000000u) << " " << number<int, signed_tag>(-5);
  EXPECT_EQ(os.str(), "4000000000 -5");

  area a(9);
  std::istringstream in(" 17 x");
  EXPECT_TRUE(in >> a);
  EXPECT_EQ(a, area(17));
  // Plain extraction into an unsigned would wrap "-1" to the largest value. Here it fails and a
  // keeps 17, whereas the signed number below takes "-5".
  std::istringstream negative("-1");
  EXPECT_FALSE(negative >> a);
  EXPECT_EQ(a, area(17));
  std::istringstream junk("x");
  EXPECT_FALSE(junk >> a);
  EXPECT_EQ(a, area(17));
  number<int, signed_tag> s;
  std::istringstream signed_in("-5");
  EXPECT_TRUE(signed_in >> s);
  EXPECT_EQ(s.value(), -5);
}

}  // namespace
}  // namespace mivo
