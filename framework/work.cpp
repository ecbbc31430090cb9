#include "framework/work.hpp"

#include <chrono>
#include <exception>

namespace mivo {

work_queue the_work_queue;

void work_queue::post(work* item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(item);
  }
  wakeup_.notify_one();
}

void work_queue::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wakeup_.notify_all();
}

unsigned work_queue::idle_wakes() const {
  std::lock_guard lock(mutex_);
  return idle_wakes_;
}

void work_queue::run() {
  std::unique_lock lock(mutex_);
  running_ = true;
  for (;;) {
    while (!items_.empty()) {
      work* item = items_.front();
      items_.pop_front();
      lock.unlock();
      // Anything but a std::exception (mivo::terminate) leaves run() with
      // the item unreleased and the rest of the queue unrun.
      try {
        item->run();
      } catch (const std::exception&) {
        // The item has recorded its failure itself.
      }
      item->release();
      lock.lock();
    }
    if (!running_) return;
    // The steady clock: setting the wall clock back must not stall the queue.
    auto status = wakeup_.wait_for(lock, std::chrono::seconds(3600));
    if (status == std::cv_status::timeout && items_.empty()) ++idle_wakes_;
    if (!running_ && items_.empty()) return;
  }
}

}  // namespace mivo
