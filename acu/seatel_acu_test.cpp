/*
 * Checks the Sea Tel driver at two levels. The first tests hand reply and command texts straight
 * to the functions of the seatel namespace, without a connection, and pin both results and exact
 * error messages. The later ones run a seatel_acu against a fake unit that listens in its own
 * network namespace: the fixture configures and opens the driver, a test scripts the unit's
 * answers, and the recorded commands show what was sent and in which order. The driver's structs
 * hold millionths of a degree, while the unit's texts use degrees with minutes, or tenths.
 */
#include "acu/seatel_acu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "acu/drivers.hpp"
#include "testing/fake_seatel_acu.hpp"
#include "testing/harness.hpp"

namespace mivo::acu {
namespace {

using testing::ElementsAre;
using testing::ThrowsMessage;
using namespace std::chrono_literals;
using fake = drav_test::fake_line_acu;

// --- the unit's texts, apart from any connection ---

TEST(SeatelTexts, PositionRepliesAndTheirFaults) {
  struct row {
    const char* reply;
    int32_t latitude, longitude;
  };
  // The last two digits of a field are minutes, and the result is cut, not rounded: 3745 is 37 +
  // 45/60, so 37750000, and 00001 W is 1/60 = 0.016666..., so -16666. South and west negate, empty
  // fields read as zero, and text after the last comma is ignored.
  for (const row& r : {row{"@3745,N,12230,W,anything", 37750000, -122500000},
                       row{"@0000,S,00000,E,", 0, 0}, row{"@,N,,E,", 0, 0},
                       row{"@9000,S,18000,E,", -90000000, 180000000},
                       row{"@0159,N,00001,W,", 1983333, -16666}}) {
    int32_t lat = 1, lon = 1;
    seatel::parse_position(r.reply, lat, lon);
    EXPECT_EQ(lat, r.latitude) << r.reply;
    EXPECT_EQ(lon, r.longitude) << r.reply;
  }
  // These break the leading @, the commas, the hemisphere letters, the field widths, minutes below
  // 60, or the limits of 90 and 180 degrees. The limits count the minutes too: 9001 and 18001 are
  // each one minute too far.
  for (const std::string bad :
       {"", "X3745,N,12230,W,", "@3745,X,12230,W,", "@3745N,12230,W,", "@3745,N,12230,X,",
        "@37450,N,12230,W,", "@3760,N,12230,W,", "@9001,N,12230,W,", "@3745,N,123456,W,",
        "@3745,N,18001,W,", "@3745,N,12260,E,", "@99999999999,N,12230,W,"}) {
    int32_t lat = 1, lon = 1;
    EXPECT_THAT([&] { seatel::parse_position(bad, lat, lon); },
                ThrowsMessage<exception>("Malformed response '" + bad + "'"))
        << bad;
    // A refused reply must leave the caller's latitude alone, so nothing may be stored before the
    // checks have passed.
    EXPECT_EQ(lat, 1);
  }
  // Only the comma after the last letter is missing, and that case has a message of its own.
  int32_t lat = 0, lon = 0;
  EXPECT_THAT([&] { seatel::parse_position("@3745,N,12230,W", lat, lon); },
              ThrowsMessage<exception>("unexpected response format"));
}

TEST(SeatelTexts, HeadingsInTenths) {
  struct row {
    const char* reply;
    int tenths;
  };
  // The number follows an H found anywhere in the reply; blanks before it are skipped and text
  // after it is ignored. An H without digits gives 0. The range includes 3600, and a number too
  // long for an integer has to be refused, not wrapped into range.
  for (const row& r : {row{"H1234", 1234}, row{"xH 17\r", 17}, row{"H-5", -5}, row{"H", 0},
                       row{"H3600", 3600}, row{"H12ab", 12}})
    EXPECT_EQ(seatel::parse_heading(r.reply), r.tenths) << r.reply;
  for (const char* bad : {"1234", "", "H3601", "H-3601", "H99999999999999999999999"})
    EXPECT_THAT([&] { seatel::parse_heading(bad); },
                ThrowsMessage<exception>("Invalid response received"))
        << bad;
}

TEST(SeatelTexts, MemoryBytesAndPolarity) {
  EXPECT_EQ(seatel::parse_memory_byte("m0123\r\n>", "x"), 123u);
  // 300 - 256 = 44: a value above 255 wraps instead of being refused.
  EXPECT_EQ(seatel::parse_memory_byte("m0300\r\n>", "x"), 44u);  // low 8 bits
  EXPECT_EQ(seatel::parse_memory_byte("m07", "x"), 7u);
  // At least one digit must follow m0 directly. The error text comes from the caller, so each
  // memory read can name what it was fetching.
  for (const char* bad : {"", "m1123", "x0123", "m0\r\n>", "m0abc"})
    EXPECT_THAT([&] { seatel::parse_memory_byte(bad, "MSB text"); },
                ThrowsMessage<exception>("MSB text"))
        << bad;
  struct row {
    const char* reply;
    int polarisation;
  };
  // Codes 2 and 4 mean polarisation 1 and 2, with or without 70 added: 74 - 70 = 4, which gives 2.
  for (const row& r : {row{"m0000", 0}, row{"m0002", 1}, row{"m0004", 2}, row{"m0072", 1},
                       row{"m0074", 2}, row{"xm4", 2}})
    EXPECT_EQ(seatel::parse_polarity(r.reply), r.polarisation) << r.reply;
  for (const char* bad : {"m0003", "0004", "m0070x", "m99999999999999999999"})
    EXPECT_THAT([&] { seatel::parse_polarity(bad); },
                ThrowsMessage<exception>("Invalid ACU response: getPolang()"))
        << bad;
}

TEST(SeatelTexts, SettingCommands) {
  EXPECT_EQ(seatel::setting_command('c', 1450), "c1450\r");
  EXPECT_EQ(seatel::setting_command('c', 950), "c0950\r");
  EXPECT_EQ(seatel::setting_command('d', 2500), "d2500\r");
  EXPECT_EQ(seatel::setting_command('d', 500), "d0500\r");
  EXPECT_EQ(seatel::setting_command('T', 123456), "T123456\r");
  EXPECT_EQ(seatel::polarity_command(1), "mW002\r");
  EXPECT_EQ(seatel::polarity_command(2), "mW004\r");
  // 3 produces the same command as 0, so reading the unit back can never confirm a 3.
  EXPECT_EQ(seatel::polarity_command(3), "mW000\r");
  EXPECT_EQ(seatel::polarity_command(0), "mW000\r");
  struct row {
    int32_t micro;
    int tenths;
  };
  // The unit counts tenths of a degree westward from 0 to 3599. The rows fit a longitude cut to
  // tenths first and then subtracted: 97.05 becomes 970, and 3600 - 970 = 2630. The lowest 32-bit
  // value gives 3600 + 21474 = 25074, less six turns = 3474.
  for (const row& r : {row{45000000, 3150}, row{-45000000, 450}, row{0, 0},
                       row{180000000, 1800}, row{-180000000, 1800}, row{97050000, 2630},
                       row{359900000, 1}, row{-2147483647 - 1, 3474}})
    EXPECT_EQ(seatel::longitude_tenths(r.micro), r.tenths) << r.micro;
  // A space or a tab separates words, and rfselect= counts only at the start of one, so
  // xrfselect=Q yields nothing.
  EXPECT_THAT(seatel::rfselect_commands("rfselect=AB12 other\trfselect=Z xrfselect=Q"),
              ElementsAre("AB12\r", "Z\r"));
  EXPECT_TRUE(seatel::rfselect_commands("lnbv=13").empty());
  EXPECT_TRUE(seatel::acknowledged("T3150\r\n>"));
  EXPECT_FALSE(seatel::acknowledged("T3150\r>"));
}

TEST(SeatelTexts, OnlyPrintableRepliesPass) {
  EXPECT_NO_THROW(seatel::check_response_printable("ok \t\r\n>~"));
  for (const std::string& bad : {std::string("ok\x80"), std::string("\x01"),
                                 std::string("ok\xff>"), std::string("a\x1b")})
    EXPECT_THAT([&] { seatel::check_response_printable(bad); },
                ThrowsMessage<exception>("Corrupt response '" + bad + "'"));
}

// Hands the driver back through release() on every way out of a test, including a failed ASSERT.
// Don't copy it: both copies would release the same driver.
struct driver_ptr {
  seatel_acu* d = new seatel_acu;
  ~driver_ptr() { d->release(); }
  seatel_acu* operator->() const { return d; }
};

TEST(SeatelOptions, NovalidateIsTheOneOption) {
  driver_ptr acu;
  EXPECT_TRUE(acu->validates());
  acu->configure("tcp 10.0.0.5 4001|novalidate");
  EXPECT_FALSE(acu->validates());
  // Each configure() starts from validation on, so leaving the option out undoes an earlier
  // novalidate.
  acu->configure("tcp 10.0.0.5 4001");
  EXPECT_TRUE(acu->validates());
  acu->configure("tcp 10.0.0.5 4001 |  novalidate  ");
  EXPECT_FALSE(acu->validates());
  EXPECT_THAT([&] { acu->configure("tcp 10.0.0.5 4001|validate"); },
              ThrowsMessage<std::runtime_error>("Unexpected device option(s)."));
}

TEST(SeatelOptions, WithoutAChannelEveryOperationFails) {
  driver_ptr acu;
  acu->configure("serial /dev/ttyS0");
  // open() does not fail here; the missing channel shows up as empty replies, which each operation
  // reports in its own words.
  acu->open();
  vessel_position p;
  EXPECT_THAT([&] { acu->get_position(p); }, ThrowsMessage<exception>("Malformed response ''"));
  EXPECT_THAT([&] { acu->set_satellite(satellite{}); },
              ThrowsMessage<exception>("Failed to set Longitude"));
  satellite s;
  EXPECT_THAT([&] { acu->get_satellite(s); },
              ThrowsMessage<exception>("Invalid response while reading MSB Satellite Longitude"));
  acu->close();
}

TEST(SeatelOptions, TheFactoryMakesItForItsName) {
  const driver_maker make = find_driver("seatel");
  ASSERT_NE(make, nullptr);
  device* d = make();
  EXPECT_NE(dynamic_cast<seatel_acu*>(d), nullptr);
  d->release();
}

// --- against the fake unit in the peer namespace ---

// A subnet per test: the kernel drops an old namespace's veth pair only
// some time after the namespace is gone.
std::string subnet() {
  static int n = 0;
  return "10.82." + std::to_string(++n) + ".";
}

class SeatelUnit : public testing::Test {
 protected:
  SeatelUnit() {
    acu->configure(config());
    acu->open();
  }
  ~SeatelUnit() override { acu->close(); }
  std::string config(const std::string& options = "") const {
    return "tcp " + net + "2 " + std::to_string(unit.port()) + " 1000" + options;
  }
  // The order of these members matters: the listener needs the namespace, which needs the subnet,
  // and the constructor body needs the port the listener got. Destruction runs backwards, so the
  // driver goes before the unit it talks to.
  std::string net = subnet();
  drav_test::peer_namespace peers{net + "1", net + "2"};
  drav_test::fake_seatel_acu unit{
      peers.run([&] { return drav_test::open_tcp_listener(peers.peer_address(), 0); })};
  driver_ptr acu;
};

TEST_F(SeatelUnit, ReadsPositionAndHeadingOverOneConnection) {
  vessel_position p;
  p.fourth = 5;
  acu->get_position(p);
  EXPECT_EQ(p.latitude, 37750000);
  EXPECT_EQ(p.longitude, -122500000);
  EXPECT_EQ(p.heading, 123400000);
  EXPECT_EQ(p.fourth, 0);
  acu->get_position(p);
  // Each get_position() uses one connection for both queries, so two calls make two connections.
  ASSERT_TRUE(unit.wait_for_connections(2, 2000ms));
  const auto connections = unit.connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].received, "?@\rH");
}

