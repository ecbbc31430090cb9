/*
 * Drives real controls through a fake terminal and an event loop: a test pushes keys or mouse
 * events, pumps the loop, then compares the drawn cells, the focus and what the parent was told.
 * The host window stands in for a dialog and keeps each report as a string such as "click 4", so
 * one comparison checks kind, sender, order and count. Editing is covered by a table of key
 * sequences, the other controls by a test or two each.
 */
#include "chui/control.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chui/button.hpp"
#include "chui/checkbox.hpp"
#include "chui/edit.hpp"
#include "chui/event_loop.hpp"
#include "chui/fake_terminal.hpp"
#include "chui/label.hpp"
#include "chui/list_view.hpp"

namespace chui {
namespace {

// The parent of the controls under test: records what they report.
class host : public window {
 public:
  using window::window;
  std::vector<std::string> got;
  // What is not recorded goes on to the base class, so the host still behaves as an ordinary
  // window.
  bool on_message(msg* m) override {
    if (auto* c = dynamic_cast<msg_bnclick*>(m)) {
      got.push_back("click " + std::to_string(c->id));
      return true;
    }
    if (auto* c = dynamic_cast<msg_txtchanged*>(m)) {
      got.push_back("changed " + std::to_string(c->id));
      return true;
    }
    return window::on_message(m);
  }
  bool on_char(int key) override {
    got.push_back("key " + std::to_string(key));
    return true;
  }
};

// The member order matters: the loop refers to the terminal and the parent to the loop, so each is
// built after what it uses and destroyed before it. Controls local to a test body go away before
// all three.
struct Controls : testing::Test {
  fake_terminal term{30, 12};
  event_loop loop{term};
  host parent{&loop, "host", ws_visible, {0, 0, 30, 12}};
  // A failed ASSERT leaves only this helper, not the test that called it, so the checks after it
  // still run.
  void settle() { ASSERT_TRUE(pump(loop, term)); }
  void keys(const std::vector<int>& ks) {
    for (int k : ks) term.push_key(k);
    settle();
  }
};

// One row of the editing table: the starting text, the keys pressed, and the state expected
// afterwards.
struct edit_case {
  const char* name;
  const char* initial;
  std::vector<int> keys;
  const char* text;
  int cursor;
  // The other end of the selection; equal to cursor when nothing is selected.
  int anchor;
  int notifications;
  // Keys the edit must pass on to its parent, in order; empty when left out of a row.
  std::vector<int> forwarded = {};
};

void PrintTo(const edit_case& c, std::ostream* o) { *o << c.name; }

// Controls is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Edit : public Controls, public testing::WithParamInterface<edit_case> {};

TEST_P(Edit, Keys) {
  const edit_case& c = GetParam();
  // A new edit has its whole text selected, with the anchor at 0 and the cursor at the end. The
  // first key of each row therefore acts on that selection: 'x' on "abc" leaves just "x".
  edit e(&parent, c.initial, 7, {1, 1, 12, 2});
  loop.set_focus(&e);
  keys(c.keys);
  EXPECT_EQ(e.text(), c.text);
  EXPECT_EQ(e.cursor(), c.cursor);
  EXPECT_EQ(e.anchor(), c.anchor);
  // The expected list puts the change reports before the forwarded keys, so a row that mixes the
  // two must press its keys in that order.
  std::vector<std::string> want(static_cast<std::size_t>(c.notifications), "changed 7");
  for (int k : c.forwarded) want.push_back("key " + std::to_string(k));
  EXPECT_EQ(parent.got, want);
}

// To trace a row, take "abcd" with left, 127, 8: left drops the selection and puts the cursor at
// 3, 127 removes 'c' and gives "abd" with the cursor at 2, and 8 removes 'b' and gives "ad" with
// the cursor at 1. That is two changes. Keys that alter nothing, such as backspace at 0, must
// report nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Edit,
    testing::Values(
        edit_case{"TypingReplacesTheSelectedText", "abc", {'x'}, "x", 1, 1, 1},
        edit_case{"TypingAppends", "", {'a', 'b'}, "ab", 2, 2, 2},
        edit_case{"LeftEndsTheSelectionOneBeforeTheEnd", "abc", {KEY_LEFT}, "abc", 2, 2, 0},
        edit_case{"RightAtTheEndOnlyEndsTheSelection", "abc", {KEY_RIGHT}, "abc", 3, 3, 0},
        edit_case{"InsertInTheMiddle", "abc", {KEY_LEFT, 'X'}, "abXc", 3, 3, 1},
        edit_case{"BackspaceDeletesTheSelection", "abc", {KEY_BACKSPACE}, "", 0, 0, 1},
        edit_case{"BackspaceBeforeTheCursor", "abc", {KEY_LEFT, KEY_BACKSPACE}, "ac", 1, 1, 1},
        edit_case{"BackspaceAtTheStartDoesNothing", "ab", {KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_BACKSPACE}, "ab", 0,
                  0, 0},
        edit_case{"DelAndBackspaceCodes127And8", "abcd", {KEY_LEFT, 127, 8}, "ad", 1, 1, 2},
        edit_case{"DeleteAtTheCursor", "abc", {KEY_LEFT, KEY_LEFT, KEY_DC}, "ac", 1, 1, 1},
        edit_case{"DeleteAtTheEndDoesNothing", "abc", {KEY_RIGHT, KEY_DC}, "abc", 3, 3, 0},
        edit_case{"DeleteTheSelection", "abc", {KEY_DC}, "", 0, 0, 1},
        edit_case{"TildeIsPrintable", "", {'~', ' '}, "~ ", 2, 2, 2},
        edit_case{"OtherKeysGoToTheParent", "ab", {9, 13, 27, 200, KEY_UP}, "ab", 2, 0, 0, {9, 13, 27, 200, KEY_UP}}));

// Each edit is 7 columns wide and the brackets take two, which leaves 5 for text. "a&b" is padded
// with two blanks, "secret" shows five of its six stars, and the ten letters are cut to "abcde".
TEST_F(Controls, EditDrawsItsTextAsItStandsAndMasksPasswords) {
  edit e(&parent, "a&b", 1, {1, 1, 8, 2});
  edit p(&parent, "secret", 2, es_password, {1, 2, 8, 3});
  edit longer(&parent, "abcdefghij", 3, {1, 3, 8, 4});
  settle();
  EXPECT_EQ(term.row_text(1), " [a&b  ]");
  EXPECT_EQ(term.row_text(2), " [*****]");
  EXPECT_EQ(term.row_text(3), " [abcde]");
  EXPECT_EQ(term.at({3, 1}).attr, 0u);  // no accelerator underline
}

TEST_F(Controls, FocusedEditShowsTheCursorAndItsSelectionReversed) {
  edit e(&parent, "abc", 1, {2, 3, 10, 4});
  loop.set_focus(&e);
  settle();
  EXPECT_TRUE(term.cursor_visible());
  // The edit starts at column 2 with its bracket, so character n sits at column 3 + n. Cursor 3
  // gives column 6, cursor 2 gives 5, and the click at column 4 below gives cursor 1.
  EXPECT_EQ(term.shown_cursor(), (point{2 + 3 + 1, 3}));
  EXPECT_TRUE(term.at({3, 3}).attr & A_REVERSE);
  EXPECT_TRUE(term.at({3, 3}).attr & A_BOLD);
  keys({KEY_LEFT});
  EXPECT_FALSE(term.at({3, 3}).attr & A_REVERSE);
  EXPECT_EQ(term.shown_cursor(), (point{5, 3}));
  // A click places the cursor.
  term.push_mouse({4, 3}, BUTTON1_PRESSED);
  term.push_mouse({4, 3}, BUTTON1_RELEASED);
  settle();
  EXPECT_EQ(e.cursor(), 1);
  EXPECT_EQ(term.shown_cursor(), (point{4, 3}));
  // There is no settle after this: losing the focus has to hide the cursor at once.
  loop.set_focus(nullptr);
  EXPECT_FALSE(term.cursor_visible());
  // Setting the text selects all of it.
  e.set_text("hello");
  EXPECT_EQ(e.anchor(), 0);
  EXPECT_EQ(e.cursor(), 5);
}

TEST_F(Controls, CheckBoxTogglesAndNoUncheckKeepsItTicked) {
  checkbox plain(&parent, "&Plain", 1, {0, 0, 12, 1});
  checkbox radio(&parent, "Radio", 2, bs_parens | bs_no_uncheck, {0, 1, 12, 2});
  loop.set_focus(&plain);
  keys({' '});
  EXPECT_TRUE(plain.checked());
  EXPECT_EQ(term.row_text(0), "[*] Plain");
  EXPECT_TRUE(term.at({0, 0}).attr & A_BOLD);
  EXPECT_TRUE(term.at({4, 0}).attr & A_UNDERLINE);
  keys({' '});
  EXPECT_FALSE(plain.checked());
  EXPECT_EQ(parent.got, (std::vector<std::string>{"click 1", "click 1"}));

  parent.got.clear();
  loop.set_focus(&radio);
  keys({' '});
  EXPECT_TRUE(radio.checked());
  keys({' '});  // ticked and no-uncheck: nothing changes, nothing posted
  EXPECT_TRUE(radio.checked());
  EXPECT_EQ(parent.got, (std::vector<std::string>{"click 2"}));
  EXPECT_EQ(term.row_text(1), "(*) Radio");
  radio.set_checked(false);  // the program may untick it
  settle();
  EXPECT_EQ(term.row_text(1), "( ) Radio");
  // Still the one click from the key press: a change made by the program is not reported to the
  // parent.
  EXPECT_EQ(parent.got.size(), 1u);
}

TEST_F(Controls, ButtonClicksOnKeysAndOnAReleaseInsideOnly) {
  button b(&parent, "&Go", 4, {2, 2, 6, 3});
  settle();
  EXPECT_EQ(term.row_text(2), "  <Go>");
  loop.set_focus(&b);
  // The first three each click; 'q' means nothing to a button and reaches the parent as key 113.
  keys({13, 10, ' ', 'q'});
  EXPECT_EQ(parent.got, (std::vector<std::string>{"click 4", "click 4", "click 4", "key 113"}));
  parent.got.clear();

  term.push_mouse({3, 2}, BUTTON1_PRESSED);
  // Settling between press and release lets the pressed look and the capture be seen while the
  // button is held.
  settle();
  EXPECT_TRUE(b.pressed());
  EXPECT_EQ(loop.capture(), &b);
  EXPECT_TRUE(term.at({3, 2}).attr & A_REVERSE);
  term.push_mouse({20, 8}, BUTTON1_RELEASED);  // outside: the capture still gets it
  settle();
  EXPECT_FALSE(b.pressed());
  EXPECT_EQ(loop.capture(), nullptr);
  EXPECT_FALSE(term.at({3, 2}).attr & A_REVERSE);
  EXPECT_TRUE(parent.got.empty());

  term.push_mouse({3, 2}, BUTTON1_PRESSED);
  // Column 5 is the last one of the button, client x 3 of width 4, so a release at the very edge
  // still counts.
  term.push_mouse({5, 2}, BUTTON1_RELEASED);
  settle();
  EXPECT_EQ(parent.got, (std::vector<std::string>{"click 4"}));
}

// Centring leaves (10 - 3) / 2 = 3 blanks before "Mid". A text wider than its label starts at the
// left edge and is cut at the right.
TEST_F(Controls, LabelsDrawLeftOrCentred) {
  label l(&parent, "Left", -1, {0, 0, 10, 1});
  label c(&parent, "Mid", -1, ls_center, {0, 1, 10, 2});
  label wide(&parent, "Much too wide", -1, ls_center, {0, 2, 6, 3});
  settle();
  EXPECT_EQ(term.row_text(0), "Left");
  EXPECT_EQ(term.row_text(1), "   Mid");
  EXPECT_EQ(term.row_text(2), "Much t");
  l.set_text("New");
  settle();
  // The shorter text must also clear the 't' left over from "Left".
  EXPECT_EQ(term.row_text(0), "New");
}

TEST_F(Controls, ListViewLayout) {
  list_view list(&parent, 0, {0, 0, 20, 7});
  list.add_column(4, "Id");
  list.add_column(8, "&Name");
  list.add_column(6, "X");
  for (int i = 0; i < 5; ++i) {
    int r = list.insert_item(-1);
    list.set_item_text(r, 0, std::to_string(i).c_str());
    list.set_item_text(r, 1, i == 1 ? "Exactly8" : "r&d");
  }
  list.first_row = 1;
  list.rows[2].highlight = true;
  settle();
  // Column 1 starts after the line at 4 and ends at the line at 4 + 8.
  std::vector<std::string> want = {
      "────┬───────┬───────",
      "Id  │Name   │X",
      "────┼───────┼───────",
      "1   │Exactly│",
      "2   │r&d    │",
      "3   │r&d    │",
      "────┴───────┴───────",
  };
  auto rows = term.screen_text();
  rows.resize(7);
  EXPECT_EQ(rows, want);
  EXPECT_TRUE(term.at({5, 1}).attr & A_UNDERLINE);  // the title's accelerator
  EXPECT_TRUE(term.at({5, 4}).attr & A_BOLD);       // highlighted row
  EXPECT_FALSE(term.at({5, 3}).attr & A_BOLD);
  // The text is cut when it is stored, not just when drawn: between the lines at 4 and 12 there
  // are 7 columns, so the '8' is gone from the cell itself.
  EXPECT_EQ(list.rows[1].cells[1], "Exactly");
  // A shown row's new text is repainted in its line.
  list.set_item_text(3, 2, "new");
  settle();
  EXPECT_EQ(term.row_text(5), "3   │r&d    │new");
  // Emptying keeps first_row.
  list.delete_all_items();
  EXPECT_EQ(list.first_row, 1);
}

TEST_F(Controls, ListViewRowIndexes) {
  list_view list(&parent, 0, {0, 0, 20, 10});
  list.add_column(4, "Id");
  // EXPECT_THROW checks only the type, so the inner handler compares the message and throws again
  // for the outer check.
  EXPECT_THROW(
      try { list.insert_item(1); } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "invalid item index");
        throw;
      },
      std::logic_error);
  // An insert takes -1 for the end, or an index from 0 up to the row count. Index 2 with two rows
  // therefore appends, while index 1 on the empty list above throws.
  EXPECT_EQ(list.insert_item(-1), 0);
  EXPECT_EQ(list.insert_item(0), 0);
  EXPECT_EQ(list.insert_item(2), 2);
  // With three rows, 3 is a valid place to insert but not a row that can be written to.
  EXPECT_THROW(list.set_item_text(3, 0, "x"), std::logic_error);
  EXPECT_THROW(list.set_item_text(-1, 0, "x"), std::logic_error);
  // h = 10: at most 6 data rows.
  for (int i = 0; i < 10; ++i) list.set_item_text(list.insert_item(-1), 0, std::to_string(i).c_str());
  settle();
  // Rows 0 to 5 (three empty, then "0" to "2") in lines 3 to 8.
  EXPECT_EQ(term.row_text(8), "2");
  EXPECT_EQ(term.row_text(9), "────────────────────");
}

TEST_F(Controls, AcceleratorSelectTakesTheFocus) {
  label l(&parent, "&Label", -1, {0, 0, 10, 1});
  button b(&parent, "&Go", 4, {0, 1, 4, 2});
  checkbox c(&parent, "&Box", 5, {0, 2, 10, 3});
  // One message object serves all three sends, as send delivers it directly. The focus can thus be
  // checked without settling, whereas the clicks are posted and only arrive after settle.
  static_msg<msg_select> sel;
  l.send(&sel);
  EXPECT_EQ(loop.focus(), &l);
  b.send(&sel);
  c.send(&sel);
  EXPECT_EQ(loop.focus(), &c);
  EXPECT_TRUE(c.checked());
  settle();
  EXPECT_EQ(parent.got, (std::vector<std::string>{"click 4", "click 5"}));
}

}  // namespace
}  // namespace chui
