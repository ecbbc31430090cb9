/*
 * Checks rules of the console's dialogs: which password pairs are refused and with which text,
 * what the masked ACU configuration shows, that a double survives the trip through its edit text,
 * and that the two modem boxes act as one choice. The first three tests call plain functions
 * directly. The last runs a real dialog modally, with scripted key presses interleaved with reads
 * of the screen.
 */
#include "console/dialogs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/console_test_support.hpp"
#include "console/edit_value_dialog.hpp"
#include "uiclient/value_text.hpp"

namespace mivo::test {
namespace {

TEST(password_dialog, Rules) {
  struct case_t {
    const char* first;
    const char* second;
    const char* refusal;  // nullptr: accepted
  };
  const char* combination = "Password must have either upper/lower case or digits/characters combination!";
  // The rows fix the order of the checks too: the empty pair is both short and without a
  // combination, and it has to report the length.
  const case_t cases[] = {
      {"abcdef", "abcdef", combination},
      {"123456", "123456", combination},
      {"ABCDEF", "ABCDEF", combination},
      {"ABCDE1", "ABCDE1", nullptr},
      {"abcDEF", "abcDEF", nullptr},
      {"abc123", "abc123", nullptr},
      {"a:b;c1", "a:b;c1", nullptr},
      {"abc12", "abc12", "Password must be atleast 6 characters long!"},
      {"ab", "abc", "Passwords don't match!"},  // before the length
      {"", "", "Password must be atleast 6 characters long!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const char* r = password_dialog::refusal(c.first, c.second);
    EXPECT_STREQ(r ? r : "(accepted)", c.refusal ? c.refusal : "(accepted)");
  }
}

TEST(acu_config_edit, MasksTheTwoQuotedPasswordsOnly) {
  // An unclosed quote masks to the end of the text, spaces inside quotes become '*' as well, and a
  // third quoted part stays readable.
  const std::pair<std::string, std::string> cases[] = {
      {"10.0.0.5 admin \"a b\" \"cd\"", "10.0.0.5 admin \"***\" \"**\""},
      {"10.0.0.5 admin \"a\" \"b\" \"c\"", "10.0.0.5 admin \"*\" \"*\" \"c\""},
      {"10.0.0.5 admin \"open", "10.0.0.5 admin \"****"},
      {"192.168.1.9:4001", "192.168.1.9:4001"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(masked_acu_config(text), shown) << text;
}

TEST(edit_value_dialog, DoubleTextReadsBackAsTheSameDouble) {
  for (double v : {12.3456789, 0.1, 1e-7, 25.0, 123456789.125, -3.5}) {
    const std::string text = value_text(v);
    double back = 0;
    from_text(text, back);
    EXPECT_EQ(back, v) << text;
  }
  EXPECT_EQ(value_text(12.5), "12.5");
  EXPECT_EQ(value_text(25.0), "25");
}

TEST_F(console, ModemBoxesActAsAPairOfRadioButtons) {
  session s;
  modem_config_dialog d(s.window.page());
  // 52 and 58 are the character codes of '4' and ':', the modem types that the tracking log
  // decodes as TMQ410 and PNQ8200.
  d.type = 52;
  std::vector<std::string> ticked_first, after_p, after_space;
  auto boxes = [&](std::vector<std::string>& out) {
    return then([&] { out = {s.row(9), s.row(10)}; });
  };
  // The script has to be installed before do_modal, which keeps control until the final Enter
  // closes the dialog.
  install_script(s.term, s.loop,
                 {boxes(ticked_first), s.press("p"), boxes(after_p), s.press(" "), boxes(after_space),
                  s.press("\r")},
                 10000ms);
  const int result = d.do_modal();
  EXPECT_THAT(ticked_first[0], testing::HasSubstr("(*) TMQ410"));
  EXPECT_THAT(ticked_first[1], testing::HasSubstr("( ) PNQ8200"));
  EXPECT_THAT(after_p[0], testing::HasSubstr("( ) TMQ410"));
  EXPECT_THAT(after_p[1], testing::HasSubstr("(*) PNQ8200"));
  // Space on the ticked box changes nothing.
  EXPECT_EQ(after_space, after_p);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(d.type, 58);
}

}  // namespace
}  // namespace mivo::test
