// Rectangular windows in a tree with z-order, and the record of what in each
// must be repainted.
#pragma once
#include <cstdint>
#include <string>

#include "chui/geometry.hpp"
#include "chui/msg.hpp"
#include "chui/sink.hpp"

namespace chui {

class event_loop;
class paint_context;

// Style bits common to all windows.
constexpr unsigned ws_frame_top = 0x1;
constexpr unsigned ws_frame_left = 0x2;
constexpr unsigned ws_frame_right = 0x4;
constexpr unsigned ws_frame_bottom = 0x8;
constexpr unsigned ws_child = 0x10;
constexpr unsigned ws_caption = 0x20;
constexpr unsigned ws_visible = 0x40;
constexpr unsigned ws_clip_siblings = 0x100;
constexpr unsigned ws_clip_children = 0x200;
constexpr unsigned ws_tab_stop = 0x1000;
// Class bits.
constexpr unsigned ls_center = 0x10000;
constexpr unsigned es_password = 0x10000;
constexpr unsigned bs_parens = 0x10000;
constexpr unsigned ps_separator = 0x10000;
constexpr unsigned bs_no_uncheck = 0x20000;

// Update flags.
constexpr uint32_t uf_descendant = 0x80000000u;
constexpr uint32_t uf_frame = 0x20000000u;
constexpr uint32_t uf_erase = 0x10000000u;

class window : public sink {
 public:
  // A top-level window of the loop.
  window(event_loop* loop, const char* text, unsigned style, const rect& r);
  // With ws_child a child of parent; else a top-level window of the parent's
  // loop, owned by the parent's topmost ancestor.
  window(window* parent, const char* text, unsigned style, const rect& r);
  ~window() override;

  bool on_message(msg* m) override;
  virtual bool on_settext();
  virtual bool on_timer(int id);
  virtual bool on_show();
  virtual bool on_hide();
  virtual bool on_size();
  virtual bool on_erase(paint_context& pc);
  virtual bool on_paint(paint_context& pc);
  virtual bool on_ncpaint(paint_context& pc);
  virtual bool on_char(int key);
  virtual bool on_mouse(bool pressed, point pt);
  virtual bool on_focus(bool gained, window* other);
  virtual bool on_activate(bool active, window* other);

  bool is_shown() const;
  void show();
  void hide();
  void move(const rect& r);
  void bring_to_top();
  void set_text(const char* s);
  void set_text(const std::string& s);
  // r in window coordinates.
  void invalidate(const rect& r, bool erase);
  bool send(msg* m);
  bool get_update_message(window*& target, msg*& m);

  const std::string& text() const { return text_; }
  unsigned style() const { return style_; }
  const rect& window_rect() const { return window_rect_; }
  const rect& client_rect() const { return client_rect_; }
  window* parent() const { return parent_; }
  window* owner() const { return owner_; }
  event_loop* loop() const { return loop_; }
  window* first_child() const { return first_child_; }
  window* next() const { return next_; }
  window* prev() const { return prev_; }
  const region& dirty() const { return dirty_; }
  uint32_t update_flags() const { return update_flags_; }
  bool has_pending_updates() const { return !dirty_.empty() || update_flags_ != 0; }

  int32_t width() const { return window_rect_.width(); }
  int32_t height() const { return window_rect_.height(); }
  int32_t client_width() const { return client_rect_.width(); }
  int32_t client_height() const { return client_rect_.height(); }
  // Screen cell of the window's top-left corner and of its client area's.
  point screen_pos() const;
  point client_screen_pos() const;
  rect screen_rect() const;
  rect client_screen_rect() const;
  // Whether w is this window or lies below it in the tree.
  bool is_self_or_descendant(const window* w) const;

 protected:
  // Marks the whole client area for repainting with erase.
  void repaint_all();
  // r in client coordinates.
  void invalidate_client(const rect& r, bool erase);
  std::string& text_ref() { return text_; }
  void set_style(unsigned s) { style_ = s; }

 private:
  friend class event_loop;
  void create(window* parent, event_loop* loop, const char* text, unsigned style, const rect& r);
  void compute_client_rect();
  bool ancestors_visible() const;
  void mark_shown_subtree();
  void drop_updates();
  void update_ancestors();
  void recompute_descendant_flag();
  void invalidate_uncovered(const rect& s);
  void link();
  void unlink();
  window*& ring_head();

  window* owner_ = nullptr;
  window* parent_ = nullptr;
  event_loop* loop_ = nullptr;
  window* first_child_ = nullptr;
  window* next_ = this;
  window* prev_ = this;
  std::string text_;
  unsigned style_ = 0;
  rect window_rect_;
  rect client_rect_;
  region dirty_;
  uint32_t update_flags_ = 0;
};

}  // namespace chui
