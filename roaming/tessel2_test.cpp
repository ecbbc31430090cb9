/*
 * Runs the version 2 sender, and then the manager that chooses a version, against a scripted fake
 * modem that records what reaches it. A test fills in a script, starts the modem, calls send or
 * upload and compares the recorded requests, data datagrams and images with exact values. The
 * fixture holds the addresses, the peer namespace and the modem; send turns a tessel2::error into
 * an outcome, so a failure can be compared like any other result. Tests with several cases keep
 * one modem running and change its script between transfers.
 */
#include "roaming/tessel2.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "roaming/tessel_manager.hpp"
#include "roaming/tessel_v1.hpp"
#include "testing/fake_modem.hpp"
#include "testing/fake_v1_receiver.hpp"
#include "testing/harness.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using tessel2::major_code;
using tessel2::minor_code;
using start_answer = fake_modem::start_answer;

// A subnet of its own for each test run in the same process.
std::string subnet_address(int host) {
  // Host 1 opens a new subnet and other hosts join the current one, so host 1 has to be asked for
  // first. The first fixture gets 1 as the third number for both of its addresses, the next one
  // gets 2.
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.82." + std::to_string(current) + "." + std::to_string(host);
}

// The i / 256 term keeps packets distinguishable: i * 7 alone repeats every 256 bytes, so every
// 1024-byte packet would look the same and a swapped pair would go unnoticed. With it, byte 0 is 0
// and byte 1024 is 4.
bytes image_of(std::size_t n) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return b;
}

// A default outcome means success; the codes are kept as plain numbers, as the exception carries
// them.
struct outcome {
  bool failed = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  int32_t value = 0;
};

class transfer : public ::testing::Test {
 protected:
  void start_modem(fake_modem::script s = {}) { modem = std::make_unique<fake_modem>(peers, s); }

  // The owner's loop of one transfer; a tessel2::error comes back as data.
  outcome send(const bytes& image, uint32_t reply_timeout = 2) {
    mivo::tessel2_memory_transmitter t(image.data(), static_cast<uint32_t>(image.size()));
    t.set_peer_address(peers.peer_address());
    t.set_remote_file_name("config-both");
    t.set_reply_timeout(reply_timeout);
    try {
      // The order matters: start needs the open socket, and the steps go on until the modem has
      // acknowledged as many packets as the image has.
      t.open();
      t.start();
      while (t.acknowledged_count() < t.packet_count()) t.step();
      t.close();
      // Set on success alone; after a failed transfer it still holds the count from before.
      packets = t.packet_count();
    } catch (const tessel2::error& e) {
      return {true, e.major, e.minor, e.value};
    }
    return {};
  }

  // The packet numbers that reached the data port, dropped ones included.
  std::vector<uint32_t> packet_numbers() const {
    // A data packet has its type in bytes 2 and 3 and its number, high byte first, in bytes 4 to
    // 7. Type 3 marks data, and the size check keeps the four-byte failures requests from being
    // read past their end.
    std::vector<uint32_t> out;
    for (const auto& d : modem->data_datagrams())
      if (d.data.size() >= 8 && d.data[3] == 3)
        out.push_back(uint32_t{d.data[4]} << 24 | uint32_t{d.data[5]} << 16 | uint32_t{d.data[6]} << 8 |
                      d.data[7]);
    return out;
  }
  std::size_t failure_requests() const {
    std::size_t n = 0;
    // A failures request is a bare four-byte header of type 4; the comparison adds 1 or 0.
    for (const auto& d : modem->data_datagrams()) n += d.data.size() == 4 && d.data[3] == 4;
    return n;
  }

  // The order of these members matters. Host 1 must come before host 2, both texts must exist
  // before peers is built from them, and modem comes after peers so that it is destroyed first.
  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  std::unique_ptr<fake_modem> modem;
  uint32_t packets = 0;
};

