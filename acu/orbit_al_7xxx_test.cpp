/*
 * Checks the driver at two levels: the text helpers by direct calls, and whole sets and reads
 * against a fake controller reached over TCP. The fixture gives each test its own fake, timer
 * service, work queue and opened driver, with delays short enough to wait out. The timer only
 * posts re-polls to the queue; they run when the test calls drain(), so a test decides when a
 * re-poll takes place. The tests then compare the commands the fake recorded, the driver's state
 * and the exact error texts.
 */
#include "acu/orbit_al_7xxx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "acu/drivers.hpp"
#include "testing/fake_orbit_acu.hpp"
#include "testing/harness.hpp"

namespace mivo::acu {
namespace {

using testing::ElementsAre;
using testing::ThrowsMessage;
using namespace std::chrono_literals;
using fake = drav_test::fake_line_acu;

// --- texts, apart from any connection ---

TEST(OrbitTexts, RepliesAcceptedAndRefused) {
  EXPECT_EQ(orbit::check_reply("$Y:ok", "p ("), "ok");
  EXPECT_EQ(orbit::check_reply("", "p ("), "");
  EXPECT_EQ(orbit::check_reply("$Y", "p ("), "");
  struct row {
    const char* reply;
    const char* error;
  };
  for (const row& r : {row{"$N:busy", "set satlon failed (busy)"},
                       row{"$N", "set satlon failed ()"}, row{"$N:", "set satlon failed ()"}})
    EXPECT_THAT([&] { orbit::check_reply(r.reply, "set satlon failed ("); },
                ThrowsMessage<exception>(r.error))
        << r.reply;
}

TEST(OrbitTexts, NumbersOnTheWire) {
  EXPECT_EQ(orbit::three_decimals(1450005550), "1450.005");  // single precision
  EXPECT_EQ(orbit::three_decimals(-12345678), "-12.346");
  EXPECT_EQ(orbit::three_decimals(0), "0.000");
  struct row {
    int32_t hertz;
    int khz_class;
  };
  // Hertz are cut to whole kHz first, so 69999 counts as 69 and 180999 as 180, each still in the
  // lower class; a negative bandwidth lands in the lowest.
  for (const row& r : {row{69999, 50}, row{70000, 150}, row{180999, 150}, row{181000, 300},
                       row{0, 50}, row{-5000000, 50}, row{2147483647, 300}})
    EXPECT_EQ(orbit::if_bandwidth_class(r.hertz), r.khz_class) << r.hertz;
}

TEST(OrbitTexts, ValuesReadBack) {
  int32_t lat = 0, lon = 0;
  orbit::ship_position("-33.5,151.25", lat, lon);
  EXPECT_EQ(lat, -33500000);
  EXPECT_EQ(lon, 151250000);
  EXPECT_EQ(orbit::scaled_value("150", 1000.0, "x"), 150000);
  EXPECT_EQ(orbit::scaled_value("1450.5", 1000000.0, "x"), 1450500000);
  // "inf" and "nan" do scan as floats and fail only the finite test; 2148 and -2149 are finite but
  // pass the 32-bit limits once scaled by 1,000,000.
  for (const char* bad : {"", "abc", "inf", "nan", "2148", "-2149"})
    EXPECT_THAT([&] { orbit::scaled_value(bad, 1000000.0, "if freq read failed ("); },
                ThrowsMessage<exception>("if freq read failed (malformed reply)"))
        << bad;
  for (const char* bad : {"-33.5", "", "x,1", "1,inf"}) {
    lat = 7;
    EXPECT_THAT([&] { orbit::ship_position(bad, lat, lon); },
                ThrowsMessage<exception>("gps read failed (malformed reply)"))
        << bad;
    EXPECT_EQ(lat, 7);
  }
  EXPECT_EQ(orbit::polarisation_of("xhl"), 1);
  EXPECT_EQ(orbit::polarisation_of("vl"), 2);
  EXPECT_EQ(orbit::polarisation_of("off"), 0);
}

TEST(OrbitTexts, LnbItemsAndTheirLimits) {
  EXPECT_THAT(orbit::lnb_values("lnbv=13;lnbv=18"), ElementsAre("13", "18"));
  // Empty items are skipped, and the key is found anywhere in its item, so "x lnbv=13" yields 13.
  EXPECT_THAT(orbit::lnb_values(";x lnbv=13;;other"), ElementsAre("13"));
  EXPECT_TRUE(orbit::lnb_values("rfselect=1").empty());
  EXPECT_TRUE(orbit::lnb_values("").empty());
  EXPECT_THAT(orbit::lnb_values("lnbv=" + std::string(108, 'v')),
              ElementsAre(std::string(108, 'v')));
  for (const std::string& bad : {std::string("lnbv="), std::string("lnbv=1$"),
                                 std::string("lnbv=13\r"), std::string("lnbv=1\n8"),
                                 std::string("lnbv=") + std::string(109, 'v'),
                                 std::string("lnbv=13;lnbv=\x80")})
    EXPECT_THAT([&] { orbit::lnb_values(bad); },
                ThrowsMessage<exception>("set rcv/lnbv failed (invalid value)"))
        << bad;
}

TEST(OrbitFamily, TheFactoryMakesItAndOptionsAreRefused) {
  const driver_maker make = find_driver("al-7x");
  ASSERT_NE(make, nullptr);
  device* d = make();
  EXPECT_NE(dynamic_cast<orbit_al_7xxx*>(d), nullptr);
  EXPECT_THAT([&] { d->configure("tcp 10.0.0.5 4001|x"); },
              ThrowsMessage<std::runtime_error>("unexpected options in configuration string"));
  d->release();
}

TEST(OrbitFamily, WithoutAChannelRepliesAreEmpty) {
  auto* d = new orbit_al_7xxx;
  d->configure("serial /dev/ttyS0");
  d->open();
  EXPECT_EQ(d->state(), orbit_al_7xxx::settling);
  vessel_position p;
  // An empty value does not scan, so the position read fails as malformed. The IMU poll drops it
  // for the same reason: the state stays at settling and the set below is refused.
  EXPECT_THAT([&] { d->get_position(p); },
              ThrowsMessage<exception>("gps read failed (malformed reply)"));
  EXPECT_THAT([&] { d->set_satellite(satellite{}); },
              ThrowsMessage<exception>("ACU not ready for set command"));
  d->close();
  EXPECT_EQ(d->state(), orbit_al_7xxx::closed);
  d->release();
}

// --- against the fake controller in the peer namespace ---

std::string subnet() {
  static int n = 0;
  return "10.83." + std::to_string(++n) + ".";
}

struct stop_item : work {
  explicit stop_item(work_queue* q_) : q(q_) {}
  void run() override { q->stop(); }
  work_queue* q;
};

class OrbitUnit : public testing::Test {
 protected:
  OrbitUnit() {
    timers.start();
    // Set before open, so that no re-poll can reach the global timer service and queue that the
    // driver uses by default.
    acu->use_scheduler(&timers, &queue);
    acu->set_delays(50ms, 200ms);
    acu->configure("tcp " + net + "2 " + std::to_string(unit.port()) + " 1000");
    acu->open();
  }
  ~OrbitUnit() override {
    // One test releases the driver itself and clears the pointer; release() deletes the object, so
    // it must not be called twice.
    if (acu) {
      acu->close();
      acu->release();
    }
    // A posted re-poll may outlive the driver; its token is null by now, so it runs here without
    // touching the deleted object.
    drain();
    timers.stop();
  }
  // Runs, on this thread, every re-poll the timer has posted so far.
  void drain() {
    // The stop item goes in behind the waiting re-polls, so run() reaches it after them.
    queue.post(new stop_item(&queue));
    queue.run();
  }
  long count(const std::string& part) const {
    const auto cmds = unit.commands();
    return std::count_if(cmds.begin(), cmds.end(),
                         [&](const std::string& c) { return c.find(part) != std::string::npos; });
  }
  static satellite sample() {
    satellite s;
    s.longitude = -12345678;
    s.frequency = 1450005550;
    s.bandwidth = 70000;
    s.polarisation = 1;
    s.options = "lnbv=13;x;lnbv=18";
    return s;
  }

