// A terminal in memory for tests: a grid of cells with attributes, scripted
// keys and mouse events behind a real pipe (so the loop's pselect runs for
// real) and a clock the test sets.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chui/terminal.hpp"

namespace chui {

class event_loop;

class fake_terminal : public terminal {
 public:
  struct cell {
    chtype ch = ' ';  // character, or A_ALTCHARSET with the line letter
    attr_t attr = 0;
  };

  fake_terminal(int cols = 80, int lines = 24);
  fake_terminal(const fake_terminal&) = delete;
  fake_terminal& operator=(const fake_terminal&) = delete;
  ~fake_terminal() override;

  point size() override { return {cols_, lines_}; }
  bool put_char(point p, chtype c) override;
  void attr_on(attr_t a) override { attrs_ |= a; }
  void attr_off(attr_t a) override { attrs_ &= ~a; }
  void move_cursor(point p) override;
  void set_cursor_visible(bool visible) override { cursor_visible_ = visible; }
  void leave_cursor(bool leave) override { leave_cursor_ = leave; }
  void refresh() override;
  void redraw() override { ++redraws_; }
  int read_key() override;
  bool read_mouse(mouse_event& out) override;
  int input_fd() override { return pipe_[0]; }
  timespec now() override;

  // Script, from any thread.
  void push_key(int key);
  void push_keys(std::string_view keys);
  void push_mouse(point pt, mmask_t buttons);
  // A KEY_MOUSE whose event cannot be read.
  void push_broken_mouse();
  std::size_t pending_input() const;

  void set_now(timespec t) { now_ = t; }
  void advance_ms(long ms);

  // Called when the loop finds no key waiting; may push more input.
  std::function<void()> on_idle;

  // What the last refresh sent to the screen. Line cells read as the box
  // drawing characters, so a row's text is UTF-8.
  std::vector<std::string> screen_text() const;
  std::string row_text(int y) const;
  const cell& at(point p) const { return shown_[index(p)]; }
  // What was drawn, refreshed or not.
  const cell& drawn_at(point p) const { return grid_[index(p)]; }
  int refreshes() const { return refreshes_; }
  // Cells written since the last reset_puts.
  int puts() const { return puts_; }
  void reset_puts() { puts_ = 0; }
  int redraws() const { return redraws_; }
  // Physical cursor as of the last refresh.
  point shown_cursor() const { return shown_cursor_; }
  point cursor() const { return cursor_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool cursor_left() const { return leave_cursor_; }
  attr_t attrs() const { return attrs_; }

 private:
  std::size_t index(point p) const { return static_cast<std::size_t>(p.y * cols_ + p.x); }
  void signal_input();

  int cols_;
  int lines_;
  std::vector<cell> grid_;
  std::vector<cell> shown_;
  attr_t attrs_ = 0;
  point cursor_{0, 0};
  point shown_cursor_{0, 0};
  bool cursor_visible_ = false;
  bool leave_cursor_ = false;
  int refreshes_ = 0;
  int puts_ = 0;
  int redraws_ = 0;
  timespec now_{1000, 0};
  mutable std::mutex mutex_;
  std::deque<int> keys_;
  std::deque<mouse_event> mice_;
  int pipe_[2] = {-1, -1};
};

// Runs the loop until it waits for input with nothing left to read (every
// posted message, paint and scripted key handled). Returns false when the
// loop ended instead; then *code holds the quit code when given.
bool pump(event_loop& loop, fake_terminal& term, int* code = nullptr);

}  // namespace chui
