// The driver of a ROAM antenna controller: binary datagrams over UDP. A
// request is a command byte, a sequence byte and a payload; a reply has the
// reply flag in bit 7 of its first byte, echoes the sequence and carries a
// status byte (0 accepts) before its payload. Integers are big-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "acu/device.hpp"
#include "acu/roam_transport.hpp"
#include "framework/io_buffer.hpp"

namespace mivo::acu {

namespace roam {

// A request the controller refused; code is its status byte.
class exception : public std::runtime_error {
 public:
  exception(int code_, const std::string& text) : std::runtime_error(text), code(code_) {}
  int code;
};

enum command : int { identity_command = 1, position_command = 2, satellite_command = 3 };

// One request and its reply, on the requester's stack.
struct message {
  static constexpr std::size_t datagram_size = 1400;
  static constexpr std::size_t header_size = 3;  // flags, sequence, status
  static constexpr uint8_t reply_flag = 0x80;

  explicit message(int command_) : command(command_), out(request, datagram_size) {}
  // Writes the command and sequence bytes; the payload follows through out.
  void start(uint8_t sequence_);

  std::size_t request_size() const { return static_cast<std::size_t>(out.pos - request); }
  // Whether the n bytes received into reply answer this request; if so the
  // reader stands just behind the header.
  bool accept(std::size_t n);
  uint8_t status() const { return reply[2]; }
  // A status other than 0 as roam::exception: the status in decimal,
  // " : " and the payload up to its first NUL.
  void check_status() const;

  int command;
  uint8_t sequence = 0;
  uint8_t request[datagram_size];
  uint8_t reply[datagram_size];
  io::ibuffer in;
  io::obuffer out;
};

// The reply payloads, read from behind the header.
void read_position(io::ibuffer& in, vessel_position& out);
using identity_texts = std::array<std::string, 5>;
void read_identity(io::ibuffer& in, identity_texts& out);
// The text of a satellite request.
std::string satellite_text(const satellite& s);

}  // namespace roam

class roam_acu : public device {
 public:
  // Sends of one request before it gives up with a time-out.
  static constexpr int max_sends = 3;

  roam_acu() = default;

  void release() override;
  // Takes a text whose first word is "udp"; the endpoint behind it is read
  // when the transport is made. An open driver reopens on the new text.
  void configure(const std::string& text) override;
  void get_address(std::string& out) override;
  void open() override;
  void close() override;
  void get_position(vessel_position& out) override;
  void set_satellite(const satellite& s) override;
  // Deprecated by the controller: always refused.
  void get_satellite(satellite& out) override;

  uint8_t sequence() const noexcept { return sequence_; }
  const roam::identity_texts& identity() const noexcept { return identity_; }
  bool is_open() const noexcept { return transport_ != nullptr; }

 protected:
  ~roam_acu() override = default;

 private:
  struct release_transport {
    void operator()(roam::transport* t) const noexcept { t->release(); }
  };

  // The sequence advanced and written with the command into m.
  void begin_request(roam::message& m);
  // Drains, then sends until a reply is accepted; a refusal throws.
  void transact(roam::message& m);

  uint8_t sequence_ = 1;
  std::unique_ptr<roam::transport, release_transport> transport_;
  std::string configuration_;
  roam::identity_texts identity_;
};

}  // namespace mivo::acu
