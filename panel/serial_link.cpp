/*
 * Carries checksummed packets between the panel and the module over a serial port. Incoming bytes
 * go from a non-blocking read into a ring, and frame_packet cuts them into packets or discards a
 * byte at a time until one fits. Outgoing packets are filled in, serialised with their checksum
 * and written in one call. The port must be opened first: without it, polling reads nothing new
 * and sending only prints a message.
 */
#include "panel/serial_link.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {

// Each entry is the result of eight single-bit steps, low bit first, so packet_crc can handle a
// whole byte per lookup. Entry 1, for example, becomes 0x1189.
constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr auto crc_table = make_crc_table();

}  // namespace

// The register starts as all ones and is inverted at the end, so an empty span gives 0.
uint16_t packet_crc(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ crc_table[(crc ^ b) & 0xFF]);
  return static_cast<uint16_t>(~crc);
}

uint16_t packet_crc(const module_packet& packet) {
  uint8_t bytes[2 + max_packet_data];
  // This runs on any record, so the count is capped to keep an oversized length from reading past
  // data. The crc field itself is not covered.
  size_t n = packet.length > max_packet_data ? max_packet_data : packet.length;
  bytes[0] = packet.type;
  bytes[1] = packet.length;
  for (size_t i = 0; i < n; ++i) bytes[2 + i] = packet.data[i];
  return packet_crc(std::span<const uint8_t>(bytes, n + 2));
}

std::vector<uint8_t> packet_bytes(const module_packet& packet) {
  if (packet.length > max_packet_data) throw std::logic_error("packet data too long");
  std::vector<uint8_t> out;
  out.reserve(packet.length + 4u);
  out.push_back(packet.type);
  out.push_back(packet.length);
  out.insert(out.end(), packet.data.begin(), packet.data.begin() + packet.length);
  uint16_t crc = packet_crc(packet);
  // The checksum goes out low byte first, 0x1234 as 34 12, which is the order frame_packet reads.
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  out.push_back(static_cast<uint8_t>(crc >> 8));
  return out;
}

// Takes only what fits and returns that count; the caller keeps whatever was not taken.
size_t receive_ring::push(std::span<const uint8_t> bytes) {
  size_t n = bytes.size() < free_space() ? bytes.size() : free_space();
  for (size_t i = 0; i < n; ++i) {
    bytes_[write_] = bytes[i];
    write_ = (write_ + 1) % capacity;
  }
  return n;
}

frame_result frame_packet(receive_ring& ring, module_packet& packet) {
  size_t held = ring.held();
  // Type, length and two checksum bytes make four, the size of a packet without data.
  if (held < 4) return frame_result::waiting;
  module_packet p;
  p.type = ring.at(0);
  // Only the low six bits are checked against the limit; the top two may hold anything.
  if ((p.type & 0x3F) > max_packet_number) {
    // Only one byte goes, because a real packet may start at the very next one.
    ring.consume(1);
    return frame_result::dropped;
  }
  p.length = ring.at(1);
  if (p.length > max_packet_data) {
    ring.consume(1);
    return frame_result::dropped;
  }
  // Data and checksum must both have arrived: length 5 needs 7 bytes after the header, 9 in all.
  // Nothing is consumed while waiting, so the next call reads the header again. held is at least 4
  // here, so the subtraction cannot wrap.
  if (held - 2 < p.length + 2u) return frame_result::waiting;
  for (size_t i = 0; i < p.length; ++i) p.data[i] = ring.at(2 + i);
  p.crc = static_cast<uint16_t>(ring.at(2 + p.length) | (ring.at(3 + p.length) << 8));
  if (packet_crc(p) != p.crc) {
    ring.consume(1);
    return frame_result::dropped;
  }
  ring.consume(p.length + 4u);
  // The caller's record changes only when a complete packet has passed the checksum.
  packet = p;
  return frame_result::packet;
}

serial_link::~serial_link() {
  if (handle_ >= 0) ::close(handle_);
}

