// Test support for the console: the main window on a fake 80x24 terminal
// beside a fake daemon, driven by a script of steps run whenever the loop
// waits for input, and golden screens.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chui/event_loop.hpp"
#include "chui/fake_terminal.hpp"
#include "console/main_window.hpp"
#include "testing/fake_daemon.hpp"

namespace mivo::test {

using namespace std::chrono_literals;
using drav_test::bytes;
using answer = drav_test::fake_daemon::answer;
using request = drav_test::fake_daemon::request;

// False: not yet; the step runs again at the next idle moment.
using step = std::function<bool()>;

// Runs steps one per idle moment of the terminal's loop; after the last one,
// or when a step is still not done at the deadline (a test failure), end
// is called with -99 or -98 to stop the run.
inline void install_script(chui::fake_terminal& term, std::function<void(int)> end, std::vector<step> steps,
                           std::chrono::milliseconds limit) {
  auto s = std::make_shared<std::vector<step>>(std::move(steps));
  auto next = std::make_shared<std::size_t>(0);
  auto ended = std::make_shared<bool>(false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  term.on_idle = [&term, end, s, next, ended, deadline] {
    if (*ended) return;
    if (*next >= s->size()) {
      *ended = true;
      end(-99);
      term.push_key(KEY_F(12));  // wakes the wait; the loop only redraws
      return;
    }
    if ((*s)[*next]()) {
      ++*next;
      // Whatever the step did, the loop comes back here.
      if (term.pending_input() == 0) term.push_key(KEY_F(12));
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "step " << *next << " not done in time";
      *ended = true;
      end(-98);
      term.push_key(KEY_F(12));
      return;
    }
    std::this_thread::sleep_for(10ms);
    term.push_key(KEY_F(12));
  };
}

inline void install_script(chui::fake_terminal& term, chui::event_loop& loop, std::vector<step> steps,
                           std::chrono::milliseconds limit) {
  install_script(term, [&loop](int code) { loop.quit(code); }, std::move(steps), limit);
}

// Keys as the terminal delivers them.
using key_group = std::vector<int>;
inline key_group k(const std::string& text) { return key_group(text.begin(), text.end()); }
inline key_group rep(int key, int n) { return key_group(static_cast<std::size_t>(n), key); }
inline key_group operator+(key_group a, const key_group& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One console: a fake terminal, its loop and the main window on "main".
// A loop that has quit cannot run again, so each run gets its own.
struct session {
  chui::fake_terminal term{80, 24};
  chui::event_loop loop{term};
  main_window window{&loop};

  ~session() { term.on_idle = nullptr; }

  // Runs the loop with the script; the quit code.
  int run(std::vector<step> steps, std::chrono::milliseconds limit = 20000ms) {
    install_script(term, loop, std::move(steps), limit);
    int code = 0;
    for (;;) {
      chui::msg_pair p{nullptr, nullptr};
      if (!loop.get_message(p)) {
        code = static_cast<chui::msg_quit*>(p.second)->code;
        p.second->release();
        break;
      }
      loop.dispatch(p.first, p.second);
    }
    term.on_idle = nullptr;
    return code;
  }

  step press(key_group keys) {
    return [this, keys] {
      for (int c : keys) term.push_key(c);
      return true;
    };
  }
  step press(const std::string& keys) { return press(k(keys)); }
  step capture(std::vector<std::string>& out) {
    return [this, &out] {
      out = term.screen_text();
      return true;
    };
  }
  std::string row(int y) const { return term.row_text(y); }
};

inline step then(std::function<void()> f) {
  return [f] {
    f();
    return true;
  };
}

// A fake daemon for the whole test; a fresh console per case.
struct console : testing::Test {
  drav_test::fake_daemon daemon;
};

inline std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Compares with golden/<name>.txt; DRAV_UPDATE_GOLDEN=1 writes it instead.
inline void expect_golden(const std::string& name, const std::vector<std::string>& screen) {
  const std::string path = std::string(DRAV_GOLDEN_DIR) + "/" + name + ".txt";
  const std::string text = joined(screen);
  if (const char* u = std::getenv("DRAV_UPDATE_GOLDEN"); u && *u == '1') {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << "golden screen " << name;
}

}  // namespace mivo::test
