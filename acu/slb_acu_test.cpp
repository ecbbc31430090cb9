/*
 * Checks the SNMP driver first without an agent and then against a real snmpd in a separate
 * network namespace. The agentless tests cover the mapping of settings to a target, the number
 * conversion, and configure() with its boot counter file, which lives in a temporary directory.
 * The agent tests give snmpd a set of objects, let the driver read or write them, and compare the
 * results with the agent's own record of sets. Several of them look at what is left behind after a
 * failure, since callers rely on which fields and objects have changed by then.
 */
#include "acu/slb_acu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "acu/drivers.hpp"
#include "testing/harness.hpp"
#include "testing/snmpd_peer.hpp"

namespace mivo::acu {
namespace {

using drav_test::read_file;
using testing::HasSubstr;
using testing::StartsWith;
using testing::ThrowsMessage;
using namespace std::chrono_literals;

// Written out again instead of taken from slb_acu, so that a changed identifier in the driver
// fails these tests and does not move both sides together.
const std::string loc = "1.3.6.1.4.1.1489.318.1.1.1.2.15.0";
const std::string head = "1.3.6.1.4.1.1489.318.1.1.2.35.0";
const std::string lon = "1.3.6.1.4.1.1489.318.1.1.1.1.4.1.0";
const std::string freq = "1.3.6.1.4.1.1489.318.1.1.1.1.1.1.1.1.0";
const std::string pol = "1.3.6.1.4.1.1489.318.1.1.1.1.2.3.4.1.0";

// slb_acu::release() deletes the object, so the driver has to come from new and must not be
// deleted a second time.
struct driver_ptr {
  slb_acu* d = new slb_acu;
  ~driver_ptr() { d->release(); }
  slb_acu* operator->() const { return d; }
};

// --- without an agent ---

TEST(SlbAcuTarget, DefaultsGiveAuthPrivVersion3) {
  // The defaults pass through the tables of make_target: version 2 becomes 3, security level 2
  // becomes 3, and protocol 1 becomes 2 for both authentication and privacy.
  const snmp_target t = make_target(snmp_config{}, 0x0a000001);
  EXPECT_EQ(t.version, 3);
  EXPECT_EQ(t.port, 161);
  EXPECT_EQ(t.retries, 1);
  EXPECT_EQ(t.timeout, 10);
  EXPECT_EQ(t.security_level, 3);
  EXPECT_EQ(t.authentication_protocol, 2);
  EXPECT_EQ(t.privacy_protocol, 2);
  EXPECT_EQ(t.security_model, 3);
  EXPECT_EQ(t.community, "public");
}

TEST(SlbAcuTarget, EveryTableMapsItsSettings) {
  struct row {
    int setting;
    int version, level, auth, priv;
  };
  // One number goes into four settings at once, and each column is the answer of one table. 3 and
  // 4 are known only to the privacy table, so the others show their fallback: 0 for the version
  // and 1 for the level and authentication.
  for (const row& r : {row{0, 0, 1, 1, 1}, row{1, 1, 2, 2, 2}, row{2, 3, 3, 3, 9},
                       row{3, 0, 1, 1, 4}, row{4, 0, 1, 1, 20}, row{7, 0, 1, 1, 1}}) {
    snmp_config c;
    c.version = c.security_level = c.authentication_protocol = c.privacy_protocol = r.setting;
    const snmp_target t = make_target(c, 0);
    EXPECT_EQ(t.version, r.version) << r.setting;
    EXPECT_EQ(t.security_level, r.level) << r.setting;
    EXPECT_EQ(t.authentication_protocol, r.auth) << r.setting;
    EXPECT_EQ(t.privacy_protocol, r.priv) << r.setting;
  }
  snmp_config c;
  // Port 0 is outside 1 to 65535 and gives way to 161, while 5 retries pass unchanged.
  c.port = 0;
  c.retries = 5;
  c.timeout = 0;
  const snmp_target t = make_target(c, 0);
  EXPECT_EQ(t.port, 161);
  EXPECT_EQ(t.retries, 5);
  EXPECT_EQ(t.timeout, 100);
}

TEST(SlbAcuValues, DecimalTextsBecomeMicroUnits) {
  struct row {
    const char* text;
    int32_t micro;
  };
  // Text without a leading number counts as 0, not as an error. 0.0000019 is 1.9 micro-units and
  // is cut to 1. The rows with 2147 sit exactly on the 32-bit limits.
  for (const row& r : {row{"12.5", 12500000}, row{"-3.25", -3250000}, row{"abc", 0},
                       row{"", 0}, row{"90.00", 90000000}, row{"2147.483647", 2147483647},
                       row{"-2147.483648", -2147483647 - 1}, row{"0.0000019", 1}})
    EXPECT_EQ(snmp_micro_units(r.text), r.micro) << r.text;
  // The first two are one micro-unit past the limits. 1e300 is still finite after scaling and
  // falls to the range check, while the infinities and nan are stopped before it.
  for (const char* bad : {"2147.483648", "-2147.483649", "1e300", "inf", "nan", "-INF"})
    EXPECT_THAT([&] { snmp_micro_units(bad); },
                ThrowsMessage<exception>("Invalid data gotten"))
        << bad;
}

class SlbAcuConfig : public testing::Test {
 protected:
  // The path has to be set before the first configure(), which already writes the counter.
  SlbAcuConfig() { acu->set_boot_counter_path(counter); }
  drav_test::temp_dir dir;
  std::string counter = dir.path() + "/snmpv3_boot_counter";
  driver_ptr acu;
};

TEST_F(SlbAcuConfig, MalformedTextsAreRefusedAndChangeNothing) {
  // A good configuration comes first, so that the checks in the loop can tell an untouched target
  // from an empty one.
  acu->configure("10.0.0.9 user \"authpass\" \"privpass\"");
  struct row {
    const char* text;
    const char* error;
  };
  // The checks run in the order format, address, passwords. A text with too few quotes therefore
  // reports its format, whatever its address looks like.
  for (const row& r : {row{"10.0.0.1", "Invalid Format!"},
                       row{"10.0.0.1 user", "Invalid Format!"},
                       row{"10.0.0.1 user \"a\"", "Invalid Format!"},
                       row{"10.0.0.1 user \"a\" \"b", "Invalid Format!"},
                       row{"10.0.0 user \"a\" \"b\"", "Invalid IP Address"},
                       row{"10.0.0.256 user \"a\" \"b\"", "Invalid IP Address"},
                       row{"10.0.0.1x user \"a\" \"b\"", "Invalid IP Address"},
                       row{"localhost user \"a\" \"b\"", "Invalid IP Address"},
                       row{"10.0.0.1 user \"\" \"b\"", "Empty SNMP password"},
                       row{"10.0.0.1 user \"a\" \"\"", "Empty SNMP password"}}) {
    EXPECT_THAT([&] { acu->configure(r.text); }, ThrowsMessage<std::runtime_error>(r.error))
        << r.text;
    EXPECT_EQ(acu->get_target().address, 0x0a000009u) << r.text;
    EXPECT_EQ(acu->get_target().security_name, "user");
  }
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD 1\n") << "refusals do not count as boots";
}

TEST_F(SlbAcuConfig, PasswordsMayHoldSpacesAndTextOutsideQuotesIsIgnored) {
  // Quotes alone mark the passwords: the first pair holds one and the second pair the other, so x,
  // y and z fall outside and the spaces inside are kept.
  acu->configure("10.1.2.3 op x\"pass word\" y \"priv word\" z");
  EXPECT_EQ(acu->settings_block().security_name, "op");
  EXPECT_EQ(acu->settings_block().authentication_password, "pass word");
  EXPECT_EQ(acu->settings_block().privacy_password, "priv word");
  EXPECT_EQ(acu->get_target().address, 0x0a010203u);
}

TEST_F(SlbAcuConfig, EachConfigureCountsOneBootAndKeepsOtherLines) {
  // The existing name is the tail of the driver's own entry name, so this also shows that the
  // entry is looked up by its whole name. The driver's line is added at the end and counts from 1.
  drav_test::write_file(counter, "# counters\nDGFEGD 7\n");
  for (int i = 0; i < 3; ++i) acu->configure("10.0.0.9 user \"authpass\" \"privpass\"");
  EXPECT_EQ(read_file(counter), "# counters\nDGFEGD 7\nGCFNFMG@DGFEGD 3\n");
  EXPECT_EQ(acu->get_engine()->boots(), 3u);
  EXPECT_EQ(acu->get_engine()->engine_id(), "snmpGet");
}

TEST_F(SlbAcuConfig, DamagedCounterFailsTheConfigureAndLeavesNoEngine) {
  acu->configure("10.0.0.9 user \"authpass\" \"privpass\"");
  drav_test::write_file(counter, "GCFNFMG@DGFEGD many\n");
  EXPECT_THAT([&] { acu->configure("10.0.0.9 user \"authpass\" \"privpass\""); },
              ThrowsMessage<std::runtime_error>("Damaged boot counter file " + counter));
  EXPECT_EQ(read_file(counter), "GCFNFMG@DGFEGD many\n");
  // The engine of the first, successful configure() is gone as well. Later reads fail outright and
  // do not carry on with the old credentials.
  EXPECT_EQ(acu->get_engine(), nullptr);
  vessel_position p;
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<std::runtime_error>("snmpGet failure: No SNMPv3 engine"));
}

TEST(SlbAcuFamily, TheFactoryMakesItForItsName) {
  const driver_maker make = find_driver("slb-stx");
  ASSERT_NE(make, nullptr);
  device* d = make();
  EXPECT_NE(dynamic_cast<slb_acu*>(d), nullptr);
  d->release();
}

// --- against snmpd in the peer namespace ---

// A subnet per test: the kernel drops an old namespace's veth pair only
// some time after the namespace is gone.
std::string subnet() {
  // The number becomes the third part of an address, so one process can use at most 255 of these
  // subnets.
  static int n = 0;
  return "10.81." + std::to_string(++n) + ".";
}

class SlbAcuAgent : public testing::Test {
 protected:
  // All five objects get a value, because snmpd answers a missing one with an error. The counter
  // path again comes before configure().
  SlbAcuAgent() {
    acu->set_boot_counter_path(dir.path() + "/snmpv3_boot_counter");
    agent.set_object(loc, "12.5,-3.25");
    agent.set_object(head, "123.4");
    agent.set_object(lon, "0.00");
    agent.set_object(freq, "0.00");
    agent.set_object(pol, "0.00");
    acu->configure(config);
  }
  // Members are built from top to bottom: the agent needs the directory and the namespace, and
  // config needs the subnet. The driver comes last and is therefore released before the agent
  // stops.
  drav_test::temp_dir dir;
  std::string net = subnet();
  drav_test::peer_namespace peers{net + "1", net + "2"};
  drav_test::snmpd_peer agent{
      peers, dir.path(),
      {{"acu", "auth pass phrase", "priv pass phrase"}, {"other", "other auth", "other priv"}}};
  std::string config = net + "2 acu \"auth pass phrase\" \"priv pass phrase\"";
  driver_ptr acu;
};

TEST_F(SlbAcuAgent, ReadsThePositionAndHeading) {
  vessel_position p;
  // Starts at a non-zero value so that the check for 0 proves the driver writes the field.
  p.fourth = 77;
  acu->get_position(p);
  EXPECT_EQ(p.latitude, 12500000);
  EXPECT_EQ(p.longitude, -3250000);
  EXPECT_EQ(p.heading, 123400000);
  EXPECT_EQ(p.fourth, 0);
  // A second read goes to the engine already discovered.
  agent.set_object(loc, "-33.5,151.25");
  acu->get_position(p);
  EXPECT_EQ(p.latitude, -33500000);
  EXPECT_EQ(p.longitude, 151250000);
}

TEST_F(SlbAcuAgent, SetsLongitudePolarisationAndFrequencyInOrder) {
  satellite s;
  s.longitude = -12345678;
  s.frequency = 1450126000;
  s.polarisation = 1;
  s.bandwidth = 5000000;
  s.options = "ignored";
  acu->set_satellite(s);
  s.frequency = 1450125000;
  s.polarisation = 2;
  acu->set_satellite(s);
  using set = std::pair<std::string, std::string>;
  // Two decimals, rounded: -12.345678 becomes -12.35 and 1450.126 becomes 1450.13. 1450.125 is
  // exact in binary, a true tie, and goes to the even digit, 1450.12. Bandwidth and options are
  // not sent.
  EXPECT_EQ(agent.sets(), (std::vector<set>{{lon, "-12.35"},
                                            {pol, "90.00"},
                                            {freq, "1450.13"},
                                            {lon, "-12.35"},
                                            {pol, "0.00"},
                                            {freq, "1450.12"}}));
  satellite back;
  back.options = "kept";
  acu->get_satellite(back);
  // What comes back is the rounded text, not the value that was set: -12.35 instead of -12.345678.
  EXPECT_EQ(back.longitude, -12350000);
  EXPECT_EQ(back.polarisation, 2);
  EXPECT_EQ(back.frequency, 1450120000);
  EXPECT_EQ(back.bandwidth, 0);
  EXPECT_EQ(back.options, "kept");
}

TEST_F(SlbAcuAgent, PolarisationOtherThanOneOrTwoStopsAfterTheLongitude) {
  satellite s;
  s.longitude = 45000000;
  s.polarisation = 3;
  EXPECT_THAT([&] { acu->set_satellite(s); },
              ThrowsMessage<exception>("Failed to set Polarity"));
  using set = std::pair<std::string, std::string>;
  // The longitude goes out before the polarisation is looked at, so it stays set although the call
  // fails.
  EXPECT_EQ(agent.sets(), (std::vector<set>{{lon, "45.00"}}));
}

TEST_F(SlbAcuAgent, ARefusedSetStopsTheRest) {
  agent.refuse_sets("not-writable");
  satellite s;
  s.polarisation = 1;
  EXPECT_THAT([&] { acu->set_satellite(s); },
              ThrowsMessage<std::runtime_error>(StartsWith("snmpSet failure: ")));
  // The first refused set, the longitude, throws, and the polarisation is not tried.
  EXPECT_TRUE(agent.sets().empty());
  EXPECT_EQ(agent.object(pol), "0.00");
}

TEST_F(SlbAcuAgent, ReadFaultsFailAndNeverReadAsZero) {
  vessel_position p;
  p.latitude = 5;
  agent.set_object(loc, "12.5");
  EXPECT_THAT([&] { acu->get_position(p); }, ThrowsMessage<exception>("Invalid data gotten"));
  agent.set_object(loc, std::string(300, '1') + ",1");
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<std::runtime_error>("snmpGet failure: value longer than 255 bytes"));
  agent.remove_object(loc);
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<std::runtime_error>(
                  "snmpGet failure: No Such Instance currently exists at this OID"));
  // 5 survives all three faults, because get_position() stores the latitude only after both
  // numbers have been converted.
  EXPECT_EQ(p.latitude, 5);
}

