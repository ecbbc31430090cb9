// What the console's status thread learns from the daemon, and the shared
// pointers through which it reaches the UI thread: only by posted messages,
// and only to windows still registered.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "chui/msg.hpp"
#include "chui/window.hpp"
#include "uiclient/full_status.hpp"

namespace mivo {

class main_window;

class msg_full_status : public chui::msg {
 public:
  unit_status unit;
  poll_status acu;
  poll_status modem;
};

class msg_partial_status : public chui::msg {
 public:
  msg_partial_status(int state_, const char* text_);
  int state;     // 1 transmit enabled, 0 disabled, -1 the request failed
  char text[50];  // at most 49 characters
};

// Guards the two registrations. Lock order: this, then the event loop's
// own mutex; the UI thread never holds the loop's while it takes this.
extern std::mutex status_lock;

// The page that wants the full status every second, or none.
void set_status_page(chui::window* page);
// The window the service-area status goes to, or none.
void set_main_window(main_window* window);

// A registration for the life of a scope: whatever way the scope is left,
// the window is unregistered (under status_lock) before it is destroyed.
template <typename W>
class status_registration {
 public:
  status_registration(void (*set)(W*), W* window) : set_(set) { set_(window); }
  ~status_registration() { set_(nullptr); }
  status_registration(const status_registration&) = delete;
  status_registration& operator=(const status_registration&) = delete;

 private:
  void (*set_)(W*);
};

// Asks the status thread to end, waking its sleep.
struct status_stop {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

// The status thread's body: polls once a second until stop is set.
void status_poll_thread(status_stop& stop);

// The status thread. It is detached when the object goes (the process ends
// right after), unless asked to be stopped and joined, as tests do.
class status_thread {
 public:
  explicit status_thread(bool join_at_end);
  ~status_thread();
  status_thread(const status_thread&) = delete;
  status_thread& operator=(const status_thread&) = delete;

 private:
  std::shared_ptr<status_stop> stop_;
  pthread_t thread_;
  bool join_;
};

}  // namespace mivo
