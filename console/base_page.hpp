// Menu pages: a column or two of buttons, a bottom row with E&xit on the
// right, and Esc for going back.
#pragma once
#include <string>
#include <vector>

#include "chui/button.hpp"
#include "chui/dialog.hpp"

namespace mivo {

inline constexpr int exit_command = 0x3fff;

class base_page : public chui::dialog {
 public:
  // A hidden child page of parent; the main window places it.
  base_page(chui::window* parent, const char* title, unsigned style);

  bool on_size() override;
  bool on_command(chui::msg_command* m) override;
  bool on_char(int key) override;

  // The layout is that of a terminal of the given size, whatever the real
  // one: rows per column = h / 2 - 2, then a second column at w / 2.
  static chui::button* add_menu_button(base_page* page, const char* text, int id, int index,
                                       chui::point size);
  // Asks the main window (the parent) for another page, or "<back>".
  void navigate(const std::string& name);

 protected:
  // A button for the bottom row, left to right in the order added.
  chui::button* add_row_button(const char* text, int id);

  chui::button* exit_button;
  chui::window* separator = nullptr;
  std::vector<chui::button*> row_buttons;
};

class main_page : public base_page {
 public:
  explicit main_page(chui::window* parent);
  bool on_command(chui::msg_command* m) override;
};

}  // namespace mivo
