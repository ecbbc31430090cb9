/*
 * Checks the build facts, the date parser and the banner in both of its layouts. Values that
 * change from build to build are compared with what the accessors return or matched against a
 * form, so the tests hold for any ordinary build; the version and the month names are pinned as
 * literals. The banner is cut into lines by lines_of, which also exposes a missing final line end,
 * and has_form judges the shape of dates and times.
 */
#include "framework/build_info.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Splits text after every end marker; a tail without one is kept as is.
std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  // The search resumes after the marker just found, so two markers in a row give an empty line
  // rather than being merged.
  for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
    lines.push_back(text.substr(from, at - from));
  // The added text makes an unfinished last line fail any comparison: "a\r\nb" split at CR LF
  // gives "a" and "b<no line end>".
  if (from < text.size()) lines.push_back(text.substr(from) + "<no line end>");
  return lines;
}

// Form letters: 'A' upper-case letter, 'a' lower-case letter, '9' digit,
// '_' digit or space; any other character stands for itself.
bool has_form(const std::string& text, const std::string& form) {
  // Equal lengths are needed before the loop, which indexes both strings with the same i.
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character tests take an unsigned char value; a plain char may be negative, which is
    // undefined for them.
    auto c = static_cast<unsigned char>(text[i]);
    bool ok = form[i] == 'A'   ? std::isupper(c)
              : form[i] == 'a' ? std::islower(c)
              : form[i] == '9' ? std::isdigit(c)
              : form[i] == '_' ? (std::isdigit(c) || c == ' ')
                               : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

TEST(build_info, version_record_is_marker_then_1_3_0) {
  const int8_t* v = build_info::version();
  // Reads exactly four bytes, the length of the record. Widening them to int makes a failure print
  // numbers instead of control characters.
  EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{1, 1, 3, 0}));
}

