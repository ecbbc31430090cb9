/*
 * Checks the serial link from its CRC up to a port that is really open. Expected packets come from
 * lcd_emulator::encode, a second encoder, so an error in packet_bytes cannot confirm itself. The
 * framing cases need no port: they push bytes into a receive_ring, call frame_packet until it
 * waits, then compare the packets and the bytes left. The later tests open the emulator's device
 * path through serial_link and poll with a deadline, because bytes take time to cross the line.
 */
#include "panel/serial_link.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "panel/lcd_emulator.hpp"
#include "testing/harness.hpp"

namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// data must hold at most max_packet_data (18) bytes, the size of the array it fills. crc stays 0,
// so a correct wire form shows that packet_bytes works the CRC out from the contents.
module_packet make_packet(uint8_t type, const bytes& data) {
  module_packet p;
  p.type = type;
  p.length = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) p.data[i] = data[i];
  return p;
}

// Only the first length bytes belong to the packet; comparing the whole array would bring in its
// unused tail.
bytes data_of(const module_packet& p) { return bytes(p.data.begin(), p.data.begin() + p.length); }

TEST(PacketCrc, CheckValueAndWireForm) {
  // 0x906E is the well-known check value of CRC-16/X-25 for these nine digits.
  EXPECT_EQ(packet_crc(text_bytes("123456789")), 0x906E);
  // Without input the initial 0xFFFF is merely complemented, which gives 0.
  EXPECT_EQ(packet_crc(bytes{}), 0x0000);

  // The emulator encodes bit by bit; the link table-wise.
  for (const auto& [type, data] : std::vector<std::pair<uint8_t, bytes>>{
           {0x00, text_bytes("test")},
           {0x06, {}},
           {0x1F, text_bytes("\x00\x01" "0123456789abcdef")},
           {0x80, {0x0A, 0x0D, 0x11, 0x13, 0xFF}},
       }) {
    bytes wire = packet_bytes(make_packet(type, data));
    EXPECT_EQ(wire, lcd_emulator::encode(type, data)) << "type " << int(type);
    // Type, length and the two CRC bytes add four to the data. The CRC covers what precedes it,
    // hence size() - 2 below.
    ASSERT_EQ(wire.size(), data.size() + 4);
    uint16_t crc = packet_crc(std::span<const uint8_t>(wire.data(), wire.size() - 2));
    EXPECT_EQ(wire[wire.size() - 2], crc & 0xFF);  // low byte first
    EXPECT_EQ(wire.back(), crc >> 8);
  }
  // 19 is one more than the data array holds, so packet_bytes must throw before it reads past the
  // end.
  EXPECT_THROW(packet_bytes([] {
                 module_packet p;
                 p.length = 19;
                 return p;
               }()),
               std::logic_error);
}

struct frame_case {
  const char* name;
  bytes input;
  frame_result first;
  std::vector<std::pair<uint8_t, bytes>> packets;  // every packet framed until the ring waits
  size_t left;                                     // bytes still held then
};

bytes wire(uint8_t type, const bytes& data) { return lcd_emulator::encode(type, data); }

// Flips a single bit, which a CRC-16 is sure to notice. b is a copy, so the caller's packet stays
// valid for other cases; at must be below its size.
bytes corrupted(bytes b, size_t at) {
  b[at] ^= 0x10;
  return b;
}