void expect_error(const outcome& o, major_code major, minor_code minor, int32_t value) {
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.major, static_cast<uint32_t>(major));
  EXPECT_EQ(o.minor, static_cast<uint32_t>(minor));
  EXPECT_EQ(o.value, value);
}

// 1025 is one byte more than a packet holds, so the second packet carries a single byte.
TEST_F(transfer, an_image_of_1025_bytes_arrives_whole_in_two_packets) {
  start_modem();
  const bytes image = image_of(1025);
  const outcome o = send(image);
  ASSERT_FALSE(o.failed) << o.major << " " << o.minor << " " << o.value;
  EXPECT_EQ(packets, 2u);

  // The start request: 29 bytes for "config-both", the sender's own port.
  const auto requests = modem->requests();
  ASSERT_EQ(requests.size(), 1u);
  const bytes& start = requests[0].datagram;
  // The 23 counts the bytes after the length field itself: 2 for the port, 2 for the packet size,
  // 4 for the image size, 4 for the name length and 11 for the name.
  EXPECT_EQ(start, cat({bytes{0, 'C', 1, 38}, be16(23), be16(requests[0].port), be16(1024), be32(1025),
                        be32(11), bytes{'c', 'o', 'n', 'f', 'i', 'g', '-', 'b', 'o', 't', 'h'}}));

  const auto images = modem->images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].data, image);
  EXPECT_EQ(images[0].name, "config-both");
  EXPECT_EQ(images[0].packet_size, 1024u);

  // Each packet, then one failures request answered with an empty list.
  const auto data = modem->data_datagrams();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(bytes(data[0].data.begin(), data[0].data.begin() + 8), cat({be16(0x1234), be16(3), be32(0)}));
  // 8 bytes of header and 1024 of image; the last packet below is 8 + 1 bytes, so it is not
  // padded.
  EXPECT_EQ(data[0].data.size(), 1032u);
  EXPECT_EQ(data[1].data, cat({be16(0x1234), be16(3), be32(1), bytes{image[1024]}}));
  EXPECT_EQ(data[2].data, cat({be16(0x1234), be16(4)}));
  for (const auto& d : data) {
    EXPECT_EQ(d.tos, 0xC0);
    // Data must leave from the port announced in the start request, so one socket serves the whole
    // transfer.
    EXPECT_EQ(d.port, requests[0].port);
  }
}

TEST_F(transfer, one_packet_for_1024_bytes_and_nothing_sent_for_none) {
  start_modem();
  EXPECT_FALSE(send(image_of(1024)).failed);
  EXPECT_EQ(packet_numbers(), (std::vector<uint32_t>{0}));
  // Without this the datagrams of the first transfer would still be there when the lists are
  // checked for emptiness.
  modem->forget();
  expect_error(send({}), major_code::File, minor_code::Size, 0);
  EXPECT_TRUE(modem->requests().empty());
  EXPECT_TRUE(modem->data_datagrams().empty());
}

TEST_F(transfer, a_dropped_packet_is_resent_after_the_failure_list) {
  fake_modem::script s;
  s.drop_once = {1};
  start_modem(s);
  // 3000 bytes make packets of 1024, 1024 and 952 bytes, numbered 0 to 2. The first failure list
  // names packet 1, the second is empty, hence four packets and two requests.
  const bytes image = image_of(3000);
  ASSERT_FALSE(send(image).failed);
  EXPECT_EQ(packet_numbers(), (std::vector<uint32_t>{0, 1, 2, 1}));
  EXPECT_EQ(failure_requests(), 2u);
  ASSERT_EQ(modem->images().size(), 1u);
  EXPECT_EQ(modem->images()[0].data, image);
}

