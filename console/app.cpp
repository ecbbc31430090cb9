#include "console/app.hpp"

#include "chui/event_loop.hpp"
#include "console/main_window.hpp"
#include "console/status.hpp"

namespace mivo {

int run_app(chui::terminal& term, const fatal_box_fn& fatal_box, bool join_status_thread) {
  try {
    // Declared in this order so that they go in reverse: the thread first,
    // then the registration (under status_lock, so nothing is posted to the
    // window from then on), then the window and the loop. Also when
    // something throws.
    chui::event_loop loop(term);
    main_window window(&loop);
    status_registration<main_window> registered(set_main_window, &window);
    status_thread poller(join_status_thread);
    for (;;) {
      chui::msg_pair p{nullptr, nullptr};
      if (!loop.get_message(p)) {
        const int code = static_cast<chui::msg_quit*>(p.second)->code;
        p.second->release();
        return code;
      }
      loop.dispatch(p.first, p.second);
    }
  } catch (const std::exception& e) {
    if (fatal_box) fatal_box("Fatal Exception", e.what());
    return -1;
  }
}

}  // namespace mivo
