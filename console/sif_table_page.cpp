/*
 * Shows the daemon's service areas one screenful at a time and sends manual handoff requests. The
 * refresh message posted by the constructor, the Next, Prev and Refresh buttons and their keys
 * lead to load_page, which first reads the current area and then gathers rows in blocks, shrinking
 * a block that overflows the reply. The page number and the full flag carry over between loads and
 * decide whether paging may move. Loads and the handoff run inside act, so a failed exchange with
 * the daemon ends in an error box.
 */
#include "console/sif_table_page.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "chui/event_loop.hpp"
#include "chui/message_dialog.hpp"
#include "console/daemon_request.hpp"
#include "console/handoff_dialog.hpp"
#include "console/main_window.hpp"
#include "console/page_action.hpp"
#include "framework/enum_text.hpp"

namespace mivo {

namespace {

constexpr uint8_t list_service_areas_code = 0xCE;
constexpr uint8_t get_handoff_mode_code = 0xDD;
constexpr uint8_t manual_handoff_code = 0xDE;
constexpr int refresh_id = 1, handoff_id = 2, prev_id = 3, next_id = 4, exit_id = 5;

// A reply of 18 rows whose texts average 45 bytes does not fit in one
// datagram; blocks of 8 do, and a block that still overflows is asked again
// at half the size.
constexpr int max_block_rows = 8;

enum class polarisation : uint32_t { none = 0, horizontal = 1, vertical = 2 };

std::span<const enum_pair> enum_table(polarisation) {
  static const enum_pair table[] = {{0, "None"}, {1, "Horizontal"}, {2, "Vertical"}};
  return table;
}

// The daemon's error reply when a block does not fit in its reply.
bool is_overflow_reply(const std::runtime_error& e) { return std::string(e.what()) == "overflow"; }

}  // namespace

// Positions are in millionths of a degree, the sign choosing the side: -27500000 gives 27.5W, and
// zero counts as E. Bandwidth is cut to whole KHz, so 2500000 gives 2500KHz and 999 gives 0KHz.
void format_service_area(chui::list_view& list, const uiclient::service_area& a, const service_area_id& current) {
  const int row = list.insert_item(-1);
  std::string id = std::to_string(a.id.value());
  if (a.id == current) id += "*";
  list.set_item_text(row, 0, id.c_str());

  char buf[96];
  // Widened before llabs, so that the lowest 32-bit value still has a positive magnitude.
  const long long orbit = a.orbital_position;
  std::snprintf(buf, sizeof buf, "%.1f%c", static_cast<double>(std::llabs(orbit)) / 1000000.0,
                orbit < 0 ? 'W' : 'E');
  list.set_item_text(row, 1, buf);

  std::ostringstream pol;
  // A negative value turns into a huge unsigned one here, which falls outside the table and prints
  // as (Invalid).
  print_enum(pol, static_cast<polarisation>(static_cast<uint32_t>(a.polarisation)));
  list.set_item_text(row, 2, pol.str().c_str());

  // The frequency as the unsigned number it is: 2.2 GHz must not show
  // negative.
  std::snprintf(buf, sizeof buf, "%.3fGHz %dKHz", a.frequency / 1e9, static_cast<int32_t>(a.bandwidth) / 1000);
  list.set_item_text(row, 3, buf);
  list.set_item_text(row, 4, a.description.c_str());
  list.set_item_text(row, 5, a.options.c_str());
}

sif_table_page::sif_table_page(chui::window* parent)
    : chui::dialog(parent, "Service Areas", chui::ws_child, chui::rect{}) {
  list = new chui::list_view(this, 0, 0x50, chui::rect{});
  next_ = new chui::button(this, "&Next", next_id, chui::rect{});
  prev_ = new chui::button(this, "&Prev", prev_id, chui::rect{});
  refresh_ = new chui::button(this, "&Refresh", refresh_id, chui::rect{});
  handoff_ = new chui::button(this, "&Handoff To", handoff_id, chui::rect{});
  exit_ = new chui::button(this, "E&xit", exit_id, chui::rect{});
  list->add_column(3, "Id");
  list->add_column(8, "Sat Pos");
  list->add_column(11, "Tx Pol");
  list->add_column(16, "Carrier");
  list->add_column(27, "Description");
  list->add_column(15, "Optional Settings");
  // Posted, not called: the list still has an empty rectangle here, and load_page takes its row
  // count from the list's height.
  loop()->post_message(this, new msg_refresh);
}

bool sif_table_page::on_size() {
  const int cw = client_width(), ch = client_height();
  list->move({0, 0, cw, ch - 1});
  next_->move({8, ch - 1, 14, ch});
  prev_->move({1, ch - 1, 7, ch});
  refresh_->move({15, ch - 1, 24, ch});
  handoff_->move({25, ch - 1, 34, ch});
  exit_->move({cw - 7, ch - 1, cw - 1, ch});
  return true;
}

template <typename F>
void sif_table_page::act(F&& f) {
  run_action(this, "Error Occured", std::forward<F>(f));
}

// Rows go into the list as they are decoded, so when a record is cut short those before it stay in
// the list. n counts the rows appended, while total is the daemon's figure for the whole table.
sif_table_page::block sif_table_page::read_areas(int skip, int max, chui::list_view& list,
                                                 const service_area_id& current) {
  block b;
  ask_daemon(
      list_service_areas_code, [&](io::obuffer& out) { out.write_i32(skip).write_i32(max); },
      [&](io::ibuffer& in) {
        b.total = static_cast<int>(in.get_u32());
        const uint32_t n = in.get_u32();
        // Records are read one by one from the reply: a count beyond it ends
        // in underflow.
        for (uint32_t i = 0; i < n; ++i) {
          uiclient::service_area a;
          io::read_service_area(in, a);
          format_service_area(list, a, current);
          ++b.n;
        }
      });
  return b;
}

void sif_table_page::load_page() {
  list->delete_all_items();
  list->invalidate({0, 0, list->width(), list->height()}, true);
  // At 80x24 this comes to 18 rows. It is also the stride between pages: page 1 then starts by
  // skipping 18.
  const int rows = list->client_height() - 4;
  // Read before any row, since format_service_area needs the current area to place the '*'.
  ask_daemon(get_handoff_mode_code, {}, [&](io::ibuffer& in) {
    in.get_u8();  // the handoff mode
    current_area = service_area_id(in.get_u32());
  });
  int read = 0;
  int ask = max_block_rows;
  while (rows > 0 && read < rows) {
    const int want = std::min(ask, rows - read);
    block b;
    try {
      b = read_areas(rows * page + read, want, *list, current_area);
    } catch (const std::runtime_error& e) {
      // An overflow reply has added no rows, so the same offset can be asked again. The smaller
      // size lasts for the rest of this load: 8, then 4, 4 and so on. A single row that overflows
      // cannot be split and ends the load, keeping the rows read before it.
      if (want > 1 && is_overflow_reply(e)) {
        ask = want / 2;
        continue;
      }
      throw;
    }
    // A daemon that counts rows it does not send must not keep us asking.
    if (b.n <= 0) break;
    read += b.n;
    if (rows * page + read >= b.total) break;
  }
  // Full says only that the screen was filled, not that more rows exist: with exactly 18 areas the
  // next page can be opened and is empty.
  full = rows > 0 && read == rows;
  list->invalidate({0, 0, list->width(), list->height()}, true);
}

void sif_table_page::reload() { act([&] { load_page(); }); }

void sif_table_page::go_next() {
  if (!full) return;
  ++page;
  reload();
}

void sif_table_page::go_prev() {
  if (page == 0) return;
  --page;
  reload();
}

bool sif_table_page::on_message(chui::msg* m) {
  if (dynamic_cast<msg_refresh*>(m)) {
    reload();
    return true;
  }
  return chui::dialog::on_message(m);
}

bool sif_table_page::on_command(chui::msg_command* m) {
  switch (m->id) {
    case refresh_id:
      reload();
      return true;
    case prev_id:
      go_prev();
      return true;
    case next_id:
      go_next();
      return true;
    case handoff_id:
      act([&] { manual_handoff(); });
      return true;
    case exit_id:
      if (parent()) loop()->post_message(parent(), new msg_navigate("<back>"));
      return true;
  }
  return false;
}

bool sif_table_page::on_char(int key) {
  switch (key) {
    case KEY_NPAGE:
      go_next();
      return true;
    case KEY_PPAGE:
      go_prev();
      return true;
    case KEY_F(5):
      reload();
      return true;
    case 9:
    case KEY_DOWN:
    case KEY_RIGHT:
    case KEY_UP:
    case KEY_LEFT:
      return chui::dialog::on_char(key);
  }
  // The range test comes first because isalpha is undefined for key codes beyond a byte. Letters
  // go on to the dialog for the buttons' accelerators: n, p, r, h and x.
  if (key >= 0 && key < 128 && std::isalpha(key)) return chui::dialog::on_char(key);
  // Esc among them: the page is left only through E&xit.
  return true;
}

void sif_table_page::manual_handoff() {
  handoff_dialog d(this);
  d.manual = true;
  d.force = false;
  if (d.do_modal() == 0) return;
  // Nothing has been sent yet: a cancelled dialog, or any answer but 3 here, returns before the
  // request.
  if (chui::message_box(this, "Confirm Handoff ?", "Handoff will disrupt any active connection !", 3) != 3) return;
  uint8_t accepted = 0;
  ask_daemon(
      manual_handoff_code,
      [&](io::obuffer& out) {
        // Area 12 and bound 2 with the flags as preset above go out as 12, 2, 0, 1.
        out.write_u32(d.area.value()).write_u32(d.bound.value()).write_u8(d.force ? 1 : 0).write_u8(d.manual ? 1 : 0);
      },
      [&](io::ibuffer& in) { accepted = in.get_u8(); });
  if (accepted != 0)
    chui::message_box(this, "Request Accepted", "Manual Handoff request in progress. Automatic Handoffs are disabled.", 1);
  else
    chui::message_box(this, "Request Failed",
                      "Manual Handoff request rejected. See event log for more informatino.", 1);
}

}  // namespace mivo
