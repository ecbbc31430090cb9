/*
 * Drives a real timer_service against a real work queue and compares the order and the times at
 * which items run. The timer thread posts, a runner thread runs the items and records them, and
 * the test thread polls those records. Lower time bounds are exact, since an item must not run
 * early, while upper bounds are loose enough for a slow machine. The interval tests need no
 * threads and check only the arithmetic.
 */
#include "framework/timer_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/queue_runner.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

using drav_test::latch_item;
using drav_test::start_running;

// Gives each test its own queue, runner thread and started timer service, with the records of what
// ran.
class timer_service_test : public ::testing::Test {
 protected:
  // Notes its name and the time when the runner runs it, which is at or after the moment the timer
  // posted it.
  struct firing : mivo::work {
    firing(timer_service_test& t_, std::string n) : t(t_), name(std::move(n)) {}
    void run() override {
      std::lock_guard lock(t.mutex);
      t.fired.push_back(name);
      t.fired_at.push_back(clock_type::now());
    }
    // Nothing to free: the items deque owns the object, and a test may schedule it again.
    void release() override {}
    timer_service_test& t;
    std::string name;
  };

  void SetUp() override {
    runner = start_running(queue);
    timers.start();
  }
  void TearDown() override {
    // The timers stop first, so that nothing more is posted while the queue shuts down; the runner
    // is joined last, once the queue has been told to stop.
    timers.stop();
    queue.stop();
    runner.join();
  }

  // A deque does not move its elements on emplace_back, so pointers handed out earlier stay good
  // as more items are added.
  mivo::work* item(const std::string& name) { return &items.emplace_back(*this, name); }
  bool schedule(mivo::work* w, std::chrono::milliseconds delay) {
    return timers.schedule_after(&queue, w, mivo::interval_from_ms(delay.count()));
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    return fired;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return fired.size();
  }
  clock_type::time_point time_of(std::size_t i) {
    std::lock_guard lock(mutex);
    return fired_at.at(i);
  }
  // True once n items have fired; false after the time limit.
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
  mivo::timer_service timers;
  std::deque<firing> items;
  // Guards fired and fired_at, which the runner thread fills and the test thread reads. They grow
  // together, so one index serves both.
  std::mutex mutex;
  std::vector<std::string> fired;
  std::vector<clock_type::time_point> fired_at;
};

TEST_F(timer_service_test, fires_in_deadline_order_and_never_early) {
  auto start = clock_type::now();
  // Scheduled out of order on purpose, so the result must come from the deadlines and not from the
  // calls.
  EXPECT_TRUE(schedule(item("C"), 60ms));
  EXPECT_TRUE(schedule(item("A"), 20ms));
  EXPECT_TRUE(schedule(item("B"), 40ms));
  ASSERT_TRUE(wait_for_fired(3));
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_GE(time_of(0) - start, 20ms);
  EXPECT_GE(time_of(1) - start, 40ms);
  EXPECT_GE(time_of(2) - start, 60ms);
}

TEST_F(timer_service_test, equal_delays_fire_first_come_first_served) {
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back(std::to_string(i));
    // Each deadline is taken at its own call, so a later one is equal or greater; ties have to
    // keep the order of the calls.
    schedule(item(expected.back()), 30ms);
  }
  ASSERT_TRUE(wait_for_fired(10));
  EXPECT_EQ(names(), expected);
}

TEST_F(timer_service_test, rescheduling_replaces_the_entry_and_fires_once_at_the_new_deadline) {
  struct {
    const char* name;
    std::chrono::milliseconds first, second;
  } cases[] = {
      {"moved earlier", 300ms, 20ms},
      {"moved later", 20ms, 80ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records pile up over the cases, so this count is also the index of the firing that belongs
    // to this case.
    std::size_t before = count();
    mivo::work* w = item(c.name);
    auto start = clock_type::now();
    EXPECT_TRUE(schedule(w, c.first));
    EXPECT_FALSE(schedule(w, c.second));
    ASSERT_TRUE(wait_for_fired(before + 1));
    EXPECT_GE(time_of(before) - start, c.second);
    // Only a move to an earlier time can show this: with 300 ms replaced by 20 ms, the item must
    // run before the 300 ms are over.
    if (c.second < c.first) {
      EXPECT_LT(time_of(before) - start, c.first);
    }
    // Waits 50 ms past the later of the two deadlines, 350 ms and 130 ms from the start, so that a
    // leftover entry would have fired by now.
    std::this_thread::sleep_until(start + std::max(c.first, c.second) + 50ms);
    EXPECT_EQ(count(), before + 1);
  }
}

TEST_F(timer_service_test, item_rescheduled_while_the_thread_waits_on_it_fires_once) {
  // Each reschedule erases the very entry whose deadline the thread waits for.
  mivo::work* w = item("moving");
  auto start = clock_type::now();
  EXPECT_TRUE(schedule(w, 100ms));
  // Forty sleeps of at least 1 ms put the last schedule 40 ms or more after the start, hence the
  // bound of 140 ms below.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(schedule(w, 100ms));
  }
  auto last = clock_type::now();
  ASSERT_TRUE(wait_for_fired(1));
  EXPECT_GE(time_of(0) - last, 100ms);
  EXPECT_GE(time_of(0) - start, 140ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count(), 1u);
}

