// The ROAM driver against a controller played by the test: the requests it
// sends as bytes, what it makes of each kind of reply, its sequence
// numbers, resends and time-outs, and its configuration.
#include "acu/roam_acu.hpp"

#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "framework/errors.hpp"
#include "testing/fake_roam_acu.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace std::chrono_literals;
using drav_test::bytes;
using drav_test::cat;
using drav_test::fake_roam_acu;
using drav_test::u8;
using answer = fake_roam_acu::answer;
using mivo::acu::roam_acu;

const uint32_t loopback = drav_test::ipv4("127.0.0.1");

// The cast keeps the two's complement bits, so -1'000'000 goes out as FF F0 BD C0.
bytes be32s(int32_t v) { return drav_test::be32(static_cast<uint32_t>(v)); }
bytes text(const std::string& t) { return bytes(t.begin(), t.end()); }

// Port 0 lets the system pick a free port; config_for asks the fake which one it got.
std::unique_ptr<fake_roam_acu> make_fake() {
  return std::make_unique<fake_roam_acu>(drav_test::open_udp_socket(loopback, 0));
}

using driver_ptr = std::unique_ptr<roam_acu, mivo::acu::release_device>;

// The last number is the wait for one reply in milliseconds. Three unanswered sends at the default
// of 200 therefore take about 600 ms, and the timing bounds in the tests below are chosen around
// it.
std::string config_for(const fake_roam_acu& acu, int timeout_ms = 200) {
  return "udp 127.0.0.1 " + std::to_string(acu.port()) + " " + std::to_string(timeout_ms);
}

// Gives the exception's text, or an empty string when f returns normally, so a table can hold ""
// for success.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Starts every test with an open driver whose identity exchange is over. That exchange used
// sequence 2, so the first request of a test carries 3.
class RoamDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    driver->configure(config_for(*acu));
    driver->open();
    // The identity request must have been recorded before it is forgotten, or it would turn up in
    // a test's own list.
    ASSERT_TRUE(acu->wait_for_requests(1, 2s));
    acu->forget_received();
  }
  // What the next request will carry.
  uint8_t next_sequence() const { return static_cast<uint8_t>(driver->sequence() + 1); }

  // Members are destroyed in reverse order, so the driver is released while its controller still
  // exists.
  std::unique_ptr<fake_roam_acu> acu = make_fake();
  driver_ptr driver{new roam_acu};
};

TEST_F(RoamDriver, RequestsGoOutAsCommandSequenceAndPayload) {
  // open sent the identity request with sequence 2: the first after creation.
  vessel_position p;
  // A position request has a payload of one zero byte, which makes three bytes in all.
  driver->get_position(p);
  satellite s;
  s.longitude = -1'000'000;
  s.frequency = 1'450'000'000;
  s.bandwidth = 2'500'000;
  s.polarisation = 2;
  driver->set_satellite(s);
  // The satellite payload is the longitude as four bytes followed directly by the text, with no
  // length or separator between them.
  EXPECT_EQ(acu->received(),
            (std::vector<bytes>{
                {0x02, 0x03, 0x00},
                cat({{0x03, 0x04}, be32s(-1'000'000),
                     text("trkFreq = 1450000000\ntrkWidth = 2500000\ntxPol = V\n")}),
            }));
}

// The counter starts at 1 and is advanced before it is written, hence 2 in the first request. The
// identity here has six non-empty fields: the gap after "ROAM-9" takes no slot, and "six" finds
// none left.
TEST(RoamDriverOpen, TheFirstRequestCarriesSequenceTwoAndFillsTheIdentity) {
  auto acu = make_fake();
  acu->set_identity("ROAM-9,,4.2,SN 77,extra,five,six");
  driver_ptr driver(new roam_acu);
  EXPECT_EQ(driver->sequence(), 1);
  driver->configure(config_for(*acu));
  driver->open();
  EXPECT_EQ(acu->received(), std::vector<bytes>{bytes({0x01, 0x02})});
  EXPECT_EQ(driver->identity(),
            (mivo::acu::roam::identity_texts{"ROAM-9", "4.2", "SN 77", "extra", "five"}));
}

