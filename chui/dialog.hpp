// A window that manages its controls: initialisation on first show, one
// command handler, focus movement, accelerators and modal runs.
#pragma once
#include "chui/control.hpp"
#include "chui/window.hpp"

namespace chui {

class dialog : public window {
 public:
  using window::window;

  bool on_message(msg* m) override;
  bool on_show() override;
  bool on_char(int key) override;
  bool on_mouse(bool pressed, point pt) override;
  virtual bool on_init();
  virtual bool on_command(msg_command* m);

  bool find_control(int id, control*& out);
  bool first_tab_stop(window*& out);
  bool next_tab_stop(window* w, window*& out);
  bool prev_tab_stop(window* w, window*& out);
  bool find_accelerator(char letter, window*& out);
  // Runs the dialog in a nested message loop until a handler clears
  // running or the event loop quits; returns result.
  int do_modal();

  bool running = false;
  int result = 0;
  bool initialised = false;
};

}  // namespace chui
