// A single-line text edit drawn as "[text]".
#pragma once
#include "chui/control.hpp"

namespace chui {

class edit : public control {
 public:
  edit(window* parent, const char* text, int id, const rect& r) : edit(parent, text, id, 0, r) {}
  // extra_style: es_password.
  edit(window* parent, const char* text, int id, unsigned extra_style, const rect& r);

  bool on_settext() override;
  bool on_paint(paint_context& pc) override;
  bool on_focus(bool gained, window* other) override;
  bool on_mouse(bool pressed, point pt) override;
  bool on_char(int key) override;

  // Insertion index, and the other end of the selection.
  int cursor() const { return cursor_; }
  int anchor() const { return anchor_; }
  bool has_selection() const { return cursor_ != anchor_; }

 private:
  int length() const { return static_cast<int>(text().size()); }
  void delete_selection();
  point cursor_cell() const;
  void text_changed();

  int cursor_;
  int anchor_ = 0;
};

}  // namespace chui