TEST_F(transfer, listed_packets_go_again_in_ascending_order) {
  fake_modem::script s;
  // The list is given in descending order on purpose of the check below: 2 goes out before 5, so
  // the resend follows packet numbers and not the order of the list. The request after it is
  // answered with an empty list.
  s.lists = {{5, 2}};
  start_modem(s);
  ASSERT_FALSE(send(image_of(6 * 1024)).failed);
  EXPECT_EQ(packet_numbers(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 2, 5}));
  EXPECT_EQ(failure_requests(), 2u);
}

TEST_F(transfer, start_replies_the_sender_refuses) {
  struct start_case {
    const char* what;
    bytes reply;
    minor_code minor;
    int32_t value;
  };
  // An accepted reply declares length 5 and has exactly that many bytes after the length field: 1
  // + 2 + 2. The expected value is the wrong type byte, the declared length, or, when even the
  // header is cut short, the size of the datagram.
  const std::vector<start_case> cases = {
      {"not a reply", cat({bytes{0, 'C', 1}, be16(5), u8(0), be16(1), be16(2)}), minor_code::CommandId, 'C'},
      {"length 4", cat({bytes{0, 'D', 1}, be16(4), u8(0), be16(1), u8(2)}), minor_code::Size, 4},
      {"length 6", cat({bytes{0, 'D', 1}, be16(6), u8(0), be16(1), be16(2), u8(0)}), minor_code::Size, 6},
      {"longer than its length", cat({bytes{0, 'D', 1}, be16(5), u8(0), be16(1), be16(2), u8(9)}),
       minor_code::Size, 5},
      {"length 0", cat({bytes{0, 'D', 1}, be16(0)}), minor_code::Size, 0},
      {"shorter than a header", bytes{0, 'D', 1}, minor_code::Size, 3},
  };
  fake_modem::script s;
  s.start = start_answer::raw;
  start_modem(s);
  for (const start_case& c : cases) {
    modem->update([&](fake_modem::script& sc) { sc.start_bytes = c.reply; });
    SCOPED_TRACE(c.what);
    expect_error(send(image_of(10)), major_code::InitializeRsp, c.minor, c.value);
  }
}

TEST_F(transfer, a_refusal_carries_the_modems_status_and_no_more_text_than_it_sent) {
  fake_modem::script s;
  s.start = start_answer::raw;
  start_modem(s);
  struct refusal_case {
    bytes reply;
    int8_t status;
    std::string text;
  };
  // The status is a signed byte, so 0x81 comes out as 129 - 256 = -127. The first length is 9 = 1
  // for the status + 4 for the text length + 4 for "busy".
  for (const refusal_case& c : std::vector<refusal_case>{
           {cat({bytes{0, 'D', 1}, be16(9), u8(0x81), counted("busy")}), -127, "busy"},
           // A length field far beyond the datagram reads what is there.
           {cat({bytes{0, 'D', 1}, be16(7), u8(3), be32(0x7FFFFFFF), bytes{'n', 'o'}}), 3, "no"},
           {cat({bytes{0, 'D', 1}, be16(5), u8(2), be32(0)}), 2, ""},
       }) {
    modem->update([&](fake_modem::script& sc) { sc.start_bytes = c.reply; });
    // A null image will do here, because the modem refuses at start, before a packet is read from
    // it.
    mivo::tessel2_memory_transmitter t(nullptr, 5);
    t.set_peer_address(peers.peer_address());
    t.open();
    try {
      t.start();
      ADD_FAILURE() << "accepted";
    } catch (const tessel2::mcm_error& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(std::string(e.text()), c.text);
      // A copy of the exception has to bring the text along, not just the status.
      const tessel2::mcm_error copy = e;
      EXPECT_EQ(std::string(copy.text()), c.text);
    }
  }
}

