/*
 * Tests the work queue's order, stopping and exception rules, and the adapters that turn functions
 * and methods into items. Many tests queue step items from the stack, which write to a journal,
 * and compare the whole journal once run() has returned. Since run() ends only by a stop or a
 * throw, each test queues an item that causes one, or calls stop() while another thread runs the
 * queue.
 */
#include "framework/work.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/queue_runner.hpp"

namespace {

using namespace std::chrono_literals;

// What ran, in order; items may log from any thread.
struct journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  // Returns a copy made under the lock, so the caller can compare it while items go on logging.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A stack item that logs its run and its release.
struct step : mivo::work {
  step(journal& j_, std::string n) : j(j_), name(std::move(n)) {}
  void run() override { j.add(name); }
  // Replaces the default release, whose delete must not reach an object on the stack. The extra
  // line also shows when the queue let go of the item.
  void release() override { j.add(name + " released"); }
  journal& j;
  std::string name;
};

struct throwing_step : step {
  using step::step;
  void run() override {
    // Logged before the throw, so the journal proves that the item ran.
    j.add(name);
    throw std::runtime_error("failed");
  }
};

struct terminating_step : step {
  using step::step;
  void run() override {
    j.add(name);
    throw mivo::terminate();
  }
};

struct stopping_step : step {
  stopping_step(journal& j_, mivo::work_queue& q_) : step(j_, "stop"), q(q_) {}
  void run() override {
    j.add(name);
    q.stop();
  }
  mivo::work_queue& q;
};

// Each thread is joined before the next starts, so the posting order is fixed although four
// threads post.
TEST(work_queue, runs_items_in_posting_order_whichever_thread_posted) {
  journal j;
  mivo::work_queue q;
  step a(j, "A"), b(j, "B"), c(j, "C");
  stopping_step s(j, q);
  for (mivo::work* item : {static_cast<mivo::work*>(&a), static_cast<mivo::work*>(&b),
                           static_cast<mivo::work*>(&c), static_cast<mivo::work*>(&s)})
    std::thread([&q, item] { q.post(item); }).join();
  q.run();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"A", "A released", "B", "B released", "C", "C released",
                                                "stop", "stop released"}));
}

// Bundles everything note() needs into one value, because make_call takes free functions with a
// single argument.
struct posted {
  std::mutex* mutex;
  std::vector<std::vector<int>>* seen;
  int poster;
  int sequence;
};

void note(posted p) {
  std::lock_guard lock(*p.mutex);
  (*p.seen)[static_cast<std::size_t>(p.poster)].push_back(p.sequence);
}

using drav_test::latch_item;
using drav_test::start_running;

TEST(work_queue, concurrent_posters_lose_nothing_and_keep_their_own_order) {
  constexpr int posters = 4;
  constexpr int per_poster = 500;
  std::mutex mutex;
  // Sized up front, so note() only appends to a poster's own list and the outer vector never
  // moves.
  std::vector<std::vector<int>> seen(posters);
  mivo::work_queue q;
  std::thread runner = start_running(q);
  std::vector<std::thread> threads;
  for (int t = 0; t < posters; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_poster; ++i) q.post(mivo::make_call(&note, posted{&mutex, &seen, t, i}));
    });
  // Every post has returned before the stop, so all 2000 items are already queued or done by then.
  for (auto& t : threads) t.join();
  // Queued items all run before a stop takes effect.
  q.stop();
  // After the join no other thread touches seen, so the checks below read it without the mutex.
  runner.join();
  for (int t = 0; t < posters; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(seen[static_cast<std::size_t>(t)].size(), static_cast<std::size_t>(per_poster));
    // Sequence numbers must come back as 0, 1, 2 and so on for each poster; how the posters
    // interleave is left open.
    for (int i = 0; i < per_poster; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], i);
  }
}

TEST(work_queue, throwing_item_is_released_and_the_queue_goes_on) {
  journal j;
  mivo::work_queue q;
  throwing_step a(j, "A");
  step b(j, "B");
  stopping_step s(j, q);
  q.post(&a);
  q.post(&b);
  q.post(&s);
  // run() catches the std::exception around the item's run() and releases the item afterwards, so
  // A's release still comes before B.
  EXPECT_NO_THROW(q.run());
  EXPECT_EQ(j.get(), (std::vector<std::string>{"A", "A released", "B", "B released", "stop", "stop released"}));
}

TEST(work_queue, terminate_ends_run_leaving_the_thrower_unreleased_and_the_rest_queued) {
  journal j;
  mivo::work_queue q;
  terminating_step t(j, "T");
  step b(j, "B"), c(j, "C");
  q.post(&t);
  q.post(&b);
  q.post(&c);
  // terminate does not derive from std::exception, so it passes the queue's catch and skips the
  // release. T was taken off the queue before it ran, so a later run() does not meet it again.
  EXPECT_THROW(q.run(), mivo::terminate);
  EXPECT_EQ(j.get(), (std::vector<std::string>{"T"}));

  // The two items are still queued, in order, for a later run.
  stopping_step s(j, q);
  q.post(&s);
  // run() sets the running flag anew, so the queue can be used again after an exception ended it.
  q.run();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"T", "B", "B released", "C", "C released", "stop", "stop released"}));
}

