// How a page runs what a button asks for.
#pragma once
#include <exception>

#include "chui/message_dialog.hpp"

namespace mivo {

// Any std::exception on the way is shown in a box titled by the action;
// the page stays as it was.
template <typename F>
void run_action(chui::window* page, const char* failure_title, F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    chui::message_box(page, failure_title, e.what(), 1);
  }
}

}  // namespace mivo
