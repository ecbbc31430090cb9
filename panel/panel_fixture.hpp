// The panel's screens in-process: the emulated module on a pseudo-terminal,
// the fake daemon, and the waits that check what the module shows.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>
#include <algorithm>
#include <string>
#include <thread>

#include "panel/front_panel.hpp"
#include "panel/lcd_emulator.hpp"
#include "testing/fake_daemon.hpp"

namespace panel_test {

using namespace std::chrono_literals;
using drav_test::bytes;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;
using drav_test::be32;
using answer = drav_test::fake_daemon::answer;
using request = drav_test::fake_daemon::request;
using rows = std::array<std::string, 2>;

// Key waits of seconds, idle cycles of milliseconds; the screen saver only
// where a test asks for it.
inline front_panel_timing fast_timing() {
  front_panel_timing t;
  t.widgets = {1ms, 3000, 5ms};
  t.port_retry = 10ms;
  t.ping_retry = 1ms;
  t.boot_screen = 10ms;
  t.status_period = 30ms;
  t.idle_cycle = 5ms;
  t.saver_cycles = 1000000;
  return t;
}

inline front_panel_timing saver_timing() {
  front_panel_timing t = fast_timing();
  t.widgets.key_polls = 150;
  t.saver_cycles = 30;
  return t;
}

inline rows screen(const std::string& row0, const std::string& row1) { return {pad_text(row0, 16), pad_text(row1, 16)}; }

inline bytes raw_double(double d) {
  bytes out(sizeof d);
  std::memcpy(out.data(), &d, sizeof d);
  return out;
}

inline bytes area_status(uint8_t transmit, uint32_t area, uint32_t bound, const std::string& text) {
  return cat({u8(transmit), be32(area), be32(bound), counted(text)});
}

struct unit_fields {
  int32_t longitude = 12345678, latitude = -3500000, heading = 90500000;
  uint8_t transmit = 1, automatic = 0, stealth = 1;
  uint32_t last_poll = 1200000000, uptime = 90061, server = 0x0A000005, version = 0x01020300, area = 0;
  double value = 0;
};

inline bytes unit_status(const unit_fields& f = {}) {
  return cat({be32(static_cast<uint32_t>(f.longitude)), be32(static_cast<uint32_t>(f.latitude)),
              be32(static_cast<uint32_t>(f.heading)), be32(0), be32(5000), be32(5), u8(f.transmit),
              u8(f.automatic), u8(f.stealth), be32(f.last_poll), be32(f.uptime), be32(f.server), be32(f.version),
              be32(f.area), u8(0), raw_double(f.value)});
}

inline bytes poll_status(uint32_t polls, uint32_t failed, const std::string& text) {
  return cat({be32(polls), be32(failed), counted(text)});
}

class Panel : public testing::Test {
 protected:
  void SetUp() override {
    link.port_path = module.device_path();
    ASSERT_TRUE(link.open_lcd_port());
    make_panel(fast_timing());
  }
  void TearDown() override {
    // Whatever still runs is ended by EXIT presses before the panel goes.
    for (int i = 0; i < 200 && running.valid() && running.wait_for(0ms) != std::future_status::ready; ++i) {
      module.press(key_exit);
      running.wait_for(20ms);
    }
    if (running.valid()) running.get();
  }
  void make_panel(front_panel_timing timing) { panel = std::make_unique<front_panel>(link, timing); }

  // Runs one of the panel's screens as the main thread would.
  void start(std::function<void(front_panel&)> screen_fn) {
    running = std::async(std::launch::async, [this, screen_fn] { screen_fn(*panel); });
  }
  bool ended(std::chrono::milliseconds timeout = 3s) {
    return running.valid() && running.wait_for(timeout) == std::future_status::ready;
  }

  // Waits for the screen to show; reports the last one seen otherwise.
  void expect_screen(const rows& expected, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    rows seen;
    do {
      seen = module.rows();
      if (seen == expected) return;
      std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "screen\n[" << seen[0] << "]\n[" << seen[1] << "]\nnot\n[" << expected[0] << "]\n["
                  << expected[1] << "]";
  }
  // Waits for the cursor to stand there.
  void expect_cursor(int row, int column) {
    bool there = eventually([&] {
      auto s = module.state();
      return s.cursor_row == row && s.cursor_column == column;
    });
    auto s = module.state();
    EXPECT_TRUE(there) << "cursor at " << s.cursor_row << "," << s.cursor_column << " not " << row << "," << column;
  }
  int drawn(const std::string& text) {
    int n = 0;
    for (const auto& w : module.writes()) n += w.text == text;
    return n;
  }
  void press(std::initializer_list<lcd_key> keys) { module.press(keys); }
  void press(const std::vector<lcd_key>& keys) {
    for (lcd_key k : keys) module.press(k);
  }
  int backlight() { return module.state().backlight; }
  bool eventually(std::function<bool()> condition, std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  const rows top = screen("Config Status", "Operation About");
  const rows config = screen("CONFIG: Unit Sys", "Acu Modem Util");
  const rows operation = screen("OPERATION:", "Util Log Service");
  const rows util = screen("UTIL:   Handoff", "Stealth Reset");
  const rows reset = screen("RESET:", "Soft  Firm  Hard");

  lcd_emulator module;
  drav_test::fake_daemon daemon;
  serial_link link;
  std::unique_ptr<front_panel> panel;
  std::future<void> running;
};

}  // namespace panel_test

namespace panel_test {

// The keys that enter the text into an empty editor field from column 0:
// each character cycled to by the shorter way round the set, then RIGHT.
// The set's blank and the field's own padding look alike, so a blank is
// only ever skipped.
inline std::vector<lcd_key> typing(const std::string& text, const std::string& set) {
  std::vector<lcd_key> keys;
  const int size = static_cast<int>(set.size());
  for (char c : text) {
    const int at = static_cast<int>(set.find(c));
    if (at < 0) throw std::invalid_argument(std::string("not in the set: ") + c);
    if (c != ' ') {
      const int down = at + 1, up = size - at;
      keys.insert(keys.end(), static_cast<std::size_t>(std::min(down, up)), down <= up ? key_down : key_up);
    }
    keys.push_back(key_right);
  }
  return keys;
}

inline std::vector<lcd_key> operator+(std::vector<lcd_key> a, const std::vector<lcd_key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline bytes be32_of(const std::string& address) {
  uint32_t a = 0;
  for (std::size_t start = 0, i = 0; i < 4; ++i) {
    std::size_t dot = address.find('.', start);
    a = (a << 8) | static_cast<uint32_t>(std::stoul(address.substr(start, dot - start)));
    start = dot + 1;
  }
  return be32(a);
}

}  // namespace panel_test
