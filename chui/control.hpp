// Base of the child windows dialogs and pages are built from.
#pragma once
#include "chui/window.hpp"

namespace chui {

class control : public window {
 public:
  control(window* parent, const char* text, int id, unsigned style, const rect& r)
      : window(parent, text, style, r), id_(id) {}

  bool on_message(msg* m) override;
  // Forwards the key to the parent as a posted msg_char.
  bool on_char(int key) override;
  // An accelerator: take the focus.
  virtual bool on_select(msg_select* m);

  int id() const { return id_; }
  bool has_focus() const;

 protected:
  // Posts a heap message to the parent, if there is one.
  void notify_parent(msg* m);
  // A mouse press takes the focus and the capture; true when the release
  // lands inside the control, which is what clicks it.
  bool track_press(bool pressed, point pt, bool& state);

 private:
  int id_;
};

}  // namespace chui
