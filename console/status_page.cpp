/*
 * Shows the unit's status as captioned lines and turns the daemon's raw values into their texts.
 * The base page routes its buttons, the checkbox and F5 through run_action to virtual methods,
 * which the unit page implements with daemon requests. Values arrive in two ways that both end in
 * show_status: a forced refresh on the UI thread, and msg_full_status posted by the status thread
 * while the page is registered. The timer and the registration start and stop together, and
 * between refreshes the up-time is counted locally. automatic_refresh outlives the page, so a
 * newly built one resumes the mode.
 */
#include "console/status_page.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "chui/event_loop.hpp"
#include "chui/message_dialog.hpp"
#include "chui/paint_context.hpp"
#include "console/daemon_request.hpp"
#include "console/literal_text.hpp"
#include "console/page_action.hpp"
#include "framework/param_values.hpp"
#include "uiclient/client.hpp"
#include "uiclient/value_text.hpp"

namespace mivo {

bool automatic_refresh = false;

namespace {

constexpr uint8_t reset_poll_counters_code = 0xD0;
constexpr int refresh_id = 100, automatic_id = 101, reset_id = 103;
constexpr int uptime_timer = 0;
constexpr int tick_ms = 1000;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

const char* enabled(uint8_t flag) { return flag ? "Enabled" : "Disabled"; }

}  // namespace

std::string poll_status_text(const poll_status& s) {
  if (s.polls == 0) return "N/A";
  // In 64 bits: a count times 100 leaves 32 bits after 42.9 million polls.
  const long long p = s.polls, f = s.failed;
  char buf[96];
  // The text, not the failure count, chooses the wording: 0 failed of 100 with the text Timeout
  // still reads 0% failed. Percentages are cut, not rounded, so 1 failed of 3 gives 200 / 3 = 66%
  // succeeded.
  if (s.text.empty()) {
    std::snprintf(buf, sizeof buf, "%lld%% succeeded (%lld/%lld)", (p - f) * 100 / p, p - f, p);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%lld%% failed (%lld/%lld), ", f * 100 / p, f, p);
  return buf + s.text;
}

std::string uptime_text(uint32_t t) {
  // Each unit is taken from the remainder of the larger one: 90061 holds 1 day, and the 3661
  // seconds left over give 1 hour, 1 minute and 1 second.
  return std::to_string(t / 86400) + " days, " + std::to_string(t % 86400 / 3600) + " hours, " +
         std::to_string(t % 3600 / 60) + " minutes, " + std::to_string(t % 60) + " seconds";
}

std::string position_text(const unit_status& u) {
  // Positions come in millionths of a degree. The cast to float keeps only about seven significant
  // digits, so -45000001 prints as -45.000000.
  std::string s = fixed(static_cast<float>(u.position.longitude * 0.000001), 6) + "," +
                  fixed(static_cast<float>(u.position.latitude * 0.000001), 6);
  if (u.coordinated_area != 0) s += " in coordinated area " + std::to_string(u.coordinated_area);
  if (u.coordinated_value != 0) s += " (" + fixed(u.coordinated_value, 3) + ")";
  return s;
}

std::string heading_text(const unit_status& u) {
  return fixed(static_cast<float>(u.position.heading / 1000000.0), 2);
}

std::string managing_zor_text(const unit_status& u) {
  if (u.server_address == 0) return "unknown";
  std::string s = format_ipv4(u.server_address);
  const uint32_t v = u.server_version;
  // Only the top three bytes are shown: 0x01020304 reads 1.2.3. A version of 0 leaves the brackets
  // out.
  if (v != 0)
    s += " (" + std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + ")";
  return s;
}

// --- the base -----------------------------------------------------------------

status_page_base::status_page_base(chui::window* parent, const char* title)
    : base_page(parent, title, chui::ws_frame_top | chui::ps_separator) {
  refresh_button = new chui::button(this, "&Refresh", refresh_id, chui::rect{});
  automatic_box = new chui::checkbox(this, "&Automatic", automatic_id, chui::rect{});
  reset_button = new chui::button(this, "Rese&t", reset_id, chui::rect{});
}

chui::label* status_page_base::add_caption(const char* caption) {
  auto* c = new chui::label(this, caption, -1, chui::rect{});
  auto* v = new chui::label(this, "", -1, chui::rect{});
  captions.emplace_back(c, v);
  // The widest caption so far, plus two columns, sets the edge to which on_size right-aligns them
  // all.
  caption_width = std::max(caption_width, chui::text_width(caption) + 2);
  return v;
}

bool status_page_base::on_size() {
  const int cw = client_width(), ch = client_height();
  for (std::size_t k = 0; k < captions.size(); ++k) {
    // Lines take every other row: 1, 3, 5. Each value starts one column to the right of where its
    // caption ends.
    const int y = 1 + 2 * static_cast<int>(k);
    const int len = chui::text_width(captions[k].first->text().c_str());
    captions[k].first->move({caption_width - len, y, caption_width, y + 1});
    captions[k].second->move({caption_width + 1, y, cw, y + 1});
  }
  automatic_box->move({1, ch - 1, 14, ch});
  refresh_button->move({15, ch - 1, 24, ch});
  reset_button->move({25, ch - 1, 32, ch});
  return base_page::on_size();
}

bool status_page_base::on_command(chui::msg_command* m) {
  switch (m->id) {
    case automatic_id:
      run_action(this, "Enable Automatic Refresh Failed!",
                 [&] { set_automatic_refresh(automatic_box->checked()); });
      return true;
    case reset_id:
      run_action(this, "Reset stats Failed!", [&] { reset_stats(); });
      return true;
    case refresh_id:
      run_action(this, "Refresh Failed!", [&] { refresh(true); });
      return true;
  }
  return base_page::on_command(m);
}

bool status_page_base::on_char(int key) {
  if (key == KEY_F(5)) {
    run_action(this, "Refresh Failed!", [&] { refresh(true); });
    return true;
  }
  return base_page::on_char(key);
}

// --- the unit status page -------------------------------------------------------

unit_status_page::unit_status_page(chui::window* parent) : status_page_base(parent, "Unit Status") {
  transmit_ = add_caption("Transmit Status :");
  position_ = add_caption("Last Position :");
  heading_ = add_caption("Heading Position :");
  handoff_ = add_caption("Handoff Mode :");
  stealth_ = add_caption("Stealth Mode :");
  last_poll_ = add_caption("Last Poll :");
  acu_ = add_caption("Acu Status :");
  modem_ = add_caption("Modem Status :");
  uptime_ = add_caption("System Up Time :");
  zor_ = add_caption("Managing ZOR :");
  automatic_box->set_checked(automatic_refresh);
  loop()->post_message(this, &chui::shared_msg<msg_refresh>());
  if (automatic_refresh) start_updates();
}

unit_status_page::~unit_status_page() {
  // The timer was set with this page as its target, so it has to be removed before the page is
  // gone.
  if (timer_running) loop()->kill_timer(this, uptime_timer);
  // Under status_lock: from here on the status thread posts nothing here.
  registration_.reset();
}

void unit_status_page::start_updates() {
  loop()->set_timer(this, uptime_timer, tick_ms, true);
  registration_.emplace(set_status_page, this);
  timer_running = true;
}

void unit_status_page::stop_updates() {
  loop()->kill_timer(this, uptime_timer);
  registration_.reset();
  timer_running = false;
}

bool unit_status_page::on_message(chui::msg* m) {
  // This page sets a single timer, so a tick needs no check of its id.
  if (dynamic_cast<chui::msg_timer*>(m)) {
    ++uptime;
    show_uptime();
    return true;
  }
  if (auto* s = dynamic_cast<msg_full_status*>(m)) {
    show_status(s->unit, s->acu, s->modem, false);
    return true;
  }
  if (dynamic_cast<msg_refresh*>(m)) {
    refresh(false);
    return true;
  }
  return status_page_base::on_message(m);
}

void unit_status_page::set_automatic_refresh(bool on) {
  // An engaged registration means that updates are running, so asking for the current setting
  // again changes nothing. Clearing have_status makes the next status count as the first one,
  // which takes over the daemon's up-time.
  if (!on && registration_) {
    stop_updates();
    have_status = false;
  } else if (on && !registration_) {
    start_updates();
    have_status = false;
  }
  automatic_refresh = on;
}

void unit_status_page::refresh(bool) {
  // The wrapper is needed here because msg_refresh calls this method directly. An exception from
  // the read skips show_status, so the old lines stay as they were.
  run_action(this, "Refresh Failed!", [&] {
    full_status s;
    read_full_status(s.unit, s.acu, s.modem);
    show_status(s.unit, s.acu, s.modem, true);
  });
}

void unit_status_page::reset_stats() {
  // An exception here skips the refresh and reaches the run_action around the reset command, which
  // reports it as a failed reset.
  ask_daemon(reset_poll_counters_code, {}, [](io::ibuffer& in) { multicommand::check_status(in); });
  refresh(false);
}

void unit_status_page::show_status(const unit_status& u, const poll_status& acu, const poll_status& modem,
                                   bool forced) {
  forced = forced || !have_status;
  transmit_->set_text(enabled(u.transmit));
  position_->set_text(position_text(u));
  heading_->set_text(heading_text(u));
  handoff_->set_text(u.automatic_handoff ? "Automatic" : "Manual");
  stealth_->set_text(enabled(u.stealth));
  last_poll_->set_text(time_text(static_cast<time_t>(u.last_poll)));
  // These two lines can carry free text from the daemon, so they go through literal_text, unlike
  // the lines composed here from numbers.
  acu_->set_text(literal_text(poll_status_text(acu)));
  modem_->set_text(literal_text(poll_status_text(modem)));
  zor_->set_text(managing_zor_text(u));
  if (!forced) return;
  uptime = static_cast<int>(u.uptime);
  show_uptime();
  // The local count ticks in step with the value just taken.
  if (timer_running) loop()->set_timer(this, uptime_timer, tick_ms, true);
  have_status = true;
}

void unit_status_page::show_uptime() { uptime_->set_text(uptime_text(static_cast<uint32_t>(uptime))); }

}  // namespace mivo
