/*
 * Drives a watcher with real pipes and sockets and checks which items run, how often and in what
 * order. The path under test goes from a byte written by the test, through the watcher's thread,
 * to a work queue run by a second thread, where the item logs its name in a list guarded by the
 * fixture's mutex. The test thread polls that list with a time limit. Short sleeps after the
 * expected run leave time for an unwanted extra one to show up. The serve() test is the exception:
 * it calls the watcher directly and never starts its thread.
 */
#include "framework/fd_watch.hpp"

#include <gtest/gtest.h>

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/errors.hpp"
#include "testing/queue_runner.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

using drav_test::latch_item;
using drav_test::start_running;

class fd_watch_test : public ::testing::Test {
 protected:
  // Logs its run; a reader also takes one byte, after a pause if slow, and
  // registers again, as the daemon's socket handlers do.
  struct ready_item : mivo::work {
    ready_item(fd_watch_test& t_, std::string n, int fd_, bool rearm_, std::chrono::milliseconds pause_)
        : t(t_), name(std::move(n)), fd(fd_), rearm(rearm_), pause(pause_) {}
    void run() override {
      {
        // Held for the log entry alone, so count() and names() are not blocked during the pause
        // that follows.
        std::lock_guard lock(t.mutex);
        t.fired.push_back(name);
      }
      if (!rearm) return;
      std::this_thread::sleep_for(pause);
      char byte;
      EXPECT_EQ(::read(fd, &byte, 1), 1);
      // Comes after the read: registered while the byte was still waiting, the descriptor would be
      // ready at once and the item posted a second time.
      t.watch.add(fd, mivo::fd_watch::readable, this);
    }
    // Nothing to free, because the fixture's deque owns the items.
    void release() override {}
    fd_watch_test& t;
    std::string name;
    int fd;
    bool rearm;
    std::chrono::milliseconds pause;
  };

  struct pipe_ends {
    int read, write;
  };

  void SetUp() override { runner = start_running(queue); }
  // The order matters. The watcher stops first so that it posts nothing more, then the queue's
  // thread is joined, and the descriptors are closed last because a running item may still read
  // from one.
  void TearDown() override {
    watch.stop();
    queue.stop();
    runner.join();
    for (int fd : fds) ::close(fd);
  }

