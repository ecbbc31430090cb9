/*
 * Exercises dialogs through a fake terminal: focus movement, accelerators, modal runs and message
 * boxes. Tests that only need keys pump the loop themselves. Modal runs block inside do_modal or
 * message_box, so their input is queued beforehand with at_idle and fed in by the terminal's idle
 * hook, one step each time the loop has nothing to do.
 */
#include "chui/dialog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chui/button.hpp"
#include "chui/checkbox.hpp"
#include "chui/edit.hpp"
#include "chui/event_loop.hpp"
#include "chui/fake_terminal.hpp"
#include "chui/label.hpp"
#include "chui/message_dialog.hpp"

namespace chui {
namespace {

// A sample dialog whose creation order sets the tab order: name, box, ok, cancel. The labels are
// not tab stops, and only ids 3 and 4 end a run.
struct form : dialog {
  explicit form(event_loop* l) : dialog(l, "Form", 0x2f, {0, 0, 30, 8}) {
    name_label = new label(this, "Service &Area", -1, {1, 0, 14, 1});
    name = new edit(this, "", 1, {15, 0, 25, 1});
    box = new checkbox(this, "&Force", 2, {1, 2, 12, 3});
    none = new label(this, "No accelerator", -1, {1, 3, 16, 4});
    ok = new button(this, "&OK", 3, {1, 5, 5, 6});
    cancel = new button(this, "&Cancel", 4, {7, 5, 15, 6});
  }
  bool on_init() override {
    ++inits;
    name->set_text("x");
    return true;
  }
  bool on_command(msg_command* m) override {
    commands.push_back(m->id);
    // Thrown before running is cleared, so the modal loop is left by the exception alone.
    if (throw_on_command) throw std::runtime_error("failed");
    if (m->id == 3 || m->id == 4) {
      result = m->id;
      running = false;
    }
    return true;
  }
  label* name_label;
  edit* name;
  checkbox* box;
  label* none;
  button* ok;
  button* cancel;
  int inits = 0;
  bool throw_on_command = false;
  std::vector<int> commands;
};

struct Dialogs : testing::Test {
  fake_terminal term{80, 24};
  event_loop loop{term};
  // Runs one step at each idle; a stuck modal run ends the loop instead of
  // waiting for ever.
  void at_idle(std::vector<std::function<void()>> steps) {
    // The hook is called long after at_idle has returned, so the steps and the counter live on the
    // heap, shared with the lambda.
    auto s = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto i = std::make_shared<std::size_t>(0);
    term.on_idle = [this, s, i] {
      if (*i < s->size()) {
        (*s)[(*i)++]();
      } else if (!loop.quit_requested()) {
        loop.quit(-99);
        // The join makes sure the message has been posted before the hook returns.
        std::thread([this] { loop.post_message(nullptr, new msg); }).join();
      }
    };
  }
};

TEST_F(Dialogs, TabAndArrowsCycleThroughTabStops) {
  form f(&loop);
  f.show();
  loop.set_focus(&f);
  std::vector<window*> seen;
  auto press = [&](int key) {
    term.push_key(key);
    ASSERT_TRUE(pump(loop, term));
    seen.push_back(loop.focus());
  };
  // Keys reach the dialog itself while it has the focus, and through the
  // controls (which forward them) afterwards.
  press(9);
  press(9);
  press(KEY_DOWN);
  press(KEY_RIGHT);  // the edit uses right/left itself: stays
  press(9);          // from the last one to the first
  press(KEY_UP);     // from the first one to the last
  press(KEY_UP);
  // One entry per key. By the time right is pressed the focus is on ok, a button, which passes the
  // key on, so the focus moves to cancel.
  EXPECT_EQ(seen, (std::vector<window*>{f.name, f.box, f.ok, f.cancel, f.name, f.cancel, f.ok}));
}

TEST_F(Dialogs, AcceleratorsSelectButtonsBoxesAndTheControlAfterALabel) {
  form f(&loop);
  f.show();
  // Starts from a button because a focused edit would take the letter as text; the same goes for
  // the reset before 'f'.
  loop.set_focus(f.ok);
  term.push_key('A');  // the label's letter: the edit after it
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(loop.focus(), f.name);
  loop.set_focus(f.ok);
  term.push_key('f');
  term.push_key('z');  // matches nothing
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(loop.focus(), f.box);
  EXPECT_TRUE(f.box->checked());
  term.push_key('c');
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(loop.focus(), f.cancel);
  // The label's letter only moved the focus; 'f' ticked the box (2) and 'c' pressed Cancel (4).
  EXPECT_EQ(f.commands, (std::vector<int>{2, 4}));
  window* w = nullptr;
  // This text has an 'N' but no ampersand, so nothing is marked.
  EXPECT_FALSE(f.find_accelerator('n', w));
  // Every marked letter of a text counts, not just the first; "&&" marks none.
  f.none->set_text("&Tx && &Rx &&p");
  for (char letter : {'t', 'r'}) {
    w = nullptr;
    EXPECT_TRUE(f.find_accelerator(letter, w)) << letter;
    // The marks are on a label, so the search goes on to the next tab stop, the OK button.
    EXPECT_EQ(w, f.ok) << letter;
  }
  EXPECT_FALSE(f.find_accelerator('p', w));
  control* c = nullptr;
  ASSERT_TRUE(f.find_control(2, c));
  EXPECT_EQ(c, f.box);
  EXPECT_FALSE(f.find_control(99, c));
}

TEST_F(Dialogs, ModalRunFillsOnceFocusesFirstAndGivesTheFocusBack) {
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  loop.set_focus(&page);
  form f(&loop);
  at_idle({[&] {
    EXPECT_EQ(loop.focus(), f.name);
    EXPECT_EQ(f.name->text(), "x");
    // The 'o' replaces the selected "x", Enter is passed on and ignored, Tab moves to the box, and
    // from there the second 'o' is the accelerator of OK, which gives 3.
    term.push_keys("o\r\to");  // a letter in the edit is typed; Enter ignored
  }});
  EXPECT_EQ(f.do_modal(), 3);
  EXPECT_EQ(f.name->text(), "o");
  EXPECT_EQ(loop.focus(), &page);
  EXPECT_FALSE(f.is_shown());
  at_idle({[&] { term.push_keys("\tc"); }});
  EXPECT_EQ(f.do_modal(), 4);
  // The second show did not fill the form again.
  EXPECT_EQ(f.inits, 1);
}

TEST_F(Dialogs, ModalRunGivesTheFocusBackWhenAHandlerThrows) {
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  loop.set_focus(&page);
  form f(&loop);
  f.throw_on_command = true;
  at_idle({[&] { term.push_key('o'); }});
  EXPECT_THROW(f.do_modal(), std::runtime_error);
  EXPECT_EQ(loop.focus(), &page);
  EXPECT_FALSE(f.is_shown());
  // No dialog was modal before this run, so the loop must be back to none.
  EXPECT_EQ(loop.modal(), nullptr);
}

TEST_F(Dialogs, AClickOnTheDialogMovesTheFocusIntoIt) {
  form f(&loop);
  f.show();
  ASSERT_TRUE(pump(loop, term));
  term.push_mouse({20, 5}, BUTTON1_PRESSED);  // on the dialog, on no control
  ASSERT_TRUE(pump(loop, term));
  // Nothing had the focus before the click, so the first tab stop gets it.
  EXPECT_EQ(loop.focus(), f.name);
}

TEST_F(Dialogs, MessageBoxGeometry) {
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  const std::string text(40, 't');
  std::vector<std::string> screen;
  at_idle({[&] {
             // Taken at the first idle, once the box is drawn. That the second step runs at all
             // shows the box outlived Esc.
             screen = term.screen_text();
             term.push_key(27);  // Esc does nothing in a message box
           },
           [&] { term.push_key('\r'); }});
  // The width is 40 characters of text, a blank on each side and two borders. That gives (80 - 44)
  // / 2 = 18 columns on the left and (24 - 4) / 2 = 10 rows above.
  EXPECT_EQ(message_box(&page, "Error", text.c_str(), 2), 3);
  // 44 wide, 4 high, centred: columns 18 to 61, rows 10 to 13.
  EXPECT_EQ(screen[10], std::string(18, ' ') + "┌─┤Error├" + [] {
    std::string s;
    // The corner, the line and the title with its tees take 9 columns and the far corner 1,
    // leaving 34 of the 44.
    for (int i = 0; i < 34; ++i) s += "─";
    return s;
  }() + "┐");
  EXPECT_EQ(screen[11], std::string(18, ' ') + "│ " + text + " │");
  // Client width 42: x = (44 - 14) / 2 = 15, in client coordinates.
  EXPECT_EQ(screen[12], std::string(18, ' ') + "│" + std::string(15, ' ') + "<OK> <Cancel>" +
                            std::string(42 - 15 - 13, ' ') + "│");
  // substr counts bytes: 18 blanks plus the 3 bytes of the corner in UTF-8.
  EXPECT_EQ(screen[13].substr(0, 18 + 3), std::string(18, ' ') + "└");
}

struct box_case {
  int style;
  std::string keys;
  int result;
  std::string buttons;
};

void PrintTo(const box_case& c, std::ostream* o) {
  *o << "style " << c.style << " keys";
  // Printed as numbers, since keys such as Enter or Esc would garble the test output.
  for (char k : c.keys) *o << ' ' << static_cast<int>(k);
}

class MessageBoxes : public Dialogs, public testing::WithParamInterface<box_case> {};

TEST_P(MessageBoxes, ReturnTheIdOfThePressedButton) {
  const box_case& c = GetParam();
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  loop.set_focus(&page);
  std::string row;
  at_idle({[&] {
    // A box with one line of text covers rows 10 to 13, with its buttons in row 12.
    row = term.row_text(12);
    term.push_keys(c.keys);
  }});
  EXPECT_EQ(message_box(&page, "Are You Sure?", "This will log you out!", c.style), c.result);
  EXPECT_NE(row.find(c.buttons), std::string::npos) << row;
  EXPECT_EQ(loop.focus(), &page);
}

// Styles 1 and 7 show a single OK with id 1; styles 2 and 3 show two buttons with ids 3 and 4.
// Enter presses the first, which has the focus at the start. In the last row 'x' and Esc do
// nothing, and the capital 'N' still matches No.
INSTANTIATE_TEST_SUITE_P(Table, MessageBoxes,
                         testing::Values(box_case{1, "\r", 1, "<OK>"}, box_case{1, "o", 1, "<OK>"},
                                         box_case{7, " ", 1, "<OK>"}, box_case{2, "\r", 3, "<OK> <Cancel>"},
                                         box_case{2, "C", 4, "<OK> <Cancel>"}, box_case{2, "\t\r", 4, "<OK> <Cancel>"},
                                         box_case{3, "n", 4, "<Yes> <No>"}, box_case{3, "y", 3, "<Yes> <No>"},
                                         box_case{3, "\r", 3, "<Yes> <No>"}, box_case{3, "x\x1bN", 4, "<Yes> <No>"}));

TEST_F(Dialogs, MessageBoxTextIsDrawnAsItStands) {
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  std::string row;
  at_idle({[&] {
    row = term.row_text(11);
    term.push_key('\r');
  }});
  message_box(&page, "T", "a&b\x1b[2J", 1);
  // The escape byte comes out as '?', so a message text cannot send control sequences to the
  // terminal, and the ampersand is shown rather than marking the 'b'.
  EXPECT_NE(row.find("│ a&b?[2J │"), std::string::npos) << row;
}

TEST_F(Dialogs, AQuittingLoopEndsTheModalRunWithTheLastResult) {
  window page(&loop, "page", ws_visible, {0, 0, 80, 24});
  at_idle({[&] {
    loop.quit(5);
    std::thread([&] { loop.post_message(nullptr, new msg); }).join();
  }});
  // No button was pressed, so the result is still its initial 0, not the loop's quit code 5 and
  // not a button id.
  EXPECT_EQ(message_box(&page, "T", "text", 3), 0);
  // The request outlasts the nested run, so an enclosing loop can see it too.
  EXPECT_TRUE(loop.quit_requested());
}

}  // namespace
}  // namespace chui
