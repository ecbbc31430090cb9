// A push button drawn as "<text>".
#pragma once
#include "chui/control.hpp"

namespace chui {

class button : public control {
 public:
  button(window* parent, const char* text, int id, const rect& r) : button(parent, text, id, 0, r) {}
  // The three ws_ styles are set whatever extra_style holds; it can add bits but not remove these.
  button(window* parent, const char* text, int id, unsigned extra_style, const rect& r)
      : control(parent, text, id, extra_style | ws_visible | ws_child | ws_tab_stop, r) {}

  bool on_paint(paint_context& pc) override;
  bool on_focus(bool gained, window* other) override;
  bool on_char(int key) override;
  bool on_mouse(bool pressed, point pt) override;
  bool on_select(msg_select* m) override;

  bool pressed() const { return pressed_; }

 private:
  // Handed to track_press by on_mouse. Keys and on_select leave it alone, so they click without
  // the reversed look.
  bool pressed_ = false;
};

}  // namespace chui
