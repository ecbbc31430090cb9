/*
 * A background thread blocks in select() on the registered descriptors and on the read end of a
 * pipe. add(), remove() and stop() change state shared under mutex_ and then write a byte to that
 * pipe, so the thread leaves select() and builds its sets afresh. When a descriptor is ready, the
 * thread erases one registration and posts its item to the queue. Registrations may be added
 * before start() and outlast stop(), but nothing fires while the thread is not running.
 */
#include "framework/fd_watch.hpp"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "framework/errors.hpp"

namespace mivo {

fd_watch the_fd_watch;

fd_watch::~fd_watch() {
  if (thread_.joinable()) {
    try {
      stop();
    } catch (...) {
      thread_.detach();
    }
  }
  // Still open here if start() made the pipe but could not create its thread.
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void fd_watch::start() {
  // A second start would replace the pipe under the running thread.
  if (thread_.joinable()) return;
  // Programs the daemon starts must not inherit the pipe; and a poke must
  // never block, under the mutex as it is.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) posix::throw_error(errno);
  // Keeps a concurrent add() or remove() from poking a half-replaced pipe.
  std::lock_guard lock(mutex_);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  running_ = true;
  try {
    thread_ = std::thread(&fd_watch::thread_main, this);
  } catch (const std::system_error& e) {
    running_ = false;
    posix::throw_error(e.code().value());
  }
}

void fd_watch::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    poke();
  }
  // Joined with the mutex released, because the thread must take it to see running_ false. The
  // pipe is closed after the join, since until then the thread may be waiting on it.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
  wake_read_ = wake_write_ = -1;
}

// Caller holds the mutex. A full pipe already holds a wake-up for the thread.
void fd_watch::poke() {
  // Without a pipe there is no thread to wake; the first pass after start() reads the
  // registrations anyway.
  if (wake_write_ < 0) return;
  const unsigned char one = 1;
  while (::write(wake_write_, &one, 1) < 0 && errno == EINTR) {
  }
}

void fd_watch::add(int fd, int kind, work* item) {
  // An fd_set has bits for 0 to FD_SETSIZE - 1, and FD_SET beyond them would write outside it.
  if (fd < 0 || fd >= FD_SETSIZE) posix::throw_error(EBADF);
  std::lock_guard lock(mutex_);
  for (const auto& r : registrations_)
    if (r.fd == fd && r.kind == kind)
      throw std::runtime_error("multicommand handler already registered!");
  registrations_.push_back(registration{item, kind, fd});
  poke();
}

void fd_watch::remove(int fd, int kind) {
  std::lock_guard lock(mutex_);
  for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
    if (it->fd == fd && it->kind == kind) {
      registrations_.erase(it);
      poke();
      return;
    }
  }
  throw std::runtime_error("multicommand handler not registered!");
}

bool fd_watch::contains(int fd, int kind) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : registrations_)
    if (r.fd == fd && r.kind == kind) return true;
  return false;
}

void fd_watch::thread_main() {
  for (;;) {
    fd_set sets[3];
    // select() overwrites the sets with its results, so they are rebuilt on every pass.
    for (auto& s : sets) FD_ZERO(&s);
    int wake;
    int highest;
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      wake = wake_read_;
      FD_SET(wake, &sets[0]);
      highest = wake;
      for (const auto& r : registrations_) {
        if (r.kind < 0 || r.kind > 2) continue;
        FD_SET(r.fd, &sets[r.kind]);
        if (r.fd > highest) highest = r.fd;
      }
    }
    // The first argument is one past the highest descriptor: with wake 5 and a registration on 9
    // it is 10.
    int n = ::select(highest + 1, &sets[0], &sets[1], &sets[2], nullptr);
    if (n <= 0) continue;
    // A poke means the registrations may have changed since the sets were built, so these results
    // are dropped. A descriptor still ready is reported again by the next select().
    if (FD_ISSET(wake, &sets[0])) {
      // Every poke so far is answered by the one pass that follows.
      unsigned char drain[64];
      for (;;) {
        const ssize_t got = ::read(wake, drain, sizeof drain);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        break;
      }
      continue;
    }
    work* fired = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Searched again under the mutex, as remove() may have run since select(). The first match
      // in registration order wins; other ready ones wait for later passes.
      for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        if (it->kind >= 0 && it->kind <= 2 && FD_ISSET(it->fd, &sets[it->kind])) {
          fired = it->item;
          registrations_.erase(it);
          break;
        }
      }
    }
    // Posted after the mutex is released, so post() does not hold up add() or remove().
    if (fired) queue_->post(fired);
  }
}

}  // namespace mivo
