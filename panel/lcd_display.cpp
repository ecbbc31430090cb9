/*
 * Builds the panel's screens from a few blocking widgets: each draws its rows with the LCD
 * commands and, apart from the scroller, then loops on wait_key(). When no key comes in time,
 * wait_key() sets screen_saver, and the widgets' loops test that flag to unwind with a cancel or
 * default result. The character editors share character_index, which cycle_char() steps and its
 * callers set beforehand. The free functions at the end prepare text and need no display.
 */
#include "panel/lcd_display.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

lcd_display::lcd_display(serial_link& link, lcd_timing timing) : link_(link), timing_(timing) {}

// Sleeps before each poll, so the defaults of 12000 polls at 10 ms give about two minutes. The
// count starts afresh on each call, but releases and replies use up polls without extending it.
lcd_key lcd_display::wait_key() {
  for (int i = 0; i < timing_.key_polls; ++i) {
    std::this_thread::sleep_for(timing_.key_poll);
    // Only a packet framed by this very poll is a new key press; the record
    // of the last packet would otherwise repeat an old key.
    if (link_.poll_module_packet()) {
      lcd_key key = decode_key_press(link_);
      if (key != key_none) return key;
    }
  }
  std::printf("Screen Saver\n");
  std::fflush(stdout);
  // The flag stays set until a caller clears it; until then the widgets that test it end without
  // waiting for a key.
  screen_saver = true;
  set_backlight(20);
  return key_none;
}

// The leading :: is needed here and below: inside the class the plain name finds the member, which
// takes no link.
void lcd_display::set_cursor_style(int style) { ::set_cursor_style(link_, style); }

void lcd_display::set_contrast(int value) { ::set_contrast(link_, value); }

void lcd_display::set_backlight(int value) { ::set_backlight(link_, value); }

void lcd_display::show_two_lines(const std::string& row0, const std::string& row1) {
  clear_lcd(link_);
  write_row(link_, 0, row0);
  write_row(link_, 1, row1);
  // Sets cursor style 0, so a widget that wants its cursor must set the style after this call.
  set_cursor_style(0);
}

lcd_key lcd_display::message_box(const std::string& row0, const std::string& row1) {
  show_two_lines(row0, row1);
  return wait_key();
}

// Keys other than ENTER and EXIT are ignored and start a new wait. Running out of time counts as a
// no.
bool lcd_display::confirm_box(const std::string& row0, const std::string& row1) {
  show_two_lines(row0, row1);
  while (!screen_saver) {
    lcd_key key = wait_key();
    if (key == key_enter) return true;
    if (key == key_exit) return false;
  }
  return false;
}

// LEFT and RIGHT step through the items in list order, whatever their places on the display, and
// wrap: with three items, LEFT from 0 goes to 2 and RIGHT from 2 to 0.
int lcd_display::positioned_menu(const std::string& title, std::span<const menu_item> items) {
  if (items.empty()) return -1;
  int count = static_cast<int>(items.size());
  clear_lcd(link_);
  write_text_at(link_, 0, 0, title);
  for (const menu_item& item : items) write_text_at(link_, item.row, item.column, item.text);
  set_cursor_style(1);
  int selection = 0;
  set_cursor_position(link_, items[0].row, items[0].column);
  while (!screen_saver) {
    lcd_key key = wait_key();
    if (key == key_left || key == key_right) {
      if (key == key_left)
        selection = selection == 0 ? count - 1 : selection - 1;
      else
        selection = selection == count - 1 ? 0 : selection + 1;
      const menu_item& item = items[static_cast<size_t>(selection)];
      set_cursor_position(link_, item.row, item.column);
    } else if (key == key_enter) {
      return selection;
    } else if (key == key_exit) {
      return -1;
    }
  }
  return -1;
}

std::pair<int, std::string> lcd_display::choose_from_list(const std::string& title, std::span<const std::string> texts,
                                                          const std::string& current) {
  if (texts.empty()) return {-1, ""};
  int count = static_cast<int>(texts.size());
  int selection = 0;
  std::string shown = texts[0];
  for (int i = 0; i < count; ++i) {
    // The first match wins among duplicates; when nothing matches, the list opens on its first
    // text.
    if (texts[static_cast<size_t>(i)] == current) {
      selection = i;
      shown = current;
      break;
    }
  }
  clear_lcd(link_);
  show_two_lines(title, shown);
  set_cursor_style(0);
  while (!screen_saver) {
    lcd_key key = wait_key();
    if (key == key_up) {
      selection = selection == 0 ? count - 1 : selection - 1;
      write_row(link_, 1, texts[static_cast<size_t>(selection)]);
    } else if (key == key_down) {
      selection = selection == count - 1 ? 0 : selection + 1;
      write_row(link_, 1, texts[static_cast<size_t>(selection)]);
    } else if (key == key_enter) {
      return {selection, texts[static_cast<size_t>(selection)]};
    } else if (key == key_exit) {
      return {-1, ""};
    }
  }
  return {selection, shown};
}

