/*
 * Keeps a line of text together with two indices, cursor_ and anchor_, that mark a selection where
 * they differ. Edits by key end in text_changed(), which moves the terminal cursor, asks for a
 * repaint and tells the parent. Construction and on_settext() select the whole text, while moves
 * and edits set both indices equal, so a selection here is the whole text or nothing.
 */
#include "chui/edit.hpp"

#include <algorithm>

#include "chui/event_loop.hpp"
#include "chui/paint_context.hpp"

namespace chui {

// cursor_ starts at the end and anchor_ at its default 0, so an initial "abc" is selected from 0
// to 3 and the first typed character replaces it.
edit::edit(window* parent, const char* text, int id, unsigned extra_style, const rect& r)
    : control(parent, text, id, extra_style | ws_visible | ws_child | ws_tab_stop, r),
      cursor_(static_cast<int>(this->text().size())) {}

bool edit::on_settext() {
  anchor_ = 0;
  cursor_ = length();
  repaint_all();
  return true;
}

bool edit::on_paint(paint_context& pc) {
  const bool focused = has_focus();
  if (focused) pc.attr_on(A_BOLD);
  pc.put_char({0, 0}, '[');
  pc.put_char({client_width() - 1, 0}, ']');
  // The text is cut off where the closing bracket stands.
  const int n = std::max(0, std::min(length(), client_width() - 2));
  const bool reverse = focused && has_selection();
  // Switched on after the brackets are drawn, so they stay unreversed.
  if (reverse) pc.attr_on(A_REVERSE);
  point p{1, 0};
  if (style() & es_password) {
    for (int i = 0; i < n; ++i, ++p.x) pc.put_char(p, '*');
  } else {
    // What the operator typed is drawn as it stands: no accelerators.
    pc.draw_chars(p, text().c_str(), n);
  }
  if (reverse) pc.attr_off(A_REVERSE);
  if (focused) pc.attr_off(A_BOLD);
  return true;
}

point edit::cursor_cell() const { return client_screen_pos() + point{cursor_ + 1, 0}; }

bool edit::on_focus(bool gained, window*) {
  if (gained)
    loop()->show_cursor(cursor_cell());
  else
    loop()->hide_cursor();
  repaint_all();
  return true;
}

bool edit::on_mouse(bool pressed, point pt) {
  // Focus comes first: gaining it shows the cursor, and the move_cursor() below does nothing while
  // the cursor is hidden.
  if (!has_focus()) loop()->set_focus(this);
  loop()->set_capture(pressed ? this : nullptr);
  const bool had_selection = has_selection();
  // Column 0 holds the bracket, so a click there gives -1 and is clamped to 0. With the capture
  // held, points can also lie outside the edit.
  cursor_ = anchor_ = std::clamp(pt.x - 1, 0, length());
  loop()->move_cursor(cursor_cell());
  if (had_selection) repaint_all();
  return true;
}

void edit::delete_selection() {
  const int lo = std::clamp(std::min(anchor_, cursor_), 0, length());
  const int hi = std::clamp(std::max(anchor_, cursor_), 0, length());
  text_ref().erase(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo));
  cursor_ = anchor_ = lo;
}

void edit::text_changed() {
  loop()->move_cursor(cursor_cell());
  repaint_all();
  notify_parent(new msg_txtchanged(id()));
}

bool edit::on_char(int key) {
  // 127 and 8 are what many terminals send for the backspace key.
  if (key == 127 || key == 8) key = KEY_BACKSPACE;
  if (key >= 32 && key <= 126) {
    // This leaves cursor_ where the erased text began, which is where the new character goes.
    if (has_selection()) delete_selection();
    text_ref().insert(static_cast<std::size_t>(cursor_), 1, static_cast<char>(key));
    cursor_ = anchor_ = cursor_ + 1;
    text_changed();
    return true;
  }
  switch (key) {
    case KEY_BACKSPACE:
      if (has_selection()) {
        delete_selection();
      } else if (cursor_ > 0) {
        text_ref().erase(static_cast<std::size_t>(cursor_ - 1), 1);
        cursor_ = anchor_ = cursor_ - 1;
      } else {
        // Nothing to erase: the key counts as handled, but the parent gets no change message.
        return true;
      }
      text_changed();
      return true;
    case KEY_DC:
      if (has_selection()) {
        delete_selection();
      } else if (cursor_ < length()) {
        text_ref().erase(static_cast<std::size_t>(cursor_), 1);
        anchor_ = cursor_;
      } else {
        return true;
      }
      text_changed();
      return true;
    case KEY_LEFT:
    case KEY_RIGHT: {
      const bool had_selection = has_selection();
      if (key == KEY_LEFT) {
        if (had_selection)
          cursor_ = std::max(0, cursor_ - 1);
        else if (cursor_ > 0)
          --cursor_;
      } else if (cursor_ < length()) {
        ++cursor_;
      }
      // Drops the selection even when the cursor can't move: with "abc" selected, KEY_RIGHT keeps
      // cursor_ at 3 and brings anchor_ up to 3.
      anchor_ = cursor_;
      loop()->move_cursor(cursor_cell());
      if (had_selection) repaint_all();
      return true;
    }
  }
  return control::on_char(key);
}

}  // namespace chui
