// The base of the console's edit dialogs: a centred framed box with "&OK"
// and "&Cancel" in its bottom row, Enter and Esc mapped to them, and a
// check of the concrete dialog's values before it closes.
#pragma once
#include "chui/button.hpp"
#include "chui/dialog.hpp"

namespace mivo {

inline constexpr int ok_command = -32767;
inline constexpr int cancel_command = -32766;

class standard_dialog : public chui::dialog {
 public:
  // s: the whole box, {w, h}; on return the client size, for placing the
  // controls.
  standard_dialog(chui::window* parent, const char* title, chui::point& s);
  // For a dialog that reads the client size afterwards.
  standard_dialog(chui::window* parent, const char* title, chui::point&& s)
      : standard_dialog(parent, title, s) {}

  bool on_size() override;
  bool on_char(int key) override;
  bool on_command(chui::msg_command* m) override;
  // Called as the dialog is about to close: ok for OK or Enter. False keeps
  // it open.
  virtual bool validate(bool ok);

  // The centred rectangle of a box of that size on the loop's terminal.
  static chui::rect centred(chui::event_loop* loop, chui::point size);

 protected:
  void close(bool ok);

 private:
  void place_buttons();
  chui::button* ok_button_;
  chui::button* cancel_button_;
};

}  // namespace mivo
