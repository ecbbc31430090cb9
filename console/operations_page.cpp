/*
 * Turns the buttons of the operations menu into dialogs, daemon requests and page changes.
 * on_command() picks the action by button id and runs it through run_action(), so an exception on
 * the way becomes a box titled for that action. The two mode actions read the present value, offer
 * it in a dialog and write it only after OK. The reset reads nothing but asks twice before it
 * sends.
 */
#include "console/operations_page.hpp"

#include "console/daemon_request.hpp"
#include "console/dialogs.hpp"
#include "console/edit_value_dialog.hpp"
#include "console/page_action.hpp"
#include "uiclient/full_status.hpp"

namespace mivo {

namespace {

constexpr uint8_t set_stealth_code = 0xD2;
constexpr uint8_t set_handoff_mode_code = 0xDC, get_handoff_mode_code = 0xDD;
constexpr uint8_t reset_unit_code = 0xE2;

void set_handoff_mode(chui::window* page) {
  handoff_mode_dialog d(page);
  // The read comes before the dialog, so that OK without a change writes back the daemon's own
  // value; if it throws, the dialog never opens.
  ask_daemon(get_handoff_mode_code, {}, [&](io::ibuffer& in) {
    d.automatic = in.get_u8() != 0;
    in.get_u32();  // the current area
  });
  if (d.do_modal() != 1) return;
  ask_daemon(set_handoff_mode_code, [&](io::obuffer& out) { out.write_u8(d.automatic ? 1 : 0); });
}

void set_stealth_mode(chui::window* page) {
  stealth_mode_dialog d(page, "Stealth Mode", "&Enabled");
  ask_daemon(get_unit_status_code, {}, [&](io::ibuffer& in) {
    // The whole status record is read for one field, and a nonzero stealth byte ticks the box.
    unit_status status;
    read_unit_status(in, status);
    d.value = status.stealth != 0;
  });
  if (d.do_modal() != 1) return;
  ask_daemon(set_stealth_code, [&](io::obuffer& out) { out.write_u8(d.value ? 1 : 0); });
}

void reset_unit(chui::window* page) {
  reset_dialog d(page);
  if (d.do_modal() != 1) return;
  // A second question after the dialog's OK; only answer 3 lets the request go out.
  if (chui::message_box(page, "Are you sure?", "This command will reset DRAV !", 3) != 3) return;
  ask_daemon(reset_unit_code, [&](io::obuffer& out) { out.write_i32(d.level); });
}

}  // namespace

operations_page::operations_page(chui::window* parent)
    : base_page(parent, "Operations Menu", chui::ws_frame_top | chui::ps_separator) {
  const chui::point layout{80, 24};
  // The first number is the id that on_command() switches on, the second runs down the menu. They
  // differ: the reset has id 0 but stands last.
  add_menu_button(this, "Set &Handoff Mode", 1, 0, layout);
  add_menu_button(this, "Set &Stealth Mode", 2, 1, layout);
  add_menu_button(this, "View Service &Area", 5, 2, layout);
  add_menu_button(this, "View &Event Log", 3, 3, layout);
  add_menu_button(this, "View &Tracking Log", 4, 4, layout);
  add_menu_button(this, "&Reset DRAV", 0, 5, layout);
}

bool operations_page::on_command(chui::msg_command* m) {
  switch (m->id) {
    case 1:
      run_action(this, "Failed to change handoff mode!", [&] { set_handoff_mode(this); });
      return true;
    case 2:
      run_action(this, "Failed to change stealth mode!", [&] { set_stealth_mode(this); });
      return true;
    case 5:
      run_action(this, "Command failed !", [&] { navigate("serviceareas"); });
      return true;
    case 3:
      run_action(this, "Command failed !", [&] { navigate("eventlog"); });
      return true;
    case 4:
      run_action(this, "Command failed !", [&] { navigate("trackinglog"); });
      return true;
    case 0:
      run_action(this, "Failed to restart system!", [&] { reset_unit(this); });
      return true;
  }
  return base_page::on_command(m);
}

}  // namespace mivo
