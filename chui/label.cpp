/*
 * Paints a control's text on its first client row and repaints everything when the text changes.
 */
#include "chui/label.hpp"

#include "chui/paint_context.hpp"

namespace chui {

bool label::on_settext() {
  repaint_all();
  return true;
}

bool label::on_paint(paint_context& pc) {
  int x = 0;
  const int len = static_cast<int>(text().size());
  // Text wider than the client starts at column 0.
  if ((style() & ls_center) && len <= client_width()) x = (client_width() - len) / 2;
  point p{x, 0};
  pc.draw_text(p, text().c_str());
  return true;
}

}  // namespace chui
