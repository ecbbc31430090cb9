// The front panel's display: the state that spans screens and the widgets
// every screen is built from, on two rows of 16 characters and six keys.
#pragma once
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "panel/lcd_commands.hpp"
#include "panel/serial_link.hpp"

struct menu_item {
  std::string text;
  int row = 0;
  int column = 0;
};

// The texts of row 0 and row 1.
using page = std::pair<std::string, std::string>;

// What the text editor hides. secret: every character but a blank; quoted:
// every character but '"' after an odd number of '"' (the settings' quoted
// passwords). The character being cycled under the cursor shows until the
// cursor moves.
enum class edit_mask { none, secret, quoted };

// How long the widgets wait. The panel runs with the defaults; tests shorten
// them.
struct lcd_timing {
  std::chrono::milliseconds key_poll{10};
  int key_polls = 12000;  // two minutes of polls before the screen saver
  std::chrono::milliseconds scroll_step{500};
};

class lcd_display {
 public:
  explicit lcd_display(serial_link& link = the_serial_link(), lcd_timing timing = {});

  serial_link& link() { return link_; }
  const lcd_timing& timing() const { return timing_; }

  // Position within a character set of the character last chosen by the
  // character editor; -1 for none yet.
  int character_index = -1;
  std::string ip_chars = "9876543210 .";
  std::string digit_chars = "9876543210 ";
  std::string text_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ9876543210.\" ";
  std::string date_chars = "9876543210 /";
  std::string time_chars = "9876543210 :";
  std::string check_chars = " *";
  bool screen_saver = false;

  // A key, or 0 once the wait ran out and the screen saver started.
  lcd_key wait_key();

  void set_cursor_style(int style);
  void set_contrast(int value);
  void set_backlight(int value);

  void show_two_lines(const std::string& row0, const std::string& row1);
  lcd_key message_box(const std::string& row0, const std::string& row1);
  bool confirm_box(const std::string& row0, const std::string& row1);
  // The chosen item's index, or -1.
  int positioned_menu(const std::string& title, std::span<const menu_item> items);
  // The chosen index and its text; -1 and an empty text on EXIT.
  std::pair<int, std::string> choose_from_list(const std::string& title, std::span<const std::string> texts,
                                               const std::string& current);
  bool checkbox_prompt(const std::string& title, const std::string& label, int column, bool initial);
  std::string edit_text(const std::string& title, const std::string& text, const std::string& char_set,
                        edit_mask mask = edit_mask::none);
  // The first key other than LEFT and RIGHT, 0 on the screen saver, EXIT
  // when there are no pages.
  lcd_key browse_pages_lr(const std::vector<page>& pages);
  // Ends on EXIT or the screen saver.
  void browse_pages_ud(const std::vector<page>& pages);
  // Scrolls the text on the row until EXIT; the screen saver does not end it.
  void scroll_line(int row, const std::string& text);
  // The character editor's step; writes the character and returns it.
  char cycle_char(int row, int column, const std::string& char_set, bool forward);

 private:
  serial_link& link_;
  lcd_timing timing_;
};

// One poll of the input, taking in every packet it can frame: true when one
// of them was an EXIT press.
bool poll_exit_key(serial_link& link);

std::vector<std::string> word_wrap(const std::string& text, size_t width);
std::string pad_text(const std::string& text, size_t n);
std::string replace_char(const std::string& text, size_t position, char c);
std::string strip_slashes(const std::string& text);
// The text as the editor shows it under the mask.
std::string masked_text(const std::string& text, edit_mask mask);
// "a,b" gives "Lon: a" and "Lat: b"; a text without "," fails.
std::pair<std::string, std::string> split_position(const std::string& text);
