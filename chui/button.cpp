/*
 * Draws the button and turns a key, a mouse press accepted by track_press, or a msg_select into
 * the same msg_bnclick for the parent. on_paint shows the text reversed while pressed_ is set.
 */
#include "chui/button.hpp"

#include "chui/event_loop.hpp"
#include "chui/paint_context.hpp"

namespace chui {

bool button::on_paint(paint_context& pc) {
  const bool focused = has_focus();
  if (focused) pc.attr_on(A_BOLD);
  pc.put_char({0, 0}, '<');
  point p{1, 0};
  if (pressed_) pc.attr_on(A_REVERSE);
  pc.draw_text(p, text().c_str());
  if (pressed_) pc.attr_off(A_REVERSE);
  // Drawn after the text, so the last column holds '>' even if the text reaches it; at width 8
  // that is column 7.
  pc.put_char({client_width() - 1, 0}, '>');
  if (focused) pc.attr_off(A_BOLD);
  return true;
}

bool button::on_focus(bool, window*) {
  repaint_all();
  return true;
}

bool button::on_char(int key) {
  // Line feed, carriage return and space all click; other keys go to control.
  if (key == 10 || key == 13 || key == ' ') {
    notify_parent(new msg_bnclick(id()));
    return true;
  }
  return control::on_char(key);
}

bool button::on_mouse(bool pressed, point pt) {
  if (track_press(pressed, pt, pressed_)) notify_parent(new msg_bnclick(id()));
  return false;
}

bool button::on_select(msg_select*) {
  notify_parent(new msg_bnclick(id()));
  loop()->set_focus(this);
  return true;
}

}  // namespace chui