TEST_F(SeatelUnit, PointsVerifiesAndSendsRfselectWords) {
  satellite s;
  s.longitude = 45000000;
  s.polarisation = 1;
  s.frequency = 1450000000;
  s.bandwidth = 2500000;
  s.options = "rfselect=XY9 other";
  acu->set_satellite(s);
  // 45 degrees east is 3600 - 450 = 3150 tenths; frequency is sent in millions and bandwidth in
  // thousands. The settings go first, then the rfselect word, then the reads that verify them.
  EXPECT_THAT(unit.commands(),
              ElementsAre("T3150\r", "mW002\r", "c1450\r", "d2500\r", "XY9\r", "mh999\r",
                          "mi999\r", "mW999\r", "mq999\r", "mr999\r"));
  EXPECT_EQ(unit.connections().size(), 1u);
  EXPECT_EQ(unit.memory('h') * 256 + unit.memory('i'), 3150u);

  satellite back;
  // 0x25 * 256 + 0x80 = 9600, and the driver reports 9600 * 250 = 2400000. The verifying reads
  // above do not ask for s or t.
  unit.set_memory('s', 0x25);
  unit.set_memory('t', 0x80);  // 9600 baud
  acu->get_satellite(back);
  EXPECT_EQ(back.longitude, 45000000);
  EXPECT_EQ(back.polarisation, 1);
  EXPECT_EQ(back.frequency, 1450000000);
  EXPECT_EQ(back.bandwidth, 2400000);
}

