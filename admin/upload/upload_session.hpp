// One connection of the upload service: its byte stream, the operations
// read from it, and the files it has received.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "admin/upload/upload_manager.hpp"

namespace mivo {

// Limits the wire leaves open: a peer must not exhaust the unit.
struct upload_limits {
  static constexpr std::size_t name = 255;
  static constexpr uint32_t file = 64u << 20;
  static constexpr std::size_t files = 128;
  static constexpr uint64_t connection_bytes = 256ull << 20;
  static constexpr uint32_t dictionary = 64u << 20;
  static constexpr std::size_t piece = 1400;         // plain gets and puts
  static constexpr std::size_t bundle_piece = 1024;  // compressed input and output
};

// Where a connection's bytes come from and go to.
class upload_transport {
 public:
  virtual ~upload_transport() = default;
  // Between 1 and size bytes; throws when the peer has closed or on failure.
  virtual std::size_t receive_some(void* buffer, std::size_t size) = 0;
  // All of data, or throws.
  virtual void send(const void* data, std::size_t size) = 0;
  // The type of service of what is sent from here on.
  virtual void set_type_of_service(int) {}
};

// A connected TCP socket, not owned. EINPROGRESS moves no bytes; every
// other failure, the end of a time-out included, throws posix::error.
class socket_transport : public upload_transport {
 public:
  explicit socket_transport(int fd) : fd_(fd) {}
  std::size_t receive_some(void* buffer, std::size_t size) override;
  void send(const void* data, std::size_t size) override;
  void set_type_of_service(int tos) override;

 private:
  int fd_;
};

// A stream held in memory: the input as given, the output collected.
class memory_transport : public upload_transport {
 public:
  explicit memory_transport(std::string input) : input_(std::move(input)) {}
  std::size_t receive_some(void* buffer, std::size_t size) override;
  void send(const void* data, std::size_t size) override;
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::string output_;
};

// A name a peer may use for a file: 1 to 255 bytes without '/', NUL or
// "..", so that it can only ever name a file directly in one folder.
bool valid_upload_name(const std::string& name);

// The folder temporary files go to: $TMPDIR, else "/tmp".
std::string upload_temp_folder();

class upload_session {
 public:
  struct hooks {
    // A get: an open readable descriptor for name, or throws.
    std::function<int(const std::string& name)> open_for_download;
    // A finish with files: takes them over.
    std::function<void(upload_batch files)> finish;
  };

  upload_session(upload_transport& transport, hooks h);
  // Deletes whatever the connection received and did not hand over.
  ~upload_session();
  upload_session(const upload_session&) = delete;
  upload_session& operator=(const upload_session&) = delete;

  // The connection until finish or an error. An error is answered (status
  // 0 and its text) only while no transfer is under way; either way the
  // files received so far are deleted. Never throws.
  void serve();
  // The loop itself: returns on finish, throws on anything else.
  void run();

  bool idle() const { return idle_; }
  const upload_batch& received() const { return received_; }

 private:
  uint8_t read_u8();
  uint32_t read_u32();
  void read_exactly(void* buffer, std::size_t size);
  std::string read_name();
  void send_u8(uint8_t value);
  void send_u32(uint32_t value);
  void send_string(const std::string& text);

  void get(const std::string& name);
  void put(const std::string& name);
  void put_bundle();
  // A new temporary file for name, held as the current one.
  void open_current(const std::string& name);
  // The current file, rewound, joins the received ones.
  void keep_current();
  void count_bytes(uint64_t size);

  upload_transport& transport_;
  hooks hooks_;
  bool idle_ = true;
  uploaded_file current_;
  bool has_current_ = false;
  upload_batch received_;
  uint64_t received_bytes_ = 0;
};

}  // namespace mivo