// Returns 0 on success, or 1 for open, 2 for the rate, 3 for reading and 4 for applying the
// settings. On failure the port that was open before stays in use.
int serial_link::Serial_Init(const std::string& path, int rate) {
  // Non-blocking mode lets fill_ring return at once when no bytes are there, and O_NOCTTY keeps
  // the port from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  // Descriptor 0 is a port like any other when standard input is closed.
  if (fd < 0) {
    std::printf("Serial_Init:: Open() failed\n");
    std::fflush(stdout);
    return 1;
  }
  speed_t speed;
  if (rate == 19200) {
    speed = B19200;
  } else if (rate == 115200) {
    speed = B115200;
  } else {
    std::printf("Serial_Init:: Invalid baud rate: %d (must be 19200 or 115200)\n", rate);
    std::fflush(stdout);
    ::close(fd);
    return 2;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    std::printf("Serial_Init:: tcgetattr() failed\n");
    std::fflush(stdout);
    ::close(fd);
    return 3;
  }
  // Raw bytes both ways: packet bytes such as 0x0A, 0x11 or 0xFF must reach
  // the module unchanged, and the module's replies likewise.
  tio.c_iflag |= IGNPAR;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL | OFDEL | NLDLY | CRDLY |
                                       TABDLY | BSDLY | VTDLY | FFDLY);
  // CSIZE is a multi-bit field and must be cleared before CS8 is set. Without HUPCL, closing the
  // port does not drop the modem lines.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | HUPCL | CRTSCTS);
  tio.c_cflag |= CS8 | CSTOPB | CREAD | CLOCAL;
  // Without ICANON, bytes arrive without waiting for a line end; without ISIG, a byte such as 0x03
  // raises no signal.
  tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
  tio.c_lflag |= NOFLSH;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    std::printf("Serial_Init:: tcsetattr() failed\n");
    std::fflush(stdout);
    ::close(fd);
    return 4;
  }
  // The old port is given up only now that the new one is set up. Clearing the ring keeps half a
  // packet from the old port from joining bytes of the new.
  if (handle_ >= 0) ::close(handle_);
  handle_ = fd;
  ring_.clear();
  return 0;
}

// port_path must be set beforehand; the speed is always 19200.
bool serial_link::open_lcd_port() {
  if (Serial_Init(port_path, 19200) != 0) return false;
  ring_.clear();
  return true;
}

void serial_link::fill_ring() {
  if (handle_ < 0) return;
  uint8_t buffer[receive_ring::capacity];
  // Reading no more than the free room means push takes every byte; the rest waits in the driver.
  size_t room = ring_.free_space();
  if (room == 0) return;
  ssize_t n = ::read(handle_, buffer, room);
  // No data and a read error both leave the ring as it was.
  if (n > 0) ring_.push(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
}

frame_result serial_link::poll_once() {
  fill_ring();
  return frame_packet(ring_, received_);
}

// False covers both waiting and dropped, so after noise the ring may still hold a packet for a
// later poll.
bool serial_link::poll_module_packet() { return poll_once() == frame_result::packet; }

void serial_link::send_module_packet() {
  std::vector<uint8_t> bytes = packet_bytes(outgoing_);
  // packet_bytes returns at least four bytes, so the last two always exist.
  outgoing_.crc = static_cast<uint16_t>(bytes[bytes.size() - 2] | (bytes.back() << 8));
  SendData(bytes.data(), static_cast<int>(bytes.size()));
}

void serial_link::send_packet(uint8_t type, std::span<const uint8_t> data) {
  // Checked before the cast to uint8_t, which would turn 256 into length 0.
  if (data.size() > max_packet_data) throw std::logic_error("packet data too long");
  outgoing_.type = type;
  outgoing_.length = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) outgoing_.data[i] = data[i];
  send_module_packet();
}

void serial_link::SendData(const uint8_t* bytes, int count) {
  if (handle_ < 0) {
    std::printf("SendData(): \"handle\" is null\n");
    std::fflush(stdout);
    return;
  }
  // There is one attempt: a short or failed write is reported on stdout and not repeated.
  ssize_t n = ::write(handle_, bytes, static_cast<size_t>(count));
  if (n != count) {
    std::printf(
        "SendData(): system call \"write()\" return error.\n  Asked for %d bytes to be written, but %d bytes reported "
        "as written.\n",
        count, static_cast<int>(n));
    std::fflush(stdout);
  }
}

serial_link& the_serial_link() {
  // Built on the first call and shared by all callers; its destructor closes the port at program
  // exit.
  static serial_link link;
  return link;
}
