/*
 * Places the buttons of a menu page and turns commands into navigation. A derived page tries its
 * own command ids first and hands the rest to base_page::on_command, which knows the exit button
 * alone. Exit and Esc both go through navigate, which posts a message to the parent, so a page
 * never switches itself. Menu buttons get their final place when they are made, while the bottom
 * row is placed in on_size from the real client size.
 */
#include "console/base_page.hpp"

#include "chui/event_loop.hpp"
#include "chui/message_dialog.hpp"
#include "chui/paint_context.hpp"
#include "console/dialogs.hpp"
#include "console/main_window.hpp"

namespace mivo {

base_page::base_page(chui::window* parent, const char* title, unsigned style)
    : chui::dialog(parent, title, style | chui::ws_child, chui::rect{}) {
  exit_button = new chui::button(this, "E&xit", exit_command, chui::rect{});
  if (style & chui::ps_separator) separator = new chui::window(this, nullptr, 0x51, chui::rect{});
}

bool base_page::on_size() {
  const int cw = client_width(), ch = client_height();
  exit_button->move({cw - 7, ch - 1, cw - 1, ch});
  int x = 1;
  // Row buttons are made at 0,0 and only their width counts here: widths of 8 and 10 give columns
  // 1 to 9 and 10 to 20.
  for (chui::button* b : row_buttons) {
    const int w = b->client_width();
    b->move({x, ch - 1, x + w, ch});
    x += w + 1;
  }
  if (separator) separator->move({0, ch - 2, cw, ch - 1});
  return true;
}

bool base_page::on_command(chui::msg_command* m) {
  if (m->id != exit_command) return false;
  navigate("<back>");
  return true;
}

bool base_page::on_char(int key) {
  if (key == 27) {
    navigate("<back>");
    return true;
  }
  return chui::dialog::on_char(key);
}

chui::button* base_page::add_menu_button(base_page* page, const char* text, int id, int index,
                                         chui::point size) {
  const int rows = size.y / 2 - 2;
  int x = 2;
  if (index >= rows) {
    x = size.x / 2;
    index -= rows;
  }
  const int y = 2 * index + 1;
  return new chui::button(page, text, id, {x, y, x + chui::text_width(text) + 2, y + 1});
}

chui::button* base_page::add_row_button(const char* text, int id) {
  auto* b = new chui::button(this, text, id, {0, 0, chui::text_width(text) + 2, 1});
  row_buttons.push_back(b);
  return b;
}

void base_page::navigate(const std::string& name) {
  if (parent()) loop()->post_message(parent(), new msg_navigate(name));
}

main_page::main_page(chui::window* parent)
    : base_page(parent, "Main Menu", chui::ws_frame_top | chui::ps_separator) {
  const chui::point layout{80, 24};
  add_menu_button(this, "&Configuration", 0x100, 0, layout);
  add_menu_button(this, "&Status", 0x200, 1, layout);
  add_menu_button(this, "&Operations", 0x300, 2, layout);
  add_menu_button(this, "&About", 0x400, 3, layout);
}

bool main_page::on_command(chui::msg_command* m) {
  static const struct {
    int id;
    const char* page;
  } pages[] = {{0x100, "configpage"}, {0x200, "statuspage"}, {0x300, "operationspage"}};
  for (const auto& p : pages) {
    if (m->id != p.id) continue;
    try {
      navigate(p.page);
    } catch (const std::exception& e) {
      chui::message_box(this, "Cannot navigate!", e.what(), 1);
    }
    return true;
  }
  // About is not a page: its dialog runs right here, and an exception from it ends in a message
  // box instead of leaving the handler.
  if (m->id == 0x400) {
    try {
      about_dialog about(this);
      about.do_modal();
    } catch (const std::exception& e) {
      chui::message_box(this, "Error Occured!", e.what(), 1);
    }
    return true;
  }
  return base_page::on_command(m);
}

}  // namespace mivo