bool lcd_display::checkbox_prompt(const std::string& title, const std::string& label, int column, bool initial) {
  char mark = initial ? '*' : ' ';
  // The bracket goes one column before the mark, so that the mark lands under the cursor: column 7
  // gives six blanks, "[" in column 6 and the mark in column 7. The column must be at least 1.
  std::string row1 = std::string(static_cast<size_t>(column > 1 ? column - 1 : 0), ' ') + "[" + mark + "] " + label;
  show_two_lines(title, row1);
  set_cursor_style(1);
  set_cursor_position(link_, 1, column);
  // Step from the mark shown, not from where the last editor left the index
  // (which could lie past this two-character set).
  character_index = static_cast<int>(check_chars.find(mark));
  while (!screen_saver) {
    lcd_key key = wait_key();
    if (key == key_up || key == key_down) {
      // With two characters in the set, UP and DOWN both toggle the mark.
      mark = cycle_char(1, column, check_chars, key == key_down);
    } else if (key == key_enter) {
      return mark == '*';
    } else if (key == key_exit) {
      return initial;
    }
  }
  return initial;
}

// Steps character_index through the set and wraps at both ends; the set must not be empty. From
// -1, forward gives index 0, while backward gives -2 and so the last character. With digit_chars a
// first DOWN shows 9 and a first UP a blank. An index left over from a longer set falls back to 0.
char lcd_display::cycle_char(int row, int column, const std::string& char_set, bool forward) {
  int size = static_cast<int>(char_set.size());
  character_index += forward ? 1 : -1;
  if (character_index >= size) character_index = 0;
  if (character_index < 0) character_index = size - 1;
  char c = char_set[static_cast<size_t>(character_index)];
  write_text_at(link_, row, column, std::string(1, c));
  return c;
}

// Edits a copy of the text through a 16-column window. position is the place in the field and
// column the place on the row, so position - column is the window's start. EXIT and the screen
// saver discard the edits and return the text as given.
std::string lcd_display::edit_text(const std::string& title, const std::string& text, const std::string& char_set,
                                   edit_mask mask) {
  character_index = -1;
  // The field holds the whole text when it is longer than the usual 64.
  std::string field = text;
  // The added blanks let the cursor move past the end of the text to append to it.
  if (field.size() < 64) field.resize(64, ' ');
  const std::string untouched = field;
  int last = static_cast<int>(field.size()) - 1;
  const bool masked = mask != edit_mask::none;
  // Under a mask the row is always drawn from the masked field, so only a
  // character being cycled ever reaches the module in clear, and alone.
  auto window = [&](int start) {
    // The whole field is masked before the window is cut, so a quoted part stays hidden after its
    // opening quote has scrolled off.
    const std::string& shown = masked ? masked_text(field, mask) : field;
    return shown.substr(static_cast<size_t>(start), 16);
  };
  show_two_lines(title, masked ? window(0) : text);
  set_cursor_style(1);
  int column = 0;
  int position = 0;
  set_cursor_position(link_, 1, 0);
  while (!screen_saver) {
    lcd_key key = wait_key();
    if (key == key_up || key == key_down) {
      field[static_cast<size_t>(position)] = cycle_char(1, column, char_set, key == key_down);
    } else if (key == key_left || key == key_right) {
      bool scrolled = false;
      if (key == key_left) {
        if (column >= 1) {
          --column;
          --position;
        } else if (position > 0) {
          --position;
          scrolled = true;
        }
      } else {
        // The cursor moves up to column 15; from there the window moves instead. RIGHT at position
        // 15 gives position 16 in the same column, with the window starting at 1.
        if (column <= 14) {
          ++column;
          ++position;
        } else if (position < last) {
          ++position;
          scrolled = true;
        }
      }
      // Under a mask the row is redrawn on each move, even without scrolling, to hide the
      // character just cycled.
      if (scrolled || masked) write_row(link_, 1, window(position - column));
      set_cursor_position(link_, 1, column);
      // Each new place starts from an end of the set, not from the character standing there.
      character_index = -1;
    } else if (key == key_enter) {
      // A masked text cannot be checked on the display: left as it was, it
      // comes back exactly as given, blanks at its ends included.
      if (masked && field == untouched) return text;
      // Blanks at both ends are dropped, which also removes the padding; blanks inside the text
      // stay.
      size_t first = field.find_first_not_of(' ');
      if (first == std::string::npos) return "";
      size_t end = field.find_last_not_of(' ');
      return field.substr(first, end - first + 1);
    } else if (key == key_exit) {
      return text;
    }
  }
  return text;
}

