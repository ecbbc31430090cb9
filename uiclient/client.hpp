// One multicommand exchange seen from the requesting side: build a request of
// one or more commands, send it, wait for the matching reply and hand out
// each command's reply in turn.
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/io_buffer.hpp"

namespace mivo::multicommand {

inline constexpr uint16_t server_port = 49155;
inline constexpr std::size_t datagram_size = 1544;
inline constexpr const char* timeout_text = "A timeout occured processing your request!";

class client {
 public:
  // Opens the client's own UDP socket and starts the request with its first
  // command; the payload then goes through writer().
  client(uint32_t destination, uint8_t code, int attempts, int timeout_ms);
  // Closes the socket unless close_socket already did.
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Writer of the current command's payload.
  io::obuffer& writer() { return request_writer_; }

  // Ends the current command and starts the next one.
  void add_command(uint8_t code);

  // Sends the request and waits for its reply. False when the reply carries
  // no command; true when section() holds the first command's reply.
  bool transact();

  // Takes the next command's reply into section().
  void next_section();

  // Reader of the current command's reply.
  io::ibuffer& section() { return section_; }

  // Before transact: commands written; after it: replies not yet taken.
  unsigned replies_left() const { return command_count_; }

  int socket() const { return socket_; }
  void close_socket();

 private:
  void drain();
  void send_request(std::size_t size);
  bool take_reply(std::size_t size);
  void take_section();

  uint8_t request_buffer_[datagram_size];
  uint8_t reply_buffer_[datagram_size];
  io::ibuffer reply_reader_;
  int attempts_;
  int timeout_ms_;
  int socket_ = -1;
  uint8_t command_count_ = 0;
  uint8_t* payload_start_ = nullptr;
  uint32_t destination_;
  place_holder<uint16_t> length_field_;
  place_holder<uint8_t> count_field_;
  io::ibuffer section_;
  io::obuffer request_writer_;
};

// The framing of a reply datagram, which the client reads as it comes from
// the server: the version and "D" (expected_value when not), then the count
// of sections, returned.
uint8_t read_reply_header(io::ibuffer& reply);
// One section: its 16-bit length, then as many bytes, handed out as a
// reader of them alone. io::underflow when a length is negative or runs
// past the datagram.
io::ibuffer read_reply_section(io::ibuffer& reply);

// Reads a reply's status byte: 0 to 127 is returned, a negative one (the
// server's error replies among them) is thrown as its text.
int check_status(io::ibuffer& section);

}  // namespace mivo::multicommand
