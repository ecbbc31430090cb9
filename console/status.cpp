/*
 * Polls the daemon about once a second on a background thread and hands the answers to the UI
 * thread as posted messages. Each round asks for the full status only while a page is registered,
 * then for the service-area status only while a main window is. status_lock guards both
 * registrations but is not held during a request, so the target is checked again when the message
 * is posted. Ending the thread goes through the separate status_stop, which the thread and its
 * owner share.
 */
#include "console/status.hpp"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <string>

#include "chui/event_loop.hpp"
#include "console/main_window.hpp"
#include "framework/errors.hpp"
#include "console/daemon_request.hpp"

namespace mivo {

namespace {

constexpr uint8_t get_service_area_status_code = 0xEC;

chui::window* status_page = nullptr;
chui::window* registered_main_window = nullptr;

// Under status_lock: hands m to page when it is still the registered one.
void post_to_status_page(chui::window* page, chui::msg* m) {
  std::lock_guard lock(status_lock);
  // set_status_page takes the same lock, so the page cannot unregister between this comparison and
  // the post.
  if (page && status_page == page)
    page->loop()->post_message(page, m);
  else
    m->release();
}

void post_to_main_window(chui::msg* m) {
  std::lock_guard lock(status_lock);
  if (registered_main_window)
    registered_main_window->loop()->post_message(registered_main_window, m);
  else
    m->release();
}

void poll_full_status() {
  chui::window* page;
  {
    std::lock_guard lock(status_lock);
    page = status_page;
  }
  if (!page) return;
  auto m = std::make_unique<msg_full_status>();
  try {
    read_full_status(m->unit, m->acu, m->modem);
  } catch (const std::exception&) {
    // A failed poll posts nothing, so the page keeps its last values.
    return;
  }
  // A page that left meanwhile, or another one that came, gets nothing.
  post_to_status_page(page, m.release());
}

void poll_service_area_status() {
  {
    std::lock_guard lock(status_lock);
    if (!registered_main_window) return;
  }
  int state;
  std::string text;
  try {
    uint8_t transmit = 0;
    ask_daemon(get_service_area_status_code, {}, [&](io::ibuffer& in) {
      transmit = in.get_u8();
      in.get_u32();  // area
      in.get_u32();  // bound
      text = in.get_string();
    });
    state = transmit;
  } catch (const std::exception& e) {
    // Unlike the full status, a failure here is reported: state -1 with the exception's text,
    // which the message cuts to 49 characters.
    state = -1;
    text = e.what();
  }
  post_to_main_window(new msg_partial_status(state, text.c_str()));
}

void* status_thread_main(void* arg) {
  // Takes over the heap-allocated shared_ptr, which keeps the stop state alive even after a
  // detached status_thread object is gone.
  std::unique_ptr<std::shared_ptr<status_stop>> stop(static_cast<std::shared_ptr<status_stop>*>(arg));
  status_poll_thread(**stop);
  return nullptr;
}

}  // namespace

std::mutex status_lock;

msg_partial_status::msg_partial_status(int state_, const char* text_) : state(state_) {
  std::strncpy(text, text_ ? text_ : "", sizeof text - 1);
  text[sizeof text - 1] = '\0';
}

void set_status_page(chui::window* page) {
  std::lock_guard lock(status_lock);
  status_page = page;
}

void set_main_window(main_window* window) {
  std::lock_guard lock(status_lock);
  registered_main_window = window;
}

void status_poll_thread(status_stop& stop) {
  for (;;) {
    {
      std::unique_lock lock(stop.mutex);
      if (stop.wake.wait_for(lock, std::chrono::seconds(1), [&] { return stop.stop; })) return;
    }
    poll_full_status();
    poll_service_area_status();
  }
}

status_thread::status_thread(bool join_at_end)
    : stop_(std::make_shared<status_stop>()), join_(join_at_end) {
  auto* arg = new std::shared_ptr<status_stop>(stop_);
  if (int e = ::pthread_create(&thread_, nullptr, status_thread_main, arg); e != 0) {
    // No thread was started to take over arg, so it is freed here.
    delete arg;
    posix::throw_error(e);
  }
}

status_thread::~status_thread() {
  if (!join_) {
    ::pthread_detach(thread_);
    return;
  }
  {
    std::lock_guard lock(stop_->mutex);
    stop_->stop = true;
  }
  stop_->wake.notify_all();
  ::pthread_join(thread_, nullptr);
}

}  // namespace mivo
