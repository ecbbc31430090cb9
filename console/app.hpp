// The console application: one event loop, the main window and the status
// thread, run on the given terminal.
#pragma once
#include <functional>

#include "chui/terminal.hpp"

namespace mivo {

// Shows a last message when the toolkit itself can no longer run.
using fatal_box_fn = std::function<void(const char* title, const char* text)>;

// Runs until the operator logs out (0) or a fatal error (-1, after the
// fatal box). join_status_thread: stop and join the status thread at the
// end instead of leaving it to the end of the process.
int run_app(chui::terminal& term, const fatal_box_fn& fatal_box, bool join_status_thread = false);

// The plain curses box: bytes outside 32 to 126 drawn as '?', the texts cut
// to the screen's width; waits for one key.
void show_fatal_box(const char* title, const char* text);

}  // namespace mivo