// In "crc bit flipped" the packet has 8 bytes: 00 04 't' 'e' 's' 't' and the CRC. The CRC mismatch
// drops 00; then 04 would announce a length of 't' (116, above 18), and 't', 'e' and 's' carry
// numbers 52, 37 and 51, above 35. Five drops leave 3 bytes, too few for even an empty packet, so
// the ring waits.
std::vector<frame_case> frame_cases() {
  bytes test = wire(0x00, text_bytes("test"));
  bytes key = wire(0x80, {5});
  bytes many;
  // 12 data bytes and 4 of framing, sixteen times, make 256 bytes, a count that would wrap to 0 in
  // eight bits. Type and fill value differ from packet to packet, so a lost or swapped one shows.
  for (int i = 0; i < 16; ++i) many = concat({many, wire(0x40 | static_cast<uint8_t>(i), bytes(12, uint8_t(i)))});
  std::vector<std::pair<uint8_t, bytes>> many_packets;
  for (int i = 0; i < 16; ++i) many_packets.push_back({0x40 | i, bytes(12, uint8_t(i))});
  return {
      {"valid", test, frame_result::packet, {{0x00, text_bytes("test")}}, 0},
      {"crc bit flipped", corrupted(test, 7), frame_result::dropped, {}, 3},
      {"data byte flipped then a key", concat({corrupted(test, 3), key}), frame_result::dropped, {{0x80, {5}}}, 0},
      {"three bytes", {0x00, 0x00, 0x12}, frame_result::waiting, {}, 3},
      {"length 5 announced, 4 bytes there", {0x00, 0x05, 'a', 'b'}, frame_result::waiting, {}, 4},
      {"number 36", concat({{0x24}, key}), frame_result::dropped, {{0x80, {5}}}, 0},
      {"length 19", concat({{0x00, 0x13}, key}), frame_result::dropped, {{0x80, {5}}}, 0},
      {"concatenated", concat({test, key, key}), frame_result::packet,
       {{0x00, text_bytes("test")}, {0x80, {5}}, {0x80, {5}}}, 0},
      {"garbage between", concat({key, {0xFF, 0xFE, 0x3F}, test}), frame_result::packet,
       {{0x80, {5}}, {0x00, text_bytes("test")}}, 0},
      {"exactly 256 bytes", many, frame_result::packet, many_packets, 0},
      {"full packet then a partial one", concat({key, bytes(test.begin(), test.begin() + 5)}),
       frame_result::packet, {{0x80, {5}}}, 5},
      {"eighteen data bytes", wire(0x1F, bytes(18, 'x')), frame_result::packet, {{0x1F, bytes(18, 'x')}}, 0},
  };
}

TEST(FramePacket, FramesResynchronisesAndWaits) {
  for (const frame_case& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    receive_ring ring;
    ASSERT_EQ(ring.push(c.input), c.input.size());
    module_packet record;
    size_t before = ring.held();
    // The first call is checked by itself, since draining the ring would hide whether it dropped,
    // waited or framed.
    frame_result first = frame_packet(ring, record);
    EXPECT_EQ(first, c.first);
    // Exactly one byte may go: a genuine packet can start at the very next one.
    if (first == frame_result::dropped) {
      EXPECT_EQ(ring.held(), before - 1);
    }
    if (first == frame_result::waiting) {
      EXPECT_EQ(ring.held(), before);
    }

    std::vector<std::pair<uint8_t, bytes>> got;
    if (first == frame_result::packet) got.push_back({record.type, data_of(record)});
    // A call that does not wait consumes at least one byte, so the longest input, 256 bytes, ends
    // far below the guard. The guard only keeps a framing error from looping forever.
    for (int guard = 0; guard < 10000; ++guard) {
      frame_result r = frame_packet(ring, record);
      if (r == frame_result::waiting) break;
      if (r == frame_result::packet) got.push_back({record.type, data_of(record)});
    }
    EXPECT_EQ(got, c.packets);
    EXPECT_EQ(ring.held(), c.left);
  }
}

TEST(FramePacket, WaitsForTheRestAndKeepsTheLastValidPacket) {
  bytes test = wire(0x00, text_bytes("test"));
  receive_ring ring;
  module_packet record;
  // Six of the eight bytes: type, length and all the data, but no CRC. Waiting must leave them in
  // place for the second push to complete.
  ring.push(bytes(test.begin(), test.begin() + 6));
  EXPECT_EQ(frame_packet(ring, record), frame_result::waiting);
  EXPECT_EQ(ring.held(), 6u);
  ring.push(bytes(test.begin() + 6, test.end()));
  ASSERT_EQ(frame_packet(ring, record), frame_result::packet);

  // A corrupt packet leaves the record as the last valid one.
  ring.push(corrupted(wire(0x80, {6}), 4));
  // Damage in the last CRC byte is found only when the whole packet is there, so this drains the
  // ring to show that none of the rejected bytes reached the record.
  while (frame_packet(ring, record) != frame_result::waiting) {
  }
  EXPECT_EQ(record.type, 0x00);
  EXPECT_EQ(data_of(record), text_bytes("test"));
}

TEST(ReceiveRing, HoldsAtMost4095BytesAndWraps) {
  receive_ring ring;
  // One slot stays empty so that equal indices can only mean an empty ring; 4096 slots therefore
  // take 4095 of the 5000 bytes.
  EXPECT_EQ(ring.push(bytes(5000, 0xEE)), 4095u);
  EXPECT_EQ(ring.free_space(), 0u);
  // Read moves to 4000 and write stands at 4095, leaving 95 old bytes. The five-byte key then
  // fills slot 4095 and slots 0 to 3, and consuming the 95 brings its first byte to the front.
  ring.consume(4000);
  // The next packet straddles the end of the array.
  bytes key = wire(0x80, {3});
  EXPECT_EQ(ring.push(key), key.size());
  ring.consume(95);
  module_packet record;
  ASSERT_EQ(frame_packet(ring, record), frame_result::packet);
  EXPECT_EQ(record.data[0], 3);
  EXPECT_EQ(ring.held(), 0u);
}

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls means anything.
int open_descriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

