// The UI thread's loop: posted messages, repainting, terminal input, timers.
#pragma once
#include <pthread.h>
#include <time.h>

#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "chui/geometry.hpp"
#include "chui/msg.hpp"
#include "chui/terminal.hpp"

namespace chui {

class window;

using msg_pair = std::pair<window*, msg*>;

class event_loop {
 public:
  struct timer_entry {
    int id;
    bool periodic;
    timespec period;
    window* target;
    timespec expiry;  // CLOCK_MONOTONIC
  };

  // On curses' standard screen (the program has set curses up).
  event_loop();
  explicit event_loop(terminal& term);
  event_loop(const event_loop&) = delete;
  event_loop& operator=(const event_loop&) = delete;
  ~event_loop();

  // The next message; false, with a heap msg_quit the caller releases, when
  // the loop has to end.
  bool get_message(msg_pair& out);
  // Delivers to w when it is still alive; releases m in every case.
  bool dispatch(window* w, msg* m);
  // Delivers to w when it is alive; leaves m alone otherwise.
  bool dispatch_if_alive(window* w, msg* m);
  // Hands a heap message to the UI thread; callable from any thread.
  void post_message(window* w, msg* m);
  void quit(int code);

  void set_timer(window* w, int id, int milliseconds, bool periodic);
  void kill_timer(window* w, int id);

  window* set_focus(window* w);
  window* focus() const { return focus_; }
  window* set_capture(window* w);
  window* capture() const { return capture_; }

  void show_cursor(point p);
  void hide_cursor();
  void move_cursor(point p);
  void restore_cursor();
  bool cursor_shown() const { return cursor_shown_; }
  point cursor_pos() const { return cursor_pos_; }

  // The dialog running modally, if any: mouse input outside it is dropped
  // while it runs. Returns the previous one.
  window* set_modal(window* w);
  window* modal() const { return modal_; }

  window* top_level() const { return top_level_; }
  terminal& term() { return term_; }
  void set_drawn() { drawn_ = true; }
  bool quit_requested() const { return quit_requested_; }
  int exit_code() const { return exit_code_; }
  const std::list<timer_entry>& timers() const { return timers_; }

 private:
  friend class window;
  bool wait_for_input(msg_pair& out);
  bool read_input(int key, msg_pair& out);
  window* hit_test(point p) const;
  void insert_timer(const timer_entry& t);
  void drain_wake_pipe();
  // A destroyed window leaves no focus, capture or timer behind.
  void forget(window* w);

  terminal& term_;
  window* top_level_ = nullptr;
  window* focus_ = nullptr;
  window* capture_ = nullptr;
  pthread_t thread_;
  std::list<timer_entry> timers_;
  std::mutex mutex_;
  std::deque<msg_pair> queue_;
  int wake_pipe_[2] = {-1, -1};
  bool drawn_ = false;
  int exit_code_ = -1;
  bool quit_requested_ = false;
  bool cursor_shown_ = false;
  point cursor_pos_{-1, -1};
  window* modal_ = nullptr;
};

}  // namespace chui
