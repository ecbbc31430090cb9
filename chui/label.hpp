// A line of static text.
#pragma once
#include "chui/control.hpp"

namespace chui {

// Holds no state of its own: text and style come from control, and the overrides read them at
// paint time.
class label : public control {
 public:
  // Without extra style bits the text starts at column 0.
  label(window* parent, const char* text, int id, const rect& r) : label(parent, text, id, 0, r) {}
  // extra_style: ls_center.
  label(window* parent, const char* text, int id, unsigned extra_style, const rect& r)
      : control(parent, text, id, extra_style | ws_visible | ws_child, r) {}

  bool on_settext() override;
  bool on_paint(paint_context& pc) override;
};

}  // namespace chui
