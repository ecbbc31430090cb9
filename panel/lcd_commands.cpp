/*
 * Turns panel actions into numbered packets for the LCD module and turns its key reports back into
 * lcd_key values. The set, clear and write functions gather their bytes and pass them through
 * send_command() to the link without waiting for a reply. Only ping_lcd() goes on to
 * wait_for_reply(), which polls the link until a packet is framed, the time runs out or the link
 * is closed.
 */
#include "panel/lcd_commands.hpp"

#include <poll.h>

#include <vector>

// The key code is the index into this table, so the order of the entries must not change. Code 6
// gives key_exit; its release, code 12, gives key_none.
const key_code_entry key_codes[key_code_count] = {
    {"KEY_NONE", key_none},           {"KEY_UP_PRESS", key_up},       {"KEY_DOWN_PRESS", key_down},
    {"KEY_LEFT_PRESS", key_left},     {"KEY_RIGHT_PRESS", key_right}, {"KEY_ENTER_PRESS", key_enter},
    {"KEY_EXIT_PRESS", key_exit},     {"KEY_UP_RELEASE", key_none},   {"KEY_DOWN_RELEASE", key_none},
    {"KEY_LEFT_RELEASE", key_none},   {"KEY_RIGHT_RELEASE", key_none}, {"KEY_ENTER_RELEASE", key_none},
    {"KEY_EXIT_RELEASE", key_none},   {"KEY_UL_PRESS", key_none},     {"KEY_UR_PRESS", key_none},
    {"KEY_LL_PRESS", key_none},       {"KEY_LR_PRESS", key_none},     {"KEY_UL_RELEASE", key_none},
    {"KEY_UR_RELEASE", key_none},     {"KEY_LL_RELEASE", key_none},   {"KEY_LR_RELEASE", key_none},
};

lcd_key decode_key_press(const module_packet& packet) {
  // The length is tested before data[0] is read, since a report may arrive without its code.
  if (packet.type != key_activity_report || packet.length < 1) return key_none;
  uint8_t code = packet.data[0];
  if (code >= key_code_count) return key_none;
  return key_codes[code].key;
}

lcd_key decode_key_press(const serial_link& link) { return decode_key_press(link.received()); }

void send_command(serial_link& link, uint8_t number, std::span<const uint8_t> data) {
  link.send_packet(number, data);
}

bool ping_lcd(serial_link& link) {
  static const uint8_t test[] = {'t', 'e', 's', 't'};
  send_command(link, cmd_ping, test);
  // The result is true for silence, and any packet counts as an answer; its content is not
  // compared with the bytes sent.
  return wait_for_reply(link);
}

bool wait_for_reply(serial_link& link, std::chrono::milliseconds limit) {
  // Waiting by time, not by a count of polls: a fast processor finishes any
  // count of back-to-back polls before the module's reply is on the line.
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + limit;
  for (;;) {
    // Polling comes before the time check, so a packet already waiting counts even with a limit of
    // zero.
    frame_result r = link.poll_once();
    if (r == frame_result::packet) return false;
    if (r == frame_result::dropped) continue;
    // The cast drops fractions: with 0.6 ms left the count is 0 and the wait ends slightly early.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0 || !link.is_open()) return true;
    // Sleeps until input arrives or the time is up. The result of poll() is not needed, because
    // the next pass polls the link and works out the time left again.
    pollfd p{link.handle(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
}

namespace {

// Each value is cut to its low 8 bits, so 256 would go out as 0; callers keep to 0 to 255.
void send_bytes_command(serial_link& link, uint8_t number, std::initializer_list<int> values) {
  std::vector<uint8_t> data;
  for (int v : values) data.push_back(static_cast<uint8_t>(v));
  send_command(link, number, data);
}

}  // namespace

void store_boot_state(serial_link& link) { send_command(link, cmd_store_boot_state); }

void clear_lcd(serial_link& link) { send_command(link, cmd_clear_lcd); }

void set_cursor_position(serial_link& link, int row, int column) {
  // The module takes the column first: row 1, column 10 goes out as 10, 1.
  send_bytes_command(link, cmd_place_cursor, {column, row});
}

void set_cursor_style(serial_link& link, int style) { send_bytes_command(link, cmd_cursor_style, {style}); }

void set_contrast(serial_link& link, int value) { send_bytes_command(link, cmd_contrast, {value}); }

void set_backlight(serial_link& link, int value) { send_bytes_command(link, cmd_backlight, {value}); }

void write_row(serial_link& link, int row, const std::string& text) {
  std::string row_text = text.substr(0, 16);
  // Padding to the full width overwrites what the row showed before, so no clear is needed.
  row_text.resize(16, ' ');
  write_text_at(link, row, 0, row_text);
}

// Sends no padding, so cells beyond the text are not part of the packet.
void write_text_at(serial_link& link, int row, int column, const std::string& text) {
  std::vector<uint8_t> data;
  data.push_back(static_cast<uint8_t>(column));
  data.push_back(static_cast<uint8_t>(row));
  // A packet carries 16 characters after the position.
  size_t n = text.size() < 16 ? text.size() : 16;
  data.insert(data.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  send_command(link, cmd_send_data, data);
}
