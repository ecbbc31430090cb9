/*
 * Runs the configuration and operations pages against a fake daemon and compares what reaches it
 * with tables of expected requests. answer_everything() gives each command used here a good reply;
 * page_flows then plays a row's keys and checks codes and payloads in order. page_failures
 * replaces one of those replies with a bad one and checks the error box and the codes sent. Two
 * single tests at the end cover a refused setting and the focus after an error. Replies must be
 * set before the keys run, since the pages ask as soon as a button is pressed.
 */
#include "console/config_page.hpp"
#include "console/operations_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "console/console_test_support.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// Copies the double as it lies in memory, so its byte order is the host's, unlike the be32()
// fields.
bytes raw_double(double v) {
  bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// One line of text holding an address, a user and two quoted passwords; the edit flow below counts
// its characters, so a change here changes the number of key presses there.
const std::string acu_config = "10.0.0.5 admin \"secret\" \"hidden\"";

// Builds a 56-byte status in which only stealth varies: it is the last of the three single bytes
// after the first 24 bytes. The fields after it must be present too, because set_stealth_mode()
// reads the record as a whole.
bytes unit_status_reply(uint8_t stealth) {
  return cat({bytes(16, 0), be32(5000), be32(5), bytes{1, 1, stealth}, be32(0), be32(60), be32(0),
              be32(0), be32(0), bytes{0}, raw_double(0)});
}

// The daemon of the flows below: every read answers, every write succeeds.
void answer_everything(drav_test::fake_daemon& d) {
  d.on(0xE8, answer::with(cat({counted("slb-stx"), counted(acu_config)})));
  // This set is answered with a text of its own. AcuRefusalKeepsTheDialogWithTheOperatorsTexts
  // puts a message there, and the dialog then stays open.
  d.on(0xE7, answer::with(counted("")));
  d.on(0xEB, answer::with(cat({be32(0x0A010203), u8(52)})));
  d.on(0xEF, answer::with(cat({be32(0xC0A80105), be32(0xFFFFFF00), be32(0xC0A80101)})));
  d.on(0xD6, answer::with(be32(7)));
  d.on(0xD8, answer::with(be32(0xEF010203)));
  d.on(0xD4, answer::with(raw_double(12.3456789)));
  // The replies to 0xDA and 0xD9 carry a status number. Zero is success; the failure table sends 1
  // and 3 and expects an error box.
  d.on(0xDA, answer::with(be32(0)));
  d.on(0xD9, answer::with(be32(0)));
  d.on(0xDD, answer::with(cat({u8(1), be32(5)})));
  d.on(0xED, answer::with(unit_status_reply(1)));
  // These writes succeed with a reply that has no payload. 0xE3 serves three buttons, told apart
  // by its first number: 0 saves, 1 reverts, 2 resets to factory defaults.
  for (int code : {0xEA, 0xEE, 0xD5, 0xD7, 0xD3, 0xE3, 0xDC, 0xD2, 0xE2}) d.on(code, answer::with({}));
}

struct flow {
  // Becomes part of the test's name, so it must be unique in its table and use only letters,
  // digits and underscores.
  const char* name;
  const char* page;  // the main page's key for it
  // One entry is one step of the run. Keys for a dialog or box that a previous key opens go into
  // an entry of their own.
  std::vector<key_group> keys;
  // The complete list in order, reads included; an empty list states that the flow must not reach
  // the daemon at all.
  std::vector<request> sent;
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failing row
// would be shown as raw bytes.
void PrintTo(const flow& f, std::ostream* o) { *o << f.name; }

class page_flows : public console, public testing::WithParamInterface<flow> {};

TEST_P(page_flows, SendExactlyTheseRequests) {
  const flow& f = GetParam();
  answer_everything(daemon);
  session s;
  std::vector<step> steps{s.press(f.page)};
  for (const auto& g : f.keys) steps.push_back(s.press(g));
  s.run(steps);
  // Compares the whole log, so a repeated or additional request fails the test just as a missing
  // one does.
  EXPECT_EQ(daemon.requests(), f.sent);
}

// The same bytes as the 0xE8 reply: OK in an untouched dialog must write back what was read. It
// has to stay below acu_config, because objects at namespace scope in one file are initialized in
// the order of their definitions.
const bytes acu_set = cat({counted("slb-stx"), counted(acu_config)});
const key_group backspace{KEY_BACKSPACE};

// In the edited-user flow the caret starts at the end of the text. Eighteen steps left cross both
// quoted passwords and the spaces before them (1 + 8 + 1 + 8), five backspaces remove "admin", and
// "root" takes its place with the passwords intact. Where a value cannot be accepted, the further
// "\r" closes the error box: after the password mismatch the dialog is still there and needs Esc,
// and after "abc" as an identifier only the read has been sent.
INSTANTIATE_TEST_SUITE_P(
    Configuration, page_flows,
    testing::Values(
        flow{"acu_untouched_ok_sends_the_stored_text", "c", {k("a"), k("\r")}, {{0xE8, {}}, {0xE7, acu_set}}},
        flow{"acu_esc", "c", {k("a"), k("\x1b")}, {{0xE8, {}}}},
        flow{"acu_edited_user_keeps_the_passwords",
             "c",
             {k("a"), k("\t") + rep(KEY_LEFT, 18) + rep(KEY_BACKSPACE, 5) + k("root\r")},
             {{0xE8, {}},
              {0xE7, cat({counted("slb-stx"), counted("10.0.0.5 root \"secret\" \"hidden\"")})}}},
        flow{"acu_cancel_button", "c", {k("a"), k("\t\t\t\r")}, {{0xE8, {}}}},
        flow{"modem_ok", "c", {k("m"), k("\r")}, {{0xEB, {}}, {0xEA, cat({be32(0x0A010203), u8(52)})}}},
        flow{"modem_other_type_and_address",
             "c",
             {k("m"), k("p"), k("a") + key_group{KEY_RIGHT} + backspace + k("4\r")},
             {{0xEB, {}}, {0xEA, cat({be32(0x0A010204), u8(58)})}}},
        flow{"modem_cancel", "c", {k("m"), k("c")}, {{0xEB, {}}}},
        flow{"network_ok",
             "c",
             {k("n"), k("\r")},
             {{0xEF, {}}, {0xEE, cat({be32(0xC0A80105), be32(0xFFFFFF00), be32(0xC0A80101)})}}},
        flow{"network_gateway_by_its_accelerator",
             "c",
             {k("n"), k("\t\t\t"), k("g") + key_group{KEY_RIGHT} + backspace + k("9\r")},
             {{0xEF, {}}, {0xEE, cat({be32(0xC0A80105), be32(0xFFFFFF00), be32(0xC0A80109)})}}},
        flow{"network_identifier_ok", "c", {k("i"), k("\r")}, {{0xD6, {}}, {0xD5, be32(7)}}},
        flow{"network_identifier_edited", "c", {k("i"), backspace + k("42\r")}, {{0xD6, {}}, {0xD5, be32(42)}}},
        flow{"network_identifier_not_a_number", "c", {k("i"), backspace + k("abc\r"), k("\r")}, {{0xD6, {}}}},
        flow{"zor_multicast_ok", "c", {k("z"), k("\r")}, {{0xD8, {}}, {0xD7, be32(0xEF010203)}}},
        flow{"shoreline_untouched_sends_the_bytes_read",
             "c",
             {k("h"), k("\r")},
             {{0xD4, {}}, {0xD3, raw_double(12.3456789)}}},
        flow{"password_good", "c", {k("p"), k("abc123\tabc123\r")}, {{0xDA, counted("abc123")}}},
        flow{"password_mismatch_keeps_the_dialog_then_esc",
             "c",
             {k("p"), k("abc123\tabc124\r"), k("\r"), k("\x1b")},
             {}},
        flow{"password_esc_checks_nothing", "c", {k("p"), k("abc\tx\x1b")}, {}},
        flow{"save_yes", "c", {k("s"), k("y")}, {{0xE3, be32(0)}}},
        flow{"save_no", "c", {k("s"), k("n")}, {}},
        flow{"revert_yes", "c", {k("t"), k("y")}, {{0xE3, be32(1)}}},
        flow{"factory_reset_unticked_is_the_active_reset",
             "c",
             {k("r"), k("\r"), k("y")},
             {{0xE3, cat({be32(2), u8(1), u8(0)})}}},
        flow{"factory_reset_with_the_service_database",
             "c",
             {k("r"), k(" \r"), k("y")},
             {{0xE3, cat({be32(2), u8(1), u8(1)})}}},
        flow{"factory_reset_no", "c", {k("r"), k("\r"), k("n")}, {}},
        flow{"factory_reset_cancel", "c", {k("r"), k("c")}, {}}),
    [](const testing::TestParamInfo<flow>& i) { return std::string(i.param.name); });

// The daemon reports both modes as on, so plain OK sends 1, and a space before it clears the box
// and sends 0. The reset dialog has its boxes in the order soft, firm, hard, for levels 0, 1 and
// 2. "\t \t \r" ticks firm and hard, and the lower level, 1, is sent. With none ticked, the first
// "\r" brings up a box, the second closes it, and Esc leaves the dialog without a request.
INSTANTIATE_TEST_SUITE_P(
    Operations, page_flows,
    testing::Values(
        flow{"handoff_mode_ok", "o", {k("h"), k("\r")}, {{0xDD, {}}, {0xDC, u8(1)}}},
        flow{"handoff_mode_to_manual", "o", {k("h"), k(" \r")}, {{0xDD, {}}, {0xDC, u8(0)}}},
        flow{"handoff_mode_esc", "o", {k("h"), k("\x1b")}, {{0xDD, {}}}},
        flow{"stealth_ok", "o", {k("s"), k("\r")}, {{0xED, {}}, {0xD2, u8(1)}}},
        flow{"stealth_off", "o", {k("s"), k(" \r")}, {{0xED, {}}, {0xD2, u8(0)}}},
        flow{"reset_soft", "o", {k("r"), k(" \r"), k("y")}, {{0xE2, be32(0)}}},
        flow{"reset_firm_and_hard_is_firm", "o", {k("r"), k("\t \t \r"), k("y")}, {{0xE2, be32(1)}}},
        flow{"reset_hard", "o", {k("r"), k("\t\t \r"), k("y")}, {{0xE2, be32(2)}}},
        flow{"reset_none_ticked_keeps_the_dialog", "o", {k("r"), k("\r"), k("\r"), k("\x1b")}, {}},
        flow{"reset_no", "o", {k("r"), k(" \r"), k("n")}, {}}),
    [](const testing::TestParamInfo<flow>& i) { return std::string(i.param.name); });


// A failing read or set ends the action in a box titled by it, with the
// failure's text; nothing is sent after a failed read.
struct failure {
  const char* name;
  const char* page;
  std::vector<key_group> keys;
  // The row's reply stands in for the good one of this command only, so the requests before it
  // still succeed.
  int code;  // the command that fails, answered with reply
  bytes reply;
  const char* title;
  const char* text;
  // Payloads are left to page_flows. The failing command is listed as well, since the daemon did
  // receive it; a set missing after its read shows that the action stopped there.
  std::vector<int> sent;  // codes the daemon received
};

void PrintTo(const failure& f, std::ostream* o) { *o << f.name; }

class page_failures : public console, public testing::WithParamInterface<failure> {};

// The message box's title row and text row, on an 80x24 screen.
std::string box_title(const session& s) { return s.row(10); }
std::string box_text(const session& s) { return s.row(11); }

TEST_P(page_failures, ShowTheActionsBox) {
  const failure& f = GetParam();
  answer_everything(daemon);
  // Has to come after answer_everything(), which would otherwise put the good reply back.
  daemon.on(f.code, answer::with(f.reply));
  session s;
  std::string title, text;
  std::vector<step> steps{s.press(f.page)};
  for (const auto& g : f.keys) steps.push_back(s.press(g));
  // The rows are copied while the box is still on the screen, because the next step closes it.
  steps.push_back(then([&] {
    title = box_title(s);
    text = box_text(s);
  }));
  steps.push_back(s.press("\r"));
  s.run(steps);
  EXPECT_THAT(title, testing::HasSubstr(std::string("┤") + f.title + "├"));
  // Matches from the left border to one space after the text and leaves out the right border, as
  // the box can be wider than its text.
  EXPECT_THAT(text, testing::HasSubstr(std::string("│ ") + f.text + " "));
  std::vector<int> codes;
  for (const auto& r : daemon.requests()) codes.push_back(r.code);
  EXPECT_EQ(codes, f.sent);
}

// A reply of this kind makes the request throw with the daemon's text, which run_action() then
// shows in the box.
const bytes failed = drav_test::mcmd::failed("Settings are locked");
// The code comes back in decimal in the message: 0xEB is 235.
const bytes unsupported = drav_test::mcmd::unsupported(0xEB);

// The rows fail in different ways. be32(1) is four bytes, too short for the modem's address and
// type (five) or for a double (eight), so the read ends in "underflow"; for the password the same
// four bytes are a complete status, and 1 means failure. In the row with "x" as identifier the
// text does not parse, so 0xD5 is never sent and its reply goes unused.
INSTANTIATE_TEST_SUITE_P(
    Table, page_failures,
    testing::Values(
        failure{"modem_read_failed", "c", {k("m")}, 0xEB, failed, "Configure Modem Failed!", "Settings are locked", {0xEB}},
        failure{"modem_read_unsupported", "c", {k("m")}, 0xEB, unsupported, "Configure Modem Failed!",
                "This device does not support requested multi-command (235)", {0xEB}},
        failure{"modem_read_short", "c", {k("m")}, 0xEB, be32(1), "Configure Modem Failed!", "underflow", {0xEB}},
        failure{"modem_set_failed", "c", {k("m"), k("\r")}, 0xEA, failed, "Configure Modem Failed!",
                "Settings are locked", {0xEB, 0xEA}},
        failure{"acu_read_failed", "c", {k("a")}, 0xE8, failed, "Configure ACU Failed!", "Settings are locked", {0xE8}},
        failure{"acu_set_error_is_the_actions_failure", "c", {k("a"), k("\r")}, 0xE7, failed,
                "Configure ACU Failed!", "Settings are locked", {0xE8, 0xE7}},
        failure{"network_read_failed", "c", {k("n")}, 0xEF, failed, "Configure Network Failed!", "Settings are locked", {0xEF}},
        failure{"network_set_failed", "c", {k("n"), k("\r")}, 0xEE, failed, "Configure Network Failed!",
                "Settings are locked", {0xEF, 0xEE}},
        failure{"network_id_read_failed", "c", {k("i")}, 0xD6, failed, "Configure Network Id Failed!",
                "Settings are locked", {0xD6}},
        failure{"network_id_set_failed", "c", {k("i"), k("\r")}, 0xD5, failed, "Configure Network Id Failed!",
                "Settings are locked", {0xD6, 0xD5}},
        failure{"network_id_not_a_number", "c", {k("i"), k("x\r")}, 0xD5, {}, "Configure Network Id Failed!",
                "Invalid data failed to parse", {0xD6}},
        failure{"zor_set_failed", "c", {k("z"), k("\r")}, 0xD7, failed, "Configure ZOR Multicast Failed!",
                "Settings are locked", {0xD8, 0xD7}},
        failure{"shoreline_read_short", "c", {k("h")}, 0xD4, be32(1), "Set Shoreline Default Failed !!", "underflow", {0xD4}},
        failure{"password_status", "c", {k("p"), k("abc123\tabc123\r")}, 0xDA, be32(1), "Change Password Failed!",
                "Admin password change failed!", {0xDA}},
        failure{"password_error", "c", {k("p"), k("abc123\tabc123\r")}, 0xDA, failed, "Change Password Failed!",
                "Settings are locked", {0xDA}},
        failure{"date_status", "c", {k("d"), k("\r")}, 0xD9, be32(3), "Change Time/Date Failed!",
                "Date/Time update unsuccessful.", {0xD9}},
        failure{"save_failed", "c", {k("s"), k("y")}, 0xE3, failed, "Failed to save config!", "Settings are locked", {0xE3}},
        failure{"revert_failed", "c", {k("t"), k("y")}, 0xE3, failed, "Failed to revert config!", "Settings are locked", {0xE3}},
        failure{"factory_reset_failed", "c", {k("r"), k("\r"), k("y")}, 0xE3, failed, "Factory Default Failed!",
                "Settings are locked", {0xE3}},
        failure{"handoff_read_failed", "o", {k("h")}, 0xDD, failed, "Failed to change handoff mode!", "Settings are locked", {0xDD}},
        failure{"handoff_set_failed", "o", {k("h"), k("\r")}, 0xDC, failed, "Failed to change handoff mode!",
                "Settings are locked", {0xDD, 0xDC}},
        failure{"stealth_read_failed", "o", {k("s")}, 0xED, failed, "Failed to change stealth mode!", "Settings are locked", {0xED}},
        failure{"stealth_set_failed", "o", {k("s"), k("\r")}, 0xD2, failed, "Failed to change stealth mode!",
                "Settings are locked", {0xED, 0xD2}},
        failure{"reset_failed", "o", {k("r"), k(" \r"), k("y")}, 0xE2, failed, "Failed to restart system!",
                "Settings are locked", {0xE2}}),
    [](const testing::TestParamInfo<failure>& i) { return std::string(i.param.name); });

// A refusal in the reply's text differs from a failed command: it is shown in a box titled "Error"
// and the dialog remains behind it, whereas a failed 0xE7 ends the action under the action's own
// title.
TEST_F(console, AcuRefusalKeepsTheDialogWithTheOperatorsTexts) {
  answer_everything(daemon);
  daemon.on(0xE7, answer::with(counted("Unsupported ACU type")));
  session s;
  std::string title, text, type_row;
  s.run({s.press("c"), s.press("a"), s.press(key_group{KEY_RIGHT} + k("x\r")), then([&] {
           title = box_title(s);
           text = box_text(s);
         }),
         s.press("\r"), then([&] { type_row = s.row(10); }), s.press("\x1b")});
  EXPECT_THAT(title, testing::HasSubstr("┤Error├"));
  EXPECT_THAT(text, testing::HasSubstr("│ Unsupported ACU type │"));
  // Row 10 held the box's title before; with the box closed it shows the dialog's type field,
  // still with the x that was typed after "slb-stx".
  EXPECT_THAT(type_row, testing::HasSubstr("[slb-stxx"));
  // Exactly one set went out, carrying the edited type and the unchanged configuration text.
  EXPECT_EQ(daemon.requests(0xE7),
            (std::vector<request>{{0xE7, cat({counted("slb-stxx"), counted(acu_config)})}}));
}

TEST_F(console, AfterAParseFailureEscAndTabStillWork) {
  answer_everything(daemon);
  session s;
  std::string focused_before, focused_after;
  // Makes a step that notes the focused window's text when it runs, not when it is made. out
  // refers to the caller's string, which must live until the run is over; "(none)" stands for no
  // focus, so a lost focus fails the comparison instead of crashing.
  auto focused_text = [&](std::string& out) {
    return then([&] { out = s.loop.focus() ? s.loop.focus()->text() : "(none)"; });
  };
  s.run({s.press("c"), s.press("h"), s.press("km\r"), s.press("\r"), focused_text(focused_before),
         s.press("\t"), focused_text(focused_after), s.press("\x1b")});
  // The box gave the keys back to the page's button; Tab moved on from
  // there, Esc went back to "main".
  EXPECT_EQ(focused_before, "Set S&horeline Default");
  EXPECT_EQ(focused_after, "Change &Password");
  EXPECT_EQ(s.window.history(), (std::deque<std::string>{"main"}));
  // "km" did not parse, so the action ended before its write.
  EXPECT_TRUE(daemon.requests(0xD3).empty());
}
}  // namespace
}  // namespace mivo::test
