// A voyage: the real dravd with the fake modem (type 58) and the fake ROAM
// controller in the peer namespace, a tick every second. The vessel sails
// into one area (a handoff), to another bound of it (the table in place),
// into a second area (a handoff), through a coordinated area where
// transmit is forbidden and out again. Each step waits on what the fakes
// received; at the end every configuration text, pointing order, transmit
// status and event is checked whole, and so is the first tracking entry.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "roaming/map_test_support.hpp"
#include "testing/fake_modem.hpp"
#include "testing/fake_roam_acu.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using map_test::extended_bound;
using map_test::square;

constexpr int32_t degree = 1000000;

std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.87." + std::to_string(current) + "." + std::to_string(host);
}

constexpr std::chrono::milliseconds patience = 15000ms;

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

std::string file_text(const bytes& b) { return std::string(b.begin(), b.end()); }

const bytes entry_ocean{0x0E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
const bytes entry_approach_a{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
const bytes entry_approach_b{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7};

class voyage : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.set(installation::defaults, "REMOTE-MODEM-ADDRESS", peer_text);
    inst.set(installation::defaults, "REMOTE-MODEM-TYPE", "TMQ8200");
    inst.set(installation::defaults, "TICK-DELAY", "1000");
    inst.set(installation::defaults, "MCMD-RETRY-DELAY", "300");
    inst.set(installation::defaults, "ACU-CONFIG", "udp " + peer_text + " 4800 500");
    inst.write();
    inst.put("config/service-areas",
             "#sam1\n"
             "5,0,1450000000,36000000,-30000000,0,1,Atlantic,\n"
             "12,0,1475000000,54000000,10000000,0,2,North Sea,skew=12\n");
    // Area 5: the approaches (first in file order) lie inside the ocean.
    inst.put("config/service-bounds-5",
             file_text(map_test::service_bound_map({extended_bound(1, "Approaches", square(-20 * degree, 40 * degree, 10 * degree),
                                           {entry_approach_a, entry_approach_b}),
                            extended_bound(2, "Ocean", square(-40 * degree, 40 * degree, 30 * degree), {entry_ocean})})));
    inst.put("config/service-bounds-12",
             file_text(map_test::service_bound_map({extended_bound(1, "Bight", square(0, 50 * degree, 10 * degree))})));
    // A port approach inside the bight where nothing may transmit.
    inst.put("config/coordinated-areas",
             file_text(map_test::coordinated_map(
                 {map_test::coordinated_record(1, 0, 0, square(4 * degree, 51 * degree, 1 * degree))})));
    inst.put("config/modem-config-5", "FREQ#0=1450\nSERVICE_AREA_ID#0=0\nXR_REG_EXTRA#3 = C001FF\nSAT_ID#0=9\n");
    inst.put("config/modem-config-12", "FREQ#0=1475\r\nSERVICE_AREA_ID#0=0\r\n");
    acu.set_position(-30 * degree, 45 * degree, 90 * degree);
  }

  void sail_to(int32_t longitude, int32_t latitude) { acu.set_position(longitude, latitude, 90 * degree); }
  // The transmit values the modem was told, each change once.
  std::vector<int> transmit_changes() const {
    std::vector<int> out;
    for (const bytes& p : modem.payloads(0x20)) {
      EXPECT_EQ(p.size(), 3u);
      EXPECT_EQ(bytes(p.begin() + 1, p.end()), (bytes{0x00, 0x03}));  // three one-second ticks
      if (out.empty() || out.back() != p.at(0)) out.push_back(p.at(0));
    }
    return out;
  }

  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_modem modem{peers, [] {
                     fake_modem::script s;
                     s.follow_images = true;
                     return s;
                   }()};
  fake_roam_acu acu{peers.open_udp_socket(peers.peer_address(), 4800)};
  installation inst;
};

