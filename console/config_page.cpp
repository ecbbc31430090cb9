/*
 * Runs the configuration menu: the id of a button selects a helper, which talks to the daemon
 * through ask_daemon or the multicommand value calls. For the ACU, the modem, the network and the
 * single values, the helper reads the current setting into a dialog's fields before showing it.
 * Password and time start without a read, and save, revert and reset ask for confirmation before
 * they send. Failures leave the helpers as exceptions, and every helper runs inside a run_action
 * call that carries the failure text of its command.
 */
#include "console/config_page.hpp"

#include <stdexcept>

#include "console/daemon_request.hpp"
#include "console/dialogs.hpp"
#include "console/edit_value_dialog.hpp"
#include "console/page_action.hpp"
#include "uiclient/value_request.hpp"

namespace mivo {

namespace {

constexpr uint8_t set_shoreline_code = 0xD3, get_shoreline_code = 0xD4;
constexpr uint8_t set_network_id_code = 0xD5, get_network_id_code = 0xD6;
constexpr uint8_t set_multicast_code = 0xD7, get_multicast_code = 0xD8;
constexpr uint8_t set_date_time_code = 0xD9, change_password_code = 0xDA;
constexpr uint8_t config_command_code = 0xE3;
// Reading only: the code that sets the ACU stands beside the dialog, which sends it.
constexpr uint8_t get_acu_code = 0xE8;
constexpr uint8_t set_modem_code = 0xEA, get_modem_code = 0xEB;
constexpr uint8_t set_network_code = 0xEE, get_network_code = 0xEF;

// These go out as the u32 payload of config_command_code, so the daemon must agree on the numbers;
// they cannot be reordered freely.
enum : uint32_t { op_save = 0, op_revert = 1, op_factory = 2 };

// A status of 0 is success; any other is the command's failure, which
// the operator must see as one.
void expect_zero_status(io::ibuffer& in, const char* failure) {
  if (in.get_u32() != 0) throw std::runtime_error(failure);
}

void configure_acu(chui::window* page) {
  acu_config_dialog d(page);
  // The fields must be filled before do_modal, because the dialog's on_init copies them into its
  // edits.
  ask_daemon(get_acu_code, {}, [&](io::ibuffer& in) {
    in.read_string(d.type).read_string(d.configuration);
  });
  d.do_modal();  // OK sends the settings itself
}

void configure_modem(chui::window* page) {
  modem_config_dialog d(page);
  // The reply holds the address as a u32 and then one type byte; the set command below writes them
  // in the same order.
  ask_daemon(get_modem_code, {}, [&](io::ibuffer& in) {
    d.address = ip_address(in.get_u32());
    d.type = in.get_u8();
  });
  if (d.do_modal() != 1) return;
  // Without a reader an empty reply is accepted, but an error entry still throws out of
  // ask_daemon.
  ask_daemon(set_modem_code, [&](io::obuffer& out) { out.write_u32(d.address.value).write_u8(d.type); });
}

void configure_network(chui::window* page) {
  network_dialog d(page);
  ask_daemon(get_network_code, {}, [&](io::ibuffer& in) {
    d.address = ip_address(in.get_u32());
    d.mask = ip_address(in.get_u32());
    d.gateway = ip_address(in.get_u32());
  });
  if (d.do_modal() != 1) return;
  ask_daemon(set_network_code, [&](io::obuffer& out) {
    out.write_u32(d.address.value).write_u32(d.mask.value).write_u32(d.gateway.value);
  });
}

// Dialog needs a constructor taking page, title and label, and a value member. The type of that
// member has to suit both get_value and set_value, so a new setting of this kind needs only a
// dialog and two codes. A failed read throws before the dialog appears, and any result but 1 sends
// nothing.
template <typename Dialog>
void edit_one_value(chui::window* page, const char* title, const char* label, uint8_t get_code,
                    uint8_t set_code) {
  Dialog d(page, title, label);
  multicommand::get_value(get_code, d.value);
  if (d.do_modal() == 1) multicommand::set_value(set_code, d.value);
}

void change_password(chui::window* page) {
  password_dialog d(page);
  if (d.do_modal() != 1) return;
  // The dialog has already matched and checked the two entries, so one copy of the password is
  // sent; the daemon can still refuse it by a nonzero status.
  ask_daemon(
      change_password_code, [&](io::obuffer& out) { out.write_string(d.password); },
      [](io::ibuffer& in) { expect_zero_status(in, "Admin password change failed!"); });
}

void change_date_time(chui::window* page) {
  // Nothing is read from the daemon here: the dialog's constructor fills in the local time of the
  // console.
  general_dialog d(page);
  if (d.do_modal() != 1) return;
  ask_daemon(
      set_date_time_code, [&](io::obuffer& out) { out.write_string(d.date).write_string(d.time); },
      [](io::ibuffer& in) { expect_zero_status(in, "Date/Time update unsuccessful."); });
}

void config_command(chui::window* page, const char* question, uint32_t op) {
  // Any result but 3 leaves the daemon untouched.
  if (chui::message_box(page, "Are you sure?", question, 3) != 3) return;
  ask_daemon(config_command_code, [&](io::obuffer& out) { out.write_u32(op); });
}

void factory_defaults(chui::window* page) {
  factory_default_dialog d(page);
  if (d.do_modal() != 1) return;
  const char* question = d.reset_service_database
                             ? "Active configuration and service database will be reset."
                             : "Active configuration will be reset.";
  if (chui::message_box(page, "Restore Factory Defaults", question, 3) != 3) return;
  ask_daemon(config_command_code, [&](io::obuffer& out) {
    // Unlike save and revert, this operation carries two more bytes: a fixed 1, then 1 or 0 for
    // the service database.
    out.write_u32(op_factory).write_u8(1).write_u8(d.reset_service_database ? 1 : 0);
  });
}

}  // namespace

config_page::config_page(chui::window* parent)
    : base_page(parent, "Configuration Menu", chui::ws_frame_top | chui::ps_separator) {
  const chui::point layout{80, 22};
  const char* menu[] = {"&ACU",
                        "&Modem",
                        "&Network Interface",
                        "Network &Identifier",
                        "&ZOR Multicast Address",
                        "Set S&horeline Default",
                        "Change &Password",
                        "Change Time/&Date"};
  // The position in menu is also the command id, so a moved entry needs its case in on_command
  // moved too.
  for (int id = 0; id < 8; ++id) add_menu_button(this, menu[id], id, id, layout);
  add_row_button("&Save", 8);
  add_row_button("Rever&t", 9);
  add_row_button("&Reset", 10);
}

bool config_page::on_command(chui::msg_command* m) {
  switch (m->id) {
    case 0:
      run_action(this, "Configure ACU Failed!", [&] { configure_acu(this); });
      return true;
    case 1:
      run_action(this, "Configure Modem Failed!", [&] { configure_modem(this); });
      return true;
    case 2:
      run_action(this, "Configure Network Failed!", [&] { configure_network(this); });
      return true;
    case 3:
      run_action(this, "Configure Network Id Failed!", [&] {
        edit_one_value<network_identifier_dialog>(this, "Configure Network Identifier",
                                                  "Network &Identifier", get_network_id_code,
                                                  set_network_id_code);
      });
      return true;
    case 4:
      run_action(this, "Configure ZOR Multicast Failed!", [&] {
        edit_one_value<multicast_address_dialog>(this, "Configure ZOR Multicast", "Multicast &Address",
                                                 get_multicast_code, set_multicast_code);
      });
      return true;
    case 5:
      run_action(this, "Set Shoreline Default Failed !!", [&] {
        edit_one_value<shoreline_dialog>(this, "Shoreline Default", "&Threshold (Km)",
                                         get_shoreline_code, set_shoreline_code);
      });
      return true;
    case 6:
      run_action(this, "Change Password Failed!", [&] { change_password(this); });
      return true;
    case 7:
      run_action(this, "Change Time/Date Failed!", [&] { change_date_time(this); });
      return true;
    case 8:
      run_action(this, "Failed to save config!", [&] {
        config_command(this, "This will make any changes permanent!", op_save);
      });
      return true;
    case 9:
      run_action(this, "Failed to revert config!", [&] {
        config_command(this, "This will erase any changes since the last save!", op_revert);
      });
      return true;
    case 10:
      run_action(this, "Factory Default Failed!", [&] { factory_defaults(this); });
      return true;
  }
  // Ids without a case, such as that of the exit button, are left to the base page.
  return base_page::on_command(m);
}

}  // namespace mivo
