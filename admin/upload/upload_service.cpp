#include "admin/upload/upload_service.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <vector>

#include "admin/upload/upload_manager.hpp"
#include "admin/upload/upload_session.hpp"
#include "framework/errors.hpp"
#include "framework/work.hpp"

namespace mivo {

namespace {

std::atomic<long long> io_timeout_ms{60000};

// Input left unread at close makes the kernel reset the connection, and the
// reset can destroy a reply the peer has not read yet (an "invalid name"
// answered from a length alone leaves the name unread). So the end is sent
// first and what the peer still sends is dropped, for a moment at most.
void end_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char sink[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
  }
}

void set_timeouts(int fd) {
  const long long ms = io_timeout_ms.load();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  posix::check(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv));
  posix::check(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv));
}

}  // namespace

// A get's lookup, run on the main thread while the connection waits.
struct upload_service::download_request {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;  // the service stops; nobody will take the result
  int fd = -1;
  std::exception_ptr error;
};

struct upload_service::connection {
  int fd = -1;  // closed, under the service's mutex, when the thread ends
  std::thread thread;
  bool finished = false;
  std::shared_ptr<download_request> pending;
};

namespace {

class download_item : public work {
 public:
  download_item(upload_manager& m, std::string name,
                std::shared_ptr<upload_service::download_request> r)
      : manager_(m), name_(std::move(name)), request_(std::move(r)) {}
  void run() override {
    // Stop runs on this thread too: an abandoned request may name a
    // manager that is gone.
    {
      std::lock_guard lock(request_->mutex);
      if (request_->abandoned) return;
    }
    int fd = 0;
    std::exception_ptr error;
    try {
      manager_.open_for_download(name_, &fd);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(request_->mutex);
    request_->done = true;
    request_->fd = fd;
    request_->error = error;
    request_->done_cv.notify_all();
  }

 private:
  upload_manager& manager_;
  std::string name_;
  std::shared_ptr<upload_service::download_request> request_;
};

}  // namespace

void upload_service::set_io_timeout(std::chrono::milliseconds timeout) {
  io_timeout_ms = timeout.count();
}

upload_service::upload_service(upload_manager& owner, uint16_t port) : owner_(owner) {
  listen_fd_ = posix::check(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  try {
    // A restart right after an install must be able to bind again.
    int on = 1;
    posix::check(::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    posix::check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    posix::check(::listen(listen_fd_, 128));
    accept_thread_ = std::thread([this] { accept_loop(); });
  } catch (const std::system_error& e) {
    ::close(listen_fd_);
    posix::throw_error(e.code().value());
  } catch (...) {
    ::close(listen_fd_);
    throw;
  }
}

upload_service::~upload_service() {
  std::vector<std::shared_ptr<connection>> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& c : connections_) {
      // Whatever the connection waits for, it ends now.
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      if (c->pending) {
        std::lock_guard request_lock(c->pending->mutex);
        c->pending->abandoned = true;
        c->pending->done_cv.notify_all();
      }
    }
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    all.assign(connections_.begin(), connections_.end());
    connections_.clear();
  }
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
  ::close(listen_fd_);
}

std::size_t upload_service::connections() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : connections_)
    if (!c->finished) ++n;
  return n;
}

void upload_service::reap_finished() {
  std::vector<std::shared_ptr<connection>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        done.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
}

void upload_service::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    reap_finished();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listen_fd_, &readable);
    // Stop also wakes the wait by shutting the socket down.
    timespec wait{1, 0};
    int n = ::pselect(listen_fd_ + 1, &readable, nullptr, nullptr, &wait, nullptr);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (n <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, say: the socket stays readable, so wait a
      // little rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto c = std::make_shared<connection>();
    c->fd = fd;
    std::lock_guard lock(mutex_);
    std::size_t active = 0;
    for (const auto& other : connections_)
      if (!other->finished) ++active;
    if (stopping_ || active >= max_connections) {
      ::close(fd);
      continue;
    }
    try {
      set_timeouts(fd);
      c->thread = std::thread([this, c] { serve(c); });
      connections_.push_back(c);
    } catch (const std::exception&) {
      ::close(fd);
    }
  }
}

void upload_service::serve(std::shared_ptr<connection> c) {
  try {
    socket_transport transport(c->fd);
    upload_session::hooks hooks;
    hooks.open_for_download = [this, &c](const std::string& name) {
      return open_for_download(*c, name);
    };
    hooks.finish = [](upload_batch files) {
      auto* item = new upload_manager::apply_files(std::move(files));
      the_work_queue.post(item);
    };
    upload_session session(transport, std::move(hooks));
    session.serve();
  } catch (const std::exception&) {
    // Nothing left to tell the peer; the connection ends below.
  }
  end_gracefully(c->fd);
  std::lock_guard lock(mutex_);
  ::close(c->fd);
  c->fd = -1;
  c->finished = true;
}

int upload_service::open_for_download(connection& c, const std::string& name) {
  auto request = std::make_shared<download_request>();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("upload service stopping");
    c.pending = request;
  }
  // The handlers read what the main thread owns: they run there.
  the_work_queue.post(new download_item(owner_, name, request));
  std::unique_lock request_lock(request->mutex);
  request->done_cv.wait(request_lock, [&] { return request->done || request->abandoned; });
  const bool abandoned = !request->done;
  request_lock.unlock();
  {
    std::lock_guard lock(mutex_);
    c.pending.reset();
  }
  if (abandoned) throw std::runtime_error("upload service stopping");
  if (request->error) std::rethrow_exception(request->error);
  return request->fd;
}

}  // namespace mivo
