/*
 * Draws the box and lets space, the mouse and msg_select change the tick through toggle, which
 * reports to the parent. set_checked changes the same checked_ without a message.
 */
#include "chui/checkbox.hpp"

#include "chui/event_loop.hpp"
#include "chui/paint_context.hpp"

namespace chui {

bool checkbox::on_paint(paint_context& pc) {
  const bool focused = has_focus();
  const bool parens = style() & bs_parens;
  if (focused) pc.attr_on(A_BOLD);
  pc.put_char({0, 0}, parens ? '(' : '[');
  // A_REVERSE is combined with the character itself, so only the mark's cell is reversed and
  // nothing needs switching off.
  pc.put_char({1, 0}, (checked_ ? '*' : ' ') | (pressed_ ? A_REVERSE : 0));
  pc.put_char({2, 0}, parens ? ')' : ']');
  point p{4, 0};
  pc.draw_text(p, text().c_str());
  if (focused) pc.attr_off(A_BOLD);
  return true;
}

bool checkbox::on_focus(bool, window*) {
  repaint_all();
  return true;
}

// Can clear a box that has bs_no_uncheck, which toggle refuses to do.
void checkbox::set_checked(bool c) {
  if (c == checked_) return;
  checked_ = c;
  repaint_all();
}

void checkbox::toggle() {
  // A ticked radio choice stays ticked; the dialog unticks the others.
  if (checked_ && (style() & bs_no_uncheck)) return;
  // Changed before the message is created, so a parent handling it reads the new state from
  // checked().
  checked_ = !checked_;
  repaint_all();
  notify_parent(new msg_bnclick(id()));
}

bool checkbox::on_char(int key) {
  if (key == ' ') {
    toggle();
    return true;
  }
  return control::on_char(key);
}

bool checkbox::on_mouse(bool pressed, point pt) {
  if (track_press(pressed, pt, pressed_)) toggle();
  return false;
}

bool checkbox::on_select(msg_select*) {
  toggle();
  loop()->set_focus(this);
  return true;
}

}  // namespace chui
