// dravc: the operator console. It has no options and no files of its own;
// everything goes to dravd on 127.0.0.1.
#include "chui/curses.hpp"
#include "chui/terminal.hpp"
#include "console/app.hpp"

int main() {
  ::initscr();
  ::cbreak();
  ::noecho();
  ::nonl();  // Enter arrives as 13
  ::curs_set(0);
  ::keypad(stdscr, TRUE);
  // Reads never block: the loop waits in pselect.
  ::nodelay(stdscr, TRUE);
  ::mousemask(ALL_MOUSE_EVENTS, nullptr);
  ::mouseinterval(0);
  ::def_prog_mode();
  const int r = mivo::run_app(chui::curses_terminal::standard(), mivo::show_fatal_box);
  ::endwin();
  return r;
}
