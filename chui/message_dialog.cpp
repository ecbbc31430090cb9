/*
 * Sizes and centres a dialog around one line of text, gives it a row of buttons and turns the
 * command that arrives into the dialog's result. The constructor works the width out again with
 * box_width, so the buttons are centred in the same box that box_rect placed.
 */
#include "chui/message_dialog.hpp"

#include <algorithm>
#include <cstring>

#include "chui/button.hpp"
#include "chui/event_loop.hpp"
#include "chui/paint_context.hpp"

namespace chui {

namespace {

// Title "Error" needs 5 + 6 = 11 and text "Disk full" 9 + 4 = 13, so the box is 13 wide. Null
// counts as empty.
int box_width(const char* title, const char* text) {
  return std::max(static_cast<int>(std::strlen(title ? title : "")) + 6,
                  static_cast<int>(std::strlen(text ? text : "")) + 4);
}

rect box_rect(window* parent, const char* title, const char* text) {
  const point screen = parent->loop()->term().size();
  const int w = box_width(title, text);
  // On an 80 by 24 screen a box 20 wide lands at column 30, row 10.
  const int x = (screen.x - w) / 2, y = (screen.y - 4) / 2;
  return {x, y, x + w, y + 4};
}

}  // namespace

message_dialog::message_dialog(window* parent, const char* title, const char* text, int style)
    : dialog(parent, title, 0x2f, box_rect(parent, title, text)), message_(text ? text : "") {
  const int w = box_width(title, text);
  if (style == 2) {
    const int x = (w - 14) / 2;
    new button(this, "&OK", 3, {x, 1, x + 4, 2});
    new button(this, "&Cancel", 4, {x + 5, 1, x + 13, 2});
  } else if (style == 3) {
    // 10 is 5 cells for Yes, a gap of 1 and 4 for No.
    const int x = (w - 10) / 2;
    new button(this, "&Yes", 3, {x, 1, x + 5, 2});
    new button(this, "&No", 4, {x + 6, 1, x + 10, 2});
  } else {
    const int x = (w - 4) / 2;
    new button(this, "&OK", 1, {x, 1, x + 4, 2});
  }
}

bool message_dialog::on_paint(paint_context& pc) {
  // The text often is an exception's or the daemon's: drawn as it stands.
  point p{1, 0};
  pc.draw_chars(p, message_.c_str(), static_cast<int>(message_.size()));
  return true;
}

bool message_dialog::on_command(msg_command* m) {
  running = false;
  // The ids given to the buttons in the constructor come back here.
  result = m->id;
  return true;
}

int message_box(window* parent, const char* title, const char* text, int style) {
  message_dialog d(parent, title, text, style);
  return d.do_modal();
}

}  // namespace chui
