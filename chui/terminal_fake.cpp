/*
 * Implements the in-memory terminal and the pump that drives an event loop over it. Drawing goes
 * into grid_, and refresh copies it to shown_, from which the text functions read. Scripted keys
 * and mouse events wait in queues under mutex_, with bytes in a pipe that keep the descriptor
 * readable while keys are queued. When read_key finds nothing it calls on_idle, which pump uses to
 * learn that all the work is done.
 */
#include "chui/fake_terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "chui/event_loop.hpp"
#include "framework/errors.hpp"

namespace chui {

// shown_ copies grid_, which relies on grid_ being declared before it.
fake_terminal::fake_terminal(int cols, int lines)
    : cols_(cols), lines_(lines), grid_(static_cast<std::size_t>(cols * lines)), shown_(grid_) {
  // Non-blocking on both ends: read_key drains until nothing is left, and a full pipe must not
  // stall a push.
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) posix::throw_error(errno);
}

fake_terminal::~fake_terminal() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

bool fake_terminal::put_char(point p, chtype c) {
  if (p.x < 0 || p.y < 0 || p.x >= cols_ || p.y >= lines_) return false;
  ++puts_;
  // The line-drawing flag is moved from the attributes to ch, so that cell_text can test it and
  // attr holds just the visible attributes.
  grid_[index(p)] = {c & (A_CHARTEXT | A_ALTCHARSET), (c & A_ATTRIBUTES & ~A_ALTCHARSET) | attrs_};
  // The output cursor advances like curses' does.
  cursor_ = p.x + 1 < cols_ ? point{p.x + 1, p.y} : point{0, p.y + 1 < lines_ ? p.y + 1 : p.y};
  return true;
}

void fake_terminal::move_cursor(point p) {
  if (p.x < 0 || p.y < 0 || p.x >= cols_ || p.y >= lines_) return;
  cursor_ = p;
}

void fake_terminal::refresh() {
  // Copies the cursor as well, so tests see both as of the same refresh.
  shown_ = grid_;
  shown_cursor_ = cursor_;
  ++refreshes_;
}

void fake_terminal::signal_input() {
  const char b = 0;
  // EAGAIN means the pipe is full and therefore already readable, so losing this byte does no
  // harm.
  if (::write(pipe_[1], &b, 1) < 0 && errno != EAGAIN) posix::throw_error(errno);
}

int fake_terminal::read_key() {
  // The second pass picks up a key that on_idle has pushed.
  for (int pass = 0; pass < 2; ++pass) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!keys_.empty()) {
        int k = keys_.front();
        keys_.pop_front();
        char b;
        // Emptied together with the queue and under the lock; otherwise a wait would wake with no
        // key, or a concurrent push could lose its byte.
        if (keys_.empty())
          while (::read(pipe_[0], &b, 1) > 0) {
          }
        return k;
      }
    }
    // Called without the lock, because on_idle may push input and the mutex is not recursive.
    if (pass == 0 && on_idle) on_idle();
  }
  return ERR;
}

bool fake_terminal::read_mouse(mouse_event& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mice_.empty()) return false;
  out = mice_.front();
  mice_.pop_front();
  return true;
}

timespec fake_terminal::now() { return now_; }

void fake_terminal::advance_ms(long ms) {
  now_.tv_sec += ms / 1000;
  now_.tv_nsec += (ms % 1000) * 1000000L;
  // From 1000 s and 600000000 ns, 1500 ms gives 1001 s and 1100000000 ns, carried to 1002 s and
  // 100000000 ns. One carry is enough for a non-negative ms.
  if (now_.tv_nsec >= 1000000000L) {
    now_.tv_nsec -= 1000000000L;
    ++now_.tv_sec;
  }
}

void fake_terminal::push_key(int key) {
  std::lock_guard<std::mutex> lock(mutex_);
  keys_.push_back(key);
  signal_input();
}

void fake_terminal::push_keys(std::string_view keys) {
  // The cast keeps bytes from 0x80 up positive, so none can look like ERR.
  for (char c : keys) push_key(static_cast<unsigned char>(c));
}

void fake_terminal::push_mouse(point pt, mmask_t buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Event and key are queued under one lock, so a reader that gets KEY_MOUSE finds its event.
  mice_.push_back({pt, buttons});
  keys_.push_back(KEY_MOUSE);
  signal_input();
}

void fake_terminal::push_broken_mouse() { push_key(KEY_MOUSE); }

std::size_t fake_terminal::pending_input() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.size();
}

namespace {

// The letters are the curses names of the line-drawing characters; one outside this list shows as
// '#'.
std::string cell_text(const fake_terminal::cell& c) {
  if (c.ch & A_ALTCHARSET) {
    switch (c.ch & A_CHARTEXT) {
      case 'q': return "─";
      case 'x': return "│";
      case 'l': return "┌";
      case 'k': return "┐";
      case 'm': return "└";
      case 'j': return "┘";
      case 't': return "├";
      case 'u': return "┤";
      case 'w': return "┬";
      case 'v': return "┴";
      case 'n': return "┼";
    }
    return "#";
  }
  return std::string(1, static_cast<char>(c.ch & A_CHARTEXT));
}

// Ends every loop level once the marker has been delivered.
class idle_marker : public msg {
 public:
  explicit idle_marker(bool* flag) : flag_(flag) {}
  // Setting the flag on release rather than on handling works without a target window. The flag
  // must outlive the message.
  void release() override {
    *flag_ = true;
    delete this;
  }

 private:
  bool* flag_;
};

}  // namespace

std::string fake_terminal::row_text(int y) const {
  std::string s;
  for (int x = 0; x < cols_; ++x) s += cell_text(shown_[index({x, y})]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> fake_terminal::screen_text() const {
  std::vector<std::string> rows;
  for (int y = 0; y < lines_; ++y) rows.push_back(row_text(y));
  return rows;
}

// The first idle call posts a marker; its release sets idle, and the loop below ends after that
// dispatch.
bool pump(event_loop& loop, fake_terminal& term, int* code) {
  bool idle = false, posted = false;
  term.on_idle = [&] {
    if (!posted) {
      posted = true;
      // From another thread, as the status thread would: it wakes the wait.
      std::thread([&] { loop.post_message(nullptr, new idle_marker(&idle)); }).join();
    } else if (idle) {
      // Idle again inside a nested loop that nothing will end: stop it all
      // rather than wait for ever.
      loop.quit(-99);
    }
  };
  bool ok = true;
  while (!idle) {
    msg_pair p{nullptr, nullptr};
    if (!loop.get_message(p)) {
      // get_message returning false is taken to mean that p.second is a msg_quit.
      if (code) *code = static_cast<msg_quit*>(p.second)->code;
      p.second->release();
      ok = false;
      break;
    }
    loop.dispatch(p.first, p.second);
  }
  // The callback refers to this function's locals, so it must not outlive the call.
  term.on_idle = nullptr;
  return ok;
}

}  // namespace chui
