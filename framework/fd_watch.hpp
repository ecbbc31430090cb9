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

  // The shape of every socket handler the watcher posts: answer(fd) reads
  // and answers what is waiting, then fd is watched again for item, also
  // when answer throws. A run posted for a socket closed since (fd < 0), or
  // closed and opened again and so watched anew, is stale: it does nothing.
  template <typename F>
  void serve(int fd, work* item, F&& answer) {
    if (fd < 0 || contains(fd, readable)) return;
    try {
      answer(fd);
    } catch (...) {
      add(fd, readable, item);
      throw;
    }
    add(fd, readable, item);
  }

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
