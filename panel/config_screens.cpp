// The CONFIG menu's screens: each reads its settings from the daemon when
// it opens, edits them on the panel and sends what changed.
#include <array>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "panel/config_texts.hpp"
#include "panel/front_panel.hpp"
#include "uiclient/client.hpp"
#include "uiclient/value_request.hpp"
#include "uiclient/value_text.hpp"

namespace {

using namespace mivo::multicommand;

// Runs the panel's settings menus, each looping over positioned items until the user leaves or the
// screen saver flag is set. Screens with an <OK> item keep the values they opened with beside
// working copies, and compare the two on <OK> to decide whether to send. Requests go through
// checked_reply or send_checked, or through get_value and set_value for single values. Failures
// travel as exceptions to a handler that calls show_error; its place inside or outside the loop
// decides whether the user stays in that menu or leaves it.
constexpr uint8_t get_network_config_code = 0xEF;
constexpr uint8_t set_network_config_code = 0xEE;
constexpr uint8_t get_multicast_address_code = 0xD8;
constexpr uint8_t set_multicast_address_code = 0xD7;
constexpr uint8_t get_network_identifier_code = 0xD6;
constexpr uint8_t set_network_identifier_code = 0xD5;
constexpr uint8_t get_shoreline_distance_code = 0xD4;
constexpr uint8_t set_shoreline_distance_code = 0xD3;
constexpr uint8_t change_admin_password_code = 0xDA;
constexpr uint8_t set_date_time_code = 0xD9;
constexpr uint8_t get_acu_code = 0xE8;
constexpr uint8_t set_acu_code = 0xE7;
constexpr uint8_t get_modem_code = 0xEB;
constexpr uint8_t set_modem_code = 0xEA;
constexpr uint8_t config_command_code = 0xE3;

constexpr uint8_t modem_type_52 = 52;
constexpr uint8_t modem_type_58 = 58;

// The numbers are the row and column where an item is drawn: "Interface" at row 0, column 6
// follows the title "UNIT:". A menu returns the item's position in its array, which the callers
// test by number, so reordering an array means renumbering its cases.
const menu_item unit_items[] = {{"Interface", 0, 6}, {"ZOR", 1, 0}, {"Shoreline", 1, 6}};
const menu_item zor_items[] = {{"Multicast", 0, 5}, {"Network-ID", 1, 5}};
const menu_item interface_items[] = {{"IP", 0, 12}, {"Subnet", 1, 0}, {"GW", 1, 8}, {"<OK>", 1, 12}};
const menu_item sys_items[] = {{"Password", 1, 0}, {"Clock", 1, 9}};
const menu_item clock_items[] = {{"Date", 1, 0}, {"Time", 1, 5}, {"<OK>", 1, 12}};
const menu_item acu_items[] = {{"Type", 1, 0}, {"Config", 1, 5}, {"<OK>", 1, 12}};
const menu_item modem_items[] = {{"Type", 1, 0}, {"IP", 1, 5}, {"<OK>", 1, 12}};
const menu_item util_items[] = {{"Save", 0, 6}, {"Load", 0, 11}, {"Factory-Default", 1, 0}};

const std::string acu_types[] = {"seatel", "slb-stx", "al-7x"};
const std::string modem_types[] = {"TMQ410", "PNQ8200"};

const char* const error_title = "  == Error ==   ";

// The request's reply, refused when it is the server's error entry.
io::ibuffer& checked_reply(client& c) {
  // The reference returned belongs to the client, so callers read all they need while c is alive.
  c.transact();
  throw_if_error_reply(c.section());
  return c.section();
}

// A command whose reply carries nothing, or an error entry.
void send_checked(client& c) {
  if (c.transact()) throw_if_error_reply(c.section());
}

std::string local_time_text(std::time_t t, const char* format) {
  std::tm broken{};
  if (!::localtime_r(&t, &broken)) throw std::runtime_error("unexpected");
  // Sixteen bytes hold the formats used here: "%m/%d/%Y" gives 10 characters and "%X" gives 8 in
  // the C locale, plus the terminator. A longer result would make strftime return 0 and the text
  // empty.
  char buf[16];
  std::size_t n = std::strftime(buf, sizeof buf, format, &broken);
  return std::string(buf, n);
}

std::string modem_type_text(uint8_t type) {
  if (type == modem_type_52) return modem_types[0];
  if (type == modem_type_58) return modem_types[1];
  return "";
}

}  // namespace