using drav_test::temp_dir;

TEST(SerialInit, FailuresReportCodeAndLeakNoDescriptor) {
  temp_dir dir;
  lcd_emulator module;
  std::string plain_file = dir.path() + "/not-a-tty";
  ::close(::open(plain_file.c_str(), O_CREAT | O_WRONLY, 0600));
  struct {
    std::string path;
    int rate;
    int code;
    const char* line;
  } cases[] = {
      {dir.path() + "/missing", 19200, 1, "Serial_Init:: Open() failed\n"},
      {module.device_path(), 9600, 2, "Serial_Init:: Invalid baud rate: 9600 (must be 19200 or 115200)\n"},
      {plain_file, 19200, 3, "Serial_Init:: tcgetattr() failed\n"},
      {module.device_path(), 115200, 0, ""},
      {module.device_path(), 19200, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.rate));
    serial_link link;
    // Both counts are taken outside the stdout capture, which uses descriptors of its own. link is
    // still alive at the second count, so a successful open must show as one more and a failed one
    // as none.
    int before = open_descriptors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.Serial_Init(c.path, c.rate), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(link.is_open(), c.code == 0);
    EXPECT_EQ(open_descriptors(), before + (c.code == 0 ? 1 : 0));
  }
}

// POSIX open returns the lowest free descriptor, so closing 0 makes the port get it. The emulator
// is created first so that it cannot take 0 itself. A link that treated 0 as "not open" would fail
// here.
TEST(SerialInit, DescriptorZeroIsAPort) {
  lcd_emulator module;
  int saved = ::dup(0);
  ::close(0);
  serial_link link;
  int code = link.Serial_Init(module.device_path(), 19200);
  int handle = link.handle();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(handle, 0);
}

TEST(SerialLink, WithoutAPortSendingPrintsAndPollingFindsNothing) {
  serial_link link;
  testing::internal::CaptureStdout();
  link.send_packet(0x06, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SendData(): \"handle\" is null\n");
  EXPECT_FALSE(link.poll_module_packet());

  temp_dir dir;
  link.port_path = dir.path() + "/ttyS1";
  // The capture only keeps the output of the failed open out of the test log; its text is not
  // compared.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(link.open_lcd_port());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(serial_link().port_path, "/dev/ttyS1");
}

// Returns at the first packet of whatever type, which is then in link.received(). The two-second
// limit turns a packet that never comes into a failed test instead of a hang.
bool poll_until_packet(serial_link& link) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (link.poll_module_packet()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(SerialLink, ControlBytesPassBothWaysUnchanged) {
  lcd_emulator module;
  // A reply to the command below could otherwise be the first packet poll_until_packet meets, in
  // place of the report.
  module.set_answering(false);
  serial_link link;
  link.port_path = module.device_path();
  ASSERT_TRUE(link.open_lcd_port());
  // A terminal line not in raw mode may translate, swallow or act on these: line feed, carriage
  // return, XON (0x11), XOFF (0x13), delete and Ctrl-C (0x03).
  const bytes special = {0x0A, 0x0D, 0x11, 0x13, 0xFF, 0x0D, 0x0A, 0x7F, 0x03};

  link.send_packet(31, concat({{0, 0}, special}));
  ASSERT_TRUE(module.sync());
  ASSERT_EQ(module.commands().size(), 1u);
  EXPECT_EQ(module.commands()[0].data, concat({{0, 0}, special}));
  EXPECT_EQ(module.crc_errors(), 0);

  module.send_packet(0x80, special);
  ASSERT_TRUE(poll_until_packet(link));
  EXPECT_EQ(link.received().type, 0x80);
  EXPECT_EQ(data_of(link.received()), special);
}

TEST(SerialLink, FramesAroundCorruptAndPartialPacketsOnTheLine) {
  lcd_emulator module;
  serial_link link;
  link.port_path = module.device_path();
  ASSERT_TRUE(link.open_lcd_port());
  module.send_corrupt_packet(0x80, {5});
  bytes key = wire(0x80, {2});
  // The key packet has five bytes; these three are type, length and data, without the CRC. The
  // pause lets them arrive, so the polls below see a partial packet and not an empty line.
  module.send_bytes(bytes(key.begin(), key.begin() + 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(link.poll_module_packet());
  module.send_bytes(bytes(key.begin() + 3, key.end()));
  ASSERT_TRUE(poll_until_packet(link));
  EXPECT_EQ(data_of(link.received()), bytes{2});
}

}  // namespace
