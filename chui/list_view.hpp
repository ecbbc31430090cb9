// A multi-column table with title row and line-drawn grid.
#pragma once
#include <string>
#include <vector>

#include "chui/control.hpp"

namespace chui {

class list_view : public control {
 public:
  struct row {
    std::vector<std::string> cells;
    bool highlight = false;
  };
  struct column {
    std::string title;
    int width;
  };

  list_view(window* parent, int id, const rect& r) : list_view(parent, id, 0, r) {}
  list_view(window* parent, int id, unsigned extra_style, const rect& r)
      : control(parent, nullptr, id, extra_style | ws_visible | ws_child, r) {}

  void add_column(int width, const char* title);
  // Inserts an empty row before index (-1: at the end); returns its index.
  int insert_item(int index);
  void set_item_text(int row, int column, const char* text);
  // Removes every row; first_row stays.
  void delete_all_items();

  bool on_paint(paint_context& pc) override;
  bool on_mouse(bool pressed, point pt) override;

  // The owner sets highlight and first_row directly and invalidates.
  std::vector<row> rows;
  std::vector<column> columns;
  int first_row = 0;
};

}  // namespace chui
