// One-shot timers that post work items to a work queue when they are due.
// Periodic activities schedule themselves again from their own run().
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "framework/work.hpp"

namespace mivo {

struct interval {
  int32_t seconds = 0;
  int32_t nanoseconds = 0;
  interval() = default;
  interval(int32_t s) : seconds(s) {}  // NOLINT: whole seconds convert freely
  interval(int32_t s, int32_t ns) : seconds(s), nanoseconds(ns) {}
  std::chrono::nanoseconds duration() const {
    return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  }
};

interval interval_from_ms(int64_t ms);

class timer_service {
 public:
  // Deadlines are kept on the monotonic clock, so setting the wall clock
  // back never stalls the roaming tick.
  using clock = std::chrono::steady_clock;

  timer_service() = default;
  ~timer_service();
  timer_service(const timer_service&) = delete;
  timer_service& operator=(const timer_service&) = delete;

  void start();
  void stop();
  bool running() const;
  // True when the item was not scheduled before; false when its earlier
  // entry was replaced.
  bool schedule_after(work_queue* queue, work* item, const interval& delay);
  bool cancel(work* item);

 private:
  struct entry {
    work_queue* queue;
    work* item;
    clock::time_point deadline;
  };
  void thread_main();

  mutable std::mutex mutex_;
  std::thread thread_;
  bool running_ = false;
  std::list<entry> entries_;
  std::condition_variable wakeup_;
};

extern timer_service the_timer_service;

}  // namespace mivo
