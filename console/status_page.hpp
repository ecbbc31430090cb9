// The unit status page: the daemon's unit status and the poll statistics of
// the ACU and the modem as captioned lines, refreshed on request or every
// second by the status thread, with the up-time counted on locally.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chui/checkbox.hpp"
#include "chui/label.hpp"
#include "console/base_page.hpp"
#include "console/status.hpp"
#include "uiclient/full_status.hpp"

namespace mivo {

// Whether the status pages refresh every second; kept across visits.
extern bool automatic_refresh;

// The value texts of the status lines.
std::string poll_status_text(const poll_status& s);
std::string uptime_text(uint32_t seconds);
std::string position_text(const unit_status& u);
std::string heading_text(const unit_status& u);
std::string managing_zor_text(const unit_status& u);

class status_page_base : public base_page {
 public:
  class msg_refresh : public chui::msg {};

  status_page_base(chui::window* parent, const char* title);

  bool on_size() override;
  bool on_command(chui::msg_command* m) override;
  bool on_char(int key) override;

  virtual void set_automatic_refresh(bool on) = 0;
  // Reads the status now; a failure is shown in its box.
  virtual void refresh(bool forced) = 0;
  virtual void reset_stats() = 0;

  chui::button* refresh_button;
  chui::checkbox* automatic_box;
  chui::button* reset_button;
  std::vector<std::pair<chui::label*, chui::label*>> captions;
  int caption_width = 0;

 protected:
  // A caption and the label of its value, in the next line down.
  chui::label* add_caption(const char* caption);
};

class unit_status_page : public status_page_base {
 public:
  explicit unit_status_page(chui::window* parent);
  ~unit_status_page() override;

  bool on_message(chui::msg* m) override;

  void set_automatic_refresh(bool on) override;
  void refresh(bool forced) override;
  void reset_stats() override;
  // forced (or the first status shown) also takes the daemon's up-time.
  void show_status(const unit_status& u, const poll_status& acu, const poll_status& modem, bool forced);

  bool have_status = false;
  int uptime = 0;
  bool timer_running = false;

 private:
  void show_uptime();
  void start_updates();
  void stop_updates();

  chui::label* transmit_;
  chui::label* position_;
  chui::label* heading_;
  chui::label* handoff_;
  chui::label* stealth_;
  chui::label* last_poll_;
  chui::label* acu_;
  chui::label* modem_;
  chui::label* uptime_;
  chui::label* zor_;
  // Released before anything of the page goes.
  std::optional<status_registration<chui::window>> registration_;
};

}  // namespace mivo