void front_panel::nothing_changed() { display_->message_box("   == INFO ==   ", "Nothing changed"); }

void front_panel::unit_menu() {
  while (!display_->screen_saver) {
    switch (display_->positioned_menu("UNIT:", unit_items)) {
      case 0:
        interface_menu();
        break;
      case 1:
        management_menu();
        break;
      case 2:
        // Caught inside the loop, so a failed read, a refused entry or a failed set shows the
        // error and comes back to this menu. The two screens above catch their own.
        try {
          edit_daemon_value<double>(get_shoreline_distance_code, set_shoreline_distance_code, "SHORELINE(km):",
                                    display_->ip_chars);
        } catch (const std::exception& e) {
          show_error(e);
        }
        break;
      default:
        return;
    }
  }
}

void front_panel::management_menu() {
  try {
    // The handler is outside this loop: after an error the screen ends and unit_menu shows its
    // menu again.
    while (!display_->screen_saver) {
      switch (display_->positioned_menu("ZOR:", zor_items)) {
        case 0:
          edit_daemon_value<mivo::uiclient::ip_address>(get_multicast_address_code, set_multicast_address_code,
                                                        "Multicast IP:", display_->ip_chars);
          break;
        case 1:
          edit_daemon_value<unsigned>(get_network_identifier_code, set_network_identifier_code, "Network-ID:",
                                      display_->digit_chars);
          break;
        default:
          return;
      }
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

template <typename T>
void front_panel::edit_daemon_value(uint8_t get_code, uint8_t set_code, const std::string& title,
                                    const std::string& chars) {
  T value{};
  get_value(get_code, value);
  const std::string shown = value_text(value);
  const std::string edited = display_->edit_text(title, shown, chars);
  // Texts are compared, not values: ENTER on an untouched "12.5" sends nothing, even if the stored
  // double has more digits than are shown.
  if (edited == shown) return;
  // A text that reads as no value is refused here: nothing is sent.
  T entered{};
  mivo::from_text(edited, entered);
  set_value(set_code, entered);
}

// The template's body is in this .cpp, so another source file can link against it just for the
// types instantiated here.
template void front_panel::edit_daemon_value<unsigned>(uint8_t, uint8_t, const std::string&, const std::string&);
template void front_panel::edit_daemon_value<double>(uint8_t, uint8_t, const std::string&, const std::string&);
template void front_panel::edit_daemon_value<mivo::uiclient::ip_address>(uint8_t, uint8_t, const std::string&,
                                                                       const std::string&);

void front_panel::interface_menu() {
  try {
    std::array<uint32_t, 3> received{};
    {
      // This client lives just for the read; the inner block ends it before the user starts
      // editing.
      client c(local_daemon, get_network_config_code, local_attempts, local_timeout_ms);
      io::ibuffer& reply = checked_reply(c);
      // The order is address, subnet, gateway, the same as in titles and the first three menu
      // items, so one index serves all the arrays.
      for (uint32_t& a : received) a = reply.get_u32();
    }
    // current holds the numbers to send and texts what the user sees; both take a new entry at
    // index i once it has been read.
    std::array<uint32_t, 3> current = received;
    std::array<std::string, 3> received_texts, texts;
    for (std::size_t i = 0; i < 3; ++i) texts[i] = received_texts[i] = address_text(received[i]);
    static const char* const titles[] = {"IP Address:", "Subnet:", "Gateway:"};
    while (!display_->screen_saver) {
      int item = display_->positioned_menu("INTERFACE:", interface_items);
      if (item < 0) return;
      if (item < 3) {
        const auto i = static_cast<std::size_t>(item);
        std::string text = display_->edit_text(titles[i], texts[i], display_->ip_chars);
        if (text == texts[i]) continue;
        // Only an address entered or received is ever sent.
        if (read_address_text(text, current[i])) {
          texts[i] = text;
        } else {
          display_->message_box("Invalid address", text);
        }
        continue;
      }
      if (texts == received_texts) {
        nothing_changed();
        continue;
      }
      client c(local_daemon, set_network_config_code, local_attempts, local_timeout_ms);
      for (uint32_t a : current) c.writer().write_u32(a);
      send_checked(c);
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::sys_menu() {
  while (!display_->screen_saver) {
    int item = display_->positioned_menu("SYS:", sys_items);
    // password_screen has no handler of its own, so its errors are shown here and the menu goes
    // on.
    try {
      if (item == 0)
        password_screen();
      else if (item == 1)
        clock_menu();
      else
        return;
    } catch (const std::exception& e) {
      show_error(e);
    }
  }
}

void front_panel::password_screen() {
  lcd_display& d = *display_;
  const std::string password = d.edit_text("Password:", "", d.text_chars, edit_mask::secret);
  // EXIT gives an empty text, which cancels silently, and the screen saver may have ended the edit
  // midway. Both are ruled out before the length check, or a box would appear for a password
  // nobody entered.
  if (d.screen_saver || password.empty()) return;
  if (password.size() < password_minimum) {
    d.message_box("Password size", "Min 6 characters");
    return;
  }
  if (!password_format_accepted(password)) {
    d.message_box("Invalid password", "format!");
    return;
  }
  // An empty repeat is not a cancel: it differs from the password and gets the mismatch box.
  const std::string repeat = d.edit_text("Repeat Password:", "", d.text_chars, edit_mask::secret);
  if (d.screen_saver) return;
  if (repeat != password) {
    d.message_box("Passwords don't", "match! ");
    return;
  }
  client c(local_daemon, change_admin_password_code, local_attempts, local_timeout_ms);
  c.writer().write_string(password);
  // Zero is success and shows nothing. Another number gets this box, while an error entry throws
  // from checked_reply and is shown by sys_menu.
  if (checked_reply(c).get_u32() != 0) d.message_box(error_title, "Password failed");
}

void front_panel::clock_menu() {
  lcd_display& d = *display_;
  try {
    const std::time_t opened = timing_.now();
    const std::string received_date = local_time_text(opened, "%m/%d/%Y");
    const std::string received_time = local_time_text(opened, "%X");
    std::string date = received_date, time = received_time;
    while (!d.screen_saver) {
      int item = d.positioned_menu("CLOCK:", clock_items);
      if (item == 0) {
        date = d.edit_text("Date:", date, d.date_chars);
      } else if (item == 1) {
        time = d.edit_text("Time:", time, d.time_chars);
      } else if (item == 2) {
        if (date == received_date && time == received_time) {
          nothing_changed();
          return;
        }
        // A field left alone is now's, not the one taken when the screen
        // opened: the clock is not set back by the time spent here.
        const std::time_t now = timing_.now();
        client c(local_daemon, set_date_time_code, local_attempts, local_timeout_ms);
        // With only the date edited, the date goes as typed and the time is formatted from now:
        // opened at 21:20:00 and confirmed at 22:21:00, the request carries 22:21:00.
        c.writer().write_string(date == received_date ? local_time_text(now, "%m/%d/%Y") : date);
        c.writer().write_string(time == received_time ? local_time_text(now, "%X") : time);
        if (checked_reply(c).get_u32() != 0) d.message_box(error_title, "Clock not set");
        return;
      } else {
        return;
      }
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::acu_config_menu() {
  lcd_display& d = *display_;
  try {
    std::string received_type, received_settings;
    {
      client c(local_daemon, get_acu_code, local_attempts, local_timeout_ms);
      io::ibuffer& reply = checked_reply(c);
      received_type = reply.get_string();
      received_settings = reply.get_string();
    }
    std::string type = received_type, settings = received_settings;
    while (!d.screen_saver) {
      int item = d.positioned_menu("ACU:", acu_items);
      if (item == 0) {
        // A type the list does not hold stays in type until the user picks another, so opening and
        // leaving the list is no change.
        auto [index, chosen] = d.choose_from_list("ACU Type:", acu_types, type);
        if (!chosen.empty()) type = chosen;
      } else if (item == 1) {
        settings = d.edit_text("ACU Config:", settings, d.text_chars, edit_mask::quoted);
      } else if (item == 2) {
        if (type == received_type && settings == received_settings) {
          nothing_changed();
          continue;
        }
        client c(local_daemon, set_acu_code, local_attempts, local_timeout_ms);
        c.writer().write_string(type);
        c.writer().write_string(settings);
        const std::string refusal = checked_reply(c).get_string();
        // The refusal has been copied out of the reply, so the connection can be closed before the
        // box waits for a key.
        c.close_socket();
        if (!refusal.empty()) d.message_box(error_title, refusal);
      } else {
        return;
      }
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::modem_config_menu() {
  lcd_display& d = *display_;
  try {
    uint32_t received_address = 0;
    uint8_t received_type = 0;
    {
      client c(local_daemon, get_modem_code, local_attempts, local_timeout_ms);
      io::ibuffer& reply = checked_reply(c);
      received_address = reply.get_u32();
      received_type = reply.get_u8();
    }
    uint32_t address = received_address;
    uint8_t type = received_type;
    std::string text = address_text(address);
    while (!d.screen_saver) {
      int item = d.positioned_menu("Modem:", modem_items);
      if (item == 0) {
        auto [index, chosen] = d.choose_from_list("Type:", modem_types, modem_type_text(type));
        if (index == 0) type = modem_type_52;
        if (index == 1) type = modem_type_58;
      } else if (item == 1) {
        std::string entered = d.edit_text("IP:", text, d.ip_chars);
        if (entered == text) continue;
        // The shown text follows only after a successful read, so reopening the field shows the
        // address last accepted.
        if (read_address_text(entered, address))
          text = entered;
        else
          d.message_box("Invalid address", entered);
      } else if (item == 2) {
        if (type == received_type && address == received_address) {
          nothing_changed();
          continue;
        }
        client c(local_daemon, set_modem_code, local_attempts, local_timeout_ms);
        c.writer().write_u32(address);
        c.writer().write_u8(type);
        send_checked(c);
      } else {
        return;
      }
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::config_util_menu() {
  lcd_display& d = *display_;
  try {
    while (!d.screen_saver) {
      int item = d.positioned_menu("UTIL:", util_items);
      if (item < 0) return;
      // Stays empty when the first question is declined, which sends nothing and returns to the
      // menu. Zero cannot mark that case, because it is the save operation.
      std::optional<uint32_t> operation;
      bool answer = false;
      if (item == 0 && d.confirm_box("Save Config to", "flash?")) operation = 0;
      if (item == 1 && d.confirm_box("Load Config from", "flash?")) operation = 1;
      if (item == 2 && d.confirm_box("Restore Factory", "default config?")) {
        // Declining this second question does not cancel the reset: it just makes the last byte 0.
        answer = d.confirm_box("Reset service", "database?");
        operation = 2;
      }
      if (!operation) continue;
      client c(local_daemon, config_command_code, local_attempts, local_timeout_ms);
      c.writer().write_u32(*operation);
      // Operation 2 alone has bytes after its number: with both questions accepted the request is
      // 2 as a u32, then the bytes 1 and 1.
      if (*operation == 2) c.writer().write_u8(1).write_u8(answer ? 1 : 0);
      send_checked(c);
    }
  } catch (const std::exception& e) {
    show_error(e);
  }
}
