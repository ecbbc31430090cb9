// The curses backend on a real pseudo-terminal: what reaches the terminal,
// and a key and a mouse click coming back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chui/button.hpp"
#include "chui/event_loop.hpp"
#include "chui/terminal.hpp"
#include "chui/window.hpp"

namespace chui {
namespace {

class host : public window {
 public:
  using window::window;
  std::vector<std::string> got;
  bool on_message(msg* m) override {
    if (auto* c = dynamic_cast<msg_bnclick*>(m)) {
      got.push_back("click " + std::to_string(c->id));
      loop()->quit(0);
      return true;
    }
    return window::on_message(m);
  }
  bool on_char(int key) override {
    got.push_back("key " + std::to_string(key));
    return true;
  }
  // Types one piece of input per tick, as a person would: curses merges a
  // press and a release that arrive together into a click.
  bool on_timer(int) override {
    if (tick < input.size()) {
      const std::string& s = input[tick];
      if (::write(master, s.data(), s.size()) != static_cast<ssize_t>(s.size())) got.push_back("write failed");
    } else if (tick > 50) {
      got.push_back("timeout");
      loop()->quit(1);
    }
    ++tick;
    return true;
  }
  int master = -1;
  std::vector<std::string> input;
  std::size_t tick = 0;
};

// Collects what the program writes to the terminal.
struct terminal_reader {
  int fd;
  std::mutex m;
  std::string text;
  std::atomic<bool> stop{false};
  std::thread t{[this] {
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(m);
        text.append(buf, static_cast<std::size_t>(n));
      }
    }
  }};
  explicit terminal_reader(int f) : fd(f) {}
  ~terminal_reader() {
    stop = true;
    t.join();
  }
  std::string seen() {
    std::lock_guard<std::mutex> lock(m);
    return text;
  }
};

// The terminal output with every attribute change (ESC [ ... m) taken out.
std::string without_attributes(const std::string& out) {
  std::string kept;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "\x1b[") == 0) {
      std::size_t j = i + 2;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      if (j < out.size() && out[j] == 'm') {
        i = j;
        continue;
      }
    }
    kept += out[i];
  }
  return kept;
}

TEST(CursesTerminal, LinesAttributesKeyAndClickThroughAPseudoTerminal) {
  int master = -1, slave = -1;
  winsize size{24, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  FILE* out = ::fdopen(::dup(slave), "w");
  FILE* in = ::fdopen(::dup(slave), "r");
  ASSERT_TRUE(out && in);
  SCREEN* screen = ::newterm("xterm", out, in);
  ASSERT_NE(screen, nullptr);
  ::set_term(screen);
  ::cbreak();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::nodelay(stdscr, TRUE);
  ::mousemask(ALL_MOUSE_EVENTS, nullptr);
  ::mouseinterval(0);
  std::vector<std::string> got;
  std::string output;
  {
    terminal_reader reader(master);
    curses_terminal term(::fileno(in));
    EXPECT_EQ(term.size(), (point{80, 24}));
    event_loop loop(term);
    host h(&loop, "Box", 0x2f | ws_visible, {2, 1, 30, 8});
    button* b = new button(&h, "&Go", 5, {2, 3, 6, 4});  // screen (5, 5) to (8, 5)
    loop.set_focus(b);
    // A key, then button 1 pressed and released on the button (SGR mouse
    // reports, 1-based columns and rows).
    h.master = master;
    h.input = {"a", "\x1b[<0;7;6M", "\x1b[<0;7;6m"};
    loop.set_timer(&h, 1, 100, true);
    msg_pair p{nullptr, nullptr};
    while (loop.get_message(p)) loop.dispatch(p.first, p.second);
    p.second->release();
    got = h.got;
    ::endwin();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    output = reader.seen();
  }
  ::delscreen(screen);
  std::fclose(out);
  std::fclose(in);
  ::close(slave);
  ::close(master);

  EXPECT_EQ(got, (std::vector<std::string>{"key 97", "click 5"}));
  // The frame's top in the alternate character set: upper-left corner, a
  // line, the right tee before the title, the title in the normal set, the
  // left tee after it (attribute changes, dropped here, may come between).
  EXPECT_NE(without_attributes(output).find("\x1b(0lqu\x1b(BBox\x1b(0tq"), std::string::npos)
      << output;
  // The focused button is bold, its accelerator bold and underlined.
  EXPECT_NE(output.find("\x1b[0;1m<"), std::string::npos) << output;
  EXPECT_NE(output.find("\x1b[0;1;4mG"), std::string::npos);
  EXPECT_NE(output.find("Box"), std::string::npos);
}

}  // namespace
}  // namespace chui