  std::string net = subnet();
  drav_test::peer_namespace peers{net + "1", net + "2"};
  drav_test::fake_orbit_acu unit{
      peers.run([&] { return drav_test::open_tcp_listener(peers.peer_address(), 0); })};
  timer_service timers;
  work_queue queue;
  orbit_al_7xxx* acu = new orbit_al_7xxx;
};

TEST_F(OrbitUnit, SetsTheSatelliteInOrderAndAcquiresAfterTheWait) {
  EXPECT_EQ(acu->state(), orbit_al_7xxx::settling);
  acu->set_satellite(sample());
  EXPECT_EQ(acu->state(), orbit_al_7xxx::ready);
  EXPECT_THAT(unit.commands(),
              ElementsAre("$0vr/od/imus(st,ti)$\n", "$0cr/od/mode$\n", "$0cw/ms/rcv/lnbv/13$\n",
                          "$0cw/ms/rcv/lnbv/18$\n", "$0cw/os/satset/lon/-12.346$\n",
                          "$0cw/ms/rcv/freq/1450.005$\n", "$0cw/ms/nbr/ifbw/150$\n",
                          "$0cw/os/polcmd/hl$\n", "$0cw/od/mode/acqs$\n"));
  const auto timed = unit.timed_commands();
  ASSERT_EQ(timed.size(), 9u);
  // Index 7 is the polarisation command and 8 the acquire; the limit sits 10 ms below the 200 ms
  // wait to leave some timing slack.
  EXPECT_GE(timed[8].at - timed[7].at, 190ms);
  EXPECT_EQ(unit.connections().size(), 1u);

  satellite s = sample();
  s.polarisation = 2;
  s.bandwidth = 181000;
  s.options.clear();
  // Drops the commands recorded so far, or the LNB commands of the first set would be counted for
  // the second.
  unit.forget();
  acu->set_satellite(s);
  EXPECT_EQ(count("lnbv"), 0);
  EXPECT_EQ(unit.value("os/polcmd"), "vl");
  EXPECT_EQ(unit.value("ms/nbr/ifbw"), "300");
}

TEST_F(OrbitUnit, PositionAndSatelliteReadsWhileSettling) {
  // Reads do not go through imu_ready, so they work although the IMU still reports 5.
  unit.set_imu('A', 5);
  unit.set_value("od/shipm/comp", "123.5");
  vessel_position p;
  p.fourth = 42;
  acu->get_position(p);
  EXPECT_EQ(p.latitude, -33500000);
  EXPECT_EQ(p.longitude, 151250000);
  EXPECT_EQ(p.heading, 123500000);
  EXPECT_EQ(p.fourth, 42);

  unit.set_value("os/satset/lon", "-45.5");
  unit.set_value("ms/rcv/freq", "1450.5");
  unit.set_value("os/polcmd", "vl");
  satellite s;
  s.options = "kept";
  acu->get_satellite(s);
  EXPECT_EQ(s.longitude, -45500000);
  EXPECT_EQ(s.polarisation, 2);
  EXPECT_EQ(s.frequency, 1450500000);
  EXPECT_EQ(s.bandwidth, 150000);
  EXPECT_EQ(s.options, "kept");
  EXPECT_EQ(unit.commands().back(), "0cr/ms/nbr/ifbw\n");

  // The position comes back before the compass is refused, so latitude is new while heading keeps
  // its 9.
  unit.refuse("shipm/comp", "nocompass");
  p.heading = 9;
  unit.set_value("od/shipc(lat,lon)", "1.5,2.5");
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<exception>("compass read failed (nocompass)"));
  EXPECT_EQ(p.latitude, 1500000);
  EXPECT_EQ(p.heading, 9);
}

TEST_F(OrbitUnit, ASettlingImuIsPolledAgainWithOneChainOnly) {
  unit.set_imu('A', 5);
  // Each failed set polls once, giving three IMU queries, but only the first schedules a re-poll:
  // pending_ stays set while the item sits in a queue that nobody runs yet.
  for (int i = 0; i < 3; ++i)
    EXPECT_THAT([&] { acu->set_satellite(sample()); },
                ThrowsMessage<exception>("ACU not ready for set command"));
  EXPECT_EQ(acu->state(), orbit_al_7xxx::settling);
  EXPECT_TRUE(acu->repoll_pending());
  EXPECT_EQ(count("imus"), 3);
  EXPECT_EQ(count("mode"), 0);

  // 400 ms lets the 50 ms timer post the item; drain() runs it as the fourth query, and as 5 is
  // still left it schedules the next.
  std::this_thread::sleep_for(400ms);
  drain();
  EXPECT_EQ(count("imus"), 4) << "one re-poll, not three";
  EXPECT_TRUE(acu->repoll_pending()) << "still settling: polls again";

  unit.set_imu('A', 0);
  std::this_thread::sleep_for(400ms);
  drain();
  EXPECT_EQ(acu->state(), orbit_al_7xxx::ready);
  EXPECT_FALSE(acu->repoll_pending());
  // The fifth query found 0 left and scheduled nothing, so another wait and drain must add none.
  std::this_thread::sleep_for(400ms);
  drain();
  EXPECT_EQ(count("imus"), 5);
}

TEST_F(OrbitUnit, CloseAndDestroyLeaveNoRepollToRun) {
  unit.set_imu('A', 5);
  EXPECT_THROW(acu->set_satellite(sample()), exception);
  std::this_thread::sleep_for(400ms);  // the first is posted by now
  // The timer can no longer cancel the posted item, so close() nulls its token and gives the
  // driver a new one for use after the reopen.
  acu->close();
  acu->open();
  // With 10 seconds to go, the second re-poll is still in the timer at release(), which takes the
  // other path: cancelled and deleted.
  acu->set_delays(10000ms, 200ms);
  EXPECT_THROW(acu->set_satellite(sample()), exception);  // the second waits in the timer
  EXPECT_TRUE(acu->repoll_pending());
  acu->release();
  acu = nullptr;
  const long polls = count("imus");
  drain();
  EXPECT_EQ(count("imus"), polls);
}

TEST_F(OrbitUnit, ModeOtherThanSteptOrRefusedIsNotTracking) {
  unit.set_mode("idle");
  EXPECT_THAT([&] { acu->set_satellite(sample()); },
              ThrowsMessage<exception>("ACU not ready for set command"));
  EXPECT_EQ(acu->state(), orbit_al_7xxx::not_tracking);
  // The word is searched for anywhere in the reply. The set also recovers from not_tracking, since
  // its IMU poll makes the state ready first.
  unit.set_mode("xx stept yy");
  EXPECT_NO_THROW(acu->set_satellite(sample()));
  unit.refuse("od/mode$", "nomode");
  EXPECT_THROW(acu->set_satellite(sample()), exception);
  EXPECT_EQ(acu->state(), orbit_al_7xxx::not_tracking);
}

TEST_F(OrbitUnit, PolarisationOtherThanOneOrTwoIsRefusedBeforeItsCommand) {
  for (int polarisation : {0, 3, -1}) {
    unit.forget();
    satellite s = sample();
    s.polarisation = polarisation;
    EXPECT_THAT([&] { acu->set_satellite(s); },
                ThrowsMessage<exception>("Unknown polarization"));
    EXPECT_EQ(count("lnbv"), 2);
    EXPECT_EQ(count("ifbw"), 1);
    EXPECT_EQ(count("polcmd"), 0);
    EXPECT_EQ(count("acqs"), 0);
  }
}

TEST_F(OrbitUnit, RefusalsAndBadLnbValues) {
  unit.refuse("satset/lon", "busy");
  EXPECT_THAT([&] { acu->set_satellite(sample()); },
              ThrowsMessage<exception>("set satlon failed (busy)"));
  EXPECT_EQ(count("rcv/freq"), 0);
  unit.accept_all();

  unit.forget();
  satellite s = sample();
  // The first item is good, but all are checked before the transaction starts, so not even the IMU
  // query goes out.
  s.options = "lnbv=13;lnbv=1$8";
  EXPECT_THAT([&] { acu->set_satellite(s); },
              ThrowsMessage<exception>("set rcv/lnbv failed (invalid value)"));
  EXPECT_TRUE(unit.commands().empty()) << "nothing sent";

  unit.then(fake::answer::of(fake::answer::normal));
  unit.then(fake::answer::of(fake::answer::normal));
  // The first two answers serve the IMU and mode queries, so this one meets the first LNB command.
  // The length 3 keeps the NUL that ends the reply.
  unit.then(fake::answer::bytes(std::string("$N\0", 3)));
  EXPECT_THAT([&] { acu->set_satellite(sample()); },
              ThrowsMessage<exception>("set rcv/lnbv failed ()"));
}

TEST_F(OrbitUnit, LateShortAndGarbledReplies) {
  vessel_position p;
  unit.then(fake::answer::after(1500ms));
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<timeout>("A timeout occured while communicating to the ACU!"));
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(unit.connections().size(), 1u) << "a time-out keeps the connection";

