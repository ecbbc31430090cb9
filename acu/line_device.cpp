/*
 * Turns a configuration text into a channel type, an address and options, then carries
 * terminator-framed text exchanges over a TCP socket for a driver. Configuring only stores the
 * parts; opening builds the channel, and a persistent one connects there, while a per-transaction
 * one connects in begin and disconnects in end. Reads and writes pass from the device to its
 * channel, which keeps bytes beyond a terminator for the next read until a write or a new connect
 * discards them. A failure other than a time-out makes a persistent channel reconnect before the
 * error reaches the caller.
 */
#include "acu/line_device.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "framework/errors.hpp"
#include "framework/udp_socket.hpp"

namespace mivo::acu {

namespace {

struct channel_type_entry {
  int id;
  const char* name;
};
constexpr channel_type_entry channel_types[] = {
    {line_device::serial, "serial"},
    {line_device::tcp, "tcp"},
};

// Only the space character: a tab is part of the text.
std::string trim_spaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

// Only the first space and the first bar after it divide the text, so "serial a|b|c" gives
// "serial", "a" and "b|c". A leading space yields an empty type, which configure then rejects.
line_device::config_parts line_device::split_config(const std::string& text) {
  const auto space = text.find(' ');
  if (space == std::string::npos)
    throw std::runtime_error(
        "An ACU config string must have at a minimum, a channel type followed by a channel "
        "configuration");
  config_parts parts;
  parts.type = text.substr(0, space);
  const auto bar = text.find('|', space + 1);
  if (bar == std::string::npos) {
    parts.channel = text.substr(space + 1);
  } else {
    parts.channel = text.substr(space + 1, bar - space - 1);
    parts.options = text.substr(bar + 1);
  }
  parts.type = trim_spaces(parts.type);
  parts.channel = trim_spaces(parts.channel);
  parts.options = trim_spaces(parts.options);
  return parts;
}

int line_device::find_channel_type(const std::string& name) {
  for (const auto& entry : channel_types)
    if (name == entry.name) return entry.id;
  return -1;
}

line_device::~line_device() { channel_.reset(); }

void line_device::configure(const std::string& text) {
  // The text is split and its type checked before anything changes, so an error there leaves an
  // open driver running on its old settings. Refused options come later: the channel is closed by
  // then, and the new type and address stay stored.
  const config_parts parts = split_config(text);
  const int type = find_channel_type(parts.type);
  if (type < 0) throw std::runtime_error("Invalid communications type specified!");
  const bool was_open = channel_ != nullptr;
  if (was_open) close();
  channel_type_ = type;
  channel_config_ = parts.channel;
  parse_options(parts.options);
  if (was_open) open();
}

void line_device::get_address(std::string& out) {
  out = channel_type_ == tcp ? channel_config_ : "n/a";
}

void line_device::open() {
  if (channel_) throw net::socket::already_open();
  if (channel_type_ == tcp) {
    auto made = std::make_unique<socket_channel>(this, persistent_);
    made->read_endpoint(channel_config_);
    socket_channel& c = *made;
    // The connect hook may already talk over the channel.
    channel_ = std::move(made);
    if (c.persistent) {
      try {
        c.connect();
        after_connect();
      } catch (...) {
        // A failed connect or hook must not leave a channel behind, or the next open would report
        // it as already open. Closing the socket first also keeps the channel's destructor from
        // running the disconnect hook.
        if (c.is_open()) {
          try {
            c.close_socket();
          } catch (...) {
          }
        }
        channel_.reset();
        throw;
      }
    }
  }
  after_open();
}

void line_device::close() {
  try {
    before_close();
  } catch (...) {
    drop_channel();
    throw;
  }
  drop_channel();
}

void line_device::drop_channel() noexcept {
  // The channel stays reachable while it is destroyed: a persistent one
  // runs the disconnect hook, which may still talk through it.
  delete channel_.get();
  (void)channel_.release();
}

void line_device::parse_options(const std::string& options) {
  if (!options.empty()) throw std::runtime_error("unexpected options in configuration string");
}

void line_device::write(const char* text) {
  if (channel_) channel_->write(text);
}

void line_device::read_until(char* buffer, unsigned size, char terminator) {
  if (channel_) {
    channel_->read_until(buffer, size, terminator);
  } else if (size > 0) {
    buffer[0] = '\0';
  }
}

line_device::socket_channel::socket_channel(line_device* owner_, bool persistent_)
    : channel(owner_), persistent(persistent_) {}

line_device::socket_channel::~socket_channel() {
  if (descriptor == -1) return;
  if (persistent) {
    try {
      owner->before_disconnect();
    } catch (...) {
    }
  }
  // Tested again because a failed exchange inside the hook may have replaced or lost the socket.
  if (descriptor != -1) ::close(descriptor);
  descriptor = -1;
}

void line_device::socket_channel::connect() {
  open_socket();
  count = 0;
}

void line_device::socket_channel::begin() {
  if (persistent) return;
  connect();
  try {
    owner->after_connect();
  } catch (...) {
    if (is_open()) {
      try {
        close_socket();
      } catch (...) {
      }
    }
    throw;
  }
}

void line_device::socket_channel::end() {
  if (persistent) return;
  try {
    owner->before_disconnect();
  } catch (...) {
    // The next transaction must find the channel closed.
    if (is_open()) {
      try {
        close_socket();
      } catch (...) {
      }
    }
    throw;
  }
  close_socket();
}

void line_device::socket_channel::write(const char* text) {
  try {
    write_once(text);
  } catch (const acu::timeout&) {
    // A time-out keeps the connection. This handler has to stand before the general one, which
    // would reconnect.
    throw;
  } catch (const std::exception&) {
    recover();
    throw;
  }
}

void line_device::socket_channel::read_until(char* buffer, unsigned size, char terminator) {
  try {
    read_once(buffer, size, terminator);
  } catch (const acu::timeout&) {
    throw;
  } catch (const std::exception&) {
    recover();
    throw;
  }
}

void line_device::socket_channel::write_once(const char* text) {
  if (descriptor == -1) throw net::socket::not_open();
  // Whatever came unasked belongs to no reply of this exchange.
  drain_socket(descriptor);
  count = 0;
  if (!wait_for(descriptor, readiness::writable, timeout)) throw acu::timeout();
  // A peer that has gone must not end the daemon with SIGPIPE.
  if (::send(descriptor, text, std::strlen(text), MSG_NOSIGNAL) < 0 &&
      !net::nothing_transferred(errno))
    posix::throw_error(errno);
}

void line_device::socket_channel::read_once(char* buffer, unsigned size, char terminator) {
  if (descriptor == -1) throw net::socket::not_open();
  // Held bytes are searched before the socket is read: with "first\nsecond\n" held, n is 6 and the
  // 7 bytes of "second\n" move to the front for the next call. This order also lets a reply of
  // exactly 1024 bytes pass when its last byte is the terminator.
  for (;;) {
    const void* hit = std::memchr(receive_buffer, terminator, count);
    if (hit) {
      const unsigned n = static_cast<unsigned>(static_cast<const char*>(hit) - receive_buffer) + 1;
      // With size 0, size - 1 would wrap round to a huge count. A 300-byte reply into 256 bytes
      // keeps 255, yet all 300 leave the receive buffer.
      if (size > 0) {
        const unsigned kept = std::min(n, size - 1);
        std::memcpy(buffer, receive_buffer, kept);
        buffer[kept] = '\0';
      }
      std::memmove(receive_buffer, receive_buffer + n, count - n);
      count -= n;
      return;
    }
    if (count == buffer_size) {
      count = 0;
      throw std::runtime_error("overflow");
    }
    // The time-out applies to each wait for more bytes, not to the reply as a whole.
    if (!wait_for(descriptor, readiness::readable, timeout)) throw acu::timeout();
    const ssize_t r = ::recv(descriptor, receive_buffer + count, buffer_size - count, 0);
    if (r == 0 || (r < 0 && net::nothing_transferred(errno)))
      throw std::runtime_error("The connection was terminated");
    if (r < 0) posix::throw_error(errno);
    count += static_cast<unsigned>(r);
  }
}

void line_device::socket_channel::recover() {
  if (!persistent) return;
  if (is_open()) {
    try {
      close_socket();
    } catch (...) {
    }
  }
  // If this throws, its error reaches the caller in place of the one being handled.
  open_socket();
}

}  // namespace mivo::acu