TEST_F(voyage, through_two_areas_a_bound_in_place_and_a_forbidden_area) {
  const uint32_t started = static_cast<uint32_t>(std::time(nullptr));
  auto daemon = start_daemon_answering(inst);

  // Into the ocean of area 5: a handoff.
  ASSERT_TRUE(modem.wait_for_images(1, 15000ms));
  ASSERT_TRUE(eventually([&] { return acu.pointings().size() == 1; }, patience));

  // The first tracking entry, ten seconds after the start, still there.
  bytes entry;
  ASSERT_TRUE(eventually(
      [&] {
        const bytes page = ask(0xE1, cat({be32(0), be32(1)}));
        if (page.size() < 5 || page[4] == 0) return false;
        entry = bytes(page.begin() + 5, page.end());
        return true;
      },
      20000ms));

  // Another bound of the same area: its table written in place.
  sail_to(-15 * degree, 45 * degree);
  ASSERT_TRUE(modem.wait_for(0x30, 1, 10000ms));

  // Into area 12: a second handoff.
  sail_to(5 * degree, 55 * degree);
  ASSERT_TRUE(modem.wait_for_images(2, 15000ms));
  ASSERT_TRUE(eventually([&] { return acu.pointings().size() == 2; }, patience));

  // Into the port approach, and out again.
  sail_to(4 * degree + 500000, 51 * degree + 500000);
  ASSERT_TRUE(eventually([&] { return transmit_changes() == std::vector<int>{1, 0}; }, patience));
  sail_to(5 * degree, 55 * degree);
  ASSERT_TRUE(eventually([&] { return transmit_changes() == std::vector<int>{1, 0, 1}; }, patience));
  EXPECT_TRUE(daemon.running());

  const auto images = modem.images();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(text_of(images[0].data),
            "FREQ#0=1450\nXR_REG_EXTRA#3 = C001010E01020304050607\nSAT_ID#0=9\nSERVICE_AREA_ID#0=5\n");
  EXPECT_EQ(text_of(images[1].data),
            "FREQ#0=1475\r\nXR_REG_EXTRA#0       = C00100\nSERVICE_AREA_ID#0=12\n");

  const std::vector<fake_roam_acu::pointing> pointings = acu.pointings();
  ASSERT_EQ(pointings.size(), 2u);
  EXPECT_EQ(pointings[0].longitude, -30 * degree);
  EXPECT_EQ(pointings[1].longitude, 10 * degree);
  EXPECT_EQ(pointings[0].text, "trkFreq = 1450000000\ntrkWidth = 36000000\ntxPol = H\n");
  EXPECT_EQ(pointings[1].text, "trkFreq = 1475000000\ntrkWidth = 54000000\ntxPol = V\nskew=12");

  EXPECT_EQ(modem.payloads(0x30),
            std::vector<bytes>{cat({bytes{0x01, 0x01, 0xC0, 0x12, 0x01, 0x02}, entry_approach_a, entry_approach_b})});
  EXPECT_EQ(modem.payloads(0x31), std::vector<bytes>{cat({be32(1), u8(0)})});

  const bytes page = ask(0xE5, cat({be32(0), be32(50)}));
  EXPECT_EQ(event_texts(page, false),
            (std::vector<std::string>{"4 0 Started.", "4 0 Handoff succeeded to [5(2)] Atlantic",
                                      "4 0 Handoff succeeded to [12(1)] North Sea"}));

  // Flags 3, type 58, the first tick's poll time, the position in the
  // ocean, area 5's satellite, transmit allowed, and the 26 status bytes.
  ASSERT_EQ(entry.size(), 54u);
  const uint32_t time = uint32_t{entry[2]} << 24 | uint32_t{entry[3]} << 16 | uint32_t{entry[4]} << 8 | entry[5];
  EXPECT_GE(time, started);
  EXPECT_LE(time, started + 12);
  bytes block;
  for (unsigned i = 1; i <= 26; ++i) block.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(entry, cat({u8(3), u8(58), be32(time), be32(static_cast<uint32_t>(-30 * degree)), be32(45 * degree),
                        be32(90 * degree), be32(0), be32(static_cast<uint32_t>(-30 * degree)), u8(1), u8(26), block}));
  EXPECT_EQ(daemon.errors(), "");
  daemon.stop();
}

}  // namespace
