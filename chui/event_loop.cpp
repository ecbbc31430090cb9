/*
 * Feeds one UI thread from four sources: posted messages, repaints, terminal input and timers.
 * get_message() picks the next message in that order of preference, and the caller passes it to
 * dispatch(), which delivers and releases it. Other threads come in through post_message(), where
 * a mutex guards the queue and a pipe ends the wait in wait_for_input(). The remaining state, such
 * as focus, capture, timers and cursor, has no lock and belongs to the UI thread.
 */
#include "chui/event_loop.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "chui/window.hpp"
#include "framework/errors.hpp"

namespace chui {

namespace {

constexpr long ns_per_s = 1000000000L;

// Carries whole seconds out of the nanoseconds: 5 s 700 ms plus 600 ms gives 6 s 300 ms. less()
// compares correctly only when tv_nsec stays below one second.
timespec add(timespec a, timespec b) {
  a.tv_sec += b.tv_sec;
  a.tv_nsec += b.tv_nsec;
  while (a.tv_nsec >= ns_per_s) {
    a.tv_nsec -= ns_per_s;
    ++a.tv_sec;
  }
  return a;
}

bool less(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

event_loop::event_loop() : event_loop(curses_terminal::standard()) {}

// The constructing thread is taken as the UI thread. It must also run get_message(), since posts
// from it write no wake-up byte.
event_loop::event_loop(terminal& term) : term_(term), thread_(::pthread_self()) {
  // Both ends non-blocking: a poster never blocks on a full pipe (a full
  // pipe already means a wake-up is pending), and draining never blocks.
  if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) posix::throw_error(errno);
}

event_loop::~event_loop() {
  // The queue owns its messages, so those not yet fetched are released here.
  for (auto& [w, m] : queue_)
    if (m) m->release();
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

bool event_loop::dispatch(window* w, msg* m) {
  // Set up before the liveness test, so m is released on the early return and also when
  // on_message() throws.
  struct releaser {
    msg* m;
    ~releaser() {
      if (m) m->release();
    }
  } r{m};
  if (!w || !sink::is_live(w)) return false;
  return w->on_message(m);
}

bool event_loop::dispatch_if_alive(window* w, msg* m) {
  if (!w || !sink::is_live(w)) return false;
  return dispatch(w, m);
}

void event_loop::post_message(window* w, msg* m) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The UI thread looks at the queue before it waits, so its own posts need no byte. For other
  // threads the byte may go out before the entry is queued: the woken thread needs mutex_ to look,
  // and it is held until both are done.
  if (!::pthread_equal(::pthread_self(), thread_)) {
    const char byte = 0;
    ssize_t n;
    do n = ::write(wake_pipe_[1], &byte, 1);
    while (n < 0 && errno == EINTR);
    // EAGAIN: the pipe is full, so the UI thread wakes anyway.
  }
  queue_.emplace_back(w, m);
}

void event_loop::quit(int code) {
  // Sets the request without waking a wait in progress; get_message() acts on it once the queue is
  // empty and no window needs an update.
  quit_requested_ = true;
  exit_code_ = code;
}

bool event_loop::get_message(msg_pair& out) {
  for (;;) {
    {
      // The lock ends with this block, so posters can get in during painting and waiting.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        out = queue_.front();
        queue_.pop_front();
        return true;
      }
    }
    // The top-level windows form a ring, walked once. Returning after one update lets newly posted
    // messages go ahead of the next repaint.
    if (window* w = top_level_) {
      do {
        window* target = nullptr;
        msg* m = nullptr;
        if (w->get_update_message(target, m)) {
          out = {target, m};
          return true;
        }
        w = w->next();
      } while (w != top_level_);
    }
    // Reached when no update is left, so a series of repaints costs one terminal refresh.
    if (drawn_) {
      term_.refresh();
      drawn_ = false;
    }
    if (quit_requested_) {
      out = {nullptr, new msg_quit(exit_code_)};
      return false;
    }
    if (wait_for_input(out)) return true;
  }
}

void event_loop::drain_wake_pipe() {
  char buf[256];
  // Reads until the pipe is empty. The bytes carry no data, and one wake-up serves many posts
  // because get_message() goes on to empty the queue itself.
  for (;;) {
    ssize_t n = ::read(wake_pipe_[0], buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

// Turns one key code into a message. False means the input was used up or dropped, and
// get_message() starts another pass.
bool event_loop::read_input(int key, msg_pair& out) {
  if (key == KEY_F(12)) {
    term_.redraw();
    return false;
  }
  if (key == KEY_MOUSE) {
    mouse_event ev;
    if (!term_.read_mouse(ev)) return false;
    bool pressed;
    if (ev.buttons & BUTTON1_PRESSED)
      pressed = true;
    else if (ev.buttons & BUTTON1_RELEASED)
      pressed = false;
    else
      return false;
    // A capturing window gets the event wherever the pointer is, so it also sees a release outside
    // its own area.
    window* target = capture_ ? capture_ : hit_test(ev.pt);
    if (!target) return false;
    // A click below a modal dialog must not reach the page under it.
    if (modal_ && !modal_->is_self_or_descendant(target)) return false;
    out = {target, new msg_mouse(pressed, ev.pt - target->client_screen_pos())};
    return true;
  }
  if (!focus_) return false;
  out = {focus_, new msg_char(key)};
  return true;
}

bool event_loop::wait_for_input(msg_pair& out) {
  for (;;) {
    int key = term_.read_key();
    // Input is read before timers are checked, so a due timer waits while keys are pending.
    if (key != ERR) return read_input(key, out);

    timespec wait{60, 0};
    if (!timers_.empty()) {
      timespec now = term_.now();
      // Copied, because pop_front() destroys the entry that is still needed below.
      timer_entry first = timers_.front();
      // Due also when the clock stands exactly on the expiry: a zero wait
      // would only spin until the clock moves on.
      if (!less(now, first.expiry)) {
        timers_.pop_front();
        if (first.periodic) {
          // Counted from the old expiry, so late delivery causes no drift: due at 10 s with a 1 s
          // period and delivered at 12.5 s, it is next due at 11 s and fires again at once.
          first.expiry = add(first.expiry, first.period);
          insert_timer(first);
        }
        out = {first.target, new msg_timer(first.id)};
        return true;
      }
      wait.tv_sec = first.expiry.tv_sec - now.tv_sec;
      wait.tv_nsec = first.expiry.tv_nsec - now.tv_nsec;
      // Borrows a second, as pselect rejects negative nanoseconds: 5.1 s minus 3.9 s gives 2 s and
      // -800000000 ns, which becomes 1 s and 200000000 ns.
      if (wait.tv_nsec < 0) {
        wait.tv_nsec += ns_per_s;
        --wait.tv_sec;
      }
    }
    int in = term_.input_fd();
    fd_set set;
    FD_ZERO(&set);
    FD_SET(in, &set);
    FD_SET(wake_pipe_[0], &set);
    int n = ::pselect(std::max(in, wake_pipe_[0]) + 1, &set, nullptr, nullptr, &wait, nullptr);
    // Returning false sends get_message() back to the queue before more input is read. After
    // input, a timeout or a signal the loop simply starts over.
    if (n > 0 && FD_ISSET(wake_pipe_[0], &set)) {
      drain_wake_pipe();
      return false;
    }
  }
}

// Siblings form a ring whose last member lies on top, so both searches start at prev() of the
// first one and go backwards. Hidden windows are passed over together with their children.
window* event_loop::hit_test(point p) const {
  const window* head = top_level_;
  if (!head) return nullptr;
  window* found = nullptr;
  const window* w = head->prev();
  for (;;) {
    if (w->is_shown() && w->screen_rect().contains(p)) {
      found = const_cast<window*>(w);
      break;
    }
    if (w == head) return nullptr;
    w = w->prev();
  }
  // Down the children, top-most first.
  for (;;) {
    window* c0 = found->first_child();
    if (!c0) return found;
    window* hit = nullptr;
    window* c = c0->prev();
    for (;;) {
      if (c->is_shown() && c->screen_rect().contains(p)) {
        hit = c;
        break;
      }
      if (c == c0) break;
      c = c->prev();
    }
    if (!hit) return found;
    found = hit;
  }
}

// Keeps the list sorted by expiry, so the front is the next one due. An equal expiry goes behind
// those already there, which preserves the order of setting.
void event_loop::insert_timer(const timer_entry& t) {
  auto it = timers_.begin();
  while (it != timers_.end() && !less(t.expiry, it->expiry)) ++it;
  timers_.insert(it, t);
}

void event_loop::set_timer(window* w, int id, int milliseconds, bool periodic) {
  // Leaves at most one timer for a given window and id.
  kill_timer(w, id);
  timer_entry t{};
  t.id = id;
  t.periodic = periodic;
  t.period = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  t.target = w;
  t.expiry = add(term_.now(), t.period);
  insert_timer(t);
}

void event_loop::kill_timer(window* w, int id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->target == w && it->id == id) {
      timers_.erase(it);
      return;
    }
  }
}

window* event_loop::set_focus(window* w) {
  window* old = focus_;
  if (w != old) {
    // Changed before the messages go out, so focus() already gives the new window inside the
    // handlers. Each delivery checks liveness, as the first handler may destroy w.
    focus_ = w;
    if (old) {
      static_msg<msg_focus> lost(false, w);
      dispatch_if_alive(old, &lost);
    }
    if (w) {
      static_msg<msg_focus> gained(true, old);
      dispatch_if_alive(w, &gained);
    }
  }
  return old;
}

window* event_loop::set_capture(window* w) {
  window* old = capture_;
  capture_ = w;
  return old;
}

window* event_loop::set_modal(window* w) {
  window* old = modal_;
  modal_ = w;
  return old;
}

void event_loop::show_cursor(point p) {
  cursor_shown_ = true;
  cursor_pos_ = p;
  // This position stands for a cursor that is visible but has no fixed place.
  if (p == point{-1, -1}) {
    term_.leave_cursor(true);
  } else {
    term_.leave_cursor(false);
    term_.move_cursor(p);
  }
  drawn_ = true;
  term_.set_cursor_visible(true);
}

void event_loop::hide_cursor() {
  cursor_shown_ = false;
  term_.set_cursor_visible(false);
}

void event_loop::move_cursor(point p) {
  // A move while the cursor is hidden is not remembered; show_cursor() sets the position afresh.
  if (!cursor_shown_) return;
  cursor_pos_ = p;
  term_.move_cursor(p);
  drawn_ = true;
}

void event_loop::restore_cursor() {
  if (cursor_shown_) term_.move_cursor(cursor_pos_);
}

// Queued messages for w stay in the queue; dispatch() releases them undelivered once w is no
// longer live. The old focus gets no loss message.
void event_loop::forget(window* w) {
  if (focus_ == w) focus_ = nullptr;
  if (capture_ == w) capture_ = nullptr;
  if (modal_ == w) modal_ = nullptr;
  timers_.remove_if([w](const timer_entry& t) { return t.target == w; });
}

}  // namespace chui
