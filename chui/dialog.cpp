/*
 * Manages a window full of controls. Keys that the controls do not use come back here to move the
 * focus or trigger an accelerator, and do_modal runs its own message loop until a handler clears
 * running. The searches treat the children as a ring, stopping when they are back where they
 * began, and set out only on success.
 */
#include "chui/dialog.hpp"

#include <cctype>

#include "chui/event_loop.hpp"

namespace chui {

bool dialog::on_message(msg* m) {
  if (auto* c = dynamic_cast<msg_command*>(m)) return on_command(c);
  return window::on_message(m);
}

bool dialog::on_show() {
  // The flag is set after on_init returns, so an on_init that throws is tried again at the next
  // show. Later shows keep what the controls hold.
  if (!initialised) {
    on_init();
    initialised = true;
  }
  return true;
}

bool dialog::on_init() { return false; }
bool dialog::on_command(msg_command*) { return false; }

bool dialog::find_control(int id, control*& out) {
  window* head = first_child();
  if (!head) return false;
  window* c = head;
  do {
    if (auto* k = dynamic_cast<control*>(c); k && k->id() == id) {
      out = k;
      return true;
    }
    c = c->next();
  } while (c != head);
  return false;
}

bool dialog::first_tab_stop(window*& out) {
  window* head = first_child();
  if (!head) return false;
  window* c = head;
  do {
    if (c->style() & ws_tab_stop) {
      out = c;
      return true;
    }
    c = c->next();
  } while (c != head);
  return false;
}

// Starts after w and never offers w itself, so a lone tab stop gives false and the focus stays.
bool dialog::next_tab_stop(window* w, window*& out) {
  for (window* c = w->next(); c != w; c = c->next()) {
    if (c->style() & ws_tab_stop) {
      out = c;
      return true;
    }
  }
  return false;
}

bool dialog::prev_tab_stop(window* w, window*& out) {
  for (window* c = w->prev(); c != w; c = c->prev()) {
    if (c->style() & ws_tab_stop) {
      out = c;
      return true;
    }
  }
  return false;
}

namespace {

// Whether the text marks letter as one of its accelerators, read as
// draw_text reads it ("&&" is a plain ampersand). A text may mark several.
bool has_accelerator(const std::string& s, char letter) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '&') continue;
    if (s[i + 1] != '&' && std::tolower(static_cast<unsigned char>(s[i + 1])) == letter) return true;
    // Skips the character after the ampersand, so the second one of "&&" cannot start a mark:
    // "&&p" marks nothing, while "&Tx && &Rx" marks t and r.
    ++i;
  }
  return false;
}

}  // namespace

bool dialog::find_accelerator(char letter, window*& out) {
  window* head = first_child();
  if (!head) return false;
  window* c = head;
  do {
    if (has_accelerator(c->text(), letter)) {
      if (c->style() & ws_tab_stop) {
        out = c;
        return true;
      }
      // A label's accelerator selects the control after it.
      if (next_tab_stop(c, out)) return true;
    }
    c = c->next();
  } while (c != head);
  return false;
}

bool dialog::on_char(int key) {
  window* f = loop()->focus();
  window* to = nullptr;
  // The range test comes first because isalpha is undefined for values beyond unsigned char, and
  // curses key codes are.
  if (key < 128 && std::isalpha(key)) {
    if (find_accelerator(static_cast<char>(std::tolower(key)), to)) {
      static_msg<msg_select> m;
      to->send(&m);
    }
  } else if (key == 9 || key == KEY_DOWN || key == KEY_RIGHT) {
    // While the dialog itself has the focus, next() would walk its siblings rather than its
    // children, so both directions enter at the first tab stop.
    if (f == this ? first_tab_stop(to) : f && next_tab_stop(f, to)) loop()->set_focus(to);
  } else if (key == KEY_UP || key == KEY_LEFT) {
    if (f == this ? first_tab_stop(to) : f && prev_tab_stop(f, to)) loop()->set_focus(to);
  }
  return false;
}

bool dialog::on_mouse(bool, point) {
  window* f = loop()->focus();
  // A focus already on one of the controls is left alone.
  if (!f || f == this || !is_self_or_descendant(f)) {
    window* to = nullptr;
    if (first_tab_stop(to)) loop()->set_focus(to);
  }
  return true;
}

int dialog::do_modal() {
  event_loop* l = loop();
  running = true;
  window* previous_focus = l->focus();
  // Kept so that a dialog opened from another modal one hands control back to it.
  window* previous_modal = l->set_modal(this);
  // Also when a handler throws: the page below gets its focus back, or the
  // keyboard would stay with a dialog that is gone.
  auto finish = [&] {
    l->set_modal(previous_modal);
    hide();
    // The window may have been destroyed during the run, so it is checked before use.
    if (previous_focus && sink::is_live(previous_focus)) l->set_focus(previous_focus);
  };
  try {
    on_size();
    window* first = nullptr;
    if (first_tab_stop(first)) l->set_focus(first);
    show();
    while (running) {
      msg_pair p{nullptr, nullptr};
      if (!l->get_message(p)) {
        // get_message fills in a message even when it reports the end of the loop, and it must be
        // released here because it is not dispatched.
        p.second->release();
        break;
      }
      l->dispatch(p.first, p.second);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

}  // namespace chui
