// Transfer version 1 against the fake modem receiver in a peer namespace,
// over real sockets: the bytes on the wire, every way the modem can fail
// the transfer, resends and the pacing.
#include "roaming/tessel_v1.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "framework/errors.hpp"
#include "testing/fake_v1_receiver.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using drav_test::bytes;
using drav_test::fake_v1_receiver;
using drav_test::hex;
using tessel::v1::major_code;
using tessel::v1::minor_code;
using tessel::v1::transmitter;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Drives the transmitter through complete transfers and judges them by the datagrams the fake
// recorded, the error thrown and the time taken; the CRC, pacing formula and error texts are
// checked directly, without sockets. A transfer test usually starts a fake whose script bends its
// replies, then calls transmit, which returns on success and throws on failure. The suite shares
// one namespace pair, while the transmitter is new for each test. This wait must stay between the
// scripted delays: replies 150 and 200 ms late have to be accepted, those 700 ms late have to time
// out.
constexpr uint32_t timeout_ms = 300;

bytes image_of(std::size_t size) {
  bytes b(size);
  // The pattern wraps every 256 bytes (3, 10, 17 and so on, 255 at index 36, then 6), and 1424 is
  // no multiple of 256, so neighbouring packets differ and a swapped pair shows when images are
  // compared.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

bytes bytes_of(const std::string& s) { return bytes(s.begin(), s.end()); }

std::vector<uint32_t> commands(const std::vector<fake_v1_receiver::record>& records) {
  std::vector<uint32_t> out;
  for (const auto& r : records) out.push_back(r.command());
  return out;
}

// The data packets' numbers, in the order they came.
std::vector<uint32_t> packet_numbers(const std::vector<fake_v1_receiver::record>& records) {
  std::vector<uint32_t> out;
  // Command 3 marks a data packet. Its number is big-endian in bytes 8 to 11, after four bytes of
  // command and four of magic.
  for (const auto& r : records)
    if (r.command() == 3)
      out.push_back(static_cast<uint32_t>(r.data[8]) << 24 | r.data[9] << 16 | r.data[10] << 8 |
                    r.data[11]);
  return out;
}

class TesselV1 : public ::testing::Test {
 protected:
  // The transmitter as the daemon would run it, with waits a test can bear.
  transmitter& sender(uint32_t pre_initialize_ms = 0, uint32_t reply_ms = timeout_ms) {
    // Address and waits have to be set before transmit is called. Calling this again on the same
    // transmitter only sets them again, so send_image can rely on it.
    t_.set_peer_address(ns_.peer_address());
    t_.set_shortened_waits({pre_initialize_ms, reply_ms});
    return t_;
  }
  // An error leaves transmit as an exception and fails the test, so a normal return means the
  // whole exchange was completed.
  void send_image(const bytes& image) {
    sender().transmit(image.data(), static_cast<uint32_t>(image.size()));
  }

  // One pair for the suite: a new pair drops what it is given until the
  // kernel has brought its link up, which can take a second.
  static void SetUpTestSuite() {
    // Owned by the suite and freed in TearDownTestSuite. It must exist before the first fixture
    // object is built, because ns_ binds to it then.
    shared_ = new drav_test::peer_namespace("10.18.0.1", "10.18.0.2");
    wait_until_passing(*shared_);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  // Sends one-byte probes across the pair until one arrives. FAIL returns from the enclosing
  // function, so this has to stay void.
  static void wait_until_passing(drav_test::peer_namespace& ns) {
    drav_test::udp_peer remote =
        drav_test::udp_peer::adopt(ns.open_udp_socket(ns.peer_address(), 0));
    drav_test::udp_peer local;
    // With up to 10 ms of waiting per probe, 500 tries give the link about 5 seconds to come up.
    for (int i = 0; i < 500; ++i) {
      local.send_to({0}, ns.peer_address(), remote.port());
      if (remote.receive(10ms)) return;
    }
    FAIL() << "the pair never passed a datagram";
  }

  static inline drav_test::peer_namespace* shared_ = nullptr;
  // Bound when each test's fixture is constructed, which googletest does after SetUpTestSuite, so
  // the pointer is already set.
  drav_test::peer_namespace& ns_ = *shared_;
  transmitter t_;
};

// --- bytes -----------------------------------------------------------------

TEST(TesselV1Crc, MatchesIeee8023AndTheFakesOwnCode) {
  struct row {
    std::string data;
    uint32_t crc;
  } rows[] = {{"", 0}, {"123456789", 0xCBF43926}, {"a", 0xE8B7BE43}};
  // Both implementations are held to the same known values, so the fake cannot hide an error that
  // it shares with the transmitter. An empty input must give 0.
  for (const row& r : rows) {
    const bytes b = bytes_of(r.data);
    EXPECT_EQ(tessel::v1::crc32(b.data(), b.size()), r.crc) << r.data;
    EXPECT_EQ(drav_test::reference_crc32(b.data(), b.size()), r.crc) << r.data;
  }
  // A full packet's payload has no listed value here; the two independent routines only have to
  // agree.
  const bytes full = image_of(1424);
  EXPECT_EQ(tessel::v1::crc32(full.data(), full.size()),
            drav_test::reference_crc32(full.data(), full.size()));
}

// The rows follow (length + 48) * 8 bits over the rate in kbit/s: 1472 * 8 = 11776 bits, and 11776
// / 512 = 23 ms. The 48 bytes match the 20-byte packet header plus 28 bytes of IPv4 and UDP
// headers. At 300 the result is cut to whole nanoseconds.
TEST(TesselV1Pacing, IntervalOfAPacketAtTheRate) {
  struct row {
    uint32_t length, rate;
    uint64_t ns;
  } rows[] = {
      {1424, 512, 23'000'000}, {1, 512, 765'625}, {0, 512, 750'000}, {1424, 300, 39'253'333}};
  for (const row& r : rows)
    EXPECT_EQ(tessel::v1::pacing_interval(r.length, r.rate), r.ns) << r.length << " at " << r.rate;
}

TEST(TesselV1Error, TextsNameTheStepTheKindAndTheValue) {
  struct row {
    uint32_t major, minor, value;
    const char* text;
  } rows[] = {
      {2, 25, 0, "tessel::error (File, Size, 0)"},
      {8, 1, 8000, "tessel::error (InitializeRsp, Wait, 8000)"},
      {0, 0, 0, "tessel::error (NoError, None, 0)"},
      {21, 25, 4294967295u, "tessel::error (InfoRsp, Size, 4294967295)"},
      {22, 26, 1, "tessel::error (undefined major, undefined minor, 1)"},
      {4294967295u, 0, 0, "tessel::error (undefined major, None, 0)"},
  };
  // Majors end at 21 and minors at 25, so 22 and 26 are the first undefined codes. The largest
  // value must print as unsigned, not as -1.
  for (const row& r : rows) {
    const tessel::v1::error e(r.major, r.minor, r.value);
    EXPECT_STREQ(e.what(), r.text);
    EXPECT_EQ(e.major, r.major);
    EXPECT_EQ(e.minor, r.minor);
    EXPECT_EQ(e.value, r.value);
  }
  // Joins the names of codes 0 to through. The calls go one past the last defined code, so a name
  // added, dropped or moved in either table changes the string.
  auto names = [](const char* (*name)(uint32_t), uint32_t through) {
    std::string all;
    for (uint32_t i = 0; i <= through; ++i) all += std::string(i ? " " : "") + name(i);
    return all;
  };
  EXPECT_EQ(names(tessel::v1::major_name, 22),
            "NoError Terminated File Event Thread Socket ConfigDataRequest Initialize "
            "InitializeRsp Terminate TerminateRsp Failures FailuresRsp DataPacket Packet Packets "
            "Codes CodesRsp ResetUnit Detection Info InfoRsp undefined major");
  EXPECT_EQ(names(tessel::v1::minor_name, 26),
            "None Wait Memory Create Destroy AlreadyCreated AlreadyDestroyed PermissionDenied "
            "UnknownUser Bind Connect TimeToLive LocalAddress ReuseAddress IoControl Select Write "
            "Read TimeOut MagicNumber CommandId NegativeAck RetriesExhausted PacketCount PacketNum "
            "Size undefined minor");
}

TEST_F(TesselV1, ConstructionValuesAndWhatATransferSets) {
  EXPECT_EQ(t_.rate(), 300u);
  EXPECT_EQ(t_.reply_timeout(), 3u);
  EXPECT_EQ(t_.port(), 49153);
  EXPECT_EQ(t_.pre_initialize_delay(), 3u);
  EXPECT_EQ(t_.multicast_interface(), 0u);
  EXPECT_EQ(t_.multicast_ttl(), 10);
  EXPECT_EQ(t_.descriptor(), -1);
  EXPECT_EQ(t_.peer_address(), 0u);

  fake_v1_receiver fake(ns_);
  send_image(image_of(3000));
  // A transfer replaces the constructed rate of 300 and reply time-out of 3. The getter shows 8
  // although the wait actually used was the shortened 300 ms.
  EXPECT_EQ(t_.rate(), 512u);
  EXPECT_EQ(t_.reply_timeout(), 8u);
  EXPECT_EQ(t_.port(), 49153);
  EXPECT_EQ(t_.total_size(), 3000u);
  EXPECT_EQ(t_.packet_size(), 1424u);
  // 3000 bytes are two full packets of 1424 and one of 152. The closing empty list marks all three
  // as acknowledged, and a successful transfer leaves no descriptor behind.
  EXPECT_EQ(t_.packet_count(), 3u);
  EXPECT_EQ(t_.acknowledged_count(), 3u);
  EXPECT_THAT(t_.packet_table(), ElementsAre(1, 1, 1));
  EXPECT_EQ(t_.descriptor(), -1);
}

TEST_F(TesselV1, TwoPacketsOnTheWireByteForByte) {
  fake_v1_receiver fake(ns_);
  // One byte more than a full packet gives the smallest second packet, whose length field must be
  // 1 and not 1424.
  const bytes image = image_of(1425);
  send_image(image);
  // The empty list ends the transfer: nothing follows it.
  std::this_thread::sleep_for(100ms);
  const auto records = fake.records();
  ASSERT_THAT(commands(records), ElementsAre(1, 3, 3, 4));
  // After command and magic come the image size (0x591 = 1425), the packet size (0x590 = 1424) and
  // the packet count, 2.
  EXPECT_EQ(hex(records[0].data),
            "00 00 00 01 A7 B8 C9 DA 00 00 05 91 00 00 05 90 00 00 00 02 01 01 03 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00");
  // The 20 header bytes are command, magic, number, length and CRC. Only the first 16 are compared
  // here; the CRC of this packet is covered by bad_crcs below.
  EXPECT_EQ(records[1].data.size(), 20u + 1424);
  EXPECT_EQ(hex(bytes(records[1].data.begin(), records[1].data.begin() + 16)),
            "00 00 00 03 A7 B8 C9 DA 00 00 00 00 00 00 05 90");
  const uint8_t last = image[1424];
  const uint32_t crc = drav_test::reference_crc32(&last, 1);
  EXPECT_EQ(records[2].data,
            drav_test::cat({drav_test::be32(3), drav_test::be32(0xA7B8C9DA), drav_test::be32(1),
                            drav_test::be32(1), drav_test::be32(crc), bytes{last}}));
  EXPECT_EQ(hex(records[3].data), "00 00 00 04 A7 B8 C9 DA 01 07");
  for (const auto& r : records) EXPECT_EQ(r.tos, 0xC0) << hex(r.data);
  EXPECT_EQ(fake.bad_crcs(), 0);
  EXPECT_EQ(fake.image(), image);
}

TEST_F(TesselV1, FullPacketImageIsOnePacket) {
  fake_v1_receiver fake(ns_);
  // An exact multiple of the packet size is the rounding edge: the count must be 1, with no empty
  // second packet after it.
  const bytes image = image_of(1424);
  send_image(image);
  const auto records = fake.records();
  ASSERT_THAT(commands(records), ElementsAre(1, 3, 4));
  EXPECT_EQ(hex(bytes(records[0].data.begin() + 8, records[0].data.begin() + 20)),
            "00 00 05 90 00 00 05 90 00 00 00 01");
  EXPECT_EQ(records[1].data.size(), 1444u);
  EXPECT_EQ(fake.image(), image);
}

TEST_F(TesselV1, SocketOptionsAndOpenTwice) {
  t_.set_peer_address(ns_.peer_address());
  t_.set_multicast_interface(ns_.local_address());
  t_.open();
  const int fd = t_.descriptor();
  ASSERT_GE(fd, 0);
  // Linux returns this option as a single byte when the buffer is one byte long, so n has to match
  // the type of ttl.
  uint8_t ttl = 0;
  socklen_t n = sizeof ttl;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &n), 0);
  EXPECT_EQ(ttl, 10);
  in_addr interface{};
  n = sizeof interface;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, &n), 0);
  EXPECT_EQ(ntohl(interface.s_addr), ns_.local_address());
  int tos = 0;
  n = sizeof tos;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &n), 0);
  EXPECT_EQ(tos, 0xC0);
  // getpeername succeeds only on a connected socket. That connection is also what makes the kernel
  // drop datagrams from other ports and report a refused port as an error.
  sockaddr_in peer{};
  n = sizeof peer;
  ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n), 0);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), ns_.peer_address());
  EXPECT_EQ(ntohs(peer.sin_port), 49153);

  try {
    t_.open();
    FAIL() << "opened twice";
  } catch (const tessel::v1::error& e) {
    EXPECT_EQ(e.major, static_cast<uint32_t>(major_code::Socket));
    EXPECT_EQ(e.minor, static_cast<uint32_t>(minor_code::AlreadyCreated));
    // The error carries the descriptor that is already open.
    EXPECT_EQ(e.value, static_cast<uint32_t>(fd));
  }
  t_.close();
  EXPECT_EQ(t_.descriptor(), -1);
  // Closing a transmitter that is already closed must do nothing.
  t_.close();
}

