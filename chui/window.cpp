/*
 * Keeps windows in circular sibling rings, one per parent for its children and one in the event
 * loop for top-level windows, and records which cells of each are stale. Showing, hiding and
 * invalidating draw nothing; they add dirty rectangles and flag bits and pass a descendant bit up
 * the tree. get_update_message() follows that bit down to the next window with work, and
 * on_message() runs the matching handler and clears the record. Moving and restacking are refused
 * while a window is shown, so a caller hides it first.
 */
#include "chui/window.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "chui/clipper.hpp"
#include "chui/event_loop.hpp"
#include "chui/paint_context.hpp"

namespace chui {

namespace {

window* topmost(window* w) {
  if (!w) return nullptr;
  while (w->parent()) w = w->parent();
  return w;
}

}  // namespace

window::window(event_loop* loop, const char* text, unsigned style, const rect& r) {
  create(nullptr, loop, text, style & ~ws_child, r);
}

window::window(window* parent, const char* text, unsigned style, const rect& r) {
  create(parent, parent->loop(), text, style, r);
}

// The order matters: ring_head() reads the parent and loop links, so both are set before link(),
// and compute_client_rect() needs the rectangle and the style. A window created visible gets no
// msg_show; it only marks itself for its first painting.
void window::create(window* parent, event_loop* loop, const char* text, unsigned style, const rect& r) {
  if (style & ws_child) {
    parent_ = parent;
  } else {
    owner_ = topmost(parent);
  }
  loop_ = loop;
  window_rect_ = r;
  style_ = style;
  if (text) text_ = text;
  link();
  if (!parent_) style_ |= ws_clip_siblings;
  compute_client_rect();
  if (is_shown()) {
    update_flags_ |= uf_frame;
    invalidate_client({0, 0, width(), height()}, true);
    update_ancestors();
  }
}

// The derived part is already gone here, so what hide() sends reaches window's own handlers, not
// an override. Each deleted child unlinks itself, which moves first_child_ on until it is null and
// the loop ends.
window::~window() {
  // Nothing here may throw out of a destructor; a failing hide handler
  // must not keep the window linked.
  try {
    if (is_shown()) hide();
  } catch (...) {
  }
  while (first_child_) delete first_child_;
  unlink();
  if (loop_) loop_->forget(this);
}

window*& window::ring_head() { return parent_ ? parent_->first_child_ : loop_->top_level_; }

// Adds the window at the top of its ring. The head is the bottom-most window and head->prev_ the
// topmost, so with a ring A, B a new C goes in after B: B.next_ = C, C.prev_ = B, C.next_ = A,
// A.prev_ = C.
void window::link() {
  if (next_ != this || prev_ != this)
    throw std::logic_error("window links corrupt: unparented window's siblings are not itself");
  window*& head = ring_head();
  if (!head) {
    head = this;
    return;
  }
  window* top = head->prev_;
  top->next_ = this;
  prev_ = top;
  next_ = head;
  head->prev_ = this;
}

void window::unlink() {
  window*& head = ring_head();
  // While siblings remain, the head moves on before the links are reset. A window alone in its
  // ring must itself be the head, and the ring becomes empty. One link to itself without the other
  // means a broken ring.
  if (next_ != this && prev_ != this) {
    if (head == this) head = next_;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = this;
  } else if (next_ == this && prev_ == this) {
    if (head != this)
      throw std::logic_error(
          "window links corrupt: specified window is only the child in list, but is not the first child in "
          "parent!");
    head = nullptr;
  } else {
    throw std::logic_error("window links corrupt: specified window's next or last is itself, but the other is not!");
  }
}

void window::compute_client_rect() {
  client_rect_ = {(style_ & ws_frame_left) ? 1 : 0, (style_ & ws_frame_top) ? 1 : 0,
                  (style_ & ws_frame_right) ? width() - 1 : width(),
                  (style_ & ws_frame_bottom) ? height() - 1 : height()};
}

bool window::ancestors_visible() const {
  for (const window* a = parent_; a; a = a->parent_)
    if (!(a->style_ & ws_visible)) return false;
  return true;
}

bool window::is_shown() const { return (style_ & ws_visible) && ancestors_visible(); }

bool window::is_self_or_descendant(const window* w) const {
  for (; w; w = w->parent_)
    if (w == this) return true;
  return false;
}

// A child's rectangle is relative to its parent's client area, so each ancestor adds its position
// and its client offset. A child at (2, 1) in a window at (3, 4) with only a left frame is at (2 +
// 3 + 1, 1 + 4 + 0) = (6, 5).
point window::screen_pos() const {
  point p{window_rect_.left, window_rect_.top};
  for (const window* a = parent_; a; a = a->parent_)
    p = p + point{a->window_rect_.left + a->client_rect_.left, a->window_rect_.top + a->client_rect_.top};
  return p;
}

point window::client_screen_pos() const { return screen_pos() + point{client_rect_.left, client_rect_.top}; }

rect window::screen_rect() const {
  point p = screen_pos();
  return {p.x, p.y, p.x + width(), p.y + height()};
}

rect window::client_screen_rect() const {
  point p = client_screen_pos();
  return {p.x, p.y, p.x + client_width(), p.y + client_height()};
}

// --- pending updates ---------------------------------------------------------

void window::recompute_descendant_flag() {
  // The answer from before is kept so that the climb stops at the first ancestor for which nothing
  // changes.
  bool had = has_pending_updates();
  update_flags_ &= ~uf_descendant;
  if (window* c = first_child_) {
    do {
      if (c->has_pending_updates()) {
        update_flags_ |= uf_descendant;
        break;
      }
      c = c->next_;
    } while (c != first_child_);
  }
  if (parent_ && had != has_pending_updates()) parent_->recompute_descendant_flag();
}

void window::update_ancestors() {
  if (parent_) parent_->recompute_descendant_flag();
}

void window::invalidate(const rect& r, bool erase) {
  if (!is_shown()) return;
  invalidate_client(r.offset({-client_rect_.left, -client_rect_.top}), erase);
}

void window::invalidate_client(const rect& r, bool erase) {
  bool had = has_pending_updates();
  rect size{0, 0, width(), height()};
  if (overlap(r, size)) {
    rect c = intersect(r, size);
    // Cutting c out of the old rectangles before adding it keeps them disjoint, so no cell is
    // listed twice: {0, 0, 4, 3} followed by {2, 1, 6, 4} leaves {0, 0, 2, 3}, {2, 0, 4, 1} and
    // {2, 1, 6, 4}.
    subtract(dirty_, c);
    dirty_.push_back(c);
    if (erase) update_flags_ |= uf_erase;
  }
  if (parent_ && had != has_pending_updates()) parent_->recompute_descendant_flag();
}

void window::repaint_all() { invalidate_client({0, 0, client_width(), client_height()}, true); }

void window::mark_shown_subtree() {
  dirty_.assign(1, rect{0, 0, width(), height()});
  update_flags_ |= uf_frame | uf_erase;
  update_ancestors();
  if (window* c = first_child_) {
    do {
      if (c->style_ & ws_visible) c->mark_shown_subtree();
      c = c->next_;
    } while (c != first_child_);
  }
}

void window::drop_updates() {
  if (window* c = first_child_) {
    do {
      c->drop_updates();
      c = c->next_;
    } while (c != first_child_);
  }
  dirty_.clear();
  update_flags_ &= ~(uf_frame | uf_erase | uf_descendant);
}

// Offers one piece of work and leaves the record alone, so the same message comes up again until
// on_message() has handled it. The order is frame, erase, paint, then the children from the
// bottom-most up, so that children draw over their parent.
bool window::get_update_message(window*& target, msg*& m) {
  if (update_flags_ & uf_frame) {
    target = this;
    m = &shared_msg<msg_ncpaint>();
    return true;
  }
  if (!dirty_.empty()) {
    target = this;
    m = (update_flags_ & uf_erase) ? static_cast<msg*>(&shared_msg<msg_erase>())
                                   : static_cast<msg*>(&shared_msg<msg_paint>());
    return true;
  }
  if (update_flags_ & uf_descendant) {
    if (window* c = first_child_) {
      do {
        if (c->get_update_message(target, m)) return true;
        c = c->next_;
      } while (c != first_child_);
    }
    throw std::logic_error("attempted to get update message when no child updates are required!");
  }
  return false;
}

// --- show, hide, move ----------------------------------------------------------

void window::show() {
  if (style_ & ws_visible) return;
  style_ |= ws_visible;
  // Under a hidden ancestor only the bit is set; the ancestor's own show() marks this window later
  // through mark_shown_subtree().
  if (!ancestors_visible()) return;
  send(&shared_msg<msg_show>());
  if (style_ & ws_visible) mark_shown_subtree();
}

// Invalidates, in this window and its shown descendants, the cells of s
// (screen coordinates) that they cover; frames too where s reaches them.
void window::invalidate_uncovered(const rect& s) {
  rect sr = screen_rect();
  if (overlap(s, sr)) {
    point cp = client_screen_pos();
    rect i = intersect(s, sr).offset({-cp.x, -cp.y});
    // A part that sticks out of the client area touches the frame. For a fully framed 10 by 6
    // window at the origin and s = {6, 2, 12, 4}, i is {5, 1, 9, 3}, which passes the client width
    // of 8.
    if (!rect{0, 0, client_width(), client_height()}.contains(i)) {
      update_flags_ |= uf_frame;
      update_ancestors();
    }
    invalidate_client(i, true);
  }
  if (window* c = first_child_) {
    do {
      if (c->is_shown()) c->invalidate_uncovered(s);
      c = c->next_;
    } while (c != first_child_);
  }
}

void window::hide() {
  if (!is_shown()) {
    style_ &= ~ws_visible;
    return;
  }
  // The handler runs while the window still counts as shown and still has the focus, if it had it.
  send(&shared_msg<msg_hide>());
  style_ &= ~ws_visible;
  if (is_self_or_descendant(loop_->focus())) loop_->set_focus(parent_ ? parent_ : owner_);
  if (is_self_or_descendant(loop_->capture())) loop_->set_capture(nullptr);
  const rect s = screen_rect();
  drop_updates();
  update_ancestors();
  if (parent_ && parent_->is_shown() && overlap(s, parent_->screen_rect())) parent_->invalidate_uncovered(s);
  window* head = ring_head();
  if (head && head != this) {
    // Walks from the next lower window down to the head, since windows above were not covered. For
    // a child the parent's pass has already reached the siblings; marking the same cells again
    // adds no duplicates.
    for (window* w = prev_;; w = w->prev_) {
      if (w->is_shown() && overlap(s, w->screen_rect())) w->invalidate_uncovered(s);
      if (w == head) break;
    }
  }
}

void window::move(const rect& r) {
  if (is_shown()) throw std::logic_error("cannot move window while visible!");
  window_rect_ = r;
  compute_client_rect();
  send(new msg_size);
}

void window::bring_to_top() {
  if (is_shown()) throw std::logic_error("cannot change window's z-order while visible!");
  unlink();
  link();
}

void window::set_text(const char* s) { set_text(std::string(s ? s : "")); }

void window::set_text(const std::string& s) {
  if (s == text_) return;
  text_ = s;
  // A hidden window gets its frame drawn when it is shown.
  if ((style_ & 0x2f) == 0x2f && is_shown()) {
    update_flags_ |= uf_frame;
    update_ancestors();
  }
  send(new msg_settext);
}

bool window::send(msg* m) { return loop_->dispatch_if_alive(this, m); }

// --- dispatch ----------------------------------------------------------------

bool window::on_message(msg* m) {
  if (!m) return sink::on_message(m);
  if (dynamic_cast<msg_settext*>(m)) return on_settext();
  if (auto* t = dynamic_cast<msg_timer*>(m)) return on_timer(t->id);
  if (dynamic_cast<msg_show*>(m)) return on_show();
  if (dynamic_cast<msg_hide*>(m)) return on_hide();
  if (dynamic_cast<msg_size*>(m)) return on_size();
  if (auto* c = dynamic_cast<msg_char*>(m)) return on_char(c->key);
  if (auto* mm = dynamic_cast<msg_mouse*>(m)) return on_mouse(mm->pressed, mm->pt);
  if (auto* f = dynamic_cast<msg_focus*>(m)) return on_focus(f->gained, f->other);
  if (auto* a = dynamic_cast<msg_activate*>(m)) return on_activate(a->active, a->other);
  if (dynamic_cast<msg_ncpaint*>(m)) {
    paint_context pc(this, false);
    bool r = on_ncpaint(pc);
    // Cleared whatever the handler returned, or the same frame message would be offered again
    // without end.
    update_flags_ &= ~uf_frame;
    update_ancestors();
    return r;
  }
  if (dynamic_cast<msg_paint*>(m)) {
    paint_context pc(this, true);
    bool r = on_paint(pc);
    dirty_.clear();
    update_ancestors();
    return r;
  }
  if (dynamic_cast<msg_erase*>(m)) {
    paint_context pc(this, true);
    bool r = on_erase(pc);
    // dirty_ stays as it is, so that msg_paint follows for the same cells.
    update_flags_ &= ~uf_erase;
    return r;
  }
  return sink::on_message(m);
}

bool window::on_settext() { return false; }
bool window::on_timer(int) { return false; }
bool window::on_show() { return false; }
bool window::on_hide() { return false; }
bool window::on_size() { return false; }

bool window::on_erase(paint_context& pc) {
  pc.fill({0, 0, client_width(), client_height()}, 0);
  return true;
}

bool window::on_paint(paint_context&) { return false; }

bool window::on_ncpaint(paint_context& pc) {
  if (style_ & 0xf) pc.draw_frame({0, 0, width(), height()}, style_ & 0xf);
  if ((style_ & ws_frame_top) && (style_ & ws_caption)) {
    pc.put_char({2, 0}, acs_rtee);
    point p{3, 0};
    pc.draw_text(p, text_.c_str());
    // The closing tee goes right behind the text: with "New" the tees stand in columns 2 and 3 + 3
    // = 6.
    pc.put_char({3 + static_cast<int32_t>(text_.size()), 0}, acs_ltee);
  }
  return true;
}

bool window::on_char(int) { return false; }
bool window::on_mouse(bool, point) { return false; }
bool window::on_focus(bool, window*) { return false; }
bool window::on_activate(bool, window*) { return false; }

}  // namespace chui