TEST_F(transfer, a_silent_modem_is_asked_three_times) {
  fake_modem::script s;
  s.start = start_answer::silent;
  start_modem(s);
  const auto began = std::chrono::steady_clock::now();
  // The value is the number of attempts. With a time-out of one second, three of them take about
  // three seconds; the bounds below allow for timer slack and a busy machine.
  expect_error(send(image_of(10), 1), major_code::InitializeRsp, minor_code::RetriesExhausted, 3);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6000ms);
  const auto requests = modem->requests();
  ASSERT_EQ(requests.size(), 3u);
  // A repeated request is byte for byte the first one, port included.
  EXPECT_EQ(requests[1].datagram, requests[0].datagram);
  EXPECT_GE(requests[2].time - requests[0].time, 1800ms);
}

TEST_F(transfer, an_answer_from_another_port_fails_at_once) {
  fake_modem::script s;
  s.start = start_answer::other_port;
  start_modem(s);
  // The value 0 and the Read code set this apart from silence, which ends in RetriesExhausted
  // after three attempts.
  expect_error(send(image_of(10)), major_code::InitializeRsp, minor_code::Read, 0);

  // Now the start is accepted, so the same failure shows up one stage later and under the other
  // major code.
  modem->update([](fake_modem::script& sc) {
    sc.start = start_answer::accept;
    sc.lists_from_other_port = true;
  });
  expect_error(send(image_of(10)), major_code::FailuresRsp, minor_code::Read, 0);
}

TEST_F(transfer, failure_lists_the_sender_refuses) {
  struct list_case {
    const char* what;
    std::vector<uint32_t> list;
    uint16_t type;
    minor_code minor;
    major_code major;
    int32_t value;
  };
  // Three packets.
  const std::vector<list_case> cases = {
      {"the packet count itself", {3}, 0x17, minor_code::PacketNum, major_code::FailuresRsp, 1},
      {"beyond the packet count", {0, 7}, 0x17, minor_code::PacketNum, major_code::FailuresRsp, 2},
      {"more than the packets", {0, 1, 2, 0}, 0x17, minor_code::PacketCount, major_code::FailuresRsp, 4},
      {"another type", {}, 0x16, minor_code::CommandId, major_code::TerminateRsp, 0x16},
  };
  start_modem();
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.what);
    modem->update([&](fake_modem::script& sc) {
      sc.lists = {c.list};
      sc.list_type = c.type;
    });
    expect_error(send(image_of(3000)), c.major, c.minor, c.value);
  }
}

TEST_F(transfer, a_modem_that_keeps_losing_packets_is_given_up_after_ten_lists) {
  fake_modem::script s;
  s.lists = {{2, 1}, {1}};
  // Without the repeat the modem would answer with an empty list once the script is used up, and
  // the transfer would succeed.
  s.repeat_last_list = true;
  start_modem(s);
  expect_error(send(image_of(3000)), major_code::FailuresRsp, minor_code::RetriesExhausted, 10);
  // The list of two, the first list of one, then ten that do not improve.
  EXPECT_EQ(failure_requests(), 12u);
}

TEST_F(transfer, silent_failure_lists_end_after_three_requests) {
  fake_modem::script s;
  s.silent_lists = true;
  start_modem(s);
  // Each request waits out the two-second time-out set by send, so this test takes about six
  // seconds.
  expect_error(send(image_of(10)), major_code::FailuresRsp, minor_code::RetriesExhausted, 3);
  EXPECT_EQ(failure_requests(), 3u);
}

TEST_F(transfer, packets_are_paced_to_the_rate) {
  start_modem();
  const auto began = std::chrono::steady_clock::now();
  // A packet counts as 8 * 1024 + 384 = 8576 bits, one microsecond each at this rate, so 20
  // packets need at least 171.52 ms. There is no upper bound, as a loaded machine may take longer.
  ASSERT_FALSE(send(image_of(20 * 1024)).failed);
  // 8576 microseconds after each full packet at 1,000,000 bit/s.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 20 * 8576us);
}

