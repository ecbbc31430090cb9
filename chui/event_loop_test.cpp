/*
 * Drives an event_loop over a fake terminal whose keys, mouse events and clock the tests set
 * themselves. Windows derived for the purpose record what reaches them, and the tests compare
 * those records. Messages are pulled with get_message() and then dispatched or released by hand,
 * or run through pump(). Where a test needs something to happen just as the loop runs out of work,
 * it hooks term.on_idle; real threads are used where waking the wait matters.
 */
#include "chui/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chui/button.hpp"
#include "chui/dialog.hpp"
#include "chui/fake_terminal.hpp"
#include "chui/message_dialog.hpp"
#include "chui/window.hpp"

namespace chui {
namespace {

// Carries a text through the queue so that a test can recognise its own posted message.
struct note : msg {
  explicit note(std::string t) : text(std::move(t)) {}
  std::string text;
};

// Logs keys, mouse, timers and notes as text.
class logger : public window {
 public:
  using window::window;
  std::vector<std::string> log;
  std::function<void(const std::string&)> on_note;
  bool on_message(msg* m) override {
    if (auto* n = dynamic_cast<note*>(m)) {
      log.push_back("note " + n->text);
      if (on_note) on_note(n->text);
      return true;
    }
    // Everything but notes takes the normal route, which leads to the handlers below.
    return window::on_message(m);
  }
  bool on_char(int key) override {
    log.push_back("key " + std::to_string(key));
    return true;
  }
  bool on_mouse(bool pressed, point pt) override {
    log.push_back(std::string(pressed ? "press " : "release ") + std::to_string(pt.x) + "," +
                  std::to_string(pt.y));
    return true;
  }
  bool on_timer(int id) override {
    log.push_back("timer " + std::to_string(id));
    return true;
  }
};

struct Loop : testing::Test {
  // Must stand before loop, which holds a reference to it and has to be destroyed first.
  fake_terminal term{40, 12};
  event_loop loop{term};

  // The next pair; the test knows one is due, so this never waits long.
  msg_pair next() {
    msg_pair p{nullptr, nullptr};
    EXPECT_TRUE(loop.get_message(p));
    return p;
  }
  // Takes the message over: it is not dispatched, so it is released here, after the id has been
  // copied out.
  std::string timer_of(const msg_pair& p) {
    auto* t = dynamic_cast<msg_timer*>(p.second);
    std::string s = t ? std::to_string(t->id) : "none";
    p.second->release();
    return s;
  }
};

TEST_F(Loop, APostFromAnotherThreadWakesTheWaitAtOnceAndComesFirst) {
  logger w(&loop, "w", ws_visible, {0, 0, 4, 4});
  loop.set_focus(&w);
  ASSERT_TRUE(pump(loop, term));  // painted; now the loop would wait 60 s
  auto start = std::chrono::steady_clock::now();
  // The pause lets the main thread get into its wait first, so that the post has to wake it.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.post_message(&w, new note("status"));
    term.push_key('k');
  });
  msg_pair p = next();
  auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  loop.dispatch(p.first, p.second);
  // Far below the 60 s the loop waits without timers, yet generous for a slow machine.
  EXPECT_LT(waited, std::chrono::seconds(2));
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(w.log, (std::vector<std::string>{"note status", "key 107"}));
}

TEST_F(Loop, AFullWakePipeNeverBlocksThePoster) {
  logger w(&loop, "w", 0, {0, 0, 1, 1});
  std::atomic<bool> done{false};
  // Far more wake-up bytes than a pipe holds, with nobody reading.
  std::thread poster([&] {
    for (int i = 0; i < 100000; ++i) loop.post_message(&w, new note(""));
    done = true;
  });
  // Gives the poster about 5 s (500 times 10 ms), so a blocked write shows up as a failed
  // expectation.
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done);
  poster.join();
  ASSERT_TRUE(pump(loop, term));
  // Wake-up bytes that don't fit in the pipe are dropped, but their messages are still queued.
  EXPECT_EQ(w.log.size(), 100000u);
}

