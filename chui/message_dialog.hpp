// The ready-made box: one line of text and an OK, OK/Cancel or Yes/No row.
#pragma once
#include <string>

#include "chui/dialog.hpp"

namespace chui {

class message_dialog : public dialog {
 public:
  // style 2: OK (3) and Cancel (4); 3: Yes (3) and No (4); else OK (1).
  message_dialog(window* parent, const char* title, const char* text, int style);

  bool on_paint(paint_context& pc) override;
  bool on_command(msg_command* m) override;

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Runs a message box modally; returns the id of the button pressed (the
// last result set, 0 if none, when the event loop quits meanwhile).
int message_box(window* parent, const char* title, const char* text, int style);

}  // namespace chui
