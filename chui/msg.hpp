// Message classes: everything that happens to a window reaches it as one.
#pragma once
#include "chui/geometry.hpp"

namespace chui {

class window;

class msg {
 public:
  msg() = default;
  msg(const msg&) = default;
  msg& operator=(const msg&) = default;
  virtual ~msg() = default;
  // Ends the message's life after delivery; heap messages delete themselves.
  virtual void release() { delete this; }
};

class msg_quit : public msg {
 public:
  explicit msg_quit(int code_) : code(code_) {}
  int code;
};

class msg_command : public msg {
 public:
  explicit msg_command(int id_) : id(id_) {}
  int id;
};

class msg_bnclick : public msg_command {
 public:
  using msg_command::msg_command;
};

class msg_txtchanged : public msg_command {
 public:
  using msg_command::msg_command;
};

class msg_char : public msg {
 public:
  explicit msg_char(int key_) : key(key_) {}
  int key;
};

class msg_select : public msg {};
class msg_settext : public msg {};
class msg_show : public msg {};
class msg_hide : public msg {};
class msg_size : public msg {};

class msg_mouse : public msg {
 public:
  msg_mouse(bool pressed_, point pt_) : pressed(pressed_), pt(pt_) {}
  bool pressed;  // button 1 pressed, else released
  point pt;      // target's client coordinates
};

class msg_focus : public msg {
 public:
  msg_focus(bool gained_, window* other_) : gained(gained_), other(other_) {}
  bool gained;
  window* other;  // the window losing or gaining the focus in exchange
};

class msg_activate : public msg {
 public:
  msg_activate(bool active_, window* other_) : active(active_), other(other_) {}
  bool active;
  window* other;
};

class msg_paint : public msg {};
class msg_erase : public msg {};
class msg_ncpaint : public msg {};

class msg_timer : public msg {
 public:
  explicit msg_timer(int id_) : id(id_) {}
  int id;
};

// A message that is not allocated per delivery: release does nothing.
template <typename M>
class static_msg : public M {
 public:
  using M::M;
  void release() override {}
};

// The one shared object of a static message class, made on first use.
template <typename M>
static_msg<M>& shared_msg() {
  static static_msg<M> m;
  return m;
}

}  // namespace chui
