/*
 * Works out which screen cells one paint may touch and sends all drawing through put_char, which
 * drops the rest. The constructor intersects the window with its ancestors' client areas, and for
 * client painting with the dirty region, then cuts out the windows above it. Lines, fills, frames
 * and text are loops over put_char, so they need no clipping of their own. Callers use window
 * coordinates; origin_ turns them into screen cells.
 */
#include "chui/paint_context.hpp"

#include <cstring>

#include "chui/clipper.hpp"
#include "chui/event_loop.hpp"
#include "chui/window.hpp"

namespace chui {

namespace {

// Where the chain of w's ancestors lets w draw, on the screen.
rect clip_area(const window* w, event_loop* loop) {
  const window* p = w->parent();
  if (!p) {
    point s = loop->term().size();
    return {0, 0, s.x, s.y};
  }
  // The recursion ends at the whole screen. Disjoint ancestors leave an inverted rectangle, which
  // overlap later rejects as empty.
  return intersect(p->client_screen_rect(), clip_area(p, loop));
}

// Cuts every visible sibling above w out of pc.
void exclude_above(paint_context& pc, const window* w, const window* head) {
  // Siblings form a ring with head lowest. Walking from w to head meets just the ones above w; the
  // topmost sibling meets none.
  for (const window* s = w->next(); s != head; s = s->next())
    if (s->style() & ws_visible) pc.exclude(s->screen_rect());
}

}  // namespace

paint_context::paint_context(window* w, bool client) : loop_(w->loop()) {
  const rect clip = clip_area(w, loop_);
  if (!client) {
    origin_ = w->screen_pos();
    rect sr = w->screen_rect();
    if (overlap(sr, clip)) region_.push_back(intersect(sr, clip));
  } else {
    origin_ = w->client_screen_pos();
    rect cr = w->client_screen_rect();
    if (overlap(cr, clip)) {
      const rect bound = intersect(cr, clip);
      for (const rect& d : w->dirty()) {
        // Dirty rectangles are in client coordinates, while region_ is kept in screen cells.
        rect s = d.offset(origin_);
        if (overlap(s, bound)) region_.push_back(intersect(s, bound));
      }
    }
  }
  const window* c = w;
  // A window above any ancestor can cover w as well, so the climb checks each level that has the
  // clipping style.
  for (; c->parent(); c = c->parent())
    if (c->style() & ws_clip_siblings) exclude_above(*this, c, c->parent()->first_child());
  // c is now the top-level window, whose higher siblings are cut out whatever its style.
  exclude_above(*this, c, loop_->top_level());
  if (w->style() & ws_clip_children) {
    if (const window* head = w->first_child()) {
      const window* k = head;
      do {
        if (k->style() & ws_visible) exclude(k->screen_rect());
        k = k->next();
      } while (k != head);
    }
  }
}

// Drawing moves the terminal's output cursor, so it is put back when the paint ends.
paint_context::~paint_context() { loop_->restore_cursor(); }

void paint_context::put_char(point p, chtype c) {
  // Nothing that reaches the screen may be a control byte: text from events
  // or uploads must not move the cursor or clear cells outside the region.
  if (!(c & A_ALTCHARSET)) {
    // Line-drawing characters skip this test. A replaced byte keeps its attributes: a bold tab
    // becomes a bold '?'.
    chtype ch = c & A_CHARTEXT;
    if (ch < 0x20 || ch > 0x7e) c = (c & A_ATTRIBUTES) | '?';
  }
  const point q = origin_ + p;
  for (const rect& r : region_) {
    if (r.contains(q)) {
      if (loop_->term().put_char(q, c)) loop_->set_drawn();
      // Stops at the first match, so a cell lying in two rectangles is written once.
      return;
    }
  }
}

void paint_context::hline(point p, int n, chtype c) {
  if (c == 0) c = acs_hline;
  for (int i = 0; i < n; ++i) put_char({p.x + i, p.y}, c);
}

void paint_context::vline(point p, int n, chtype c) {
  if (c == 0) c = acs_vline;
  for (int i = 0; i < n; ++i) put_char({p.x, p.y + i}, c);
}

void paint_context::fill(const rect& r, chtype c) {
  if (c == 0) c = ' ';
  for (int y = r.top; y < r.bottom; ++y) hline({r.left, y}, r.width(), c);
}

void paint_context::draw_chars(point& p, const char* s, int n) {
  for (int i = 0; i < n; ++i) {
    // Without the cast a byte such as 0xe9 could sign-extend into the attribute bits. p moves on
    // even over clipped cells.
    put_char(p, static_cast<unsigned char>(s[i]));
    ++p.x;
  }
}

void paint_context::draw_text(point& p, const char* s) {
  for (; *s; ++s) {
    chtype c = static_cast<unsigned char>(*s);
    // A lone '&' at the end has nothing to mark and is drawn itself.
    if (*s == '&' && s[1] != '\0') {
      ++s;
      c = static_cast<unsigned char>(*s);
      if (*s != '&') c |= A_UNDERLINE;
    }
    put_char(p, c);
    ++p.x;
  }
}

// Must follow the same rule as draw_text: "&OK" gives 2, "a&&b" 3 and "end&" 4.
int text_width(const char* s) {
  int n = 0;
  for (; *s; ++s, ++n)
    if (*s == '&' && s[1] != '\0') ++s;
  return n;
}

void paint_context::draw_frame(const rect& r, unsigned sides) {
  const bool top = sides & ws_frame_top, left = sides & ws_frame_left, right = sides & ws_frame_right,
             bottom = sides & ws_frame_bottom;
  // A corner with one side drawn continues that side's line; with neither it stays untouched.
  auto pick = [](bool horizontal, bool vertical, chtype both) -> chtype {
    if (horizontal && vertical) return both;
    if (horizontal) return acs_hline;
    if (vertical) return acs_vline;
    return 0;
  };
  struct {
    point at;
    chtype c;
  } corners[] = {
      {{r.left, r.top}, pick(top, left, acs_ulcorner)},
      {{r.left, r.bottom - 1}, pick(bottom, left, acs_llcorner)},
      {{r.right - 1, r.top}, pick(top, right, acs_urcorner)},
      {{r.right - 1, r.bottom - 1}, pick(bottom, right, acs_lrcorner)},
  };
  for (auto& k : corners)
    if (k.c) put_char(k.at, k.c);
  // The corners are already drawn, so each side leaves out its two end cells.
  if (top) hline({r.left + 1, r.top}, r.width() - 2);
  if (left) vline({r.left, r.top + 1}, r.height() - 2);
  if (bottom) hline({r.left + 1, r.bottom - 1}, r.width() - 2);
  if (right) vline({r.right - 1, r.top + 1}, r.height() - 2);
}

void paint_context::exclude(const rect& r) { subtract(region_, r); }

// Attributes belong to the terminal, not to this context, so each attr_on needs its attr_off.
void paint_context::attr_on(attr_t a) { loop_->term().attr_on(a); }
void paint_context::attr_off(attr_t a) { loop_->term().attr_off(a); }

}  // namespace chui