// The queue calls release() outside its try block, so even a std::exception thrown there ends
// run(). B stays queued, and as the queue holds plain pointers, its destruction leaves the stack
// item alone.
TEST(work_queue, exception_from_release_leaves_run) {
  struct bad_release : step {
    using step::step;
    void release() override { throw std::runtime_error("release failed"); }
  };
  journal j;
  mivo::work_queue q;
  bad_release a(j, "A");
  step b(j, "B");
  q.post(&a);
  q.post(&b);
  EXPECT_THROW(q.run(), std::runtime_error);
  EXPECT_EQ(j.get(), (std::vector<std::string>{"A"}));
}

TEST(work_queue, item_posted_by_an_item_runs_after_everything_already_queued) {
  struct poster : step {
    poster(journal& j_, mivo::work_queue& q_, mivo::work& next_) : step(j_, "A"), q(q_), next(next_) {}
    void run() override {
      j.add(name);
      // Posting from inside an item works because the queue gives up its mutex while the item
      // runs. The new item goes to the back, behind B and C.
      q.post(&next);
    }
    mivo::work_queue& q;
    mivo::work& next;
  };
  journal j;
  mivo::work_queue q;
  stopping_step s(j, q);
  poster a(j, q, s);
  step b(j, "B"), c(j, "C");
  q.post(&a);
  q.post(&b);
  q.post(&c);
  q.run();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"A", "A released", "B", "B released", "C", "C released",
                                                "stop", "stop released"}));
}

TEST(work_queue, stop_on_an_empty_waiting_queue_returns_at_once) {
  mivo::work_queue q;
  std::thread runner = start_running(q);
  std::this_thread::sleep_for(20ms);  // let it settle into the hourly wait
  auto before = std::chrono::steady_clock::now();
  q.stop();
  runner.join();
  // The idle wait lasts 3600 seconds, so returning within one shows that stop() woke the thread.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // Only a wait that timed out with nothing queued counts, not a wake by notification.
  EXPECT_EQ(q.idle_wakes(), 0u);
}

// The queue looks at its running flag only once no items are left, so A and B still run after the
// stop.
TEST(work_queue, stop_with_items_queued_lets_them_all_run_first) {
  journal j;
  mivo::work_queue q;
  stopping_step s(j, q);
  step a(j, "A"), b(j, "B");
  q.post(&s);
  q.post(&a);
  q.post(&b);
  q.run();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"stop", "stop released", "A", "A released", "B", "B released"}));
}

struct owner {
  explicit owner(mivo::work_queue& q_) : q(q_) {}
  void tick() {
    ++ticks;
    // The first and second ticks post the timer again and the third stops the queue. Reposting
    // from its own run is possible because the item has already left the queue.
    if (ticks < 3)
      q.post(&timer);
    else
      q.stop();
  }
  mivo::work_queue& q;
  int ticks = 0;
  // With Delete false the release does nothing, which a member needs as its owner frees it. The
  // item keeps a pointer to this owner, so the owner must stay in place while the item is in use.
  mivo::instance_work_0p<owner, &owner::tick, false> timer{this};
};

TEST(work_items, reusable_member_item_is_posted_again_and_again) {
  mivo::work_queue q;
  owner o(q);
  q.post(&o.timer);
  q.run();  // a release that deleted the member would be caught by the sanitizer
  EXPECT_EQ(o.ticks, 3);
}

int static_runs = 0;
void count_static() { ++static_runs; }

struct target {
  void poll() { log.push_back("poll"); }
  void handoff(const int& area, const std::string& bound) { log.push_back(std::to_string(area) + "/" + bound); }
  std::vector<std::string> log;
};

std::vector<bool> flags;
void flag(bool b) { flags.push_back(b); }

TEST(work_items, adapters_call_their_target_and_heap_ones_delete_themselves) {
  static mivo::static_work_0p<&count_static, false> socket_ready;
  // These globals outlive the test, so they are reset in case it is repeated in one process.
  static_runs = 0;
  flags.clear();
  target t;
  mivo::work_queue q;
  q.post(&socket_ready);
  q.post(mivo::make_call(&flag, true));
  q.post(mivo::make_call(&t, &target::poll));
  // The types are spelled out because deduction would conflict: the literal gives const char*, the
  // method's signature std::string.
  q.post(mivo::make_call<target, int, std::string>(&t, &target::handoff, 7, "b3"));
  q.post(&socket_ready);
  q.post(mivo::make_call(&t, &target::poll));
  // A heap item with the default release, which deletes it after its run.
  struct stop_item : mivo::work {
    explicit stop_item(mivo::work_queue& q_) : q(q_) {}
    void run() override { q.stop(); }
    mivo::work_queue& q;
  };
  // Posted last, so everything above has run when it stops the queue.
  q.post(new stop_item(q));
  q.run();
  // The same static item was queued twice and ran twice, as its release leaves it alone.
  EXPECT_EQ(static_runs, 2);
  EXPECT_EQ(flags, (std::vector<bool>{true}));
  EXPECT_EQ(t.log, (std::vector<std::string>{"poll", "7/b3", "poll"}));
}

}  // namespace
