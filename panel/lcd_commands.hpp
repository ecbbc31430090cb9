// The LCD module's commands, its ping and the decoding of its key reports.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "panel/serial_link.hpp"

// The six front-panel keys; 0 is no key.
enum lcd_key : int {
  key_none = 0,
  key_up = 1,
  key_down = 2,
  key_left = 3,
  key_right = 4,
  key_enter = 5,
  key_exit = 6,
};

// Command numbers the front panel sends.
enum lcd_command : uint8_t {
  cmd_ping = 0,
  cmd_store_boot_state = 4,
  cmd_clear_lcd = 6,
  cmd_place_cursor = 11,
  cmd_cursor_style = 12,
  cmd_contrast = 13,
  cmd_backlight = 14,
  cmd_send_data = 31,
};

// The module's report of key activity.
constexpr uint8_t key_activity_report = packet_report | 0;

// The module's key codes 0 to 20: their names and the key each gives.
struct key_code_entry {
  const char* name;
  lcd_key key;
};
constexpr int key_code_count = 21;
extern const key_code_entry key_codes[key_code_count];

// The key a packet carries: a key-activity report of a press, else none.
lcd_key decode_key_press(const module_packet& packet);
// The key of the packet received last.
lcd_key decode_key_press(const serial_link& link);

void send_command(serial_link& link, uint8_t number, std::span<const uint8_t> data = {});

// True when the module did not answer.
bool ping_lcd(serial_link& link);
// Waits by time for any packet: false as soon as one is framed, true when
// none came within the limit.
bool wait_for_reply(serial_link& link, std::chrono::milliseconds limit = std::chrono::milliseconds(100));

void store_boot_state(serial_link& link);
void clear_lcd(serial_link& link);
void set_cursor_position(serial_link& link, int row, int column);
void set_cursor_style(serial_link& link, int style);
void set_contrast(serial_link& link, int value);
void set_backlight(serial_link& link, int value);
// The text padded or cut to 16 characters, from column 0.
void write_row(serial_link& link, int row, const std::string& text);
// The text (at most 16 characters) from the given column.
void write_text_at(serial_link& link, int row, int column, const std::string& text);
