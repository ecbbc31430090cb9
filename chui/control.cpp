/*
 * Ties child windows to the event loop. Keys and reports travel to the parent as posted messages,
 * while focus and capture are changed directly on the loop.
 */
#include "chui/control.hpp"

#include "chui/event_loop.hpp"

namespace chui {

bool control::on_message(msg* m) {
  if (auto* s = dynamic_cast<msg_select*>(m)) return on_select(s);
  return window::on_message(m);
}

bool control::on_char(int key) {
  if (!parent()) return false;
  loop()->post_message(parent(), new msg_char(key));
  return true;
}

bool control::on_select(msg_select*) {
  loop()->set_focus(this);
  return true;
}

bool control::has_focus() const { return loop()->focus() == this; }

// Takes over m: with no parent to post to, it has to be released here.
void control::notify_parent(msg* m) {
  if (parent())
    loop()->post_message(parent(), m);
  else
    m->release();
}

bool control::track_press(bool pressed, point pt, bool& state) {
  // A release whose press began elsewhere finds state already false and stops here, so it is no
  // click.
  if (pressed == state) return false;
  bool clicked = false;
  if (pressed) {
    loop()->set_focus(this);
    loop()->set_capture(this);
  } else {
    loop()->set_capture(nullptr);
    // The capture also delivers releases from outside, hence the bounds test.
    clicked = pt.x >= 0 && pt.x < client_width() && pt.y >= 0 && pt.y < client_height();
  }
  repaint_all();
  state = pressed;
  return clicked;
}

}  // namespace chui
