// Drawing surface of one paint, erase or frame message: knows where the
// window lies on the screen and which cells it may touch now.
#pragma once
#include "chui/curses.hpp"
#include "chui/geometry.hpp"

namespace chui {

class window;
class event_loop;

class paint_context {
 public:
  // client false: the whole window (frame); true: the client area
  // restricted to the window's dirty region.
  paint_context(window* w, bool client);
  paint_context(const paint_context&) = delete;
  paint_context& operator=(const paint_context&) = delete;
  ~paint_context();

  void put_char(point p, chtype c);
  void hline(point p, int n, chtype c = 0);
  void vline(point p, int n, chtype c = 0);
  void fill(const rect& r, chtype c = 0);
  // n characters as they stand.
  void draw_chars(point& p, const char* s, int n);
  // With the accelerator rule: "&x" draws an underlined x, "&&" one '&'.
  void draw_text(point& p, const char* s);
  void draw_frame(const rect& r, unsigned sides);
  // Removes a screen rectangle from the region.
  void exclude(const rect& r);
  void attr_on(attr_t a);
  void attr_off(attr_t a);

  const point& origin() const { return origin_; }
  const region& clip_region() const { return region_; }

 private:
  point origin_;
  region region_;
  event_loop* loop_;
};

// The cells draw_text uses for s.
int text_width(const char* s);

}  // namespace chui