// Moves through the pages with wrapping and hands any other key to the caller. A wait that runs
// out returns its key_none the same way.
lcd_key lcd_display::browse_pages_lr(const std::vector<page>& pages) {
  if (pages.empty()) return key_exit;
  size_t count = pages.size();
  size_t index = 0;
  for (;;) {
    if (screen_saver) return key_none;
    show_two_lines(pages[index].first, pages[index].second);
    lcd_key key = wait_key();
    if (key == key_left)
      index = index == 0 ? count - 1 : index - 1;
    else if (key == key_right)
      index = index == count - 1 ? 0 : index + 1;
    else
      return key;
  }
}

// Unlike the left-right browser, keys without a use here, ENTER among them, just redraw the page.
void lcd_display::browse_pages_ud(const std::vector<page>& pages) {
  if (pages.empty()) return;
  size_t count = pages.size();
  size_t index = 0;
  while (!screen_saver) {
    show_two_lines(pages[index].first, pages[index].second);
    lcd_key key = wait_key();
    if (key == key_up)
      index = index == 0 ? count - 1 : index - 1;
    else if (key == key_down)
      index = index == count - 1 ? 0 : index + 1;
    else if (key == key_exit)
      return;
  }
}

void lcd_display::scroll_line(int row, const std::string& text) {
  // The two blanks separate the end from the start as the text comes round, and keep the line from
  // being empty, which the rotation below relies on.
  std::string line = text + "  ";
  for (;;) {
    std::this_thread::sleep_for(timing_.scroll_step);
    if (poll_exit_key(link_)) return;
    write_row(link_, row, line);
    // Moves the first character to the end: "ABC  " becomes "BC  A". write_row() shows the first
    // 16 characters.
    std::rotate(line.begin(), line.begin() + 1, line.end());
  }
}

bool poll_exit_key(serial_link& link) {
  // Every packet waiting is taken in, so an EXIT behind key releases and
  // replies ends the scroll on this pass.
  bool exit = false;
  for (;;) {
    frame_result r = link.poll_once();
    // Only an empty input ends the loop; dropped bytes do not, since a packet may follow them.
    if (r == frame_result::waiting) return exit;
    if (r == frame_result::packet && decode_key_press(link) == key_exit) exit = true;
  }
}

// Breaks at a blank where it can, otherwise splits the word with a hyphen. The hyphen takes one
// column, so a width of 1 would leave no room for text and the loop would never advance. An empty
// text gives one empty line.
std::vector<std::string> word_wrap(const std::string& text, size_t width) {
  if (width < 2) throw std::invalid_argument("word_wrap: width below 2");
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    // A word ends exactly at the edge: "hello world" at width 5 gives "hello", and the blanks
    // after it are skipped.
    if (rest[width - 1] == ' ' || rest[width] == ' ') {
      lines.push_back(rest.substr(0, width));
      size_t next = rest.find_first_not_of(' ', width);
      if (next == std::string::npos) return lines;  // only blanks remain
      rest = rest.substr(next);
    } else {
      // The edge falls inside a word, so the break goes after the last blank before it: "ab cdefg"
      // at width 5 gives "ab " and "cdefg". Without a blank, "abcdefg" gives "abcd-" and "efg".
      size_t blank = rest.find_last_of(' ', width - 1);
      if (blank != std::string::npos) {
        lines.push_back(rest.substr(0, blank + 1));
        rest = rest.substr(blank + 1);
      } else {
        lines.push_back(rest.substr(0, width - 1) + "-");
        rest = rest.substr(width - 1);
      }
    }
  }
  lines.push_back(rest);
  return lines;
}

std::string pad_text(const std::string& text, size_t n) {
  std::string out = text.substr(0, n);
  out.resize(n, ' ');
  return out;
}

std::string replace_char(const std::string& text, size_t position, char c) {
  std::string out = text;
  // at() throws std::out_of_range for a position past the end instead of writing there.
  out.at(position) = c;
  return out;
}

std::string strip_slashes(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '/') out += c;
  return out;
}

// Keeps the length, so places in the masked text match those in the field. In quoted mode the
// quotes stay visible but blanks between them are hidden: "a b" in quotes shows three stars. An
// unclosed quote hides everything after it.
std::string masked_text(const std::string& text, edit_mask mask) {
  std::string out = text;
  bool quoted = false;
  for (char& c : out) {
    if (mask == edit_mask::secret) {
      if (c != ' ') c = '*';
    } else if (mask == edit_mask::quoted) {
      if (c == '"')
        quoted = !quoted;
      else if (quoted)
        c = '*';
    }
  }
  return out;
}

std::pair<std::string, std::string> split_position(const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) throw std::runtime_error("Wrong format");
  // Splits at the first comma only, so "1,2,3" gives "Lon: 1" and "Lat: 2,3".
  return {"Lon: " + text.substr(0, comma), "Lat: " + text.substr(comma + 1)};
}
