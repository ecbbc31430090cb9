/*
 * Brings the LCD module up, then alternates between an idle screen and a tree of menus that read
 * and change the daemon's state. A detached thread asks the daemon for its status once a period
 * and leaves the text in a panel_status guarded by its lock, from which the main thread copies it.
 * Menus are nested calls, and each loops until EXIT or until the display's screen_saver flag is
 * set; that flag unwinds the nest back to main_cycle without drawing again. A daemon failure
 * inside a screen travels as an exception and usually ends in show_error. start_up has to succeed
 * before main_cycle, since it opens the port.
 */
#include "panel/front_panel.hpp"

#include <pthread.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "framework/build_info.hpp"
#include "framework/errors.hpp"
#include "panel/lcd_commands.hpp"
#include "panel/status_texts.hpp"
#include "panel/supervisor_script.hpp"
#include "uiclient/area_status.hpp"
#include "uiclient/client.hpp"
#include "uiclient/full_status.hpp"
#include "uiclient/value_request.hpp"

namespace {

using namespace mivo::multicommand;

constexpr uint8_t get_handoff_mode_code = 0xDD;
constexpr uint8_t set_handoff_mode_code = 0xDC;
constexpr uint8_t set_stealth_mode_code = 0xD2;
constexpr uint8_t reset_unit_code = 0xE2;

// Each entry is a label with the row and column where it stands. Its index is the case number in
// the menu's switch, so a change of order here needs the same change there: Operation is case 2.
const menu_item top_items[] = {{"Config", 0, 0}, {"Status", 0, 7}, {"Operation", 1, 0}, {"About", 1, 10}};
const menu_item config_items[] = {
    {"Unit", 0, 8}, {"Sys", 0, 13}, {"Acu", 1, 0}, {"Modem", 1, 4}, {"Util", 1, 10}};
const menu_item operation_items[] = {{"Util", 1, 0}, {"Log", 1, 5}, {"Service", 1, 9}};
const menu_item util_items[] = {{"Handoff", 0, 8}, {"Stealth", 1, 0}, {"Reset", 1, 8}};
// The index is also the level sent to the daemon: Soft 0, Firm 1, Hard 2.
const menu_item reset_items[] = {{"Soft", 1, 0}, {"Firm", 1, 6}, {"Hard", 1, 12}};

void print_line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// One command with a one-byte payload whose reply carries nothing but may
// be an error entry.
void send_u8(uint8_t code, uint8_t value) {
  // The reply is examined only when transact returns true; an error entry in it leaves as an
  // exception for the calling screen to show.
  client c(local_daemon, code, local_attempts, local_timeout_ms);
  c.writer().write_u8(value);
  if (c.transact()) throw_if_error_reply(c.section());
}

// Makes one page per wrapped row, all under the same title: "Atlantic Ocean Region" becomes the
// pages "Atlantic Ocean " and "Region".
void add_wrapped(std::vector<page>& pages, const std::string& title, const std::string& text) {
  for (const std::string& line : word_wrap(text, 16)) pages.emplace_back(title, line);
}

}  // namespace

bool idle_counter::idle_cycle() {
  // With a limit of 1200, calls 1 to 1199 return false and call 1200 returns true. After woken()
  // the count stands at 1, so call 1199 is the one.
  if (++cycles_ < limit_) return false;
  cycles_ = 0;
  return true;
}

void poll_daemon_status(panel_status& status) {
  std::string text;
  try {
    text = status_text(mivo::fetch_service_area_status());
  } catch (const std::exception&) {
    text = status_text_unknown;
  }
  // Taken only after the daemon has answered or failed, so a slow request does not block the main
  // thread when it reads the text.
  std::lock_guard lock(status.lock);
  // Compared before the new text is moved in. The flag speaks of the latest poll alone: a second
  // equal answer clears it.
  status.changed = text != status.text;
  status.text = std::move(text);
}

void* status_thread_main(void* arg) {
  // Moving the pointer out gives the thread its own share of the state, so the heap cell can go at
  // once and the state outlives the panel.
  std::shared_ptr<panel_status> status = std::move(*static_cast<std::shared_ptr<panel_status>*>(arg));
  delete static_cast<std::shared_ptr<panel_status>*>(arg);
  for (;;) {
    {
      // The inner block gives the lock back before poll_daemon_status takes the same mutex, which
      // would otherwise deadlock. wait_for returns the value of stopping, so a full period without
      // a stop leads to a poll; the first poll comes one period after the start.
      std::unique_lock lock(status->lock);
      if (status->wake.wait_for(lock, status->period, [&] { return status->stopping; })) return nullptr;
    }
    poll_daemon_status(*status);
  }
}

front_panel::front_panel(serial_link& link, front_panel_timing timing)
    : link_(link),
      timing_(timing),
      display_(std::make_unique<lcd_display>(link, timing.widgets)),
      status_(std::make_shared<panel_status>()) {
  // No lock is needed yet, as no thread shares the state before start_status_thread.
  status_->text = status_text_initial;
  status_->period = timing.status_period;
}

