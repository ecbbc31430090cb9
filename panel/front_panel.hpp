// The front-panel program: start-up on the serial line, the status thread
// that follows the daemon's transmit state and service area, the idle
// screen and the menus with the screens they open.
#pragma once
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "panel/lcd_display.hpp"
#include "panel/serial_link.hpp"
#include "uiclient/records.hpp"

// How long the panel waits. The program runs with the defaults; tests
// shorten them.
struct front_panel_timing {
  lcd_timing widgets;
  std::chrono::milliseconds port_retry{1000};
  std::chrono::milliseconds ping_retry{10};
  std::chrono::milliseconds boot_screen{1000};
  std::chrono::milliseconds status_period{1000};
  std::chrono::milliseconds idle_cycle{100};
  int saver_cycles = 1200;  // two minutes of idle cycles
  // The clock the CLOCK screen reads.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// The idle screen's count of cycles without a key.
class idle_counter {
 public:
  explicit idle_counter(int saver_cycles) : limit_(saver_cycles) {}
  // A key woke the panel: that cycle counts.
  void woken() { cycles_ = 1; }
  // A cycle without a key; true when the count is full, which starts it
  // again from 0.
  bool idle_cycle();

 private:
  int limit_;
  int cycles_ = 0;
};

// The status text and its changed flag, shared by the status thread and the
// main thread under one lock. The status thread keeps it alive on its own.
struct panel_status {
  std::mutex lock;
  std::condition_variable wake;
  std::string text;
  bool changed = false;
  bool stopping = false;  // only a test's panel ever ends
  std::chrono::milliseconds period;
};

class front_panel {
 public:
  explicit front_panel(serial_link& link = the_serial_link(), front_panel_timing timing = {});
  // Lets the status thread end at its next wake; it is never joined.
  ~front_panel();
  front_panel(const front_panel&) = delete;
  front_panel& operator=(const front_panel&) = delete;

  lcd_display& display() { return *display_; }

  // Start-up, then the main loop for ever; returns only when the port or
  // the module cannot be reached.
  void run();
  // Steps up to the status thread's start; false when the panel gave up.
  bool start_up();
  // One pass of the main loop: the idle screen, then the menus until EXIT or
  // the screen saver.
  void main_cycle();

  void start_status_thread();
  // The status thread's one step: ask the daemon and store the text.
  void poll_status();
  // A copy of the status text and the changed flag.
  std::pair<std::string, bool> status() const;

  void idle_screen();
  void refresh_status_line();
  // The "DRAV:" menu with the "CONFIG:" menu below it, until EXIT or the
  // screen saver.
  void top_menu();
  void show_about();

  void status_menu();
  std::vector<page> build_status_pages();
  void operation_menu();
  void util_operations_menu();

  // Configuration screens.
  void unit_menu();
  void interface_menu();
  void management_menu();
  // One value read with get_code, edited, and sent with set_code when its
  // text changed. T: unsigned, mivo::uiclient::ip_address or double.
  template <typename T>
  void edit_daemon_value(uint8_t get_code, uint8_t set_code, const std::string& title, const std::string& chars);
  void sys_menu();
  void clock_menu();
  void acu_config_menu();
  void modem_config_menu();
  void config_util_menu();

  // The log and service-area browsers.
  void view_log_menu();
  std::vector<page> format_event_log_page(int index);
  std::vector<page> format_tracking_log_page(int index);
  void load_service_table();
  std::vector<page> format_service_table_page(int index);
  // Pages through the service areas; its failures go to the caller.
  void service_browser();

  // The error screen: stays until EXIT.
  void show_error(const std::exception& error);

  // Filled by the service-area browser.
  std::vector<mivo::uiclient::service_area> service_areas;

 private:
  void config_menu();
  void handoff_screen();
  void stealth_screen();
  void reset_menu();
  void password_screen();
  void browse_log(std::vector<page> (front_panel::*format)(int));
  void manual_handoff(const std::vector<page>& pages);
  // Shows the box and waits for a key.
  void nothing_changed();

  serial_link& link_;
  front_panel_timing timing_;
  std::unique_ptr<lcd_display> display_;
  std::shared_ptr<panel_status> status_;
};

// The status thread's one step: ask the daemon and store the text.
void poll_daemon_status(panel_status& status);

// The status thread's body (a POSIX thread's start routine); its argument
// is a heap-held std::shared_ptr<panel_status> that it takes over.
void* status_thread_main(void* status);
