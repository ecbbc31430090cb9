// The running upload service: the listen socket, its accept thread and
// one thread per connection. Made by the upload manager's start, ended by
// its stop: ending it ends every connection and waits for its thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mivo {

class upload_manager;

class upload_service {
 public:
  static constexpr std::size_t max_connections = 4;

  // Binds TCP port (any address) and starts accepting; throws posix::error.
  upload_service(upload_manager& owner, uint16_t port);
  ~upload_service();
  upload_service(const upload_service&) = delete;
  upload_service& operator=(const upload_service&) = delete;

  // Connections whose thread has not ended.
  std::size_t connections() const;

  // How long a connection waits for its peer to send or take bytes. Tests
  // shorten it; the default is 60 seconds.
  static void set_io_timeout(std::chrono::milliseconds timeout);

  struct connection;
  struct download_request;

 private:
  void accept_loop();
  void serve(std::shared_ptr<connection> c);
  int open_for_download(connection& c, const std::string& name);
  void reap_finished();

  upload_manager& owner_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::shared_ptr<connection>> connections_;
};

}  // namespace mivo