front_panel::~front_panel() {
  std::lock_guard lock(status_->lock);
  // Set under the lock the thread waits with, so the wake cannot fall between its test of the flag
  // and its sleep.
  status_->stopping = true;
  status_->wake.notify_all();
}

void front_panel::run() {
  if (!start_up()) return;
  for (;;) main_cycle();
}

bool front_panel::start_up() {
  bool open = false;
  // A pause follows each failed try, the last one too: with the default of 1000 ms, a port that
  // never opens costs at least three seconds.
  for (int attempt = 0; attempt < 3 && !open; ++attempt) {
    open = link_.open_lcd_port();
    if (!open) std::this_thread::sleep_for(timing_.port_retry);
  }
  if (!open) {
    print_line("Failed to open the serial port. ");
    stop_supervisor_script();
    return false;
  }
  bool silent = true;
  for (int attempt = 0; attempt < 3 && silent; ++attempt) {
    // ping_lcd returns true when there was no answer, so the loop goes on while it does.
    silent = ping_lcd(link_);
    if (silent) std::this_thread::sleep_for(timing_.ping_retry);
  }
  if (silent) {
    print_line("Failed to communicate with LCD.");
    stop_supervisor_script();
    return false;
  }
  display_->set_contrast(13);
  display_->set_backlight(100);
  display_->show_two_lines("Orvane", "Loading DRAV ...");
  // Comes after the text, contrast and backlight are set, so that the stored boot state is the
  // finished boot screen.
  store_boot_state(link_);
  std::this_thread::sleep_for(timing_.boot_screen);
  start_status_thread();
  return true;
}

void front_panel::start_status_thread() {
  auto* arg = new std::shared_ptr<panel_status>(status_);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno. On success the thread owns
  // arg; on failure it never ran, so arg is freed here.
  int r = ::pthread_create(&thread, nullptr, status_thread_main, arg);
  if (r != 0) {
    delete arg;
    posix::throw_error(r);
  }
  ::pthread_detach(thread);
}

void front_panel::main_cycle() {
  clear_lcd(link_);
  write_row(link_, 0, "Orvane DRAV");
  // Written whatever the changed flag says, because the display was just cleared; the idle screen
  // then rewrites this row only after a change.
  write_row(link_, 1, status().first);
  idle_screen();
  top_menu();
}

void front_panel::poll_status() { poll_daemon_status(*status_); }

std::pair<std::string, bool> front_panel::status() const {
  std::lock_guard lock(status_->lock);
  return {status_->text, status_->changed};
}

void front_panel::refresh_status_line() {
  auto [text, changed] = status();
  if (changed) write_row(link_, 1, text);
}

void front_panel::idle_screen() {
  lcd_display& d = *display_;
  idle_counter counter(timing_.saver_cycles);
  for (;;) {
    std::this_thread::sleep_for(timing_.idle_cycle);
    // Every packet of the cycle is taken in: the module's replies to the
    // panel's own writes must not hold a key back a cycle each.
    lcd_key key = key_none;
    for (;;) {
      frame_result r = link_.poll_once();
      if (r == frame_result::waiting) break;
      if (r == frame_result::packet && (key = decode_key_press(link_)) != key_none) break;
    }
    if (key != key_none) {
      // With the panel lit, a key ends the idle screen and main_cycle opens the menu; the key
      // itself is not passed on. Dimmed, it only restores the light. The flag may already be set
      // on entry, when a menu was left by the screen saver.
      if (!d.screen_saver) return;
      counter.woken();
      d.set_backlight(100);
      d.screen_saver = false;
      refresh_status_line();
      continue;
    }
    refresh_status_line();
    // idle_cycle stands first so that every keyless cycle is counted, also while the panel is
    // dimmed.
    if (counter.idle_cycle() && !d.screen_saver) {
      d.set_backlight(20);
      d.screen_saver = true;
    }
  }
}

void front_panel::top_menu() {
  // Tested again after each screen returns, so a screen left by the screen saver ends this menu
  // too. Results without a case, EXIT's among them, return.
  while (!display_->screen_saver) {
    switch (display_->positioned_menu("DRAV:", top_items)) {
      case 0:
        config_menu();
        break;
      case 1:
        status_menu();
        break;
      case 2:
        operation_menu();
        break;
      case 3:
        show_about();
        break;
      default:
        return;
    }
  }
}

void front_panel::config_menu() {
  while (!display_->screen_saver) {
    switch (display_->positioned_menu("CONFIG:", config_items)) {
      case 0:
        unit_menu();
        break;
      case 1:
        sys_menu();
        break;
      case 2:
        acu_config_menu();
        break;
      case 3:
        modem_config_menu();
        break;
      case 4:
        config_util_menu();
        break;
      default:
        return;
    }
  }
}

void front_panel::show_about() {
  auto [row0, row1] = about_rows(build_info::version(), build_info::revision(), build_info::revision_date());
  display_->message_box(row0, row1);
}