TEST_F(Loop, PeriodicTimerCatchesUpOnePeriodPerStep) {
  logger w(&loop, "w", 0, {0, 0, 1, 1});
  loop.set_timer(&w, 7, 1000, true);
  // The clock goes from 1000 s to 1003.5 s, so the expiries at 1001, 1002 and 1003 s are all
  // overdue and fire one per call. That leaves 1004 s for the check below.
  term.advance_ms(3500);
  for (int i = 0; i < 3; ++i) {
    msg_pair p = next();
    EXPECT_EQ(p.first, &w);
    EXPECT_EQ(timer_of(p), "7");
  }
  // The next expiry counts from the previous one, not from delivery.
  ASSERT_EQ(loop.timers().size(), 1u);
  EXPECT_EQ(loop.timers().front().expiry.tv_sec, 1004);
  EXPECT_EQ(loop.timers().front().expiry.tv_nsec, 0);
}

TEST_F(Loop, TimersFireByExpiryThenSettingOrderAndReplaceByWindowAndId) {
  logger a(&loop, "a", 0, {0, 0, 1, 1});
  logger b(&loop, "b", 0, {0, 0, 1, 1});
  loop.set_timer(&a, 1, 300, false);
  loop.set_timer(&b, 1, 200, false);
  loop.set_timer(&a, 2, 200, false);
  // Goes from 300 ms to 100 ms and so to the front. b's timer with the same id is untouched,
  // because the window is part of the key.
  loop.set_timer(&a, 1, 100, false);  // replaces a's timer 1
  loop.set_timer(&b, 9, 500, false);
  loop.kill_timer(&b, 9);
  loop.kill_timer(&b, 42);  // none: nothing happens
  ASSERT_EQ(loop.timers().size(), 3u);
  term.advance_ms(1000);
  std::vector<std::pair<window*, std::string>> got;
  for (int i = 0; i < 3; ++i) {
    msg_pair p = next();
    got.emplace_back(p.first, timer_of(p));
  }
  // Both 200 ms timers share an expiry, and b's was set first.
  EXPECT_EQ(got, (std::vector<std::pair<window*, std::string>>{{&a, "1"}, {&b, "1"}, {&a, "2"}}));
  EXPECT_TRUE(loop.timers().empty());
}

TEST_F(Loop, TimerExpiryIsNormalised) {
  logger w(&loop, "w", 0, {0, 0, 1, 1});
  term.set_now({1000, 500000000});
  // 1000.5 s plus 1.5 s first gives 1001 s and 1000000000 ns, which has to be carried to 1002 s
  // and 0 ns.
  loop.set_timer(&w, 1, 1500, false);
  EXPECT_EQ(loop.timers().front().expiry.tv_sec, 1002);
  EXPECT_EQ(loop.timers().front().expiry.tv_nsec, 0);
}

TEST_F(Loop, TimersOfADestroyedWindowGoWithIt) {
  auto* w = new logger(&loop, "w", 0, {0, 0, 1, 1});
  loop.set_timer(w, 1, 10, true);
  delete w;
  EXPECT_TRUE(loop.timers().empty());
}