TEST(build_info, daemon_banner_is_seven_crlf_lines) {
  std::string text = build_info::banner(true, "\r\n");
  auto lines = lines_of(text, "\r\n");
  ASSERT_EQ(lines.size(), 7u) << text;
  const auto& d = build_info::revision_date();
  const char* month = build_info::month_name(d.month);
  // The version is a literal, the rest comes from the accessors, so this pins labels, order and
  // punctuation but not the build's own values.
  std::vector<std::string> expected = {
      "Version: 1.3.0",
      std::string("Revision: ") + build_info::revision(),
      std::string("Revision ID: ") + build_info::revision_id(),
      std::string("Revision Date: ") + month + " " + std::to_string(d.day) + ", " + std::to_string(d.year),
      std::string("Compiler: ") + build_info::compiler(),
      std::string("Build User: ") + build_info::user(),
      std::string("Build Date: ") + build_info::timestamp(),
  };
  EXPECT_EQ(lines, expected);
  // No bare line feed hides inside a line.
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(build_info, facts_have_their_forms) {
  std::string revision = build_info::revision();
  // Needed beside the digit check, which an empty string would pass: find_first_not_of finds
  // nothing there either.
  EXPECT_FALSE(revision.empty());
  EXPECT_EQ(revision.find_first_not_of("0123456789"), std::string::npos) << revision;
  EXPECT_STRNE(build_info::compiler(), "");
  EXPECT_STRNE(build_info::user(), "");
  // The compiler's "Nov 10 2010" and "Nov 10 2010 09:54:38".
  EXPECT_TRUE(has_form(build_info::date(), "Aaa _9 9999")) << build_info::date();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(std::string(build_info::timestamp()).rfind(std::string(build_info::date()) + " ", 0), 0u);
  EXPECT_TRUE(has_form(build_info::timestamp(), "Aaa _9 9999 99:99:99")) << build_info::timestamp();
  // The date the banner prints is the one the revision text gives.
  auto parsed = build_info::parse_revision_date(build_info::revision_date_text());
  const auto& d = build_info::revision_date();
  EXPECT_EQ(d.day, parsed.day);
  EXPECT_EQ(d.month, parsed.month);
  EXPECT_EQ(d.year, parsed.year);
  // The same address twice shows that the date is parsed once and kept, not rebuilt for each call.
  EXPECT_EQ(&build_info::revision_date(), &d);
}

TEST(build_info, front_panel_banner_drops_the_revision_id_and_ends_lines_with_lf) {
  auto lines = lines_of(build_info::banner(false, "\n"), "\n");
  // Stops the test here on a wrong count, since the lines below are indexed directly.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Version: 1.3.0");
  EXPECT_EQ(lines[1].rfind("Revision: ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("Revision Date: ", 0), 0u);
  for (const auto& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
}

// The bytes "--version" prints, read as a user would: every line with its
// label, in order, each ended by CR LF, the values in their forms.
TEST(build_info, print_version_banner_writes_the_daemon_banner_to_stdout) {
  // Capturing has to start before the banner is printed; GetCapturedStdout ends it and gives
  // standard output back.
  testing::internal::CaptureStdout();
  print_version_banner();
  const std::string out = testing::internal::GetCapturedStdout();
  const auto lines = lines_of(out, "\r\n");
  auto digits = [](const std::string& v) {
    return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
  };
  auto revision_date = [&](const std::string& v) {
    // "<Month> <day>, <year>", the month as the banner spells it.
    const auto space = v.find(' ');
    const auto comma = v.find(", ");
    // A comma before the space would make the day's length below wrap around, as the positions are
    // unsigned. For "November 2, 2010" the space is at 8 and the comma at 10, so the day is one
    // character long and the year has 16 - 10 - 2 = 4.
    if (space == std::string::npos || comma == std::string::npos || comma < space) return false;
    bool month = v.substr(0, space) == "???";
    for (int m = 1; m <= 12; ++m) month = month || v.substr(0, space) == build_info::month_name(m);
    const std::string day = v.substr(space + 1, comma - space - 1);
    return month && digits(day) && day.size() <= 2 && digits(v.substr(comma + 2)) &&
           v.size() - comma - 2 == 4;
  };
  struct line_form {
    const char* label;
    std::function<bool(const std::string&)> value;
  };
  // Row i judges line i, so the table's order is the banner's order. The revision ID may be
  // anything, even empty.
  const line_form forms[] = {
      {"Version: ", [](const std::string& v) { return v == "1.3.0"; }},
      {"Revision: ", digits},
      {"Revision ID: ", [](const std::string&) { return true; }},
      {"Revision Date: ", revision_date},
      {"Compiler: ", [](const std::string& v) { return !v.empty(); }},
      {"Build User: ", [](const std::string& v) { return !v.empty(); }},
      {"Build Date: ", [](const std::string& v) { return has_form(v, "Aaa _9 9999 99:99:99"); }},
  };
  ASSERT_EQ(lines.size(), std::size(forms)) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string label = forms[i].label;
    // Must hold before the label is cut off: substr throws when the line is shorter than the
    // label.
    ASSERT_EQ(lines[i].rfind(label, 0), 0u) << lines[i];
    EXPECT_TRUE(forms[i].value(lines[i].substr(label.size()))) << lines[i];
    // The split was made at CR LF pairs, so a lone CR or LF would still be inside a line.
    EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << lines[i];
  }
}

TEST(build_info, parse_revision_date_reads_year_month_day) {
  // "2010 11 02" has no dash, so the parser returns after the year; "2010-11" lacks the second
  // dash and keeps day 0. atoi gives 0 for text that starts with no number.
  struct {
    const char* text;
    int day, month, year;
  } cases[] = {
      {"2010-11-02 11:19:54 -0700", 2, 11, 2010},
      {"2011-02-28 00:00:00 +0100", 28, 2, 2011},
      {"1970-01-01 00:00:00 +0000", 1, 1, 1970},
      // Missing fields read as 0.
      {"2010", 0, 0, 2010},
      {"2010 11 02", 0, 0, 2010},
      {"2010-11", 0, 11, 2010},
      {"", 0, 0, 0},
      {"unknown", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = build_info::parse_revision_date(c.text);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.year, c.year);
  }
}

TEST(build_info, month_names_keep_their_spelling) {
  struct {
    int month;
    const char* name;
  } cases[] = {
      {1, "January"}, {2, "Febuary"},   {3, "March"},    {4, "April"},    {5, "May"},
      {6, "June"},    {7, "July"},      {8, "August"},   {9, "September"}, {10, "October"},
      {11, "November"}, {12, "December"}, {0, "???"},  {13, "???"},     {-1, "???"},
  };
  // The last three rows lie outside 1 to 12, on both sides, and expect the fallback text.
  for (const auto& c : cases) EXPECT_STREQ(build_info::month_name(c.month), c.name) << c.month;
}

}  // namespace
