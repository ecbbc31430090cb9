// The link to the front-panel LCD module: packets with a CRC over a raw
// serial line, framed one at a time out of a receive ring.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Bits 7-6 of a packet's type byte.
enum packet_kind : uint8_t {
  packet_command = 0x00,
  packet_reply = 0x40,
  packet_report = 0x80,
  packet_error_reply = 0xC0,
};

constexpr int max_packet_data = 18;
constexpr int max_packet_number = 35;

// The same layout serves the packet received last and the one being sent.
struct module_packet {
  uint8_t type = 0;
  uint8_t length = 0;
  std::array<uint8_t, max_packet_data> data{};
  uint16_t crc = 0;
};

// CRC-16/X-25 (reflected 0x1021, initial 0xFFFF, complemented result).
uint16_t packet_crc(std::span<const uint8_t> bytes);
// The CRC over a packet's type, length and data.
uint16_t packet_crc(const module_packet& packet);
// The wire form: type, length, data, CRC low byte first.
std::vector<uint8_t> packet_bytes(const module_packet& packet);

class receive_ring {
 public:
  static constexpr size_t capacity = 4096;

  size_t held() const { return (write_ - read_) % capacity; }
  size_t free_space() const { return capacity - 1 - held(); }
  // Stores what fits; returns how many bytes were taken.
  size_t push(std::span<const uint8_t> bytes);
  void clear() { read_ = write_ = 0; }
  // The byte offset places after the read index; offset < held().
  uint8_t at(size_t offset) const { return bytes_[(read_ + offset) % capacity]; }
  void consume(size_t count) { read_ = (read_ + count) % capacity; }

 private:
  std::array<uint8_t, capacity> bytes_{};
  size_t write_ = 0;
  size_t read_ = 0;
};

enum class frame_result {
  waiting,  // too few bytes for the packet they start; nothing consumed
  dropped,  // one byte dropped to resynchronise
  packet,   // a valid packet consumed and stored
};

// Frames at most one packet from the front of the ring. The packet record
// changes only when a valid packet is framed.
frame_result frame_packet(receive_ring& ring, module_packet& packet);

class serial_link {
 public:
  // Where open_lcd_port looks for the module.
  std::string port_path = "/dev/ttyS1";

  serial_link() = default;
  ~serial_link();
  serial_link(const serial_link&) = delete;
  serial_link& operator=(const serial_link&) = delete;

  // 0 on success, 1 open failed, 2 unsupported rate, 3 reading the settings
  // failed, 4 applying them failed.
  int Serial_Init(const std::string& path, int rate);
  bool open_lcd_port();
  // Takes in what the port has received and frames at most one packet.
  bool poll_module_packet();
  frame_result poll_once();
  void send_module_packet();
  void SendData(const uint8_t* bytes, int count);

  // Builds a packet in the outgoing record and sends it.
  void send_packet(uint8_t type, std::span<const uint8_t> data);

  const module_packet& received() const { return received_; }
  module_packet& outgoing() { return outgoing_; }
  receive_ring& ring() { return ring_; }
  int handle() const { return handle_; }
  bool is_open() const { return handle_ >= 0; }

 private:
  void fill_ring();

  int handle_ = -1;
  receive_ring ring_;
  module_packet received_;
  module_packet outgoing_;
};

// The process-wide link the front panel's main thread uses.
serial_link& the_serial_link();