TEST_F(Loop, TimerWaitRunsForRealUntilTheExpiry) {
  logger w(&loop, "w", 0, {0, 0, 1, 1});
  loop.set_timer(&w, 3, 100, false);
  // The wait in pselect is the time left on the test's clock; the clock
  // moves on only after that wait timed out.
  int idles = 0;
  term.on_idle = [&] {
    // The first idle leaves the clock alone, so pselect really waits 100 ms; the second makes the
    // timer due.
    if (++idles == 2) term.advance_ms(100);
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(timer_of(next()), "3");
  auto waited = std::chrono::steady_clock::now() - start;
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  term.on_idle = nullptr;
  EXPECT_EQ(idles, 2);
  // Slightly under the 100 ms period, to allow for timing tolerance.
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST_F(Loop, KeysGoToTheFocusOrAreDropped) {
  logger w(&loop, "w", ws_visible, {0, 0, 4, 4});
  // No window has the focus yet, so this key is dropped and must not turn up later.
  term.push_key('a');
  term.push_key(KEY_F(12));  // redraws the terminal, no message
  ASSERT_TRUE(pump(loop, term));
  EXPECT_TRUE(w.log.empty());
  EXPECT_EQ(term.redraws(), 1);
  loop.set_focus(&w);
  term.push_key('b');
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(w.log, (std::vector<std::string>{"key 98"}));
}

TEST_F(Loop, MouseGoesToTheDeepestWindowOrTheCaptureInClientCoordinates) {
  logger top(&loop, "top", ws_visible | 0xf, {2, 1, 20, 10});
  logger child(&top, "child", ws_child | ws_visible, {3, 2, 8, 4});
  // Added last and covering the child, so it is looked at first and would take the clicks if
  // hidden windows counted.
  logger hidden(&top, "hidden", ws_child, {0, 0, 18, 9});
  ASSERT_TRUE(pump(loop, term));
  term.push_mouse({7, 4}, BUTTON1_PRESSED);   // child at (6, 4): its (1, 0)
  term.push_mouse({4, 2}, BUTTON1_RELEASED);  // top's client (1, 0)
  term.push_mouse({30, 11}, BUTTON1_PRESSED);  // over no window
  term.push_mouse({7, 4}, BUTTON3_PRESSED);    // not button 1
  term.push_broken_mouse();
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(child.log, (std::vector<std::string>{"press 1,0"}));
  EXPECT_EQ(top.log, (std::vector<std::string>{"release 1,0"}));
  loop.set_capture(&child);
  term.push_mouse({30, 11}, BUTTON1_RELEASED);
  ASSERT_TRUE(pump(loop, term));
  // The child's client area starts at (6, 4), so (30, 11) becomes (24, 7), outside its own size.
  EXPECT_EQ(child.log.back(), "release 24,7");
  EXPECT_TRUE(hidden.log.empty());
}

// A page whose button opens a message box on a note; clicks on the page's
// button count.
struct page_with_box : dialog {
  page_with_box(event_loop* l) : dialog(l, "page", ws_visible, {0, 0, 40, 12}) {
    ok = new button(this, "&Go", 5, {1, 10, 5, 11});
  }
  bool on_message(msg* m) override {
    if (dynamic_cast<note*>(m)) {
      // Runs a nested loop inside this handler, so the dispatch of the note returns only after the
      // box has ended.
      box_result = message_box(this, "Box", "Hello", 1);
      return true;
    }
    return dialog::on_message(m);
  }
  bool on_command(msg_command* m) override {
    clicks.push_back(m->id);
    return true;
  }
  button* ok;
  // A value that neither test expects from the box, so it can stand for "no result yet".
  int box_result = -5;
  std::vector<int> clicks;
};

TEST_F(Loop, WhileADialogRunsModallyClicksOutsideItAreDropped) {
  page_with_box page(&loop);
  loop.set_focus(page.ok);
  ASSERT_TRUE(pump(loop, term));
  loop.post_message(&page, new note("open"));
  int idles = 0;
  // Steps through the idles: the first finds idles at 0 and clicks, the second has raised it to 2
  // and presses Enter, and a third means that the box is still open.
  term.on_idle = [&] {
    if (idles++ == 0) {
      // The box is up: a click on the page's button below it.
      term.push_mouse({2, 10}, BUTTON1_PRESSED);
      term.push_mouse({2, 10}, BUTTON1_RELEASED);
    } else if (idles == 2) {
      term.push_key('\r');
    } else {
      loop.quit(-1);  // the box did not close: fail rather than wait
      // quit() alone doesn't end the wait, but a post from another thread does. With a null
      // target, dispatch() just releases the note.
      std::thread([&] { loop.post_message(nullptr, new note("")); }).join();
    }
  };
  while (page.box_result == -5) {
    msg_pair p{nullptr, nullptr};
    if (!loop.get_message(p)) {
      p.second->release();
      FAIL() << "loop ended";
    }
    loop.dispatch(p.first, p.second);
  }
  term.on_idle = nullptr;
  EXPECT_EQ(page.box_result, 1);
  // The clicks were sent while the box was up, so none may have reached the button.
  EXPECT_TRUE(page.clicks.empty());
  EXPECT_EQ(loop.focus(), page.ok);
  EXPECT_EQ(loop.modal(), nullptr);
  // Without the box the same click reaches the page.
  term.push_mouse({2, 10}, BUTTON1_PRESSED);
  term.push_mouse({2, 10}, BUTTON1_RELEASED);
  ASSERT_TRUE(pump(loop, term));
  EXPECT_EQ(page.clicks, (std::vector<int>{5}));
}

TEST_F(Loop, QuitEndsNestedLoopsAfterDeliveringWhatIsQueued) {
  page_with_box page(&loop);
  logger other(&loop, "other", 0, {0, 0, 1, 1});
  // Opens the box, so the idle hook first runs inside the nested loop with this test's own loop
  // waiting outside it.
  loop.post_message(&page, new note("open"));
  bool once = false;
  term.on_idle = [&] {
    if (once) return;
    once = true;
    // Called before "late" is posted, yet that note must still arrive, as get_message() empties
    // the queue before it looks at the request.
    loop.quit(0);
    // From another thread, so the wait wakes.
    std::thread([&] { loop.post_message(&other, new note("late")); }).join();
  };
  msg_pair p{nullptr, nullptr};
  while (loop.get_message(p)) loop.dispatch(p.first, p.second);
  auto* q = dynamic_cast<msg_quit*>(p.second);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->code, 0);
  q->release();
  EXPECT_EQ(page.box_result, 0);  // no button was pressed
  EXPECT_EQ(other.log, (std::vector<std::string>{"note late"}));
  // Once asked, every later call ends too.
  EXPECT_FALSE(loop.get_message(p));
  p.second->release();
}

TEST_F(Loop, FocusChangesAreAnnouncedToBothWindows) {
  struct focus_log : window {
    using window::window;
    std::vector<std::pair<bool, window*>> got;
    bool on_focus(bool gained, window* other) override {
      got.emplace_back(gained, other);
      return true;
    }
  };
  focus_log a(&loop, "a", 0, {0, 0, 1, 1}), b(&loop, "b", 0, {0, 0, 1, 1});
  EXPECT_EQ(loop.set_focus(&a), nullptr);
  EXPECT_EQ(loop.set_focus(&a), &a);  // same: no messages
  EXPECT_EQ(loop.set_focus(&b), &a);
  // Each message names the other side: the loser is told who gains the focus, the gainer who had
  // it.
  EXPECT_EQ(a.got, (std::vector<std::pair<bool, window*>>{{true, nullptr}, {false, &b}}));
  EXPECT_EQ(b.got, (std::vector<std::pair<bool, window*>>{{true, &a}}));
}

TEST_F(Loop, DispatchReleasesAlwaysAndDeliversOnlyToLiveWindows) {
  int released = 0;
  struct counted : msg {
    int* n;
    explicit counted(int* c) : n(c) {}
    // Deletes itself, so a release is right for heap instances alone.
    void release() override {
      ++*n;
      delete this;
    }
  };
  struct thrower : window {
    using window::window;
    // Throws during delivery, to check that the message is released while the stack unwinds.
    bool on_message(msg*) override { throw std::runtime_error("boom"); }
  };
  thrower t(&loop, "t", 0, {0, 0, 1, 1});
  EXPECT_THROW(loop.dispatch(&t, new counted(&released)), std::runtime_error);
  EXPECT_EQ(released, 1);
  auto* gone = new logger(&loop, "gone", 0, {0, 0, 1, 1});
  delete gone;
  // Passes a destroyed window on purpose: the message is refused but still released.
  EXPECT_FALSE(loop.dispatch(gone, new counted(&released)));
  EXPECT_EQ(released, 2);
  // Lives on the stack, so a release would delete memory that isn't from the heap. The unchanged
  // count shows that a refused message is left to its caller.
  counted keep(&released);
  EXPECT_FALSE(loop.dispatch_if_alive(gone, &keep));
  EXPECT_EQ(released, 2);
  // A static message survives any number of deliveries.
  logger w(&loop, "w", 0, {0, 0, 1, 1});
  for (int i = 0; i < 3; ++i) loop.dispatch(&w, &shared_msg<msg_show>());
}

}  // namespace
}  // namespace chui