  pipe_ends make_pipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    return {p[0], p[1]};
  }
  // The returned pointer stays valid as further items are made, since emplace_back on a deque does
  // not move existing elements. With the default rearm of false the item logs its name and leaves
  // its descriptor unread.
  mivo::work* item(const std::string& name, int fd = -1, bool rearm = false,
                   std::chrono::milliseconds pause = 0ms) {
    return &items.emplace_back(*this, name, fd, rearm, pause);
  }
  static void put_byte(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    return fired;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return fired.size();
  }
  // Polls every millisecond and returns true once at least n items have run, so a test that wants
  // exactly n must check count() or names() afterwards.
  bool wait_for_fired(std::size_t n, std::chrono::milliseconds limit = 2000ms) {
    auto until = clock_type::now() + limit;
    while (count() < n) {
      if (clock_type::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  mivo::work_queue queue;
  std::thread runner;
  mivo::fd_watch watch{&queue};
  std::deque<ready_item> items;
  std::vector<int> fds;
  std::mutex mutex;
  std::vector<std::string> fired;
};

TEST_F(fd_watch_test, ready_descriptor_posts_once_even_while_its_item_is_slow) {
  auto p = make_pipe();
  watch.start();
  watch.add(p.read, mivo::fd_watch::readable, item("reader", p.read, true, 80ms));
  put_byte(p.write);
  ASSERT_TRUE(wait_for_fired(1));
  // The byte stays unread for 80 ms, yet the dropped registration posts nothing more.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(count(), 1u);
  // The 150 ms wait outlasts the item's 80 ms pause, so by now it has read the byte and registered
  // again.
  EXPECT_TRUE(watch.contains(p.read, mivo::fd_watch::readable));
  put_byte(p.write);
  ASSERT_TRUE(wait_for_fired(2));
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(count(), 2u);
}

TEST_F(fd_watch_test, registration_is_dropped_before_its_item_is_posted) {
  auto p = make_pipe();
  watch.start();
  // This item neither reads nor registers again. The byte keeps the descriptor readable, so a
  // registration left in place would fire over and over.
  watch.add(p.read, mivo::fd_watch::readable, item("once"));
  put_byte(p.write);
  ASSERT_TRUE(wait_for_fired(1));
  EXPECT_FALSE(watch.contains(p.read, mivo::fd_watch::readable));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count(), 1u);
}

TEST_F(fd_watch_test, duplicate_add_and_unknown_remove_are_refused_and_change_nothing) {
  auto p = make_pipe();
  auto q = make_pipe();
  watch.start();
  mivo::work* first = item("first");
  watch.add(p.read, mivo::fd_watch::readable, first);
  // The last case removes a registered descriptor under another kind: the pair of descriptor and
  // kind identifies a registration, not the descriptor alone.
  struct {
    const char* name;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"add twice", [&] { watch.add(p.read, mivo::fd_watch::readable, item("second")); },
       "multicommand handler already registered!"},
      {"remove unknown fd", [&] { watch.remove(q.read, mivo::fd_watch::readable); },
       "multicommand handler not registered!"},
      {"remove unknown kind", [&] { watch.remove(p.read, mivo::fd_watch::writable); },
       "multicommand handler not registered!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Written after the refused calls, so the run shows which item they left registered.
  put_byte(p.write);
  ASSERT_TRUE(wait_for_fired(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"first"}));
}

TEST_F(fd_watch_test, removed_registration_never_fires) {
  auto p = make_pipe();
  auto q = make_pipe();
  watch.start();
  watch.add(q.read, mivo::fd_watch::readable, item("removed"));
  watch.remove(q.read, mivo::fd_watch::readable);
  EXPECT_THROW(watch.remove(q.read, mivo::fd_watch::readable), std::runtime_error);
  put_byte(q.write);
  // The byte for q is written before the one for p. Once the sentinel has run and 20 ms have
  // passed, a surviving registration for q would have fired too.
  watch.add(p.read, mivo::fd_watch::readable, item("sentinel"));
  put_byte(p.write);
  ASSERT_TRUE(wait_for_fired(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"sentinel"}));
}

TEST_F(fd_watch_test, descriptor_select_cannot_watch_is_refused) {
  // Covers both sides of the range: the nearest value below 0, the lowest int, the first value
  // past the top, and one well beyond it.
  for (int fd : {-1, INT_MIN, FD_SETSIZE, FD_SETSIZE + 100}) {
    SCOPED_TRACE(fd);
    try {
      watch.add(fd, mivo::fd_watch::readable, item("refused"));
      ADD_FAILURE() << "accepted";
    } catch (const posix::error& e) {
      EXPECT_EQ(e.code(), EBADF);
      EXPECT_EQ(std::string(e.what()), std::string(std::strerror(EBADF)) + " (" + std::to_string(EBADF) + ")");
    }
    EXPECT_FALSE(watch.contains(fd, mivo::fd_watch::readable));
  }
}

TEST_F(fd_watch_test, ready_descriptors_fire_one_per_pass_in_registration_order) {
  auto low = make_pipe();
  auto high = make_pipe();
  // Registered against descriptor order, so the order seen is the registrations'.
  watch.add(high.read, mivo::fd_watch::readable, item("high"));
  watch.add(low.read, mivo::fd_watch::readable, item("low"));
  put_byte(low.write);
  put_byte(high.write);
  // Started once both bytes are waiting, so the first select() on the pipes finds both ready. That
  // pass takes "high", registered first, and the next takes "low".
  watch.start();
  ASSERT_TRUE(wait_for_fired(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"high", "low"}));
}