TEST(memory_transmitter, reads_only_inside_the_image) {
  const bytes image = image_of(10);
  mivo::tessel2_memory_transmitter t(image.data(), 10);
  EXPECT_EQ(t.size(), 10u);
  uint8_t out[10] = {};
  // 6 + 4 = 10 ends exactly at the end of the image; the read at 7 below would end one byte beyond
  // it.
  t.read(6, out, 4);
  EXPECT_EQ(bytes(out, out + 4), bytes(image.begin() + 6, image.end()));
  // The inner handler checks the text and throws again, so that EXPECT_THROW still sees the
  // exception and checks its type.
  EXPECT_THROW(
      try { t.read(7, out, 4); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unexpected");
        throw;
      },
      std::runtime_error);
  // Defaults of the sender.
  EXPECT_EQ(t.rate(), 1000000u);
  EXPECT_EQ(t.reply_timeout(), 2u);
  EXPECT_EQ(t.retries(), 3u);
  EXPECT_EQ(t.packet_size(), 1024u);
  EXPECT_EQ(t.descriptor(), -1);
  EXPECT_STREQ(t.remote_file_name(), "");
  t.open();
  EXPECT_NE(t.descriptor(), -1);
  try {
    t.open();
    ADD_FAILURE() << "opened twice";
  } catch (const tessel2::error& e) {
    EXPECT_EQ(e.major, static_cast<uint32_t>(major_code::Socket));
    EXPECT_EQ(e.minor, static_cast<uint32_t>(minor_code::AlreadyCreated));
  }
  t.close();
  // Closing a closed sender must do nothing.
  t.close();
  EXPECT_EQ(t.descriptor(), -1);
}

// The transfer manager over both versions.
class upload_config : public transfer {
 protected:
  // Takes the number the manager stores: 0 runs version 1 and 1 runs version 2. An empty result
  // means success, anything else is the text of the exception.
  std::string upload(uint32_t version, const bytes& image) {
    mivo::tessel_manager manager;
    // The constructor publishes the manager, so the newest one is the instance.
    EXPECT_EQ(mivo::tessel_manager::instance(), &manager);
    manager.set_version(version);
    try {
      manager.upload_config(mivo::ip_address(peers.peer_address()), image.data(),
                            static_cast<uint32_t>(image.size()));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(upload_config, version_2_delivers_or_fails_with_one_text) {
  start_modem();
  const bytes image = image_of(1500);
  EXPECT_EQ(upload(1, image), "");
  ASSERT_EQ(modem->images().size(), 1u);
  EXPECT_EQ(modem->images()[0].data, image);
  EXPECT_EQ(modem->images()[0].name, "config-both");

  const std::string failed = "error occured while uploading the config file to the modem";
  // An empty image and a refusal by the modem fail at different stages, yet the caller must see
  // the same text.
  EXPECT_EQ(upload(1, {}), failed);
  modem->update([](fake_modem::script& s) { s.start = start_answer::refuse; });
  EXPECT_EQ(upload(1, image), failed);
}

TEST_F(upload_config, another_version_fails_before_any_socket) {
  start_modem();
  // The number 2 is not version 2, which is stored as 1; it is as unknown as 7.
  EXPECT_EQ(upload(2, image_of(10)), "unknown tessel version requested");
  EXPECT_EQ(upload(7, image_of(10)), "unknown tessel version requested");
  EXPECT_TRUE(modem->requests().empty());
}

TEST_F(upload_config, version_1_runs_the_first_protocol_with_its_own_errors) {
  start_modem();
  // The empty image is rejected before a socket is opened, so no receiver is needed yet. The text
  // is that of the version 1 error, which the manager does not replace.
  EXPECT_EQ(upload(0, {}), "tessel::error (File, Size, 0)");
  fake_v1_receiver receiver(peers);
  const bytes image = image_of(2000);
  // The manager does not shorten the waits, so this transfer sleeps the full three seconds before
  // its first request.
  EXPECT_EQ(upload(0, image), "");
  EXPECT_EQ(receiver.image(), image);
  EXPECT_TRUE(modem->requests().empty());
}

}  // namespace
