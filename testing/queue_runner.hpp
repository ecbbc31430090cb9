// Runs a work queue on a thread of its own for tests.
#pragma once
#include <future>
#include <thread>

#include "framework/work.hpp"

namespace drav_test {

struct latch_item : mivo::work {
  void run() override { ran.set_value(); }
  std::promise<void> ran;
};

// Returns once run() has taken an item, so that a later stop() cannot come
// before run() sets itself running.
inline std::thread start_running(mivo::work_queue& q) {
  auto* started = new latch_item;
  auto ran = started->ran.get_future();
  q.post(started);
  std::thread runner([&q] { q.run(); });
  ran.wait();
  return runner;
}

}  // namespace drav_test
