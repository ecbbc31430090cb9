#include <algorithm>
#include <cstring>
#include <string>

#include "chui/curses.hpp"
#include "console/app.hpp"

namespace mivo {

namespace {

// The box draws straight to the terminal, past the toolkit's own guard:
// control bytes would move the cursor or change the terminal.
std::string printable(const char* s, int width) {
  std::string out(s ? s : "");
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  if (width < 0) width = 0;
  if (out.size() > static_cast<std::size_t>(width)) out.resize(static_cast<std::size_t>(width));
  return out;
}

}  // namespace

void show_fatal_box(const char* title, const char* text) {
  const int inner = std::max(0, COLS - 2);
  const std::string t = printable(title, inner), x = printable(text, inner);
  const int w = static_cast<int>(std::max(t.size(), x.size())) + 2;
  WINDOW* box_window = ::newwin(3, w, (LINES - 3) / 2, (COLS - w) / 2);
  if (!box_window) return;
  ::box(box_window, 0, 0);
  ::mvwaddstr(box_window, 0, 1, t.c_str());
  ::mvwaddstr(box_window, 1, 1, x.c_str());
  ::wrefresh(box_window);
  // The standard screen is in no-delay mode; this read waits.
  ::nodelay(box_window, FALSE);
  ::wgetch(box_window);
  ::delwin(box_window);
}

}  // namespace mivo
