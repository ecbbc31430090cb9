/*
 * Stores a table's columns and rows and paints them in a fixed layout: lines on client rows 0 and
 * 2, titles between them, items from row 3 and a closing line at the bottom. That leaves the
 * client height minus 4 for items, a sum shared by painting and by the invalidation in
 * set_item_text. Columns must exist before their texts are set, because the column width cuts the
 * text. Inserting or clearing rows requests no repaint here.
 */
#include "chui/list_view.hpp"

#include <algorithm>
#include <stdexcept>

#include "chui/paint_context.hpp"

namespace chui {

void list_view::add_column(int width, const char* title) { columns.push_back({title ? title : "", width}); }

int list_view::insert_item(int index) {
  const int n = static_cast<int>(rows.size());
  if (index == -1) index = n;
  if (index < 0 || index > n) throw std::logic_error("invalid item index");
  rows.insert(rows.begin() + index, row{});
  return index;
}

void list_view::set_item_text(int r, int c, const char* text) {
  if (r < 0 || r >= static_cast<int>(rows.size())) throw std::logic_error("invalid item index");
  if (c < 0 || c >= static_cast<int>(columns.size())) throw std::logic_error("invalid column index");
  auto& cells = rows[static_cast<std::size_t>(r)].cells;
  // Rows start without cells and grow on demand, so on_paint must not expect one cell per column.
  if (static_cast<int>(cells.size()) <= c) cells.resize(static_cast<std::size_t>(c) + 1);
  std::string s = text ? text : "";
  // With width 5, "abcdef" is stored as "abcd"; the cut part is lost.
  const int w = columns[static_cast<std::size_t>(c)].width;
  // One cell stays free before the next column's line.
  if (static_cast<int>(s.size()) >= w) s.resize(static_cast<std::size_t>(std::max(0, w - 1)));
  cells[static_cast<std::size_t>(c)] = std::move(s);
  const int h = client_height();
  // With height 10 and first_row 2, rows 2 to 7 are visible and row 4 sits on client row 5.
  if (first_row <= r && r < first_row + h - 4)
    invalidate_client({0, 3 + r - first_row, client_width(), 4 + r - first_row}, true);
}

void list_view::delete_all_items() { rows.clear(); }

bool list_view::on_paint(paint_context& pc) {
  const int w = client_width(), h = client_height();
  pc.hline({0, 0}, w);
  pc.hline({0, 2}, w);
  pc.hline({0, h - 1}, w);
  std::vector<int> xs;
  int sum = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i == 0) {
      xs.push_back(0);
    } else {
      // Drawn after the horizontal lines, then the three crossings are overwritten with junction
      // characters.
      pc.vline({sum, 0}, h);
      pc.put_char({sum, 0}, acs_ttee);
      pc.put_char({sum, 2}, acs_plus);
      pc.put_char({sum, h - 1}, acs_btee);
      xs.push_back(sum + 1);
    }
    sum += columns[i].width;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    point p{xs[i], 1};
    pc.draw_text(p, columns[i].title.c_str());
  }
  // Zero or negative when the client is too low or first_row lies past the end; the loop then
  // draws nothing.
  const int n = std::min(h - 4, static_cast<int>(rows.size()) - first_row);
  for (int k = 0; k < n; ++k) {
    const row& r = rows[static_cast<std::size_t>(first_row + k)];
    if (r.highlight) pc.attr_on(A_BOLD);
    for (std::size_t i = 0; i < r.cells.size() && i < columns.size(); ++i) {
      point p{xs[i], 3 + k};
      // Cells are data: drawn as they stand.
      pc.draw_chars(p, r.cells[i].c_str(), static_cast<int>(r.cells[i].size()));
    }
    if (r.highlight) pc.attr_off(A_BOLD);
  }
  return true;
}

bool list_view::on_mouse(bool, point) { return true; }

}  // namespace chui