// --- failures --------------------------------------------------------------

struct failure_case {
  const char* name;
  fake_v1_receiver::script script;
  std::size_t size;
  major_code major;
  minor_code minor;
  // Its meaning depends on the kind: milliseconds waited for Wait, bytes received for Size, the
  // modem's result for NegativeAck.
  uint32_t value;
};

// The rows pin the codes exactly as callers see them. A wrong magic in an acknowledge is reported
// with the magic received, but in a list with 0, and a list with another command comes under
// TerminateRsp.
std::vector<failure_case> failure_cases() {
  using s = fake_v1_receiver::script;
  // Each case starts from the default script, so it differs from a good transfer only in what its
  // row changes.
  auto with = [](auto change) {
    s script;
    change(script);
    return script;
  };
  const std::size_t two = 2000;  // two packets
  return {
      {"silent", with([](s& x) { x.answer_initialize = false; }), two, major_code::InitializeRsp,
       minor_code::Wait, timeout_ms},
      {"late acknowledge", with([](s& x) { x.initialize_delay = 700ms; }), two,
       major_code::InitializeRsp, minor_code::Wait, timeout_ms},
      {"acknowledge from another port", with([](s& x) { x.from_other_port = true; }), two,
       major_code::InitializeRsp, minor_code::Wait, timeout_ms},
      {"refused", with([](s& x) { x.result = 5; }), two, major_code::Initialize,
       minor_code::NegativeAck, 5},
      {"acknowledge with another command", with([](s& x) { x.acknowledge.command = 0x16; }), two,
       major_code::Initialize, minor_code::CommandId, 22},
      {"acknowledge with a wrong magic", with([](s& x) { x.acknowledge.magic = 0x01020304; }), two,
       major_code::Initialize, minor_code::MagicNumber, 0x01020304},
      {"acknowledge of 11 bytes", with([](s& x) { x.acknowledge.length = 11; }), two,
       major_code::InitializeRsp, minor_code::Size, 11},
      {"empty acknowledge", with([](s& x) { x.acknowledge.length = 0; }), two,
       major_code::InitializeRsp, minor_code::Size, 0},
      {"silent on failures", with([](s& x) { x.answer_failures = false; }), two,
       major_code::FailuresRsp, minor_code::Wait, timeout_ms},
      {"late list", with([](s& x) { x.failures_delay = 700ms; }), two, major_code::FailuresRsp,
       minor_code::Wait, timeout_ms},
      {"list with a wrong magic", with([](s& x) { x.list.magic = 0x11223344; }), two,
       major_code::FailuresRsp, minor_code::MagicNumber, 0},
      {"list with another command", with([](s& x) { x.list.command = 0x15; }), two,
       major_code::TerminateRsp, minor_code::CommandId, 0x15},
      {"list of 11 bytes", with([](s& x) { x.list.length = 11; }), two, major_code::FailuresRsp,
       minor_code::Size, 11},
      {"count above the packet count", with([](s& x) {
         // Three numbers for a transfer of two packets: the count alone is enough to refuse the
         // list, even though each number is valid.
         x.lists = {{{0, 1, 1}}};
       }),
       two, major_code::FailuresRsp, minor_code::PacketCount, 3},
      {"count above the numbers carried", with([](s& x) {
         // The count claims 2 but one number follows. Since 2 does not exceed the packet count,
         // only the datagram's length gives it away.
         x.lists = {{{0}, 2}};
       }),
       two, major_code::FailuresRsp, minor_code::PacketCount, 2},
      {"second list lies after a full one", with([](s& x) {
         // The first reply carries two real numbers, the second none but a count of 2. A sender
         // that skipped the length check could read the first reply's numbers left in its buffer.
         x.lists = {{{1, 0}}, {{}, 2}};
       }),
       two, major_code::FailuresRsp, minor_code::PacketCount, 2},
      {"number equal to the packet count", with([](s& x) { x.lists = {{{2}}}; }), two,
       major_code::FailuresRsp, minor_code::PacketNum, 1},
      {"the same list for ever", with([](s& x) {
         // The list is never empty and its count never falls, so the limit of 10 has to end the
         // exchange.
         x.lists = {{{1}}};
         x.repeat_last_list = true;
       }),
       two, major_code::FailuresRsp, minor_code::RetriesExhausted, 10},
  };
}

