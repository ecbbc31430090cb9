// A check box drawn as "[*] text" (or "(*) text" with bs_parens).
#pragma once
#include "chui/control.hpp"

namespace chui {

class checkbox : public control {
 public:
  checkbox(window* parent, const char* text, int id, const rect& r) : checkbox(parent, text, id, 0, r) {}
  // extra_style: bs_parens, bs_no_uncheck.
  checkbox(window* parent, const char* text, int id, unsigned extra_style, const rect& r)
      : control(parent, text, id, extra_style | ws_visible | ws_child | ws_tab_stop, r) {}

  bool on_paint(paint_context& pc) override;
  bool on_focus(bool gained, window* other) override;
  bool on_char(int key) override;
  bool on_mouse(bool pressed, point pt) override;
  bool on_select(msg_select* m) override;

  bool checked() const { return checked_; }
  // The program's own change: repaints when it changes, posts nothing.
  void set_checked(bool c);
  bool pressed() const { return pressed_; }

 private:
  // The operator's change.
  void toggle();

  bool checked_ = false;
  bool pressed_ = false;
};

}  // namespace chui