TEST(RoamIdentity, FieldsAreSplitAtCommasWithEmptyOnesSkipped) {
  struct identity_case {
    std::string payload;
    mivo::acu::roam::identity_texts expected;
  };
  // Old values show the two outcomes apart: one field found clears the slots behind it, while a
  // payload without any field leaves all five as they were.
  const mivo::acu::roam::identity_texts before{"a", "b", "c", "d", "e"};
  // In the last case 254 letters and the comma use up the 255 bytes, so "YZ" lies beyond the
  // limit.
  const identity_case cases[] = {
      {"X,Y", {"X", "Y", "", "", ""}},
      {",,X,,Y,", {"X", "Y", "", "", ""}},
      {"1,2,3,4,5,6", {"1", "2", "3", "4", "5"}},
      {"", before},
      {",,,", before},
      // Only the first 255 bytes count.
      {std::string(254, 'x') + ",YZ", {std::string(254, 'x'), "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // A fresh copy per case, since the reader may leave the array unchanged and the next case
    // would then start from the wrong values.
    auto identity = before;
    io::ibuffer in(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size());
    mivo::acu::roam::read_identity(in, identity);
    EXPECT_EQ(identity, c.expected);
  }
}

TEST_F(RoamDriver, RepliesBecomePositionsOrErrors) {
  // The reply is a function because it must echo a sequence that is known only once the case runs.
  struct reply_case {
    const char* name;
    std::function<bytes(uint8_t sequence)> reply;
    std::string error;  // empty: accepted
    vessel_position expected;
  };
  // An accepted position needs 13 payload bytes: one that is skipped, here 0x07 or 0, and three
  // four-byte integers. Text behind them is ignored. The case with 12 bytes has two whole integers
  // and still must not deliver either of them. A refusal's text ends at its NUL, so the "x" behind
  // it is dropped.
  const reply_case cases[] = {
      {"position",
       [](uint8_t q) {
         return cat({{0x80, q, 0x00, 0x07}, be32s(-73'123'456), be32s(40'654'321),
                     be32s(359'999'999), text("anything")});
       },
       "", {-73'123'456, 40'654'321, 359'999'999, 42}},
      {"other flag bits ignored, no text",
       [](uint8_t q) { return cat({{0xFF, q, 0x00, 0x00}, be32s(1), be32s(2), be32s(3)}); }, "",
       {1, 2, 3, 42}},
      {"refusal",
       [](uint8_t q) { return cat({{0x80, q, 0x05}, text("Motor fault"), {0x00, 'x'}}); },
       "5 : Motor fault", {0, 0, 0, 42}},
      {"refusal without text", [](uint8_t q) { return bytes{0x80, q, 0xFE}; }, "254 : ",
       {0, 0, 0, 42}},
      {"header only", [](uint8_t q) { return bytes{0x80, q, 0x00}; }, "underflow", {0, 0, 0, 42}},
      {"payload of 12",
       [](uint8_t q) { return cat({{0x80, q, 0x00, 0x00}, be32s(1), be32s(2), {0, 0, 0}}); },
       "underflow", {0, 0, 0, 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asked before the request is made, while the driver's counter is still one behind.
    acu->then(answer::bytes_of(c.reply(next_sequence())));
    // Zeros show that a failed request writes nothing, and 42 shows that the driver leaves the
    // fourth field alone even on success.
    vessel_position p{0, 0, 0, 42};
    EXPECT_EQ(error_of([&] { driver->get_position(p); }), c.error);
    EXPECT_EQ(p.longitude, c.expected.longitude);
    EXPECT_EQ(p.latitude, c.expected.latitude);
    EXPECT_EQ(p.heading, c.expected.heading);
    EXPECT_EQ(p.fourth, 42);
  }
}

TEST_F(RoamDriver, ARefusalCarriesTheStatusAsItsCode) {
  acu->then(answer::refusal(9, "Not ready"));
  satellite s;
  // Caught by its type rather than through error_of, because the code is checked as well as the
  // text.
  try {
    driver->set_satellite(s);
    FAIL() << "accepted";
  } catch (const mivo::acu::roam::exception& e) {
    EXPECT_EQ(e.code, 9);
    EXPECT_STREQ(e.what(), "9 : Not ready");
  }
}

// A reply that does not match uses up one send and the request is repeated unchanged. One bad
// answer is queued per kind, so the second send gets the normal one.
TEST_F(RoamDriver, UnacceptedRepliesAreAnsweredWithTheSameRequestAtOnce) {
  for (auto kind : {answer::stale, answer::short_reply, answer::flag_clear}) {
    SCOPED_TRACE(kind);
    acu->forget_received();
    acu->set_position(5, 6, 7);
    acu->then(kind);
    vessel_position p;
    // The configured wait is 200 ms; finishing within 150 ms proves that the resend did not sit it
    // out.
    const auto began = std::chrono::steady_clock::now();
    driver->get_position(p);
    // No wait for a time-out between the two sends.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 150ms);
    EXPECT_EQ(p.longitude, 5);
    const auto sent = acu->received();
    // Must stop the test on a wrong count, as the next line indexes both entries.
    ASSERT_EQ(sent.size(), 2u);
    // Equality covers the sequence byte too: a resend does not take a new number.
    EXPECT_EQ(sent[0], sent[1]);
  }
}

// Silence and mismatched replies draw on the same budget of sends, so a controller that keeps
// giving wrong answers cannot hold the driver for ever.
TEST_F(RoamDriver, GivesUpWithATimeoutAfterThreeSends) {
  for (auto kind : {answer::silent, answer::stale}) {
    SCOPED_TRACE(kind);
    acu->forget_received();
    // Exactly as many bad answers as sends, so none is left over for the request that follows the
    // loop.
    for (int i = 0; i < roam_acu::max_sends; ++i) acu->then(kind);
    vessel_position p{1, 2, 3, 4};
    EXPECT_EQ(error_of([&] { driver->get_position(p); }),
              "A timeout occured while communicating to the ACU!");
    EXPECT_EQ(acu->received().size(), 3u);
    // The caller's position is untouched after a time-out.
    EXPECT_EQ(p.longitude, 1);
  }
  // The link stays open, and the next request is answered.
  acu->set_position(8, 9, 10);
  vessel_position p;
  driver->get_position(p);
  EXPECT_EQ(p.heading, 10);
}

// The first wait ends at 200 ms and the request is sent again; the answer to the first send comes
// at 300 ms, inside the second wait. It is accepted because both sends carry the same sequence.
// The answer to the second send then has no reader until the next request drains it.
TEST_F(RoamDriver, ALateReplyIsTakenAfterTheResendAndItsTwinDrainedNextTime) {
  acu->set_position(11, 12, 13);
  acu->then(answer::after(300ms));
  vessel_position p;
  driver->get_position(p);
  EXPECT_EQ(p.longitude, 11);
  // The resend has to reach the fake before the position changes, or its answer could carry the
  // new values and the check for 21 would prove nothing.
  ASSERT_TRUE(acu->wait_for_requests(2, 1s));
  // The answer to the resend is still on its way or waiting: the next
  // request must not take it for its own.
  std::this_thread::sleep_for(50ms);
  acu->set_position(21, 22, 23);
  driver->get_position(p);
  EXPECT_EQ(p.longitude, 21);
}

// The loop runs from 2 to 254 one answered request at a time. The next three carry 255, 0 and 1,
// so 0 is a number like the others and is not skipped.
TEST_F(RoamDriver, TheSequenceRunsFrom255To0) {
  vessel_position p;
  while (driver->sequence() != 254) driver->get_position(p);
  acu->forget_received();
  driver->get_position(p);
  driver->get_position(p);
  driver->get_position(p);
  EXPECT_EQ(acu->received(),
            (std::vector<bytes>{{0x02, 0xFF, 0x00}, {0x02, 0x00, 0x00}, {0x02, 0x01, 0x00}}));
}

// Values other than 1 and 2 give "N", numbers are printed with their sign, and the options are
// appended as they are, without a line end.
TEST(RoamSatelliteText, PolarisationAndOptions) {
  struct text_case {
    int32_t polarisation;
    std::string options;
    std::string expected;
  };
  const text_case cases[] = {
      {1, "", "trkFreq = 12000\ntrkWidth = -5\ntxPol = H\n"},
      {2, "", "trkFreq = 12000\ntrkWidth = -5\ntxPol = V\n"},
      {0, "", "trkFreq = 12000\ntrkWidth = -5\ntxPol = N\n"},
      {3, "lnb=2", "trkFreq = 12000\ntrkWidth = -5\ntxPol = N\nlnb=2"},
  };
  for (const auto& c : cases) {
    satellite s;
    s.frequency = 12000;
    s.bandwidth = -5;
    s.polarisation = c.polarisation;
    s.options = c.options;
    EXPECT_EQ(mivo::acu::roam::satellite_text(s), c.expected);
  }
  // The largest 32-bit value is printed in full: 10 characters of label, 10 digits and the line
  // end make the 21 compared.
  satellite widest;
  widest.frequency = 2'147'483'647;
  EXPECT_EQ(mivo::acu::roam::satellite_text(widest).substr(0, 21), "trkFreq = 2147483647\n");
}

// Of the 1400 bytes of a datagram, 2 go to command and sequence and 4 to the longitude, which
// leaves 1394 for the text.
TEST_F(RoamDriver, ASatelliteTextThatDoesNotFitIsRefusedBeforeAnythingGoes) {
  satellite s;
  s.polarisation = 1;
  // Measured with empty options, so that filling up with the difference lands exactly on the
  // limit.
  const std::size_t lines = mivo::acu::roam::satellite_text(s).size();
  s.options = std::string(1394 - lines, 'o');
  driver->set_satellite(s);
  ASSERT_EQ(acu->received().size(), 1u);
  EXPECT_EQ(acu->received()[0].size(), 1400u);
  ASSERT_EQ(acu->pointings().size(), 1u);
  EXPECT_EQ(acu->pointings()[0].text.size(), 1394u);
  acu->forget_received();
  // One byte past the limit fails while the request is being written, before any send.
  s.options += "o";
  EXPECT_EQ(error_of([&] { driver->set_satellite(s); }), "overflow");
  // Gives a datagram sent by mistake time to arrive before its absence is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(acu->received().empty());
}

// The refusal is the driver's own: its text lacks the "1 : " that a status from the controller
// would put in front.
TEST_F(RoamDriver, GetSatelliteIsAlwaysRefusedWithCodeOne) {
  satellite s;
  try {
    driver->get_satellite(s);
    FAIL() << "accepted";
  } catch (const mivo::acu::roam::exception& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_STREQ(e.what(), "get_satellite() has been deprecated!");
  }
}

// Checking happens in two stages. configure looks at the first word, which is case-sensitive, and
// address, port and time-out are not read before open.
TEST(RoamDriverConfig, TextsAcceptedByConfigureAndByOpen) {
  struct config_case {
    std::string text;
    std::string configure_error;
    std::string open_error;  // after an accepted configure
  };
  // "udp" and "udp " differ because the rest is taken from position 4: that is past the end of
  // three characters, but gives an empty rest for four.
  const config_case cases[] = {
      {"UDP 127.0.0.1 4800", "Invalid ROAM interface", ""},
      {"", "Invalid ROAM interface", ""},
      {"   ", "Invalid ROAM interface", ""},
      {"tcp 127.0.0.1 4800", "Invalid ROAM interface", ""},
      {"udp", "basic_string::substr: __pos (which is 4) > this->size() (which is 3)", ""},
      {"udp ", "", "Invalid IP Address"},
      {"udp 127.0.0", "", "Invalid IP Address"},
      {"udp 127.0.0.256 4800", "", "Invalid IP Address"},
      {"udp 127.0.0.1", "", "Invalid port"},
      {"udp 127.0.0.1 65536", "", "Invalid port"},
      {"udp 127.0.0.1 4800 soon", "", "Invalid timeout value"},
      {"udp 127.0.0.1 4800 0", "", "Invalid timeout value"},
      {"udp 127.0.0.1 4800 -5", "", "Invalid timeout value"},
      {"  udp\t127.0.0.1  4800", "", ""},
      {"udp 127.0.0.1 4800 250 and more", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    driver_ptr driver(new roam_acu);
    EXPECT_EQ(error_of([&] { driver->configure(c.text); }), c.configure_error);
    std::string address;
    driver->get_address(address);
    // A refused text is not kept, so the address stays empty.
    EXPECT_EQ(address, c.configure_error.empty() ? c.text : "");
    if (!c.configure_error.empty()) continue;
    // No controller has to answer on port 4800, since open succeeds even when its identity request
    // fails.
    EXPECT_EQ(error_of([&] { driver->open(); }), c.open_error);
    EXPECT_EQ(driver->is_open(), c.open_error.empty());
  }
}

// A request on a closed driver fails without using up a sequence number, and configuring one sends
// nothing, so the counter is still 1 at the end.
TEST(RoamDriverConfig, AClosedDriverRefusesRequestsAndClosesQuietly) {
  driver_ptr driver(new roam_acu);
  vessel_position p;
  EXPECT_EQ(error_of([&] { driver->get_position(p); }), "socket not open");
  driver->close();
  driver->configure("udp 127.0.0.1 4800");
  driver->close();
  EXPECT_EQ(driver->sequence(), 1);
}

TEST(RoamDriverConfig, ReconfiguringAnOpenDriverMovesItToTheNewPortWithAnIdentityFirst) {
  auto first = make_fake();
  auto second = make_fake();
  driver_ptr driver(new roam_acu);
  driver->configure(config_for(*first));
  driver->open();
  // The driver is open, so this closes the first link and opens the second, whose identity request
  // takes sequence 3.
  driver->configure(config_for(*second));
  vessel_position p;
  driver->get_position(p);
  EXPECT_EQ(first->received(), std::vector<bytes>{bytes({0x01, 0x02})});
  EXPECT_EQ(second->received(), (std::vector<bytes>{{0x01, 0x03}, {0x02, 0x04, 0x00}}));
  // A closed driver only takes the text; the sequence runs on.
  driver->close();
  driver->configure(config_for(*first));
  driver->open();
  EXPECT_EQ(first->received().back(), bytes({0x01, 0x05}));
}

TEST(RoamDriverConfig, ASilentControllerStillOpensAndARefusingNetworkFailsRequests) {
  auto silent = make_fake();
  // Uses up all sends of the identity request, which open survives with the identity left blank
  // after about 300 ms.
  for (int i = 0; i < roam_acu::max_sends; ++i) silent->then(answer::silent);
  driver_ptr driver(new roam_acu);
  driver->configure(config_for(*silent, 100));
  driver->open();
  EXPECT_TRUE(driver->is_open());
  EXPECT_EQ(driver->identity(), mivo::acu::roam::identity_texts{});

  // Nothing listens on the port: the network's refusal is a system error.
  const uint16_t unused = [] {
    // The fake is destroyed on return, which frees a port number that was valid a moment ago.
    auto gone = make_fake();
    return gone->port();
  }();
  driver->configure("udp 127.0.0.1 " + std::to_string(unused) + " 100");
  EXPECT_TRUE(driver->is_open());
  vessel_position p;
  // 111 is ECONNREFUSED on Linux. A connected UDP socket reports it once the host has answered
  // that the port is closed.
  EXPECT_THAT(error_of([&] { driver->get_position(p); }), ::testing::HasSubstr("(111)"));
}

// The count includes the two dot entries and the descriptor of the directory itself. They are the
// same in each call, so only differences between counts mean anything.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

TEST(RoamDriverConfig, ReleasingAnOpenDriverClosesItsSocket) {
  auto acu = make_fake();
  // Taken after the fake exists, so that its own socket is in both counts.
  const std::size_t before = open_descriptors();
  driver_ptr driver(new roam_acu);
  driver->configure(config_for(*acu));
  driver->open();
  EXPECT_EQ(open_descriptors(), before + 1);
  driver.reset();
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
