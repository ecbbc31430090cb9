/*
 * Tests painting end to end: windows are created on a 20 by 6 fake terminal, pump runs the event
 * loop until it is idle, and the resulting screen is compared as text. The painter class lets each
 * test supply its own client drawing. Two tables cover the accelerator rule and the frame corners;
 * the other tests check captions, control bytes, clipping and the cursor. Some count written
 * cells, which shows drawing that the final screen would hide.
 */
#include "chui/paint_context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "chui/event_loop.hpp"
#include "chui/fake_terminal.hpp"
#include "chui/window.hpp"

namespace chui {
namespace {

// A window whose client paint is given by the test.
class painter : public window {
 public:
  using window::window;
  // May stay empty; the window then draws nothing in its client area.
  std::function<void(paint_context&)> paint;
  bool on_paint(paint_context& pc) override {
    if (paint) paint(pc);
    return true;
  }
};

// The loop refers to the terminal, so term is declared first and destroyed last.
struct Paint : testing::Test {
  fake_terminal term{20, 6};
  event_loop loop{term};
  // Fails the test if the loop quits instead of becoming idle. Rows come back without their
  // trailing blanks.
  std::vector<std::string> screen() {
    EXPECT_TRUE(pump(loop, term));
    return term.screen_text();
  }
};

struct text_case {
  const char* text;
  const char* shown;
  std::vector<int> underlined;  // columns
};

// googletest finds this by its name and uses it to show the parameter in its output.
void PrintTo(const text_case& c, std::ostream* o) { *o << '"' << c.text << '"'; }

class DrawText : public Paint, public testing::WithParamInterface<text_case> {};

TEST_P(DrawText, AcceleratorRule) {
  const text_case& c = GetParam();
  painter w(&loop, nullptr, ws_visible, {0, 0, 20, 1});
  // No text can advance to -1, so a paint that did not run fails the comparison, even for the
  // empty text.
  int advanced = -1;
  w.paint = [&](paint_context& pc) {
    point p{0, 0};
    pc.draw_text(p, c.text);
    advanced = p.x;
  };
  EXPECT_EQ(screen()[0], c.shown);
  EXPECT_EQ(advanced, static_cast<int>(std::string(c.shown).size()));
  // Keeps text_width in step with what draw_text really uses.
  EXPECT_EQ(text_width(c.text), advanced);
  for (int x = 0; x < advanced; ++x) {
    bool want = std::find(c.underlined.begin(), c.underlined.end(), x) != c.underlined.end();
    EXPECT_EQ((term.at({x, 0}).attr & A_UNDERLINE) != 0, want) << "column " << x;
  }
}

// "&&&x" is a literal '&' followed by a marked x, hence the underline in column 1. "end&" keeps
// its last '&'.
INSTANTIATE_TEST_SUITE_P(Table, DrawText,
                         testing::Values(text_case{"Exit", "Exit", {}}, text_case{"E&xit", "Exit", {1}},
                                         text_case{"&OK", "OK", {0}}, text_case{"a&&b", "a&b", {}},
                                         text_case{"end&", "end&", {}}, text_case{"&&&x", "&x", {1}},
                                         text_case{"", "", {}}));

struct frame_case {
  unsigned sides;
  std::vector<std::string> rows;
};

void PrintTo(const frame_case& c, std::ostream* o) { *o << "sides " << c.sides; }

class Frames : public Paint, public testing::WithParamInterface<frame_case> {};

TEST_P(Frames, CornersFollowTheirTwoSides) {
  painter w(&loop, nullptr, ws_visible | GetParam().sides, {0, 0, 4, 3});
  auto rows = screen();
  // The window is 3 rows high; the empty screen rows below it are dropped.
  rows.resize(3);
  EXPECT_EQ(rows, GetParam().rows);
}

// Corners become plain line cells when one of their sides is missing: top and left alone give
// "┌───". The rows below read "│" because trailing blanks are stripped.
INSTANTIATE_TEST_SUITE_P(Table, Frames,
                         testing::Values(frame_case{0xf, {"┌──┐", "│  │", "└──┘"}},
                                         frame_case{ws_frame_top | ws_frame_bottom, {"────", "", "────"}},
                                         frame_case{ws_frame_left | ws_frame_right, {"│  │", "│  │", "│  │"}},
                                         frame_case{ws_frame_top | ws_frame_left, {"┌───", "│", "│"}},
                                         frame_case{ws_frame_bottom | ws_frame_right, {"   │", "   │", "───┘"}},
                                         frame_case{ws_frame_top, {"────", "", ""}}));

// In 12 columns the four letters and their two tees leave one line cell on the left and three on
// the right.
TEST_F(Paint, CaptionSitsInTheTopFrameLine) {
  painter w(&loop, "Test", 0x2f | ws_visible, {0, 0, 12, 4});
  auto rows = screen();
  EXPECT_EQ(rows[0], "┌─┤Test├───┐");
  EXPECT_EQ(rows[1], "│          │");
  EXPECT_EQ(rows[3], "└──────────┘");
}

TEST_F(Paint, ControlBytesAreDrawnAsQuestionMarks) {
  painter w(&loop, nullptr, ws_visible, {0, 0, 20, 2});
  w.paint = [](paint_context& pc) {
    // Nine bytes become nine cells: escape, newline, 0x7f and 0xe9 turn into '?', while "[2J" is
    // ordinary text. The size less 1 leaves the final null byte out.
    const char s[] = "a\x1b[2J\n\x7f\xe9z";
    point p{0, 0};
    pc.draw_chars(p, s, sizeof s - 1);
    pc.put_char({0, 1}, '\t' | A_BOLD);
  };
  auto rows = screen();
  EXPECT_EQ(rows[0], "a?[2J???z");
  EXPECT_EQ(rows[1], "?");
  EXPECT_TRUE(term.at({0, 1}).attr & A_BOLD);
}

TEST_F(Paint, DrawingStaysInsideTheRegionAndUnderHigherWindows) {
  painter low(&loop, nullptr, ws_visible, {0, 0, 10, 3});
  // Deliberately far larger than the window, so clipping alone decides what appears.
  low.paint = [](paint_context& pc) { pc.fill({-5, -5, 50, 50}, 'l'); };
  painter high(&loop, nullptr, ws_visible, {4, 1, 7, 2});
  high.paint = [](paint_context& pc) { pc.fill({0, 0, 3, 1}, 'h'); };
  auto rows = screen();
  EXPECT_EQ(rows[0], "llllllllll");
  EXPECT_EQ(rows[1], "llllhhhlll");
  EXPECT_EQ(rows[3], "");
  // Repainting the low window leaves the cells of the high one alone.
  term.reset_puts();
  low.invalidate({0, 0, 10, 3}, false);
  rows = screen();
  EXPECT_EQ(rows[1], "llllhhhlll");
  // 30 cells less the 3 under the high window. Each is written once, so a stray erase or a second
  // paint would show in the count.
  EXPECT_EQ(term.puts(), 27);
}

// The frame leaves a 4 by 2 client area from screen cell (1,1). The child starts at (3,2), so just
// columns 3 and 4 of row 2 remain of its 8 by 4 fill.
TEST_F(Paint, ChildrenAreClippedToTheirParentsClientArea) {
  painter parent(&loop, nullptr, ws_visible | 0xf, {0, 0, 6, 4});
  painter child(&parent, nullptr, ws_visible | ws_child, {2, 1, 10, 5});
  child.paint = [](paint_context& pc) { pc.fill({0, 0, 8, 4}, 'c'); };
  auto rows = screen();
  EXPECT_EQ(rows[0], "┌────┐");
  EXPECT_EQ(rows[1], "│    │");
  EXPECT_EQ(rows[2], "│  cc│");
  EXPECT_EQ(rows[3], "└────┘");
}

TEST_F(Paint, ClipChildrenCutsVisibleChildrenOut) {
  painter parent(&loop, nullptr, ws_visible | ws_clip_children, {0, 0, 6, 1});
  parent.paint = [](paint_context& pc) { pc.fill({0, 0, 6, 1}, 'p'); };
  painter child(&parent, nullptr, ws_visible | ws_child, {2, 0, 4, 1});
  int parent_puts = 0;
  // Read during the child's paint, when the parent is done and the child has been erased but has
  // drawn nothing.
  child.paint = [&](paint_context&) { parent_puts = term.puts(); };
  term.reset_puts();
  screen();
  // Frame none; erase and paint of the parent skip the child's two cells.
  EXPECT_EQ(parent_puts, 4 + 4 + 2);  // parent erase, parent paint, child erase
  EXPECT_EQ(term.row_text(0), "pp  pp");
}

TEST_F(Paint, EndingAPaintPutsTheCursorBack) {
  painter w(&loop, nullptr, ws_visible, {0, 0, 10, 1});
  // The fill leaves the output cursor at column 10; without the restore the refresh would show it
  // there, not at column 3.
  w.paint = [](paint_context& pc) { pc.fill({0, 0, 10, 1}, 'x'); };
  loop.show_cursor({3, 0});
  screen();
  EXPECT_EQ(term.shown_cursor(), (point{3, 0}));
  EXPECT_TRUE(term.cursor_visible());
}

}  // namespace
}  // namespace chui
