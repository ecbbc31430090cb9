/*
 * Shows the daemon's event and tracking logs as paged tables. load_page works out which record
 * numbers a page covers and requests them in blocks through the virtual read_block, which leads to
 * the page's own reader; read_log_block does the exchange and hands each record to a callback that
 * appends a row. Paging rests on page, last and at_end: last is learnt while page 0 is read and is
 * the base that older pages count down from, so page 0 has to be loaded first.
 */
#include "console/log_pages.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "chui/event_loop.hpp"
#include "chui/message_dialog.hpp"
#include "console/daemon_request.hpp"
#include "console/page_action.hpp"
#include "uiclient/client.hpp"
#include "uiclient/value_text.hpp"

namespace mivo {

namespace {

constexpr uint8_t clear_event_log_code = 0xE4;
constexpr uint8_t read_event_log_code = 0xE5;
constexpr uint8_t read_tracking_log_code = 0xE1;
constexpr int next_id = 1, prev_id = 2, refresh_id = 3, clear_id = 4;
constexpr int block_records = 10;

// The type byte is a character code: ':' is 58 and '4' is 52, the same numbers the modem dialog
// keeps in its type.
constexpr uint8_t modem_type_pnq8200 = ':';
constexpr uint8_t modem_type_tmq410 = '4';

// One block request of a log read: the status byte, n, the total (asked
// for with a negative count), then n records, each handed to row.
template <typename Row>
int read_log_block(uint8_t code, int start, int count, int& total, Row&& row) {
  int n = 0;
  ask_daemon(
      code, [&](io::obuffer& out) { out.write_i32(start).write_i32(count); },
      [&](io::ibuffer& in) {
        multicommand::check_status(in);
        const uint32_t records = in.get_u32();
        // The total is in the reply only when the count sent was negative. Reading it after a
        // positive count would swallow the first four bytes of the records.
        if (count < 0) total = static_cast<int>(in.get_u32());
        // Each record is read from the reply; a count beyond it ends in
        // underflow, never in a huge loop.
        for (uint32_t i = 0; i < records; ++i) {
          // row runs while the reply is still being parsed, so rows appended before a record that
          // throws stay in the list.
          row(in);
          ++n;
        }
      });
  return n;
}

std::string fixed(float v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  return buf;
}

uint32_t be32_at(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Accepts the codes 0 to 5. carrier_text passes three bits, so 6 and 7 are the values that can end
// in the exception.
int bits_per_symbol(unsigned modulation) {
  static const int bits[] = {1, 2, 2, 3, 4, 3};
  if (modulation >= sizeof bits / sizeof bits[0]) throw std::runtime_error("Unsupported Modulation");
  return bits[modulation];
}

// The low three bits pick the rate, and a set bit 3 is refused. 0x12 has the low bits 2 and gives
// 1/2; 0x0A has bit 3 set and is reported as 10, the value of its low four bits.
fec_rate tmq410_fec(uint8_t code_byte) {
  if (code_byte & 0x08)
    throw std::runtime_error("Unsupported FEC Rate(" + std::to_string(code_byte & 0x0F) + ")");
  static const int rates[][2] = {{5, 16}, {21, 44}, {1, 2}, {2, 3}, {3, 4}, {7, 8}, {19, 20}, {1, 1}};
  fec_rate r;
  r.numerator = rates[code_byte & 0x07][0];
  r.denominator = rates[code_byte & 0x07][1];
  return r;
}

// The carrier cell from the modem's status block; empty for a modem type
// without a known block.
std::string carrier_text(const tracking_entry& e) {
  // Byte 2 of the block holds two codes for both modem types, the FEC rate in its low four bits
  // and the modulation in bits 4 to 6. The types differ in where the two 32-bit numbers stand: at
  // 6 and 12, or at 8 and 14.
  const uint8_t* b = e.block;
  fec_rate fec;
  uint32_t frequency, symbol_rate;
  if (e.modem_type == modem_type_pnq8200) {
    fec = fec_rate(b[2] & 0x0Fu);
    frequency = be32_at(b + 6);
    symbol_rate = be32_at(b + 12);
  } else if (e.modem_type == modem_type_tmq410) {
    fec = tmq410_fec(b[2]);
    frequency = be32_at(b + 8);
    symbol_rate = be32_at(b + 14);
  } else {
    return "";
  }
  const int bits = bits_per_symbol((b[2] >> 4) & 7u);
  // Divides the number from the block by the code rate and the bits per symbol: 2000000 at 5/16
  // with 3 bits gives 2000000 x 16 / 15 = 2133333, shown as 2133.333. The cast to double comes
  // before the multiplication because a 32-bit product would wrap, as 300000000 x 16 does.
  const double k = std::trunc(static_cast<double>(symbol_rate) * fec.denominator / (bits * fec.numerator));
  // The frequency is the unsigned number it is on the wire: above 2.1 GHz
  // a signed reading would go negative.
  return fixed(static_cast<float>(frequency / 1e9), 3) + "GHz " + fixed(static_cast<float>(k / 1000), 3) +
         "KHz";
}

std::string satellite_text(int32_t s) {
  // Positions are in millionths of a degree, negative to the west: -27500000 reads 27.5W and 0
  // reads 0.0E. The value is widened first because the smallest 32-bit number has no positive
  // counterpart in 32 bits.
  const long long a = std::llabs(static_cast<long long>(s));
  return fixed(static_cast<float>(a / 1000000.0), 1) + (s < 0 ? "W" : "E");
}

}  // namespace

const char* event_level_text(unsigned level) {
  static const char* const texts[] = {"Fatal", "Major", "Minor", "Warning", "Info"};
  return level < 5 ? texts[level] : "N/A";
}

// A category outside the table reads like category 0, whereas an unknown level has a text of its
// own.
const char* event_category_text(unsigned category) {
  static const char* const texts[] = {"System", "Map", "ACU", "Modem", "Config"};
  return category < 5 ? texts[category] : "System";
}

bool format_tracking_entry(chui::list_view& list, const tracking_entry& e) {
  const int row = list.insert_item(-1);
  list.set_item_text(row, 0, time_text(static_cast<time_t>(e.time)).c_str());
  try {
    if (e.flags & 0x01) {
      // The degrees pass through a float, which holds about seven digits: -45000001 comes out as
      // -45.000000, not -45.000001.
      const std::string p = fixed(static_cast<float>(e.position.longitude * 0.000001), 6) + "," +
                            fixed(static_cast<float>(e.position.latitude * 0.000001), 6);
      list.set_item_text(row, 1, p.c_str());
    } else {
      list.set_item_text(row, 1, "n/a");
    }
    // Bit 0 of the flags says that the position is present, bit 1 that the satellite, carrier and
    // transmit values are. Without bit 1 the block is not decoded at all.
    if (!(e.flags & 0x02)) {
      for (int c : {2, 3, 4}) list.set_item_text(row, c, "n/a");
      return true;
    }
    list.set_item_text(row, 2, satellite_text(e.satellite_position).c_str());
    list.set_item_text(row, 3, carrier_text(e).c_str());
    list.set_item_text(row, 4, e.transmit ? "Enabled" : "Disabled");
    return true;
  } catch (const std::runtime_error& x) {
    // The reason replaces whatever the Position cell held. The satellite cell is already filled by
    // then, while Carrier and Tx State stay empty because the carrier is decoded before either is
    // set.
    list.set_item_text(row, 1, x.what());
    return false;
  }
}

// --- the paging -----------------------------------------------------------------

log_page::log_page(chui::window* parent, const char* title) : base_page(parent, title, 0) {
  list = new chui::list_view(this, 0, 0x50, chui::rect{});
  add_row_button("&Prev", prev_id);
  add_row_button("&Next", next_id);
  add_row_button("&Refresh", refresh_id);
}

bool log_page::on_size() {
  list->move({0, 0, client_width(), client_height() - 1});
  return base_page::on_size();
}

void log_page::load_page() {
  list->delete_all_items();
  list->invalidate({0, 0, list->width(), list->height()}, true);
  // In a very low window this is zero or less; the loop below then does not run, nothing is sent
  // and the page counts as the end.
  const int rows = list->client_height() - 4;
  // The newest page always starts at the newest record, so it shows what
  // arrived since; older pages count down from where the newest page
  // stood, and a start below the oldest record is never sent (the daemon
  // would read it from the newest end).
  const int base = page == 0 ? -1 : last - rows * page;
  bool sent = false;
  int read = 0, total = 0;
  while (read < rows) {
    // With 18 rows the newest page asks for 10 records from -1 and then 8 from -11. With last =
    // 24, page 1 has the base 24 - 18 = 6 and asks for 10 from 6.
    const int chunk = std::min(block_records, rows - read);
    const int start = base - read;
    // On page 0 negative starts are intended, so just older pages stop here. With last = 27, page
    // 1 starts at 9, and after ten records the next start would be -1, the newest record again.
    if (page > 0 && start < 0) break;
    sent = true;
    const int n = read_block(start, -chunk, total);
    // A short block means that the oldest record was reached. When the first block of page 0 is
    // short, last needs no update, since the whole log fits on that page.
    if (n != chunk) break;
    if (page == 0) last = total - 1;
    read += chunk;
  }
  // With 18 rows, page 0 of 25 records is not the end (18 < 25), while page 1 of 36 is (36 >= 36).
  at_end = !sent || (page + 1) * rows >= total;
  list->invalidate({0, 0, list->width(), list->height()}, true);
}

void log_page::refresh_now() { run_action(this, "Refresh Failed!", [&] { load_page(); }); }

bool log_page::on_command(chui::msg_command* m) {
  switch (m->id) {
    case next_id:
      if (at_end) return true;
      ++page;
      refresh_now();
      return true;
    case prev_id:
      if (page == 0) return true;
      --page;
      refresh_now();
      return true;
    case refresh_id:
      refresh_now();
      return true;
  }
  return base_page::on_command(m);
}

bool log_page::on_char(int key) {
  int id = -1;
  if (key == KEY_NPAGE) id = next_id;
  if (key == KEY_PPAGE) id = prev_id;
  if (key == KEY_F(5)) id = refresh_id;
  if (id < 0) return base_page::on_char(key);
  // The keys go through on_command as if their button had been pressed, so the limits at the first
  // and last page hold for them too.
  chui::msg_command m(id);
  return on_command(&m);
}

// --- event log ------------------------------------------------------------------

event_log_page::event_log_page(chui::window* parent) : log_page(parent, "Event Log") {
  add_row_button("&Clear", clear_id);
  list->add_column(18, "Time");
  list->add_column(8, "Level");
  list->add_column(11, "Category");
  list->add_column(60, "Description");
  // Posted instead of read in the constructor, so that the request to the daemon waits until the
  // event loop delivers the message.
  loop()->post_message(this, new msg_refresh);
}

bool event_log_page::on_message(chui::msg* m) {
  if (dynamic_cast<msg_refresh*>(m)) {
    refresh_now();
    return true;
  }
  return log_page::on_message(m);
}

bool event_log_page::on_command(chui::msg_command* m) {
  if (m->id != clear_id) return log_page::on_command(m);
  clear_log();
  return true;
}

void event_log_page::clear_log() {
  if (chui::message_box(this, "Are you sure?", "This will erase all events in the event log!", 3) != 3) return;
  // run_action shows a failure in its own box, so this flag, set as the last step of the action,
  // tells whether the daemon accepted the clearing.
  bool cleared = false;
  run_action(this, "Error Occured", [&] {
    ask_daemon(clear_event_log_code, {}, [](io::ibuffer& in) { multicommand::check_status(in); });
    cleared = true;
  });
  if (!cleared) return;
  // Older pages count from last, which describes the log before it was cleared, so the paging
  // starts over at the newest page.
  page = 0;
  at_end = false;
  last = -1;
  refresh_now();
}

int event_log_page::read_events(int start, int count, int& total, chui::list_view& list) {
  return read_log_block(read_event_log_code, start, count, total, [&](io::ibuffer& in) {
    const uint32_t time = in.get_u32();
    const uint8_t level = in.get_u8();
    const uint8_t category = in.get_u8();
    const std::string text = in.get_string();
    // Formatted before the row is inserted, so a time that throws adds no empty row.
    const std::string when = time_text(static_cast<time_t>(time));
    const int row = list.insert_item(-1);
    list.set_item_text(row, 0, when.c_str());
    list.set_item_text(row, 1, event_level_text(level));
    list.set_item_text(row, 2, event_category_text(category));
    // Drawn as they stand: a cell reads no accelerators, and control bytes
    // reach the screen as '?'.
    list.set_item_text(row, 3, text.c_str());
  });
}

// --- tracking log -----------------------------------------------------------------

tracking_log_page::tracking_log_page(chui::window* parent) : log_page(parent, "Tracking Log") {
  list->add_column(18, "Time");
  list->add_column(22, "Position");
  list->add_column(8, "Sat Pos");
  list->add_column(16, "Carrier");
  list->add_column(10, "Tx State");
  loop()->post_message(this, new msg_refresh);
}

bool tracking_log_page::on_message(chui::msg* m) {
  if (dynamic_cast<msg_refresh*>(m)) {
    refresh_now();
    return true;
  }
  return log_page::on_message(m);
}

int tracking_log_page::read_entries(int start, int count, int& total, chui::list_view& list) {
  return read_log_block(read_tracking_log_code, start, count, total, [&](io::ibuffer& in) {
    tracking_entry e{};
    io::read_tracking_entry(in, e);
    // The result is not needed: an entry that cannot be decoded shows its reason in its own row,
    // and the block goes on with the next record.
    format_tracking_entry(list, e);
  });
}

}  // namespace mivo