std::vector<page> front_panel::build_status_pages() {
  mivo::service_area_status area = mivo::fetch_service_area_status();
  mivo::unit_status unit;
  mivo::poll_status acu, modem;
  // Fills three records from one exchange. Both reads come before the first page is made, so a
  // failure leaves no partial list.
  mivo::read_full_status(unit, acu, modem);

  std::vector<page> pages;
  add_wrapped(pages, "SERVICE AREA", area.text);
  pages.emplace_back("TRANSMIT STATUS", unit.transmit ? "Enabled" : "Disabled");
  add_wrapped(pages, "LAST POSITION", position_text(unit));
  pages.emplace_back("HEADING POSITION", heading_text(unit.position.heading));
  pages.emplace_back("HANDOFF MODE", unit.automatic_handoff ? "Automatic" : "Manual");
  pages.emplace_back("STEALTH MODE", unit.stealth ? "Enabled" : "Disabled");
  pages.emplace_back("LAST POLL", last_poll_text(unit.last_poll));
  add_wrapped(pages, "ACU STATUS", poll_text(acu));
  add_wrapped(pages, "MODEM STATUS", poll_text(modem));
  pages.emplace_back("SYSTEM UP TIME", uptime_text(unit.uptime));
  add_wrapped(pages, "MANAGING ZOR", server_text(unit.server_address, unit.server_version));
  return pages;
}

void front_panel::status_menu() {
  std::vector<page> pages;
  try {
    // Read once on opening: browsing sends no requests and shows the values of that moment.
    pages = build_status_pages();
  } catch (const std::exception& e) {
    show_error(e);
    return;
  }
  display_->browse_pages_ud(pages);
}

void front_panel::operation_menu() {
  while (!display_->screen_saver) {
    switch (display_->positioned_menu("OPERATION:", operation_items)) {
      case 0:
        util_operations_menu();
        break;
      case 1:
        view_log_menu();
        break;
      case 2:
        try {
          service_browser();
        } catch (const std::exception& e) {
          show_error(e);
        }
        break;
      default:
        return;
    }
  }
}

void front_panel::util_operations_menu() {
  while (!display_->screen_saver) {
    switch (display_->positioned_menu("UTIL:", util_items)) {
      case 0:
        handoff_screen();
        break;
      case 1:
        stealth_screen();
        break;
      case 2:
        reset_menu();
        break;
      default:
        return;
    }
  }
}

void front_panel::handoff_screen() {
  try {
    client c(local_daemon, get_handoff_mode_code, local_attempts, local_timeout_ms);
    c.transact();
    throw_if_error_reply(c.section());
    bool automatic = c.section().get_u8() != 0;
    // Reading it also makes a reply that ends after the mode byte fail rather than pass.
    c.section().get_u32();  // the area, not shown
    // Closed before the prompt, which may wait long for a key.
    c.close_socket();
    bool chosen = display_->checkbox_prompt("HANDOFF MODE:", "Automatic", 1, automatic);
    // Leaving by the screen saver is not a choice, so nothing is sent.
    if (display_->screen_saver) return;
    // Only a change is sent: the daemon logs every set and may start a
    // handoff check for it.
    if (chosen != automatic) send_u8(set_handoff_mode_code, chosen ? 1 : 0);
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::stealth_screen() {
  try {
    mivo::unit_status unit;
    {
      // The client lives only inside this block and is gone before the prompt waits for a key.
      client c(local_daemon, mivo::get_unit_status_code, local_attempts, local_timeout_ms);
      c.transact();
      throw_if_error_reply(c.section());
      mivo::read_unit_status(c.section(), unit);
    }
    bool stealth = unit.stealth != 0;
    bool chosen = display_->checkbox_prompt("STEALTH MODE:", "Enabled", 1, stealth);
    if (display_->screen_saver) return;
    if (chosen != stealth) send_u8(set_stealth_mode_code, chosen ? 1 : 0);
  } catch (const std::exception& e) {
    show_error(e);
  }
}

void front_panel::reset_menu() {
  while (!display_->screen_saver) {
    int level = display_->positioned_menu("RESET:", reset_items);
    if (level < 0) return;
    // Declining goes back to the RESET menu; once a command has been tried, the function returns
    // to UTIL instead.
    if (!display_->confirm_box("Confirm this", reset_items[level].text + " Reset?")) continue;
    // A unit that is already resetting never answers: its time-out, like
    // any other failure to get a reply, is no news. An error entry is.
    std::optional<std::runtime_error> refused;
    try {
      client c(local_daemon, reset_unit_code, local_attempts, local_timeout_ms);
      c.writer().write_i32(level);
      if (c.transact()) {
        // This inner try keeps a refusal by the daemon apart from a failure to get a reply, which
        // the outer handler drops.
        try {
          throw_if_error_reply(c.section());
        } catch (const std::runtime_error& e) {
          // Copied as a plain runtime_error: the message is kept after the handler ends, whatever
          // the thrown type was.
          refused = e;
        }
      }
    } catch (const std::exception&) {
    }
    if (refused) show_error(*refused);
    return;
  }
}

void front_panel::show_error(const std::exception& error) {
  write_row(link_, 0, "  == ERROR ==  ");
  set_cursor_position(link_, 0, 0);
  // Blocks until EXIT, even with the screen saver flag set, so the calling menu resumes only then.
  display_->scroll_line(1, error.what());
}