TEST_F(TesselV1, EveryWayTheModemFailsTheTransfer) {
  for (const failure_case& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    fake_v1_receiver fake(ns_, c.script);
    // A new transmitter for each case: a failed transfer keeps its socket open, and opening again
    // would throw AlreadyCreated.
    transmitter t;
    t.set_peer_address(ns_.peer_address());
    t.set_shortened_waits({0, timeout_ms});
    const bytes image = image_of(c.size);
    try {
      t.transmit(image.data(), static_cast<uint32_t>(image.size()));
      // Unlike FAIL, this does not return, so the remaining cases still run.
      ADD_FAILURE() << "the transfer succeeded";
    } catch (const tessel::v1::error& e) {
      // The text holds major, minor and value, so one comparison covers all three and prints
      // readably on a mismatch.
      EXPECT_EQ(std::string(e.what()), tessel::v1::error(c.major, c.minor, c.value).what());
    }
  }
}

TEST_F(TesselV1, AListFromAnotherPortIsNeverTaken) {
  // Only the failures list comes from elsewhere: the acknowledge is sent
  // from 49153 by a fake that switches after it.
  fake_v1_receiver::script s;
  // The fake stays silent after the acknowledge, so the stranger's list is the only one the sender
  // could take.
  s.answer_failures = false;
  fake_v1_receiver fake(ns_, s);
  drav_test::udp_peer stranger =
      drav_test::udp_peer::adopt(ns_.open_udp_socket(ns_.peer_address(), 0));
  transmitter& t = sender();
  // Declared after the fake and the stranger, so it is destroyed first and joins while both still
  // exist. It polls for at least a second, well beyond the sender's 300 ms wait.
  std::jthread answer([&] {
    // Once the failures request is out, answer it from another port.
    for (int i = 0; i < 200; ++i) {
      for (const auto& r : fake.records()) {
        if (r.command() == 4) {
          // A well-formed list with count 0. If the sender took it, the transfer would succeed and
          // reach the failure below.
          const bytes empty{0, 0, 0, 0x17, 0xA7, 0xB8, 0xC9, 0xDA, 0, 0, 0, 0};
          stranger.send_to(empty, ns_.local_address(), r.port);
          return;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const bytes image = image_of(2000);
  try {
    t.transmit(image.data(), static_cast<uint32_t>(image.size()));
    ADD_FAILURE() << "took a list from another port";
  } catch (const tessel::v1::error& e) {
    EXPECT_STREQ(e.what(), "tessel::error (FailuresRsp, Wait, 300)");
  }
}

TEST_F(TesselV1, ASilentModemFailsOneReplyTimeOutAfterTheDelayedInitialize) {
  fake_v1_receiver::script s;
  s.answer_initialize = false;
  fake_v1_receiver fake(ns_, s);
  transmitter& t = sender(200, timeout_ms);
  const bytes image = image_of(10);
  // The fake's record times are on system_clock, so both ends of the measurement must use that
  // clock too.
  const auto began = std::chrono::system_clock::now();
  EXPECT_THROW(t.transmit(image.data(), 10), tessel::v1::error);
  const auto ended = std::chrono::system_clock::now();
  const auto records = fake.records();
  // A single record shows that the initialize is not sent again while the sender waits.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GE(records[0].time - began, 200ms);
  // 10 ms of slack, since the datagram is stamped slightly after the wait began or the clock read.
  // The nominal total is 200 + 300 = 500 ms.
  EXPECT_GE(ended - records[0].time, 290ms);
  EXPECT_LT(ended - began, 1500ms);
}

TEST_F(TesselV1, AnEmptyImageFailsBeforeAnySocketOpens) {
  fake_v1_receiver fake(ns_);
  // A valid pointer with length 0 leaves the size as the only reason to fail.
  const uint8_t nothing = 0;
  try {
    sender().transmit(&nothing, 0);
    FAIL() << "an empty image was sent";
  } catch (const tessel::v1::error& e) {
    EXPECT_STREQ(e.what(), "tessel::error (File, Size, 0)");
  }
  EXPECT_EQ(t_.descriptor(), -1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fake.records().empty());
}

// With no fake running, nothing is bound to the port. The peer's kernel answers with an ICMP port
// unreachable, which a connected UDP socket reports as ECONNREFUSED.
TEST_F(TesselV1, NoReceiverFailsAtOnceWithTheRefusal) {
  // The Part's reply time-out: the refusal must not wait for it.
  transmitter& t = sender(0, 8000);
  const bytes image = image_of(10);
  const auto began = std::chrono::steady_clock::now();
  try {
    t.transmit(image.data(), static_cast<uint32_t>(image.size()));
    FAIL() << "sent to nobody";
  } catch (const posix::error& e) {
    EXPECT_EQ(e.code(), ECONNREFUSED);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(TesselV1, AFailedTransfersSocketClosesWithTheTransmitter) {
  fake_v1_receiver::script s;
  s.result = 5;
  fake_v1_receiver fake(ns_, s);
  int fd = -1;
  {
    transmitter t;
    t.set_peer_address(ns_.peer_address());
    t.set_shortened_waits({0, timeout_ms});
    const bytes image = image_of(10);
    EXPECT_THROW(t.transmit(image.data(), 10), tessel::v1::error);
    // After a failure the descriptor is still open, unlike after a success; the destructor has to
    // release it.
    fd = t.descriptor();
    ASSERT_GE(fd, 0);
    ASSERT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // Holds only while nothing opens another descriptor between the end of the block and this call,
  // since the kernel reuses the lowest free number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// --- replies the sender takes ----------------------------------------------

TEST_F(TesselV1, LongRepliesAreCutAndTaken) {
  fake_v1_receiver::script s;
  // Both replies are far longer than their fields need. The sender must read the front and ignore
  // the rest, whereas replies that are too short are errors.
  s.acknowledge.length = 2000;
  s.list.length = 3000;
  s.initialize_delay = 150ms;  // late, but within the wait
  fake_v1_receiver fake(ns_, s);
  const bytes image = image_of(5000);
  send_image(image);
  EXPECT_EQ(fake.image(), image);
}

TEST_F(TesselV1, ListedPacketsGoAgainInAscendingOrderThenTheSenderAsksAgain) {
  fake_v1_receiver::script s;
  // Listed as 4, 1 but expected back as 1, 4. Both had already arrived, so the fake also has to
  // cope with duplicates.
  s.lists = {{{4, 1}}};
  fake_v1_receiver fake(ns_, s);
  // Five full packets and one of 10 bytes make six, numbered 0 to 5.
  const bytes image = image_of(5 * 1424 + 10);
  send_image(image);
  const auto records = fake.records();
  EXPECT_THAT(commands(records), ElementsAre(1, 3, 3, 3, 3, 3, 3, 4, 3, 3, 4));
  EXPECT_THAT(packet_numbers(records), ElementsAre(0, 1, 2, 3, 4, 5, 1, 4));
  EXPECT_EQ(t_.acknowledged_count(), 6u);
  EXPECT_EQ(fake.image(), image);
}

TEST_F(TesselV1, DroppedPacketsArriveAfterTheFailuresList) {
  fake_v1_receiver::script s;
  // No list is scripted, so the fake reports what it really missed: packets 0 and 2 go again, and
  // the second request gets an empty list.
  s.drop_once = {0, 2};
  fake_v1_receiver fake(ns_, s);
  const bytes image = image_of(3 * 1424);
  send_image(image);
  const auto records = fake.records();
  EXPECT_THAT(commands(records), ElementsAre(1, 3, 3, 3, 4, 3, 3, 4));
  EXPECT_THAT(packet_numbers(records), ElementsAre(0, 1, 2, 0, 2));
  EXPECT_EQ(fake.image(), image);
}

TEST_F(TesselV1, ListsThatLowerTheMissingCountKeepTheExchangeGoing) {
  // Nine lists in a row may leave the count where it was; one that lowers
  // it starts the count again.
  fake_v1_receiver::script s;
  // The first list of each group sets the count, 2 and then 1, and the other nine repeat it, just
  // inside the limit. With the final empty list that makes 10 + 10 + 1 = 21 requests.
  s.lists.assign(10, {{0, 1}});
  s.lists.insert(s.lists.end(), 10, {{1}});
  fake_v1_receiver fake(ns_, s);
  const bytes image = image_of(2000);
  send_image(image);
  const auto sent = commands(fake.records());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 4u), 21);
  EXPECT_EQ(fake.image(), image);
}

// --- pacing ----------------------------------------------------------------

TEST_F(TesselV1, PacketsArePacedFromTheInitializeAt512Kbits) {
  // A late acknowledge puts the sender behind its clock: the first packets
  // go back to back until it has caught up.
  fake_v1_receiver::script s;
  s.initialize_delay = 200ms;
  fake_v1_receiver fake(ns_, s);
  constexpr int count = 40;
  send_image(image_of(count * 1424));
  const auto records = fake.records();
  // One initialize, 40 data packets and one failures request; a resend would shift the indexes
  // used below.
  ASSERT_EQ(records.size(), count + 2u);
  const auto start = records[0].time;
  auto at = [&](int k) { return records[k + 1].time; };  // packet k
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };

  // Bounds leave room for a loaded machine; paced from the acknowledge
  // instead, the first eight would take 161 ms.
  EXPECT_LT(ms(at(7) - at(0)), 100.0) << "first packets not back to back";
  // Packet k is due 23 * k ms after the initialize. When the acknowledge comes at 200 ms, packets
  // 0 to 8 are already due (8 * 23 = 184), so they go at once; later ones must wait. The 3 ms
  // allow for timestamp jitter.
  for (int k = 0; k < count; ++k)
    EXPECT_GE(ms(at(k) - start), 23.0 * k - 3.0) << "packet " << k << " ahead of the rate";
  // Packet 15 is due at 345 ms, well after the catch-up, so these 24 intervals show the steady
  // rate alone.
  const double average = ms(at(count - 1) - at(15)) / (count - 1 - 15);
  EXPECT_GT(average, 22.0);
  EXPECT_LT(average, 35.0);
  // The last packet is due at 39 * 23 = 897 ms. This bound catches a sender that starts its clock
  // late or drifts.
  EXPECT_LT(ms(at(count - 1) - start), 23.0 * (count - 1) + 400.0);
}

}  // namespace