TEST_F(SeatelUnit, AMatchAtTheSecondRoundCostsOneRepeat) {
  unit.ignore_settings(1);
  unit.set_polarity_offset(70);
  satellite s;
  s.longitude = -45000000;
  s.polarisation = 2;
  s.frequency = 950000000;
  acu->set_satellite(s);
  const auto cmds = unit.commands();
  // Settings are verified one by one: the longitude mismatches once and is sent again, while the
  // polarity, reported as 74, matches at its first read.
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "T0450\r"), 2);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "mW004\r"), 1);
}

TEST_F(SeatelUnit, PolarisationThreeFailsVerificationUnlessValidationIsOff) {
  satellite s;
  s.polarisation = 3;
  EXPECT_THAT([&] { acu->set_satellite(s); },
              ThrowsMessage<exception>("Parameter set/get verify failed"));
  auto cmds = unit.commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "mW999\r"), 3);
  // One initial command plus a repeat after each of the three failed reads.
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "mW000\r"), 4);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "mq999\r"), 0) << "stops at the polarity";

  acu->configure(config("|novalidate"));
  unit.forget();
  EXPECT_NO_THROW(acu->set_satellite(s));
  EXPECT_THAT(unit.commands(), ElementsAre("T0000\r", "mW000\r", "c0000\r", "d0000\r"));
  // The same mW000 command now verifies, because the unit's 0 is what was asked for.
  s.polarisation = 0;
  acu->configure(config());
  EXPECT_NO_THROW(acu->set_satellite(s));
}

