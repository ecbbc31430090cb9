// The base of the drivers that speak short text commands over a byte
// stream: the common ACU-CONFIG syntax ("<channel type> <channel
// configuration>[|<options>]"), the channel it owns while open, and the
// hooks a concrete driver fills in. The TCP channel frames replies by a
// terminator byte inside its fixed receive buffer.
#pragma once
#include <memory>
#include <string>

#include "acu/device.hpp"
#include "acu/socket_port.hpp"

namespace mivo::acu {

class line_device : public device {
 public:
  enum channel_type : int { serial = 0, tcp = 1 };

  // The byte stream of one driver.
  class channel {
   public:
    explicit channel(line_device* owner_) : owner(owner_) {}
    virtual ~channel() = default;
    // One transaction; both do nothing unless the channel says otherwise.
    virtual void begin() {}
    virtual void end() {}
    // Sends the text without its NUL.
    virtual void write(const char* text) = 0;
    // One reply up to and including the terminator into buffer, cut to
    // size - 1 bytes and NUL-terminated.
    virtual void read_until(char* buffer, unsigned size, char terminator) = 0;

    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

   protected:
    line_device* owner;  // not owned: the driver owns the channel
  };

  class socket_channel;

  // The three parts of a configuration text, each trimmed of spaces.
  struct config_parts {
    std::string type;
    std::string channel;
    std::string options;
  };
  // Throws when the text has no space at all.
  static config_parts split_config(const std::string& text);
  // The identifier of a channel-type name (exact case), or -1.
  static int find_channel_type(const std::string& name);

  void configure(const std::string& text) override;
  // The channel configuration for "tcp", else "n/a".
  void get_address(std::string& out) override;
  void open() override;
  void close() override;

  // The options behind "|"; the base accepts only none.
  virtual void parse_options(const std::string& options);
  // Around each connection of the channel, and around open and close.
  virtual void after_connect() {}
  virtual void before_disconnect() {}
  virtual void after_open() {}
  virtual void before_close() {}

  int get_channel_type() const noexcept { return channel_type_; }
  const std::string& channel_config() const noexcept { return channel_config_; }
  bool persistent() const noexcept { return persistent_; }
  bool is_open() const noexcept { return channel_ != nullptr; }

 protected:
  // persistent: one connection from open to close, else one per transaction.
  explicit line_device(bool persistent) : persistent_(persistent) {}
  // Drops the channel without the hooks: the concrete driver is gone by
  // now, so a driver that wants its hooks run closes in its own destructor.
  ~line_device() override;

  // Runs body as one transaction of the channel: begin, body, end, with the
  // end also when body throws (but not when begin did). Without a channel
  // body runs alone and every exchange in it yields an empty reply.
  template <typename F>
  void transaction(F&& body) {
    channel* c = channel_.get();
    if (!c) {
      body();
      return;
    }
    c->begin();
    try {
      body();
    } catch (...) {
      try {
        c->end();
      } catch (...) {
        // The exchange's own error is the one that tells.
      }
      throw;
    }
    c->end();
  }
  channel* get_channel() const noexcept { return channel_.get(); }
  // The exchanges of a transaction; also usable from the connect hooks.
  void write(const char* text);
  void read_until(char* buffer, unsigned size, char terminator);

 private:
  void drop_channel() noexcept;

  std::unique_ptr<channel> channel_;
  int channel_type_ = serial;
  std::string channel_config_;
  bool persistent_;
};

// A TCP client to the ACU. Per-transaction channels connect at begin and
// disconnect at end; a persistent one connects when made and reconnects
// after any failure other than a time-out.
class line_device::socket_channel : public line_device::channel, public socket_port<1> {
 public:
  static constexpr unsigned buffer_size = 1024;

  socket_channel(line_device* owner_, bool persistent_);
  // Never throws.
  ~socket_channel() override;

  void begin() override;
  void end() override;
  void write(const char* text) override;
  void read_until(char* buffer, unsigned size, char terminator) override;

  // The socket opened, the receive buffer emptied.
  void connect();
  unsigned held() const noexcept { return count; }

  bool persistent;

 private:
  void write_once(const char* text);
  void read_once(char* buffer, unsigned size, char terminator);
  // After a failure other than a time-out, a persistent channel starts over
  // on a new connection, without the after-connect hook.
  void recover();

  char receive_buffer[buffer_size];
  unsigned count = 0;
};

}  // namespace mivo::acu
