// What the event loop and the painter need of a character terminal. The real
// one is curses on the standard screen; tests use a fake grid of cells.
#pragma once
#include <ctime>

#include "chui/curses.hpp"
#include "chui/geometry.hpp"

namespace chui {

struct mouse_event {
  point pt;             // screen cell
  mmask_t buttons = 0;  // curses button state bits
};

class terminal {
 public:
  virtual ~terminal() = default;
  // Columns and lines.
  virtual point size() = 0;
  // Moves the output cursor to p and adds c (character and attributes, the
  // current attributes added); false when p is off the screen.
  virtual bool put_char(point p, chtype c) = 0;
  virtual void attr_on(attr_t a) = 0;
  virtual void attr_off(attr_t a) = 0;
  virtual void move_cursor(point p) = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  // Leave the physical cursor wherever output ends instead of at the
  // output cursor.
  virtual void leave_cursor(bool leave) = 0;
  // Sends what was drawn to the terminal.
  virtual void refresh() = 0;
  // Repaints the whole physical terminal from what was drawn.
  virtual void redraw() = 0;
  // The next key, ERR when none is waiting (never blocks).
  virtual int read_key() = 0;
  // The mouse event behind a KEY_MOUSE; false when there is none.
  virtual bool read_mouse(mouse_event& out) = 0;
  // Descriptor that becomes readable when input waits.
  virtual int input_fd() = 0;
  // Monotonic clock.
  virtual timespec now() = 0;
};

// curses on the standard screen of the current curses screen; the program
// sets the terminal modes up (cbreak, noecho, keypad, nodelay, mouse).
class curses_terminal : public terminal {
 public:
  explicit curses_terminal(int input = 0) : input_(input) {}
  point size() override;
  bool put_char(point p, chtype c) override;
  void attr_on(attr_t a) override;
  void attr_off(attr_t a) override;
  void move_cursor(point p) override;
  void set_cursor_visible(bool visible) override;
  void leave_cursor(bool leave) override;
  void refresh() override;
  void redraw() override;
  int read_key() override;
  bool read_mouse(mouse_event& out) override;
  int input_fd() override { return input_; }
  timespec now() override;

  // The terminal of every loop made without one: curses on descriptor 0.
  static curses_terminal& standard();

 private:
  int input_;
};

}  // namespace chui
