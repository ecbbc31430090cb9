#include <time.h>

#include "chui/terminal.hpp"

namespace chui {

point curses_terminal::size() { return {COLS, LINES}; }

bool curses_terminal::put_char(point p, chtype c) {
  if (c & A_ALTCHARSET) {
    // Our line constants carry the VT100 letter; the screen's own table says
    // how this terminal draws it (it may have no alternate set at all).
    chtype mapped = acs_map[c & 0xff];
    if (mapped != 0) c = (c & A_ATTRIBUTES & ~A_ALTCHARSET) | mapped;
  }
  if (::wmove(stdscr, p.y, p.x) == ERR) return false;
  // Adding to the bottom-right cell reports ERR although the cell is drawn.
  ::waddch(stdscr, c);
  return true;
}

void curses_terminal::attr_on(attr_t a) { ::wattron(stdscr, static_cast<int>(a)); }
void curses_terminal::attr_off(attr_t a) { ::wattroff(stdscr, static_cast<int>(a)); }
void curses_terminal::move_cursor(point p) { ::wmove(stdscr, p.y, p.x); }
void curses_terminal::set_cursor_visible(bool visible) { ::curs_set(visible ? 1 : 0); }
void curses_terminal::leave_cursor(bool leave) { ::leaveok(stdscr, leave); }
void curses_terminal::refresh() { ::wrefresh(stdscr); }

void curses_terminal::redraw() {
  ::endwin();
  ::doupdate();
}

int curses_terminal::read_key() { return ::wgetch(stdscr); }

bool curses_terminal::read_mouse(mouse_event& out) {
  MEVENT ev{};
  if (::getmouse(&ev) != OK) return false;
  out.pt = {ev.x, ev.y};
  out.buttons = ev.bstate;
  return true;
}

timespec curses_terminal::now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

curses_terminal& curses_terminal::standard() {
  static curses_terminal t(0);
  return t;
}

}  // namespace chui