TEST_F(SlbAcuAgent, HeadingFailureKeepsTheNewLocation) {
  agent.remove_object(head);
  vessel_position p;
  p.heading = 9;
  EXPECT_THROW(acu->get_position(p), std::runtime_error);
  // Location and heading are separate requests, and the location is stored before the second one
  // is made. After this failure the struct holds a new position beside the old heading.
  EXPECT_EQ(p.latitude, 12500000);
  EXPECT_EQ(p.heading, 9);
}

TEST_F(SlbAcuAgent, WrongPasswordOrUnknownUserFailWithoutTheirSecrets) {
  vessel_position p;
  for (const std::string& text : {net + "2 acu \"wrong secret\" \"priv pass phrase\"",
                                  net + "2 nobody \"auth pass phrase\" \"priv pass phrase\""}) {
    // configure() accepts both texts; wrong credentials show only when the agent is asked.
    acu->configure(text);
    // Caught by hand because one message goes through several checks, among them that no part of a
    // password appears in it.
    try {
      acu->get_position(p);
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), StartsWith("snmpGet failure: ")) << text;
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("secret"))) << e.what();
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("phrase"))) << e.what();
    }
  }
  const std::string log = read_file(agent.log_path());
  EXPECT_THAT(log, testing::Not(HasSubstr("wrong secret")));
}