TEST_F(timer_service_test, cancel_removes_a_scheduled_item_only) {
  mivo::work* a = item("A");
  // An item that was not scheduled, or was cancelled before, gives false.
  EXPECT_FALSE(timers.cancel(a));
  schedule(a, 30ms);
  EXPECT_TRUE(timers.cancel(a));
  EXPECT_FALSE(timers.cancel(a));
  // B is due after the time A had, so B alone in the list shows that A was really dropped.
  schedule(item("B"), 60ms);
  ASSERT_TRUE(wait_for_fired(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
  // A cancelled item can be scheduled anew.
  EXPECT_TRUE(schedule(a, 0ms));
  ASSERT_TRUE(wait_for_fired(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(timer_service_test, zero_delay_fires_at_once) {
  auto start = clock_type::now();
  timers.schedule_after(&queue, item("now"), mivo::interval(0));
  ASSERT_TRUE(wait_for_fired(1));
  // Half a second leaves room for a busy machine while still catching a thread that was not woken.
  EXPECT_LT(time_of(0) - start, 500ms);
}

TEST(interval, nanoseconds_beyond_a_second_carry_into_the_seconds) {
  struct {
    mivo::interval delay;
    std::chrono::nanoseconds expected;
  } cases[] = {
      {mivo::interval(1, 1'500'000'000), 2500ms},
      {mivo::interval(0, 999'999'999), 999'999'999ns},
      {mivo::interval(3), 3s},
      {mivo::interval(-1, -500'000'000), -1500ms},
  };
  // The constructor stores both parts as given and duration adds them up, so 1 s and 1.5e9 ns make
  // 2.5 s, and two negative parts add up in the same way.
  for (const auto& c : cases) EXPECT_EQ(c.delay.duration(), c.expected);
  EXPECT_EQ(mivo::interval(3).nanoseconds, 0);
}

TEST(interval, from_ms_splits_into_seconds_and_nanoseconds) {
  struct {
    int64_t ms;
    int32_t seconds, nanoseconds;
  } cases[] = {
      {0, 0, 0}, {999, 0, 999'000'000}, {1500, 1, 500'000'000}, {60000, 60, 0}, {-1500, -1, -500'000'000},
  };
  // The case of -1500 ms shows that the remainder keeps the sign of the whole instead of being
  // made positive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    auto i = mivo::interval_from_ms(c.ms);
    EXPECT_EQ(i.seconds, c.seconds);
    EXPECT_EQ(i.nanoseconds, c.nanoseconds);
  }
}

TEST_F(timer_service_test, carried_nanoseconds_count_towards_the_deadline) {
  // {-1 s, 1.06e9 ns} is 60 ms ahead; {-2 s, 1.95e9 ns} is already past.
  auto start = clock_type::now();
  // The item due second is scheduled first, so the order has to come from the summed deadlines.
  // The other sums to -50 ms and is due at once.
  timers.schedule_after(&queue, item("later"), mivo::interval(-1, 1'060'000'000));
  timers.schedule_after(&queue, item("past"), mivo::interval(-2, 1'950'000'000));
  ASSERT_TRUE(wait_for_fired(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"past", "later"}));
  EXPECT_GE(time_of(1) - start, 60ms);
}

TEST_F(timer_service_test, earlier_item_scheduled_during_a_long_wait_fires_first) {
  auto start = clock_type::now();
  schedule(item("late"), 200ms);
  std::this_thread::sleep_for(20ms);  // the thread now waits for "late"
  // Due about 40 ms after the start, so the thread must break off its wait for the 200 ms entry to
  // post this in time.
  schedule(item("early"), 20ms);
  ASSERT_TRUE(wait_for_fired(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"early"}));
  EXPECT_LT(time_of(0) - start, 200ms);
  ASSERT_TRUE(wait_for_fired(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"early", "late"}));
  EXPECT_GE(time_of(1) - start, 200ms);
}

TEST_F(timer_service_test, entries_wait_out_a_stop_and_fire_after_start) {
  schedule(item("A"), 20ms);
  timers.stop();
  EXPECT_FALSE(timers.running());
  // Sleeps past the deadline of A with the thread stopped; the entry is then overdue and is posted
  // as soon as the service starts again.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(count(), 0u);
  timers.start();
  EXPECT_TRUE(timers.running());
  ASSERT_TRUE(wait_for_fired(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
}

}  // namespace
