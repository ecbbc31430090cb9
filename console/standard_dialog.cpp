/*
 * Gives edit dialogs their OK and Cancel buttons and one way out: Enter, Esc and both button
 * commands go through validate, and only a true answer reaches close, which stores the result and
 * clears running.
 */
#include "console/standard_dialog.hpp"

#include "chui/event_loop.hpp"

namespace mivo {

chui::rect standard_dialog::centred(chui::event_loop* loop, chui::point size) {
  const chui::point screen = loop->term().size();
  const int x = (screen.x - size.x) / 2, y = (screen.y - size.y) / 2;
  return {x, y, x + size.x, y + size.y};
}

standard_dialog::standard_dialog(chui::window* parent, const char* title, chui::point& s)
    : chui::dialog(parent, title, 0x2f, centred(parent->loop(), s)) {
  // The base class has already been built from the whole box, so s can now be overwritten with the
  // client size that the derived constructor needs.
  s = {client_width(), client_height()};
  ok_button_ = new chui::button(this, "&OK", ok_command, chui::rect{});
  cancel_button_ = new chui::button(this, "&Cancel", cancel_command, chui::rect{});
  place_buttons();
}

void standard_dialog::place_buttons() {
  const int cw = client_width(), ch = client_height();
  // With a client width of 40, OK covers columns 26 to 29 and Cancel 31 to 38, leaving the last
  // column free.
  ok_button_->move({cw - 14, ch - 1, cw - 10, ch});
  cancel_button_->move({cw - 9, ch - 1, cw - 1, ch});
}

bool standard_dialog::on_size() {
  place_buttons();
  // After every control the concrete dialog made: last in the Tab order.
  ok_button_->bring_to_top();
  cancel_button_->bring_to_top();
  return true;
}

void standard_dialog::close(bool ok) {
  result = ok ? 1 : 0;
  running = false;
}

bool standard_dialog::on_char(int key) {
  if (key == 27 || key == 13) {
    if (validate(key == 13)) close(key == 13);
    return true;
  }
  return chui::dialog::on_char(key);
}

bool standard_dialog::on_command(chui::msg_command* m) {
  if (m->id != ok_command && m->id != cancel_command) return false;
  if (validate(m->id == ok_command)) close(m->id == ok_command);
  return true;
}

bool standard_dialog::validate(bool) { return true; }

}  // namespace mivo
