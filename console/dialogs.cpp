/*
 * Builds the console's dialogs and moves values between their public fields and their controls. A
 * caller fills the fields before do_modal, on_init copies them into the controls, and
 * validate(true) reads the controls back, while validate(false) leaves the fields alone.
 * Validation can refuse an OK by returning false after a message box, as the ACU, password and
 * reset dialogs do. The ACU dialog also sends its settings from validate; the others leave any
 * sending to their caller. The about box takes no input and gets its lines from temporary streams
 * that turn into labels.
 */
#include "console/dialogs.hpp"

#include <algorithm>
#include <ctime>

#include "chui/event_loop.hpp"
#include "chui/label.hpp"
#include "chui/message_dialog.hpp"
#include "chui/paint_context.hpp"
#include "console/daemon_request.hpp"
#include "console/literal_text.hpp"
#include "framework/build_info.hpp"
#include "framework/param_values.hpp"
#include "uiclient/value_text.hpp"

namespace mivo {

namespace {

constexpr uint8_t set_acu_code = 0xE7;
// These go to the daemon as the modem's type byte, so they are protocol values and not control
// ids.
constexpr uint8_t tmq410_type = 52;
constexpr uint8_t pnq8200_type = 58;

chui::label* add_label(chui::window* d, const char* text, const chui::rect& r) {
  return new chui::label(d, text, -1, r);
}

}  // namespace

// Stars out what stands inside the first two pairs of quotes and keeps the length. With x "ab"
// "cd" the count is 1 at a and b and 3 at c and d, so the result is x "**" "**". The quotes stay
// visible, and a first quote that is never closed hides the rest of the text.
std::string masked_acu_config(const std::string& config) {
  std::string shown = config;
  int quotes = 0;
  for (char& c : shown) {
    if (c == '"') {
      ++quotes;
    } else if (quotes == 1 || quotes == 3) {
      c = '*';
    }
  }
  return shown;
}

bool acu_config_edit::on_paint(chui::paint_context& pc) {
  // As the plain edit draws itself, from the masked text.
  const bool focused = has_focus();
  if (focused) pc.attr_on(A_BOLD);
  pc.put_char({0, 0}, '[');
  pc.put_char({client_width() - 1, 0}, ']');
  // The mask exists only for drawing: text() keeps the real characters, and those are what
  // validate sends.
  const std::string shown = masked_acu_config(text());
  // Two columns belong to the brackets, so a width of 60 shows at most 58 characters; the outer
  // max keeps the count from going negative in a window narrower than 2.
  const int n = std::max(0, std::min(static_cast<int>(shown.size()), client_width() - 2));
  const bool reverse = focused && has_selection();
  if (reverse) pc.attr_on(A_REVERSE);
  chui::point p{1, 0};
  pc.draw_chars(p, shown.c_str(), n);
  if (reverse) pc.attr_off(A_REVERSE);
  if (focused) pc.attr_off(A_BOLD);
  return true;
}

// --- ACU ----------------------------------------------------------------------

acu_config_dialog::acu_config_dialog(chui::window* parent)
    : standard_dialog(parent, "ACU Config", {64, 10}) {
  add_label(this, "ACU &Type", {1, 1, 11, 2});
  type_edit_ = new chui::edit(this, "", 1, {1, 2, 61, 3});
  add_label(this, "ACU &Config", {1, 4, 11, 5});
  config_edit_ = new acu_config_edit(this, "", 2, {1, 5, 61, 6});
}

bool acu_config_dialog::on_init() {
  type_edit_->set_text(type);
  config_edit_->set_text(configuration);
  return true;
}

// Sends the settings while the dialog is still open, so that a refusal leaves the operator's text
// in the edits for another try. The reply is a string: empty means accepted, anything else is
// shown as the reason. An exception from ask_daemon is not caught here and passes to the caller.
bool acu_config_dialog::validate(bool ok) {
  if (!ok) return true;
  type = type_edit_->text();
  configuration = config_edit_->text();
  std::string refusal;
  ask_daemon(
      set_acu_code, [&](io::obuffer& out) { out.write_string(type).write_string(configuration); },
      [&](io::ibuffer& in) { refusal = in.get_string(); });
  if (refusal.empty()) return true;
  chui::message_box(this, "Error", refusal.c_str(), 1);
  return false;
}

// --- modem --------------------------------------------------------------------

modem_config_dialog::modem_config_dialog(chui::window* parent)
    : standard_dialog(parent, "Modem Configuration", {27, 11}) {
  add_label(this, "Modem Type", {3, 1, 13, 2});
  const unsigned radio = chui::bs_parens | chui::bs_no_uncheck;
  tmq_ = new chui::checkbox(this, "&TMQ410", 1, radio, {3, 2, 21, 3});
  pnq_ = new chui::checkbox(this, "&PNQ8200", 2, radio, {3, 3, 21, 4});
  add_label(this, "Modem &Address", {3, 5, 16, 6});
  address_edit_ = new chui::edit(this, "", 100, {3, 6, 21, 7});
}

bool modem_config_dialog::on_init() {
  // Any type other than 58 ticks TMQ410, so a stored type of 0 is shown as that modem and OK turns
  // it into 52.
  chui::checkbox* ticked = type == pnq8200_type ? pnq_ : tmq_;
  ticked->set_checked(true);
  loop()->set_focus(ticked);
  address_edit_->set_text(format_ipv4(address.value));
  return true;
}

bool modem_config_dialog::on_command(chui::msg_command* m) {
  // The two boxes are a pair of radio buttons.
  if (m->id == 1) {
    // Only the other box is cleared here; returning true keeps the two ids from reaching
    // standard_dialog.
    pnq_->set_checked(false);
    return true;
  }
  if (m->id == 2) {
    tmq_->set_checked(false);
    return true;
  }
  return standard_dialog::on_command(m);
}

bool modem_config_dialog::validate(bool ok) {
  if (!ok) return true;
  if (tmq_->checked())
    type = tmq410_type;
  else if (pnq_->checked())
    type = pnq8200_type;
  from_text(address_edit_->text(), address);
  return true;
}

// --- network ------------------------------------------------------------------

network_dialog::network_dialog(chui::window* parent)
    : standard_dialog(parent, "Network Configuration", {38, 8}) {
  // Each label just before its edit, so that its letter selects that edit.
  const char* labels[] = {"IP &Address", "Subnet &Mask", "Default &Gateway"};
  // edits_ is indexed by position in on_init and validate: 0 is the address, 1 the mask, 2 the
  // gateway. A change of order here must be made there too.
  for (int k = 0; k < 3; ++k) {
    add_label(this, labels[k], {1, k + 1, 17, k + 2});
    edits_[k] = new chui::edit(this, "", -1, {17, k + 1, 35, k + 2});
  }
}

bool network_dialog::on_init() {
  edits_[0]->set_text(format_ipv4(address.value));
  edits_[1]->set_text(format_ipv4(mask.value));
  edits_[2]->set_text(format_ipv4(gateway.value));
  return true;
}

bool network_dialog::validate(bool ok) {
  if (!ok) return true;
  from_text(edits_[0]->text(), address);
  from_text(edits_[1]->text(), mask);
  from_text(edits_[2]->text(), gateway);
  return true;
}

// --- password -----------------------------------------------------------------

password_dialog::password_dialog(chui::window* parent)
    : standard_dialog(parent, "Change Password", {40, 7}) {
  add_label(this, "&Password", {1, 1, 19, 2});
  first_ = new chui::edit(this, "", 100, chui::es_password, {19, 1, 37, 2});
  add_label(this, "&Repeat Password", {1, 2, 19, 3});
  second_ = new chui::edit(this, "", 100, chui::es_password, {19, 2, 37, 3});
}

// Returns null when the password is acceptable, otherwise the text to show. The mismatch is tested
// first, so the later rules look at p1 alone.
const char* password_dialog::refusal(const std::string& p1, const std::string& p2) {
  if (p1 != p2) return "Passwords don't match!";
  if (p1.size() < 6) return "Password must be atleast 6 characters long!";
  const auto digits = static_cast<std::size_t>(
      std::count_if(p1.begin(), p1.end(), [](char c) { return c >= '0' && c <= '9'; }));
  const auto upper = static_cast<std::size_t>(
      std::count_if(p1.begin(), p1.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  const std::size_t length = p1.size();
  // Needs a digit beside something else, or a capital beside something else. So abcde1 and Abcdef
  // pass, while 123456, abcdef and ABCDEF are refused. Every character that is not a capital
  // counts as something else, so ABC-EF passes too.
  if (digits != length && (digits != 0 || (upper != 0 && upper != length))) return nullptr;
  return "Password must have either upper/lower case or digits/characters combination!";
}

bool password_dialog::validate(bool ok) {
  if (!ok) return true;
  if (const char* text = refusal(first_->text(), second_->text())) {
    chui::message_box(this, "Error", text, 1);
    return false;
  }
  // Set only after both entries pass, so a refused attempt never reaches the field.
  password = first_->text();
  return true;
}

// --- date and time ------------------------------------------------------------

general_dialog::general_dialog(chui::window* parent)
    : standard_dialog(parent, "General Setup", {40, 7}) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char buffer[16] = "";
  // The time is taken once, at construction, and does not advance while the dialog is open. The
  // date needs 11 bytes with its terminator; if strftime cannot fit a text it returns 0 and that
  // field stays as it was. The form of %X depends on the locale and is hh:mm:ss in the C locale.
  if (::localtime_r(&now, &local)) {
    if (std::strftime(buffer, sizeof buffer, "%m/%d/%Y", &local)) date = buffer;
    if (std::strftime(buffer, sizeof buffer, "%X", &local)) time = buffer;
  }
  add_label(this, "&Date(mm/dd/yyyy)", {1, 1, 19, 2});
  date_edit_ = new chui::edit(this, "", 102, {19, 1, 37, 2});
  add_label(this, "&Time(hh:mm:ss)", {1, 2, 19, 3});
  time_edit_ = new chui::edit(this, "", 102, {19, 2, 37, 3});
}

bool general_dialog::on_init() {
  date_edit_->set_text(date);
  time_edit_->set_text(time);
  return true;
}

bool general_dialog::validate(bool ok) {
  if (!ok) return true;
  // The daemon checks them.
  date = date_edit_->text();
  time = time_edit_->text();
  return true;
}

// --- factory defaults, reset, handoff mode ------------------------------------

factory_default_dialog::factory_default_dialog(chui::window* parent)
    : standard_dialog(parent, "Restore Factory Defaults", {33, 6}) {
  box_ = new chui::checkbox(this, "Reset Service Database?", 100, {1, 1, 29, 2});
}

bool factory_default_dialog::validate(bool ok) {
  if (ok) reset_service_database = box_->checked();
  return true;
}

reset_dialog::reset_dialog(chui::window* parent)
    : standard_dialog(parent, "Reset Unit", {25, 8}) {
  const char* names[] = {"Soft", "Firm", "Hard"};
  for (int k = 0; k < 3; ++k) boxes_[k] = new chui::checkbox(this, names[k], 100 + k, {1, k + 1, 21, k + 2});
}

bool reset_dialog::validate(bool ok) {
  if (!ok) return true;
  // The boxes do not exclude each other, and the lowest ticked one wins: Soft and Hard together
  // give level 0. The index is the level, so names and levels share one order.
  for (int k = 0; k < 3; ++k) {
    if (boxes_[k]->checked()) {
      level = k;
      return true;
    }
  }
  chui::message_box(this, "Reset Type", "Please select Reset level!", 1);
  return false;
}

handoff_mode_dialog::handoff_mode_dialog(chui::window* parent)
    : standard_dialog(parent, "Set Handoff Mode", {25, 6}) {
  box_ = new chui::checkbox(this, "Automatic", 100, {1, 1, 21, 2});
}

bool handoff_mode_dialog::on_init() {
  // The caller's value of automatic decides the first state, so it must be set before the dialog
  // is shown.
  box_->set_checked(automatic);
  return true;
}

bool handoff_mode_dialog::validate(bool ok) {
  if (ok) automatic = box_->checked();
  return true;
}

// --- about --------------------------------------------------------------------

about_dialog::about_dialog(chui::window* parent)
    : standard_dialog(parent, "About", {36, 10}) {
  const int8_t* v = build_info::version();
  const build_info::calendar_date& d = build_info::revision_date();
  // Each temporary lives to the end of its statement, and its destructor then makes the label from
  // the collected text. The int conversions matter, since an int8_t would be written as a
  // character.
  label_stream(this, 0, 1, 34) << "Version " << int{v[1]} << "." << int{v[2]} << "." << int{v[3]} << "."
                               << build_info::revision();
  label_stream(this, 0, 2, 34) << "Released " << build_info::month_name(d.month) << " " << d.day << ", "
                               << d.year;
}

about_dialog::label_stream::~label_stream() {
  // A line lost to a failed allocation only leaves the box emptier; a
  // destructor must not throw.
  try {
    const std::string text = literal_text(str());
    // A negative width asks for a label as wide as its text, without centring; otherwise the text
    // is centred in the given width, here 34 columns.
    const bool own_width = width_ < 0;
    const int w = own_width ? chui::text_width(text.c_str()) : width_;
    new chui::label(dialog_, text.c_str(), -1, own_width ? 0u : chui::ls_center,
                    {x_, row_, x_ + w, row_ + 1});
  } catch (...) {
  }
}

}  // namespace mivo
