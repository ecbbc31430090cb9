// One-shot readiness registrations: a thread waits in select() on every
// registered descriptor and, when one is ready, drops its registration and
// posts its work item. The item reads on the main thread and registers again.
#pragma once
#include <mutex>
#include <thread>
#include <vector>

#include "framework/work.hpp"

namespace mivo {

class fd_watch {
 public:
  enum kind { readable = 0, writable = 1, exceptional = 2 };

  explicit fd_watch(work_queue* queue = &the_work_queue) : queue_(queue) {}
  ~fd_watch();
  fd_watch(const fd_watch&) = delete;
  fd_watch& operator=(const fd_watch&) = delete;

  void start();
  void stop();
  // Refuses a descriptor select() cannot watch.
  void add(int fd, int kind, work* item);
  void remove(int fd, int kind);
  bool contains(int fd, int kind) const;

 private:
  struct registration {
    work* item;
    int kind;
    int fd;
  };
  void thread_main();
  void poke();

  work_queue* queue_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::vector<registration> registrations_;
  bool running_ = false;
  int wake_write_ = -1;
  int wake_read_ = -1;
};

extern fd_watch the_fd_watch;

}  // namespace mivo
