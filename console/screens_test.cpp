// Golden screens of the pages, the dialogs and the boxes, 80x24.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "console/console_test_support.hpp"
#include "console/status.hpp"
#include "framework/build_info.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// The bytes keep this machine's own order; nothing is swapped as it is for a big-endian field. The
// copy relies on a double being 8 bytes.
bytes raw_double(double v) {
  bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Canned replies for the requests the pages make, registered before the session starts. The golden
// screens were taken with these values, so changing one here can change a screen. The 0xDD reply,
// for instance, is a mode byte followed by the current area, 5.
void answer_reads(drav_test::fake_daemon& d) {
  d.on(0xE8, answer::with(cat({counted("slb-stx"), counted("10.0.0.5 admin \"s3cret pw\" \"hidden\"")})));
  d.on(0xEB, answer::with(cat({be32(0x0A010203), u8(58)})));
  d.on(0xEF, answer::with(cat({be32(0xC0A80105), be32(0xFFFFFF00), be32(0xC0A80101)})));
  d.on(0xD6, answer::with(be32(7)));
  d.on(0xD8, answer::with(be32(0xEF010203)));
  d.on(0xD4, answer::with(raw_double(12.3456789)));
  d.on(0xDD, answer::with(cat({u8(1), be32(5)})));
  d.on(0xED, answer::with(cat({bytes(16, 0), be32(5000), be32(5), bytes{1, 1, 1}, bytes(20, 0), bytes{0},
                               raw_double(0)})));
}

struct golden_case {
  const char* name;
  std::vector<std::string> keys;  // one group per idle moment; the screen after the last
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const golden_case& c, std::ostream* o) { *o << c.name; }

class screens : public console, public testing::WithParamInterface<golden_case> {};

// Each key group becomes a step of its own and the capture is queued last, so the compared screen
// is the one after the final group. With no groups, as in main_page, the capture is the only step.
TEST_P(screens, MatchTheirGoldenFiles) {
  answer_reads(daemon);
  session s;
  std::vector<std::string> screen;
  std::vector<step> steps;
  for (const auto& g : GetParam().keys) steps.push_back(s.press(g));
  steps.push_back(s.capture(screen));
  s.run(steps);
  expect_golden(GetParam().name, screen);
}

// The case name is both the golden file's name and the test's suffix, so it must be unique and
// made of letters, digits and underscores. Keys within one string go in together, as the space and
// Enter of factory_defaults_question do.
INSTANTIATE_TEST_SUITE_P(
    Golden, screens,
    testing::Values(golden_case{"main_page", {}}, golden_case{"config_page", {"c"}},
                    golden_case{"operations_page", {"o"}}, golden_case{"log_out_question", {"\x1b"}},
                    golden_case{"acu_config_masked", {"c", "a"}}, golden_case{"modem_config", {"c", "m"}},
                    golden_case{"network_config", {"c", "n"}},
                    golden_case{"network_identifier", {"c", "i"}},
                    golden_case{"zor_multicast", {"c", "z"}}, golden_case{"shoreline_default", {"c", "h"}},
                    golden_case{"change_password", {"c", "p", "secret"}},
                    golden_case{"password_refused", {"c", "p", "abc\tabc\r"}},
                    golden_case{"save_question", {"c", "s"}}, golden_case{"revert_question", {"c", "t"}},
                    golden_case{"factory_defaults", {"c", "r"}},
                    golden_case{"factory_defaults_question", {"c", "r", " \r"}},
                    golden_case{"handoff_mode", {"o", "h"}}, golden_case{"stealth_mode", {"o", "s"}},
                    golden_case{"reset_unit", {"o", "r"}}, golden_case{"reset_level_missing", {"o", "r", "\r"}},
                    golden_case{"reset_question", {"o", "r", " \r"}},
                    golden_case{"failure_box", {"c", "i", "x\r"}}),
    [](const testing::TestParamInfo<golden_case>& i) { return std::string(i.param.name); });

// Every page of the menus exists; only a name from elsewhere is refused.
TEST_F(console, NavigationRefusedScreen) {
  session s;
  std::vector<std::string> screen;
  s.run({then([&] { s.loop.post_message(&s.window, new msg_navigate("nowhere")); }), s.capture(screen),
         s.press("\r")});
  expect_golden("navigation_refused", screen);
}

// The header as the status thread's messages set it.
TEST_F(console, HeaderShowsTheTransmitStateAndTheAreaTextAsItStands) {
  struct case_t {
    int state;
    const char* text;
    std::string tx;
    std::string area;
  };
  // State 0 reads as disable, 1 as enable and anything else, such as 2 or -1, as unknown. In the
  // last case the escape and bell characters each come out as one '?', while '&' stays.
  const case_t cases[] = {
      {0, "Atlantic East(bound 3)", "tx disable", "Atlantic East(bound 3)"},
      {1, "none", "tx enable", "none"},
      {2, "none", "unknown", "none"},
      {-1, "A timeout occured processing your request!", "unknown", "A timeout occured processing your request!"},
      {1, "R&D \x1b[2J\x07zone", "tx enable", "R&D ?[2J?zone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    session s;
    std::string header;
    s.run({then([&] { s.loop.post_message(&s.window, new msg_partial_status(c.state, c.text)); }),
           then([&] { header = s.row(0); })});
    // The title is padded to column 20, where the area text begins. A text of the 49 characters a
    // message keeps ends at column 68, clear of the state at column 70.
    EXPECT_EQ(header.substr(0, 20), "Main Menu           ");
    EXPECT_EQ(header.substr(20, c.area.size()), c.area);
    EXPECT_EQ(header.substr(70), c.tx);
  }
}

TEST(msg_partial_status, KeepsAtMost49Characters) {
  const std::string long_text(60, 'x');
  msg_partial_status m(1, long_text.c_str());
  EXPECT_EQ(std::string(m.text), std::string(49, 'x'));
}

TEST_F(console, AboutShowsTheBuildsVersionAndRevisionDate) {
  session s;
  std::vector<std::string> screen;
  s.run({s.press("a"), s.capture(screen), s.press("\r")});
  // to_string promotes the int8_t elements to int, so they come out as numbers, not characters.
  // Element 0 takes no part in the text.
  const int8_t* v = build_info::version();
  const auto& d = build_info::revision_date();
  const std::string version = "Version " + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                              std::to_string(v[3]) + "." + build_info::revision();
  const std::string released = std::string("Released ") + build_info::month_name(d.month) + " " +
                               std::to_string(d.day) + ", " + std::to_string(d.year);
  // The box is 36 wide from column 22, its client from column 23 and row 8.
  auto centred = [](const std::string& t) {
    // An odd space left over goes to the right: a text of 15 leaves 19, split 9 and 10. A text
    // longer than 34 would wrap the unsigned subtraction.
    const std::size_t x = (34 - t.size()) / 2;
    return "│" + std::string(x, ' ') + t + std::string(34 - x - t.size(), ' ') + "│";
  };
  std::string top = "┌─┤About├";
  for (int i = 0; i < 26; ++i) top += "─";
  // substr counts bytes, not columns. The two agree here only while the 22 cells left of the box
  // are single-byte characters.
  EXPECT_EQ(screen[7].substr(22), top + "┐");
  EXPECT_EQ(screen[9].substr(22), centred(version));
  EXPECT_EQ(screen[10].substr(22), centred(released));
  EXPECT_THAT(screen[15], testing::HasSubstr("<OK> <Cancel>"));
}

// The clock differs from run to run, so the form is checked and not the value. Both rows are
// copied before Esc is sent.
TEST_F(console, GeneralSetupStartsWithTheLocalDateAndTime) {
  session s;
  std::string date_row, time_row;
  s.run({s.press("c"), s.press("d"), then([&] {
           date_row = s.row(10);
           time_row = s.row(11);
         }),
         s.press("\x1b")});
  // The edit's text after the label, checked against a form where 9 is any digit.
  auto field_has_form = [](const std::string& row, const std::string& label, const std::string& form) {
    const std::size_t at = row.find(label);
    if (at == std::string::npos) return false;
    const std::size_t open = row.find('[', at), close = row.find(']', at);
    if (open == std::string::npos || close == std::string::npos) return false;
    std::string text = row.substr(open + 1, close - open - 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() != form.size()) return false;
    // With the form 99:99:99, position 2 must be a colon and position 3 a digit. The cast is
    // needed because isdigit is undefined for a negative char.
    for (std::size_t i = 0; i < form.size(); ++i)
      if (form[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) return false;
    return true;
  };
  EXPECT_TRUE(field_has_form(date_row, "Date(mm/dd/yyyy)", "99/99/9999")) << date_row;
  EXPECT_TRUE(field_has_form(time_row, "Time(hh:mm:ss)", "99:99:99")) << time_row;
}

}  // namespace
}  // namespace mivo::test