  unit.then(fake::answer::of(fake::answer::cut));
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<std::runtime_error>("The connection was terminated"));
  // The cut connection is replaced without the test reopening it; the next read waits until the
  // second one is up.
  ASSERT_TRUE(unit.wait_for_connections(2, 2000ms));
  acu->get_position(p);
  EXPECT_EQ(p.latitude, -33500000);

  unit.then(fake::answer::of(fake::answer::high_bytes));
  EXPECT_THAT([&] { acu->get_position(p); },
              ThrowsMessage<exception>("gps read failed (malformed reply)"));
  unit.then(fake::answer::of(fake::answer::wrong_first));
  unit.set_value("od/shipc(lat,lon)", "10,20");
  acu->get_position(p);  // only "$N" refuses
  EXPECT_EQ(p.latitude, 10000000);

  unit.set_imu('A', 0);
  // Takes the place of the answer with 0 left. "%1c" reads the g, then the comma fails to match,
  // so the reply is dropped and the state stays at settling.
  unit.then(fake::answer::bytes(std::string("$Y:garbage\xff", 11)));
  EXPECT_THROW(acu->set_satellite(sample()), exception);
  EXPECT_EQ(acu->state(), orbit_al_7xxx::settling) << "an unreadable IMU reply changes nothing";
}

}  // namespace
}  // namespace mivo::acu