TEST_F(fd_watch_test, one_descriptor_watched_for_two_kinds_fires_each_on_its_own) {
  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  fds.push_back(s[0]);
  fds.push_back(s[1]);
  // A new socket pair has room to send but nothing to read, so s[0] is writable at once and
  // becomes readable when its peer s[1] writes.
  watch.add(s[0], mivo::fd_watch::readable, item("readable"));
  watch.add(s[0], mivo::fd_watch::writable, item("writable"));
  watch.start();
  ASSERT_TRUE(wait_for_fired(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"writable"}));
  EXPECT_TRUE(watch.contains(s[0], mivo::fd_watch::readable));
  put_byte(s[1]);
  ASSERT_TRUE(wait_for_fired(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"writable", "readable"}));
}

TEST_F(fd_watch_test, add_while_blocked_in_select_is_watched_at_once) {
  auto p = make_pipe();
  watch.start();
  std::this_thread::sleep_for(20ms);  // the thread now sits in select() on its wake pipe alone
  put_byte(p.write);
  auto before = clock_type::now();
  watch.add(p.read, mivo::fd_watch::readable, item("late"));
  ASSERT_TRUE(wait_for_fired(1));
  // select() waits without a timeout, so if add() did not wake the thread, the item would not run
  // and the wait above would fail after 2 s.
  EXPECT_LT(clock_type::now() - before, 1s);
}

TEST_F(fd_watch_test, registrations_survive_stop_and_start) {
  auto p = make_pipe();
  watch.start();
  watch.start();  // a second start keeps the running thread and its pipe
  watch.add(p.read, mivo::fd_watch::readable, item("kept"));
  watch.stop();
  EXPECT_TRUE(watch.contains(p.read, mivo::fd_watch::readable));
  // The byte stays in the pipe while no thread is watching, and the restarted thread finds it
  // there.
  put_byte(p.write);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(count(), 0u);
  watch.start();
  ASSERT_TRUE(wait_for_fired(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}

// A run the watcher posted finds its socket as it is when the run comes:
// closed, or closed and opened again (and watched anew), it is stale.
TEST_F(fd_watch_test, serve_answers_a_posted_run_and_skips_a_stale_one) {
  struct serve_case {
    const char* what;
    bool closed;
    bool watched;
    bool answer_throws;
    bool answered;
  };
  // The watcher is not started in this test, so no thread can take a registration between serve()
  // and the checks.
  const serve_case cases[] = {
      {"posted for the open socket", false, false, false, true},
      {"answer fails", false, false, true, true},
      {"socket closed since", true, false, false, false},
      {"socket opened again and watched anew", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = make_pipe();
    mivo::work* again = item("again");
    // This registration makes contains() true inside serve(), which then returns before calling
    // the answer.
    if (c.watched) watch.add(p.read, mivo::fd_watch::readable, item("anew"));
    // Stays -1 when the answer is not called, which is what the skipped cases expect.
    int answered_fd = -1;
    auto run = [&] {
      watch.serve(c.closed ? -1 : p.read, again, [&](int fd) {
        answered_fd = fd;
        if (c.answer_throws) throw std::runtime_error("answer failed");
      });
    };
    // serve() registers the descriptor again before it lets the exception through, so the check on
    // contains() below holds for this case too.
    if (c.answer_throws)
      EXPECT_THROW(run(), std::runtime_error);
    else
      EXPECT_NO_THROW(run());
    EXPECT_EQ(answered_fd, c.answered ? p.read : -1);
    // Watched again after an answer, or still by the fresh registration.
    EXPECT_EQ(watch.contains(p.read, mivo::fd_watch::readable), !c.closed);
    if (!c.closed) watch.remove(p.read, mivo::fd_watch::readable);
  }
}

}  // namespace