TEST_F(SeatelUnit, LateShortAndGarbledRepliesFailAndTheNextConnectionStartsClean) {
  struct row {
    fake::answer answer;
    std::string error;
  };
  const std::string timeout = "A timeout occured while communicating to the ACU!";
  // The literal in the high_bytes row is split because a hex escape takes all hex digits that
  // follow, so \xff3745 would be a single escape.
  for (const row& r : {row{fake::answer::after(1500ms), timeout},
                       row{fake::answer::of(fake::answer::silent), timeout},
                       row{fake::answer::of(fake::answer::cut), "The connection was terminated"},
                       row{fake::answer::of(fake::answer::high_bytes),
                           "Corrupt response '@\x80\xff" "3745,N,12230,W,\r'"},
                       row{fake::answer::of(fake::answer::wrong_first),
                           "Malformed response '#3745,N,12230,W,\r'"}}) {
    unit.then(r.answer);
    vessel_position p;
    EXPECT_THAT([&] { acu->get_position(p); }, ThrowsMessage<std::runtime_error>(r.error))
        << r.error;
    EXPECT_EQ(p.latitude, 0);
    // Lets a delayed answer go out before the next read, which must not pick it up.
    std::this_thread::sleep_for(r.answer.delay);
    acu->get_position(p);
    EXPECT_EQ(p.latitude, 37750000) << r.error;
  }
}

TEST_F(SeatelUnit, WithoutAGreetingEveryTransactionTimesOut) {
  unit.set_greeting("");
  vessel_position p;
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<timeout>("A timeout occured while communicating to the ACU!"));
  // The driver waits for the greeting before it sends anything.
  EXPECT_TRUE(unit.commands().empty());
}

TEST_F(SeatelUnit, UnacknowledgedSettingFails) {
  // The line break before the > is missing, so this is no acknowledgement, and the remaining
  // settings are not sent.
  unit.then(fake::answer::bytes("T3150>"));
  satellite s;
  s.longitude = 45000000;
  EXPECT_THAT([&] { acu->set_satellite(s); },
              ThrowsMessage<exception>("Failed to set Longitude"));
  EXPECT_THAT(unit.commands(), ElementsAre("T3150\r"));
}

}  // namespace
}  // namespace mivo::acu
