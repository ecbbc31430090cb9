/*
 * Keeps the pending entries sorted by deadline while one thread sleeps until the first is due and
 * then posts its item to its queue. Scheduling and cancelling change the list under the mutex and
 * wake the thread, which then works out its wait afresh. Stopping ends the thread but leaves the
 * entries, and a later start takes them up again.
 */
#include "framework/timer_service.hpp"

#include <system_error>

#include "framework/errors.hpp"

namespace mivo {

timer_service the_timer_service;

// Division truncates towards zero, so both parts carry the sign: -1500 becomes -1 s and -500000000
// ns.
interval interval_from_ms(int64_t ms) {
  return interval(static_cast<int32_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000000));
}

timer_service::~timer_service() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    wakeup_.notify_all();
    thread_.join();
  }
}

void timer_service::start() {
  std::lock_guard lock(mutex_);
  // A second start is a no-op; after stop has joined the thread, a new one can be made.
  if (thread_.joinable()) return;
  running_ = true;
  try {
    thread_ = std::thread(&timer_service::thread_main, this);
  } catch (const std::system_error& e) {
    running_ = false;
    posix::throw_error(e.code().value());
  }
}

void timer_service::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wakeup_.notify_all();
  // Joined without the lock, because the thread needs the mutex to see running_ and leave.
  if (thread_.joinable()) thread_.join();
}

bool timer_service::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool timer_service::schedule_after(work_queue* queue, work* item, const interval& delay) {
  bool fresh = true;
  {
    std::lock_guard lock(mutex_);
    // The item alone is the key, whatever its queue, so an item has at most one entry.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->item == item) {
        entries_.erase(it);
        fresh = false;
        break;
      }
    }
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(delay.duration());
    auto pos = entries_.begin();
    while (pos != entries_.end() && pos->deadline <= deadline) ++pos;
    // Placed behind entries with the same deadline, which keeps them in the order they were
    // scheduled.
    entries_.insert(pos, entry{queue, item, deadline});
  }
  wakeup_.notify_all();
  return fresh;
}

// An item already taken off the list for posting gives false, and its post goes ahead.
bool timer_service::cancel(work* item) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->item == item) {
        entries_.erase(it);
        removed = true;
        break;
      }
    }
  }
  if (removed) wakeup_.notify_all();
  return removed;
}

void timer_service::thread_main() {
  std::unique_lock lock(mutex_);
  while (running_) {
    auto now = clock::now();
    while (!entries_.empty() && entries_.front().deadline <= now) {
      entry due = entries_.front();
      entries_.pop_front();
      // Post outside the lock: the timer and queue mutexes are never held together.
      lock.unlock();
      due.queue->post(due.item);
      now = clock::now();
      lock.lock();
      // stop may have come while the lock was open; entries still due stay in the list.
      if (!running_) return;
    }
    if (entries_.empty()) {
      wakeup_.wait(lock);
    } else {
      // A copy: wait_until reads the deadline again after waking, when a
      // schedule or cancel may have erased the entry that held it.
      const clock::time_point deadline = entries_.front().deadline;
      wakeup_.wait_until(lock, deadline);
    }
  }
}

}  // namespace mivo
