// Version 2 of the modem configuration transfer: command 38 on the modem's
// multicommand port opens a session and names the modem's data port; 1024
// byte data packets go there paced to the rate; failure lists then name
// what the modem lacks until it lacks nothing. The sender runs on its
// caller's thread and blocks it.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "roaming/stalled_lists.hpp"

namespace tessel2 {

// The step that failed.
enum class major_code : uint32_t {
  NoError, Terminated, File, Event, Thread, Socket, ConfigDataRequest, Initialize,
  InitializeRsp, Terminate, TerminateRsp, Failures, FailuresRsp, DataPacket, Packet,
  Packets, Codes, CodesRsp, ResetUnit, ResetRsp, Detection, Info, InfoRsp,
};

// The kind of failure.
enum class minor_code : uint32_t {
  None, Wait, Memory, Create, Destroy, AlreadyCreated, AlreadyDestroyed, Bind, Connect,
  TimeToLive, LocalAddress, ReuseAddress, IoControl, SockName, Select, Write, Read, TimeOut,
  MagicNumber, CommandId, NegativeAck, RetriesExhausted, PacketCount, PacketNum, Size,
};

// Thrown by value; its owner turns it into the text the handoff reports.
struct error {
  error(major_code major_, minor_code minor_, int32_t value_)
      : major(static_cast<uint32_t>(major_)), minor(static_cast<uint32_t>(minor_)), value(value_) {}
  uint32_t major;
  uint32_t minor;
  int32_t value;
};

// The modem refused the session: its status byte and message.
class mcm_error {
 public:
  mcm_error(int8_t status_, const char* text_, std::size_t length);
  mcm_error(const mcm_error& other);
  mcm_error& operator=(const mcm_error& other);
  const char* text() const { return text_.get(); }
  int8_t status;

 private:
  std::unique_ptr<char[]> text_;
};

class base {
 public:
  static constexpr uint16_t control_port = 49155;
  static constexpr uint8_t start_command = 38;
  static constexpr uint16_t data_type = 3;
  static constexpr uint16_t failures_type = 4;
  static constexpr uint16_t failure_list_type = 0x17;
  static constexpr std::size_t name_capacity = 272;
  static constexpr std::size_t longest_name = 1454;
  static constexpr std::size_t control_reply_capacity = 1472;
  static constexpr std::size_t failure_list_capacity = 1544;
  // Failure lists in a row that may leave the smallest missing count where
  // it was before the modem is given up on.
  static constexpr uint32_t stalled_list_limit = tessel::stalled_lists::limit;

  base();
  virtual ~base();
  base(const base&) = delete;
  base& operator=(const base&) = delete;

  // Nothing calls these; they hand back their second value.
  virtual uint32_t hook_a(uint32_t, uint32_t second) { return second; }
  virtual uint32_t hook_b(uint32_t, uint32_t second) { return second; }

  void set_peer_address(uint32_t address) { peer_address_ = address; }
  // Cut to the room of the name field.
  void set_remote_file_name(const char* name);
  // Seconds each reply is waited for.
  void set_reply_timeout(uint32_t seconds) { reply_timeout_ = seconds; }

  void open();
  void close();

  uint32_t rate() const { return rate_; }
  uint32_t peer_address() const { return peer_address_; }
  uint32_t reply_timeout() const { return reply_timeout_; }
  uint8_t retries() const { return static_cast<uint8_t>(retries_); }
  const char* remote_file_name() const { return remote_file_name_; }
  uint32_t total_size() const { return total_size_; }
  uint32_t packet_size() const { return packet_size_; }
  uint32_t packet_count() const { return packet_count_; }
  uint32_t acknowledged_count() const { return acknowledged_count_; }
  int descriptor() const { return socket_; }
  uint16_t session() const { return session_; }
  const sockaddr_in& data_address() const { return data_address_; }
  // One word per packet: 0 still to be sent.
  const uint32_t* packet_table() const { return packets_.get(); }

 protected:
  void send(const sockaddr_in& to, const uint8_t* bytes, std::size_t length, major_code major);
  // Bytes received from expected; 0 when nothing came in time.
  std::size_t receive(const sockaddr_in& expected, uint8_t* buffer, std::size_t capacity,
                      major_code major, uint32_t timeout_ms);
  // Sends command with payload (which has six bytes of room in front of it)
  // and returns the reply length; the reply payload starts at reply + 5.
  std::size_t control_exchange(uint8_t command, uint8_t* request, std::size_t payload_length,
                               uint8_t* reply, std::size_t& received);

  uint32_t rate_ = 1000000;
  uint32_t peer_address_ = 0;
  uint32_t reply_timeout_ = 2;
  uint32_t retries_ = 3;
  uint32_t receiver_count_ = 3;
  char remote_file_name_[name_capacity] = {};
  uint32_t total_size_ = 0;
  std::unique_ptr<uint32_t[]> packets_;
  uint32_t packet_size_ = 1024;
  uint32_t packet_count_ = 0;
  uint32_t acknowledged_count_ = 0;
  int socket_ = -1;
  sockaddr_in data_address_{};
  uint16_t session_ = 0;
};

// The sending side over whatever holds the image.
class transmitter_base : public base {
 public:
  virtual uint32_t size() const = 0;
  virtual void read(uint32_t offset, uint8_t* destination, uint32_t length) = 0;

  void start();
  // Sends the next packet still to be sent, or asks for the failure list;
  // returns how many packets are marked sent.
  uint32_t step();
  void send_packet(uint32_t number);
  void request_failures();

 private:
  tessel::stalled_lists stalled_;
};

template <typename T, typename B>
class base_impl : public B {};

template <typename T>
class transmitter_impl : public base_impl<T, transmitter_base> {};

}  // namespace tessel2
