// Version 1 of the modem configuration transfer: an Initialize the modem
// must acknowledge, numbered data packets with a CRC-32 each, paced on the
// monotonic clock, then failure lists until the modem holds the whole image.
// Everything runs on the caller's thread and blocks it.
#pragma once
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "roaming/stalled_lists.hpp"

namespace tessel::v1 {

// The step that failed.
enum class major_code : uint32_t {
  NoError, Terminated, File, Event, Thread, Socket, ConfigDataRequest, Initialize,
  InitializeRsp, Terminate, TerminateRsp, Failures, FailuresRsp, DataPacket, Packet,
  Packets, Codes, CodesRsp, ResetUnit, Detection, Info, InfoRsp,
};

// The kind of failure.
enum class minor_code : uint32_t {
  None, Wait, Memory, Create, Destroy, AlreadyCreated, AlreadyDestroyed, PermissionDenied,
  UnknownUser, Bind, Connect, TimeToLive, LocalAddress, ReuseAddress, IoControl, Select,
  Write, Read, TimeOut, MagicNumber, CommandId, NegativeAck, RetriesExhausted, PacketCount,
  PacketNum, Size,
};

// "undefined major" / "undefined minor" for a number outside the table.
const char* major_name(uint32_t major);
const char* minor_name(uint32_t minor);

// "tessel::error (<major>, <minor>, <value>)"
class error : public std::runtime_error {
 public:
  error(uint32_t major_, uint32_t minor_, uint32_t value_);
  error(major_code major_, minor_code minor_, uint32_t value_)
      : error(static_cast<uint32_t>(major_), static_cast<uint32_t>(minor_), value_) {}

  uint32_t major;
  uint32_t minor;
  uint32_t value;
};

// CRC-32 of IEEE 802.3; 0 for no bytes.
uint32_t crc32(const uint8_t* data, std::size_t length);

// Nanoseconds that a data packet of this many bytes, with its 384 bits of
// overhead, takes at rate kilobits per second.
uint64_t pacing_interval(uint32_t length, uint32_t rate);

// Sends one image to the modem; serves one transfer. Use:
//   transmitter t;
//   t.set_peer_address(modem);  // host order
//   t.transmit(data, size);     // throws on failure
class transmitter {
 public:
  static constexpr uint32_t magic = 0xA7B8C9DA;
  static constexpr uint32_t cmd_initialize = 1;
  static constexpr uint32_t cmd_data = 3;
  static constexpr uint32_t cmd_failures = 4;
  static constexpr uint32_t cmd_acknowledge = 0x15;
  static constexpr uint32_t cmd_failure_list = 0x17;
  static constexpr std::size_t acknowledge_capacity = 1472;
  static constexpr std::size_t failure_list_capacity = 1544;
  // Failure lists in a row that may leave the smallest missing count where
  // it was before the modem is given up on.
  static constexpr uint32_t stalled_list_limit = tessel::stalled_lists::limit;

  // Waits in milliseconds that replace what transmit sets, so a test need
  // not sleep for seconds; a transmitter of the daemon never has them.
  struct shortened_waits {
    std::optional<uint32_t> pre_initialize_delay_ms;
    std::optional<uint32_t> reply_timeout_ms;
  };

  transmitter();
  ~transmitter();
  transmitter(const transmitter&) = delete;
  transmitter& operator=(const transmitter&) = delete;

  void set_peer_address(uint32_t address) { peer_address_ = address; }
  void set_multicast_interface(uint32_t address) { multicast_interface_ = address; }
  void set_shortened_waits(const shortened_waits& waits) { waits_ = waits; }

  // The whole transfer; returns when the modem holds every packet, with the
  // socket closed. Throws error, posix::error or std::bad_alloc; the socket
  // of a failed transfer stays open until close or destruction.
  void transmit(const uint8_t* data, uint32_t size);

  // The steps of transmit, in its order.
  void open();
  void initialize();
  void step();
  void send_packet(uint32_t number);
  void request_failures();
  void send(const uint8_t* bytes, std::size_t length);
  // Bytes received; fails with {major, Wait, time-out} when none came.
  std::size_t receive(uint8_t* buffer, std::size_t capacity, major_code major,
                      uint32_t timeout_ms);
  void close();

  uint32_t rate() const { return rate_; }
  uint32_t peer_address() const { return peer_address_; }
  uint32_t reply_timeout() const { return reply_timeout_; }
  uint16_t port() const { return port_; }
  uint32_t pre_initialize_delay() const { return pre_initialize_delay_; }
  uint32_t multicast_interface() const { return multicast_interface_; }
  uint8_t multicast_ttl() const { return multicast_ttl_; }
  uint32_t total_size() const { return total_size_; }
  uint32_t packet_size() const { return packet_size_; }
  uint32_t packet_count() const { return packet_count_; }
  uint32_t acknowledged_count() const { return acknowledged_count_; }
  int descriptor() const { return socket_; }
  const std::vector<uint32_t>& packet_table() const { return packets_; }
  timespec pacing_clock() const { return pacing_clock_; }

 private:
  uint32_t reply_timeout_ms() const;
  void sleep_ms(uint32_t ms, major_code major);

  uint32_t rate_ = 300;
  uint32_t peer_address_ = 0;
  uint32_t reply_timeout_ = 3;
  uint16_t port_ = 49153;
  uint32_t pre_initialize_delay_ = 3;
  uint32_t multicast_interface_ = 0;
  uint8_t multicast_ttl_ = 10;
  std::vector<uint8_t> image_;
  std::vector<uint32_t> packets_;  // 0 still to be sent, 1 sent
  uint32_t total_size_ = 0;
  uint32_t packet_size_ = 1424;
  uint32_t packet_count_ = 0;
  uint32_t acknowledged_count_ = 0;
  int socket_ = -1;
  uint8_t initialize_parameters_[3] = {1, 1, 3};
  uint8_t failures_parameters_[2] = {1, 7};
  timespec pacing_clock_{};
  tessel::stalled_lists stalled_;
  shortened_waits waits_;
};

}  // namespace tessel::v1
