/*
 * Lets the operator enter the service area and bound of a handoff and lists the bounds of the area
 * being typed. A change in the area edit is parsed into area and the daemon is asked for that
 * area's bounds, while Prev and Next move through the rows already read without asking again.
 * on_init copies the fields into the controls and validate copies them back.
 */
#include "console/handoff_dialog.hpp"

#include <algorithm>

#include "chui/label.hpp"
#include "console/daemon_request.hpp"
#include "uiclient/value_text.hpp"

namespace mivo {

namespace {

constexpr uint8_t list_service_bounds_code = 0xD1;
constexpr int area_id = 1, bound_id = 2, next_id = 5, prev_id = 6;

}  // namespace

handoff_dialog::handoff_dialog(chui::window* parent) : standard_dialog(parent, "Satellite Handoff", {40, 23}) {
  new chui::label(this, "Service &Area", -1, {1, 1, 13, 2});
  area_edit_ = new chui::edit(this, "", area_id, {15, 1, 25, 2});
  new chui::label(this, "Service &Bound", -1, {1, 2, 14, 3});
  bound_edit_ = new chui::edit(this, "", bound_id, {15, 2, 25, 3});
  manual_box_ = new chui::checkbox(this, "Force Manual Mode", 3, {1, 4, 24, 5});
  force_box_ = new chui::checkbox(this, "Force Handoff", 4, {1, 5, 24, 6});
  list = new chui::list_view(this, 0, {0, 7, 38, 20});
  list->add_column(4, "Id");
  list->add_column(20, "Service Bound");
  new chui::button(this, "&Prev", prev_id, {1, 20, 7, 21});
  new chui::button(this, "&Next", next_id, {10, 20, 16, 21});
}

bool handoff_dialog::on_init() {
  manual_box_->set_checked(manual);
  force_box_->set_checked(force);
  area_edit_->set_text(std::to_string(area.value()));
  bound_edit_->set_text(std::to_string(bound.value()));
  return true;
}

bool handoff_dialog::on_message(chui::msg* m) {
  if (auto* t = dynamic_cast<chui::msg_txtchanged*>(m)) {
    if (t->id == area_id) {
      // Half-typed numbers are normal here: the list just stays as it is.
      try {
        // The parse comes first: when it throws, load_service_bounds does not run and the list is
        // not cleared. A failed request ends in the same catch, but by then the list has been
        // emptied.
        from_text(area_edit_->text(), area);
        load_service_bounds();
      } catch (const std::exception&) {
      }
    }
    return true;
  }
  if (auto* c = dynamic_cast<chui::msg_bnclick*>(m); c && (c->id == next_id || c->id == prev_id)) {
    if (c->id == next_id)
      page_down();
    else
      page_up();
    return true;
  }
  return standard_dialog::on_message(m);
}

// Moves on only when a full screenful d was showing and a row follows it. With d = 9 and 20 rows,
// first_row goes 0, 9, 18 and then stays, because just 2 rows are left there.
void handoff_dialog::page_down() {
  const int d = list->client_height() - 4;
  const int r = static_cast<int>(list->rows.size());
  if (std::min(d, r - list->first_row) == d && d < r && list->first_row + d < r) {
    list->first_row += d;
    list->invalidate({0, 0, list->width(), list->height()}, true);
  }
}

// Steps back by the same d and refuses a negative start: with d = 9, first_row goes 18, 9, 0 and
// stays at 0.
void handoff_dialog::page_up() {
  const int d = list->client_height() - 4;
  const int r = static_cast<int>(list->rows.size());
  const int to = list->first_row - d;
  if (list->first_row > 0 && r > 0 && to >= 0 && to < r) {
    list->first_row = to;
    list->invalidate({0, 0, list->width(), list->height()}, true);
  }
}

void handoff_dialog::load_service_bounds() {
  bounds.clear();
  list->delete_all_items();
  // Another area's bounds start at their first row: one paged further down
  // would leave a short list showing nothing.
  list->first_row = 0;
  list->invalidate({0, 0, list->width(), list->height()}, true);
  // Rows are gathered in a local vector, so an exception in the middle of the reply leaves both
  // bounds and the list empty instead of half filled.
  std::vector<bound_row> read;
  ask_daemon(
      list_service_bounds_code, [&](io::obuffer& out) { out.write_u32(area.value()); },
      [&](io::ibuffer& in) {
        const uint32_t n = in.get_u32();
        for (uint32_t i = 0; i < n; ++i) {
          bound_row b;
          b.id = service_bound_id(in.get_u32());
          b.name = in.get_string();
          read.push_back(std::move(b));
        }
      });
  bounds = std::move(read);
  for (const bound_row& b : bounds) {
    const int row = list->insert_item(-1);
    list->set_item_text(row, 0, std::to_string(b.id.value()).c_str());
    list->set_item_text(row, 1, b.name.c_str());
  }
}

bool handoff_dialog::validate(bool ok) {
  if (!ok) return true;
  // Both numbers are parsed before the flags are taken, so a parse that throws leaves manual and
  // force as they were.
  from_text(area_edit_->text(), area);
  from_text(bound_edit_->text(), bound);
  manual = manual_box_->checked();
  force = force_box_->checked();
  return true;
}

}  // namespace mivo