TEST_F(SlbAcuAgent, AChangedPasswordTakesEffectAtOnce) {
  vessel_position p;
  acu->get_position(p);
  acu->configure(net + "2 acu \"wrong secret\" \"priv pass phrase\"");
  // The successful read just before must not help: keys or sessions from the earlier password may
  // not outlive configure().
  EXPECT_THROW(acu->get_position(p), std::runtime_error);
  acu->configure(config);
  EXPECT_NO_THROW(acu->get_position(p));
  acu->configure(net + "2 other \"other auth\" \"other priv\"");
  EXPECT_NO_THROW(acu->get_position(p));
}

TEST_F(SlbAcuAgent, ALateAgentTimesOutAndIsAskedAfreshAfterwards) {
  vessel_position p;
  acu->get_position(p);
  agent.delay(600ms);
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<std::runtime_error>("snmpGet failure: Timeout"));
  agent.delay(0ms);
  // Without this pause an answer to the timed-out request could still be on its way. The new
  // location then proves the read is fresh: 1 gives 1000000, while a stale answer would give
  // 12500000.
  std::this_thread::sleep_for(1500ms);  // the late answers drain
  agent.set_object(loc, "1,2");
  acu->get_position(p);
  EXPECT_EQ(p.latitude, 1000000);
}

}  // namespace
}  // namespace mivo::acu
