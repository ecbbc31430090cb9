/*
 * Runs the display's prompts, menus and editors against an emulated LCD module on a
 * pseudo-terminal. A test queues key presses on the line first and then calls a prompt, which
 * blocks, takes the presses in order and returns its result. Where the queued keys run out, the
 * wait times out and the prompt ends through the screen saver. Before the module's screen, cursor
 * or write log is looked at, a sync lets the bytes still on the line arrive. The text helpers are
 * tested directly, without a module.
 */
#include "panel/lcd_display.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "panel/lcd_emulator.hpp"

namespace {

using namespace std::chrono_literals;
using keys = std::vector<lcd_key>;

// Key waits of about a quarter of a second instead of two minutes.
constexpr lcd_timing fast{std::chrono::milliseconds(1), 250, std::chrono::milliseconds(5)};

// The order of the members matters: the display is built on the link, and both are destroyed
// before the module that holds the other end of the line.
class Display : public testing::Test {
 protected:
  void SetUp() override {
    link.port_path = module.device_path();
    ASSERT_TRUE(link.open_lcd_port());
  }
  // The reports wait on the line until a prompt reads them, so the keys can be sent before the
  // call that uses them.
  void press(const keys& sequence) {
    for (lcd_key k : sequence) module.press(k);
  }
  std::array<std::string, 2> screen() {
    // The prompt's last writes may still be on the line; without the sync the rows could be a step
    // behind.
    EXPECT_TRUE(module.sync());
    return module.rows();
  }
  // The characters written one at a time at a column of row 1.
  std::string cycled_at(int column) {
    EXPECT_TRUE(module.sync());
    std::string out;
    // Longer writes are skipped. What remains, joined in order, is the trail of a cycled
    // character, such as ". 01" for the four UPs in the IP test.
    for (const auto& w : module.writes())
      if (w.row == 1 && w.column == column && w.text.size() == 1) out += w.text;
    return out;
  }
  lcd_emulator module;
  serial_link link;
  lcd_display display{link, fast};
};

// The first three packets must be passed over without ending the wait; the DOWN is what it
// returns.
TEST_F(Display, WaitKeyTakesPressesOnlyAndTimesOutIntoTheScreenSaver) {
  module.send_packet(0x46, {});           // a reply
  module.send_corrupt_packet(0x80, {5});  // a mangled ENTER
  module.send_key_code(13);               // a corner key
  module.send_key_code(key_down);         // pressed, and held: no release follows
  EXPECT_EQ(display.wait_key(), key_down);
  EXPECT_FALSE(display.screen_saver);

  // The DOWN already taken must not come back from the packet record.
  testing::internal::CaptureStdout();
  // Nothing new is on the line, so this wait runs its full time, prints the line and dims the
  // backlight to 20.
  EXPECT_EQ(display.wait_key(), key_none);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Screen Saver\n");
  EXPECT_TRUE(display.screen_saver);
  ASSERT_TRUE(module.sync());
  EXPECT_EQ(module.state().backlight, 20);
}

TEST_F(Display, TwoLineBoxes) {
  module.press(key_left);
  EXPECT_EQ(display.message_box("Ver 1.3.0.921", "11/2/2010 and more text"), key_left);
  // A short text is padded to 16 characters and a long one is cut there: the 23 characters of the
  // second text end at "and mo".
  EXPECT_EQ(screen(), (std::array<std::string, 2>{"Ver 1.3.0.921   ", "11/2/2010 and mo"}));
  EXPECT_EQ(module.state().cursor_style, 0);

  // UP, LEFT and DOWN neither answer the box nor end it; the wait goes on to ENTER or EXIT. A
  // time-out counts as a refusal.
  struct {
    keys pressed;
    bool result;
  } confirm_cases[] = {
      {{key_enter}, true},
      {{key_up, key_left, key_enter}, true},
      {{key_down, key_exit}, false},
      {{}, false},  // screen saver
  };
  for (const auto& c : confirm_cases) {
    // A timed-out wait sets this flag, so a case starts by clearing it.
    display.screen_saver = false;
    press(c.pressed);
    EXPECT_EQ(display.confirm_box("Reset unit?", "ENTER to confirm"), c.result) << c.pressed.size() << " keys";
  }
  EXPECT_EQ(screen()[0], "Reset unit?     ");
}

// An item is its text, row and column. "Config" and a blank fill columns 0 to 6, so "Status"
// starts at 7; "Operation" and a blank fill 0 to 9, so "About" starts at 10.
const std::vector<menu_item> top_menu = {
    {"Config", 0, 0}, {"Status", 0, 7}, {"Operation", 1, 0}, {"About", 1, 10}};

TEST_F(Display, PositionedMenu) {
  // The choice wraps at both ends: LEFT from item 0 gives item 3, and four RIGHTs come back to 0,
  // after which UP and DOWN cancel out. EXIT and a time-out return -1, yet the cursor stays on the
  // item last reached, here "Status" at row 0, column 7.
  struct {
    keys pressed;
    int result;
    int row, column;
  } cases[] = {
      {{key_enter}, 0, 0, 0},
      {{key_right, key_right, key_enter}, 2, 1, 0},
      {{key_left, key_enter}, 3, 1, 10},
      {{key_right, key_right, key_right, key_right, key_up, key_down, key_enter}, 0, 0, 0},
      {{key_right, key_exit}, -1, 0, 7},
      {{key_right}, -1, 0, 7},  // screen saver
  };
  for (const auto& c : cases) {
    display.screen_saver = false;
    press(c.pressed);
    EXPECT_EQ(display.positioned_menu("DRAV:", top_menu), c.result) << c.pressed.size() << " keys";
    ASSERT_TRUE(module.sync());
    EXPECT_EQ(module.state().cursor_row, c.row);
    EXPECT_EQ(module.state().cursor_column, c.column);
  }
  EXPECT_TRUE(display.screen_saver);
  // The first item covers the title.
  EXPECT_EQ(screen(), (std::array<std::string, 2>{"Config Status   ", "Operation About "}));
  EXPECT_EQ(module.state().cursor_style, 1);

  // An empty menu must send nothing. The counts can be compared because the module leaves sync's
  // own pings out of its command log.
  size_t sent = module.commands().size();
  EXPECT_EQ(display.positioned_menu("DRAV:", {}), -1);
  ASSERT_TRUE(module.sync());
  EXPECT_EQ(module.commands().size(), sent);
}

TEST_F(Display, ChooseFromList) {
  const std::vector<std::string> drivers = {"seatel", "slb-stx", "al-7x"};
  // A current value that is not in the list starts at entry 0. UP and DOWN wrap, while LEFT does
  // not move: from "seatel", UP gives entry 2 and LEFT leaves it there. EXIT returns -1 and no
  // text. A time-out returns the index moved to but the text passed in, so DOWN from "slb-stx"
  // gives 2 with "slb-stx".
  struct {
    std::string current;
    keys pressed;
    std::pair<int, std::string> result;
    std::string row1;
  } cases[] = {
      {"roam", {key_enter}, {0, "seatel"}, "seatel"},
      {"slb-stx", {key_enter}, {1, "slb-stx"}, "slb-stx"},
      {"seatel", {key_down, key_down, key_enter}, {2, "al-7x"}, "al-7x"},
      {"seatel", {key_up, key_left, key_enter}, {2, "al-7x"}, "al-7x"},
      {"al-7x", {key_down, key_enter}, {0, "seatel"}, "seatel"},
      {"al-7x", {key_up, key_exit}, {-1, ""}, "slb-stx"},
      {"slb-stx", {key_down}, {2, "slb-stx"}, "al-7x"},  // screen saver
  };
  for (const auto& c : cases) {
    display.screen_saver = false;
    press(c.pressed);
    EXPECT_EQ(display.choose_from_list("ACU type:", drivers, c.current), c.result) << c.current;
    EXPECT_EQ(screen(), (std::array<std::string, 2>{"ACU type:       ", pad_text(c.row1, 16)})) << c.current;
  }
  // With no entries there is nothing to start from, so the current value is not handed back
  // either.
  EXPECT_EQ(display.choose_from_list("ACU type:", {}, "x"), (std::pair<int, std::string>{-1, ""}));
}

TEST_F(Display, CheckboxStartsFromItsOwnMark) {
  // The column is that of the mark itself, with the bracket one before it: column 5 puts "[" at 4
  // after four blanks. With two marks, UP and DOWN both toggle, and two DOWNs restore the first.
  // EXIT and a time-out return the initial value although the row still shows the changed mark.
  struct {
    bool initial;
    int column;
    keys pressed;
    bool result;
    std::string row1;
  } cases[] = {
      {true, 1, {key_enter}, true, "[*] Automatic"},
      {true, 1, {key_up, key_enter}, false, "[ ] Automatic"},
      {true, 1, {key_down, key_enter}, false, "[ ] Automatic"},
      {false, 1, {key_up, key_enter}, true, "[*] Automatic"},
      {false, 1, {key_down, key_down, key_enter}, false, "[ ] Automatic"},
      {false, 5, {key_down, key_exit}, false, "    [*] Automatic"},
      {true, 5, {key_down}, true, "    [ ] Automatic"},  // screen saver
  };
  for (const auto& c : cases) {
    display.screen_saver = false;
    // An editor before leaves its index far past the two-character set.
    display.character_index = 40;
    press(c.pressed);
    EXPECT_EQ(display.checkbox_prompt("Handoff:", "Automatic", c.column, c.initial), c.result)
        << c.initial << " " << c.pressed.size();
    EXPECT_EQ(screen()[1], pad_text(c.row1, 16));
    EXPECT_EQ(module.state().cursor_row, 1);
    EXPECT_EQ(module.state().cursor_column, c.column);
  }
}

TEST_F(Display, EditTextCyclesTheIpSet) {
  press({key_right, key_right, key_right, key_up, key_up, key_up, key_up, key_enter});
  EXPECT_EQ(display.edit_text("Modem IP:", "10.0.0.1", display.ip_chars), "10.1.0.1");
  // Cycling ignores the character already in place: the first UP takes the last of the set, ".",
  // and the next ones walk backwards through blank and "0" to "1".
  EXPECT_EQ(cycled_at(3), ". 01");
  EXPECT_EQ(screen(), (std::array<std::string, 2>{"Modem IP:       ", "10.1.0.1        "}));
  EXPECT_EQ(module.state().cursor_column, 3);
}

TEST_F(Display, EditTextStepsThroughSetsAndRestartsAfterAMove) {
  // After a move the first DOWN gives the set's first character and the first UP its last. In
  // "12:00", DOWN at index 1 gives "9" and UP at index 3 gives ":", hence "19::0". ENTER trims
  // blanks at both ends; EXIT and a time-out return the text as it was passed in.
  struct {
    std::string text;
    keys pressed;
    std::string result;
  } cases[] = {
      {"abc", {key_down, key_down, key_enter}, "bbc"},
      {"abc", {key_up, key_enter}, "bc"},  // the text set ends in a blank, trimmed
      {"12:00", {key_right, key_down, key_right, key_right, key_up, key_enter}, "19::0"},
      {"abc", {key_right, key_down, key_exit}, "abc"},
      {"abc", {key_down}, "abc"},  // screen saver
      {"  ab  ", {key_enter}, "ab"},
  };
  for (const auto& c : cases) {
    display.screen_saver = false;
    press(c.pressed);
    const std::string& set = c.text == "12:00" ? display.time_chars : display.text_chars;
    EXPECT_EQ(display.edit_text("Name:", c.text, set), c.result) << c.text << " " << c.pressed.size();
  }
}

TEST_F(Display, EditTextScrollsTheFieldToItsLastPosition) {
  std::string text(20, 'x');
  keys to_end(70, key_right);  // past position 63
  press(to_end);
  press({key_down, key_enter});
  // The field has 64 positions and the cursor stops at the last: 20 letters, 43 blanks and the new
  // "a" make 64. The row shows positions 48 to 63, so the "a" lands in column 15.
  EXPECT_EQ(display.edit_text("Options:", text, display.text_chars), text + std::string(43, ' ') + "a");
  EXPECT_EQ(screen()[1], std::string(15, ' ') + "a");
  EXPECT_EQ(module.state().cursor_column, 15);

  // Back to the start: the window follows the cursor.
  press(keys(20, key_right));
  // Five LEFTs more than needed: the cursor stops at position 0 and does not wrap to the end.
  press(keys(25, key_left));
  press({key_enter});
  EXPECT_EQ(display.edit_text("Options:", text, display.text_chars), text);
  EXPECT_EQ(screen()[1], std::string(16, 'x'));
  EXPECT_EQ(module.state().cursor_column, 0);
}

TEST_F(Display, EditTextKeepsTextsLongerThan64) {
  // A text over 64 characters makes the field as long as itself, so nothing is cut off.
  std::string text;
  for (int i = 0; i < 80; ++i) text += static_cast<char>('a' + i % 26);
  press({key_enter});
  EXPECT_EQ(display.edit_text("Options:", text, display.text_chars), text);

  // Reaches index 79, the last one. It holds "b", since 79 modulo 26 is 1, so the "a" put there is
  // a visible change.
  press(keys(79, key_right));
  press({key_down, key_enter});
  EXPECT_EQ(display.edit_text("Options:", text, display.text_chars), text.substr(0, 79) + "a");
}

TEST_F(Display, EditTextOfBlanksGivesTheEmptyText) {
  press({key_enter});
  EXPECT_EQ(display.edit_text("Name:", "", display.text_chars), "");
  press({key_down, key_up, key_enter});  // 'a', then round to the set's closing blank
  EXPECT_EQ(display.edit_text("Name:", "   ", display.text_chars), "");
}

TEST(MaskedText, WhatTheEditorShows) {
  // A mask keeps the length, so columns in the shown text match those in the real one. A secret
  // leaves its blanks visible, but between quotes blanks are hidden too: "pw 1" becomes four
  // stars. The quote marks stay, and an unclosed quote hides the rest of the text.
  struct {
    std::string text;
    edit_mask mask;
    std::string shown;
  } cases[] = {
      {"ab c1 ", edit_mask::none, "ab c1 "},
      {"ab c1 ", edit_mask::secret, "** ** "},
      {"", edit_mask::secret, ""},
      {"host 10.0.0.1 auth \"pw 1\" priv \"x\"", edit_mask::quoted,
       "host 10.0.0.1 auth \"****\" priv \"*\""},
      {"a \"bc", edit_mask::quoted, "a \"**"},  // never closed
      {"\"\"x", edit_mask::quoted, "\"\"x"},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_text(c.text, c.mask), c.shown) << c.text;
}

// No write to the field's row holds two characters in clear side by side.
bool only_single_characters_in_clear(const std::vector<lcd_emulator::text_write>& writes) {
  for (const auto& w : writes) {
    // Row 0 holds the title, which is meant to be readable.
    if (w.row != 1) continue;
    for (size_t i = 1; i < w.text.size(); ++i) {
      // Stars and blanks give nothing away, so a single clear character between them passes.
      auto clear = [](char c) { return c != '*' && c != ' '; };
      if (clear(w.text[i - 1]) && clear(w.text[i])) return false;
    }
  }
  return true;
}

TEST_F(Display, SecretEditingShowsOnlyTheCharacterBeingCycled) {
  // 'a', then 'b', then UP five times from the set's end to '1'.
  press({key_down, key_right, key_down, key_down, key_right, key_up, key_up, key_up, key_up, key_up});
  // The editor blocks the main thread, so a second one looks at the screen while the character is
  // still being cycled and then sends the keys that end the edit.
  std::thread enter([&] {
    // Long enough for the ten queued keys to be worked through, yet shorter than the key wait,
    // which would otherwise end the edit in the screen saver.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(screen()[1], pad_text("**1", 16));  // the one being cycled shows
    // LEFT moves off the "1", which is then masked like the others, and leaves the cursor in
    // column 1.
    press({key_left, key_enter});
  });
  EXPECT_EQ(display.edit_text("Password:", "", display.text_chars, edit_mask::secret), "ab1");
  enter.join();
  EXPECT_EQ(screen(), (std::array<std::string, 2>{pad_text("Password:", 16), pad_text("***", 16)}));
  EXPECT_EQ(module.state().cursor_column, 1);
  // Looks through the whole write log, because a brief flash of clear text would not show in the
  // final rows.
  EXPECT_TRUE(only_single_characters_in_clear(module.writes()));

  // A long secret scrolls masked.
  display.screen_saver = false;
  press(keys(20, key_right));
  press({key_enter});
  EXPECT_EQ(display.edit_text("Password:", std::string(30, 'q'), display.text_chars, edit_mask::secret),
            std::string(30, 'q'));
  EXPECT_EQ(screen()[1], std::string(16, '*'));
  EXPECT_TRUE(only_single_characters_in_clear(module.writes()));
}

TEST_F(Display, QuotedEditingHidesTheQuotedTextAndKeepsIt) {
  const std::string settings = " 10.0.0.7 161 user \"s3cret pw\" \"k3y\" ";
  press({key_enter});
  // An unchanged quoted text comes back exactly as given, outer blanks included, unlike the
  // trimmed texts of the unmasked editor.
  EXPECT_EQ(display.edit_text("ACU Config:", settings, display.text_chars, edit_mask::quoted), settings);
  EXPECT_EQ(screen()[1], pad_text(" 10.0.0.7 161 us", 16));

  // Into the quoted part: the window shows it masked.
  display.screen_saver = false;
  // At position 25 the window starts at 25 - 15 = 10, which is where "161" begins.
  press(keys(25, key_right));
  press({key_exit});
  EXPECT_EQ(display.edit_text("ACU Config:", settings, display.text_chars, edit_mask::quoted), settings);
  EXPECT_EQ(screen()[1], masked_text(settings, edit_mask::quoted).substr(10, 16));
  EXPECT_EQ(screen()[1], "161 user \"******");

  // A change inside the quotes is kept in clear in the result.
  display.screen_saver = false;
  press(keys(20, key_right));
  // DOWN replaces the "s" at index 20. RIGHT then moves to 21, so the new character is masked
  // again and the window starts at 6.
  press({key_down, key_right, key_enter});
  std::string changed = settings;
  changed[20] = 'a';
  // Once changed, the text is trimmed, so the expected value lacks the first and last blank.
  EXPECT_EQ(display.edit_text("ACU Config:", settings, display.text_chars, edit_mask::quoted),
            changed.substr(1, changed.size() - 2));
  EXPECT_EQ(screen()[1], masked_text(settings, edit_mask::quoted).substr(6, 16));
  // No write shows two characters of a quoted text side by side.
  for (const std::string quoted : {"s3cret pw", "k3y", "a3cret pw"})
    for (size_t i = 1; i < quoted.size(); ++i)
      for (const auto& w : module.writes())
        EXPECT_EQ(w.text.find(quoted.substr(i - 1, 2)), std::string::npos) << w.text;

  // Longer than the usual field: untouched, exactly what was given.
  display.screen_saver = false;
  std::string long_settings = "\"" + std::string(88, 'p') + "\"";
  // Moving the cursor is no change, so all 90 characters must come back.
  press({key_right, key_enter});
  EXPECT_EQ(display.edit_text("ACU Config:", long_settings, display.text_chars, edit_mask::quoted), long_settings);
  EXPECT_EQ(screen()[1], "\"" + std::string(15, '*'));
}

TEST_F(Display, BrowsePages) {
  const std::vector<page> pages = {{"Tx:", "On"}, {"Area:", "3(1)"}, {"Uptime:", "2d 4h"}};
  // Pages wrap: three RIGHTs return to "Tx:" and LEFT then gives "Uptime:". UP does not turn pages
  // here but ends the browsing and is returned, as ENTER and EXIT are. A time-out returns key_none
  // with the current page still shown.
  struct {
    keys pressed;
    lcd_key result;
    std::string row0;
  } lr_cases[] = {
      {{key_enter}, key_enter, "Tx:"},
      {{key_right, key_right, key_right, key_left, key_up}, key_up, "Uptime:"},
      {{key_left, key_exit}, key_exit, "Uptime:"},
      {{key_right}, key_none, "Area:"},  // screen saver
  };
  for (const auto& c : lr_cases) {
    display.screen_saver = false;
    press(c.pressed);
    EXPECT_EQ(display.browse_pages_lr(pages), c.result);
    EXPECT_EQ(screen()[0], pad_text(c.row0, 16));
  }
  display.screen_saver = false;
  EXPECT_EQ(display.browse_pages_lr({}), key_exit);

  // Here UP and DOWN turn the pages, while ENTER and LEFT are passed over: two DOWNs reach
  // "Uptime:", the UP goes back to "Area:", and EXIT ends it.
  press({key_down, key_down, key_enter, key_left, key_up, key_exit});
  display.browse_pages_ud(pages);
  EXPECT_EQ(screen(), (std::array<std::string, 2>{"Area:           ", "3(1)            "}));
  EXPECT_FALSE(display.screen_saver);
  // A new call starts at the first page again, so UP wraps to the last one before the wait times
  // out.
  press({key_up});
  display.browse_pages_ud(pages);
  EXPECT_TRUE(display.screen_saver);
  EXPECT_EQ(screen()[0], pad_text("Uptime:", 16));
}

TEST(TextHelpers, WordWrap) {
  // A line breaks after the last blank that fits, and blanks that would open the next line are
  // dropped. A word too long for a line is cut after 15 characters with a hyphen as the sixteenth:
  // 41 characters give 15, 15 and 11.
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"abcdefghijklmnopqrst", {"abcdefghijklmno-", "pqrst"}},
      {"Atlantic Ocean Region", {"Atlantic Ocean ", "Region"}},
      {"short", {"short"}},
      {"", {""}},
      {"exactly sixteen!", {"exactly sixteen!"}},
      {"0123456789abcde  next", {"0123456789abcde ", "next"}},
      {"0123456789abcdef next", {"0123456789abcdef", "next"}},
      {"0123456789abcdef      ", {"0123456789abcdef"}},  // only blanks follow
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDE", {"0123456789abcde-", "fghijklmnopqrst-", "uvwxyzABCDE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(word_wrap(c.text, 16), c.lines) << c.text;
}

TEST(TextHelpers, SmallTexts) {
  EXPECT_EQ(pad_text("abc", 5), "abc  ");
  EXPECT_EQ(pad_text("abcdef", 4), "abcd");
  EXPECT_EQ(replace_char("10.0.0.1", 3, '1'), "10.1.0.1");
  // Positions count from zero, so 2 is already just past the end of "ab".
  EXPECT_THROW(replace_char("ab", 2, 'x'), std::out_of_range);
  EXPECT_EQ(strip_slashes("11/02/2010"), "11022010");
  EXPECT_EQ(split_position("-12.5,47.25"), (std::pair<std::string, std::string>{"Lon: -12.5", "Lat: 47.25"}));
  // The split is at the first comma; later ones stay in the second part.
  EXPECT_EQ(split_position("1,2,3"), (std::pair<std::string, std::string>{"Lon: 1", "Lat: 2,3"}));
  try {
    // Caught by hand so that the message can be compared as well as the type.
    split_position("12.5");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Wrong format");
  }
}

}  // namespace
