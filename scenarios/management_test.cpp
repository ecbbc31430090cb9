// dravd as a process seen from its management server, which sits in the
// peer namespace on UDP 49152: registration requests once the server has
// told the unit its address, status updates once it has confirmed, an
// update to whoever asks for a reset, and updates that carry on through
// a soft reset.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/fake_management_server.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using server_message = fake_management_server::message;

// Plays the management server against a running daemon and checks what it sends, in what order and
// how far apart. The fixture gives each test its own subnet, peer namespace, fake server and
// installation with short timers. A test then starts the daemon, steers it through the fake server
// and sorts the recorded messages into registration requests and status updates. Registration
// comes before periodic updates: the daemon must first be given the server's address and then be
// confirmed, so the order of those calls decides what is heard.
std::string subnet_address(int host) {
  static int runs = 0;
  static int current = -1;
  if (host == 1) current = ++runs;
  return "10.82." + std::to_string(current) + "." + std::to_string(host);
}

// Twelve bytes in this order serve both as the value of item 0x01 in the daemon's messages and as
// the body of the 0xEE command.
bytes network(uint32_t address, uint32_t mask, uint32_t gateway) {
  return cat({be32(address), be32(mask), be32(gateway)});
}

// Starts at -1 and counts backwards, so newest_events(1) sends -1 twice and gets the latest event
// alone.
std::vector<std::string> newest_events(int count) {
  return event_texts(ask(0xE5, cat({be32(static_cast<uint32_t>(-1)),
                                    be32(static_cast<uint32_t>(-count))})),
                     true);
}

class ManagedDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.set(installation::defaults, "IP-ADDRESS", local_text);
    inst.set(installation::defaults, "SUBNET-MASK", "255.255.255.0");
    inst.set(installation::defaults, "DEFAULT-GATEWAY", peer_text);
    // 513 is 0x0201, which the tests look for as the bytes 02 01 in item 0x03.
    inst.set(installation::defaults, "MANAGEMENT-NETWORK-IDENTIFIER", "513");
    inst.set(installation::defaults, "REGISTRATION-THRESHOLD", "1");
    // The intervals are written from the same constants that the assertions use, so changing one
    // moves both together.
    inst.set(installation::defaults, "REGISTRATION-SHORT-INTERVAL", std::to_string(short_interval.count()));
    // Far longer than any wait in these tests, so requests spaced by this interval would not turn
    // up in time.
    inst.set(installation::defaults, "REGISTRATION-LONG-INTERVAL", "600000");
    inst.set(installation::defaults, "PERIODIC-UPDATE-INTERVAL", std::to_string(periodic.count()));
    inst.add_stand_in("ifconfig");
    inst.add_stand_in("route");
    inst.write();
  }

  // Returns copies in order of arrival, taken at the moment of the call; messages that come later
  // need another call.
  std::vector<server_message> registrations() const {
    std::vector<server_message> out;
    for (auto& m : server.messages())
      if (m.registration()) out.push_back(m);
    return out;
  }
  std::vector<server_message> updates() const {
    std::vector<server_message> out;
    for (auto& m : server.messages())
      if (!m.registration()) out.push_back(m);
    return out;
  }
  // Waits until the server has heard n updates in all.
  bool updates_reach(std::size_t n, std::chrono::milliseconds overall) const {
    const auto deadline = std::chrono::steady_clock::now() + overall;
    while (updates().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The server counts messages of both kinds, so this waits for one more than it holds now and
      // the loop then counts the updates again. A message landing between the two counts costs at
      // most one 50 ms slice, and the deadline is overrun by little more than that.
      server.wait_for(server.messages().size() + 1, 50ms);
    }
    return true;
  }

  const std::chrono::milliseconds short_interval{200};
  const std::chrono::milliseconds periodic{400};
  // Timers are never early; a loaded machine may make them late.
  const std::chrono::milliseconds early{60};
  const std::chrono::milliseconds late{800};

  // Members are initialised in the order they are declared, and these depend on it: the local
  // address picks the subnet, the namespace needs both addresses, and the server needs a socket
  // opened in that namespace.
  std::string local_text = subnet_address(1);
  std::string peer_text = subnet_address(2);
  peer_namespace peers{local_text, peer_text};
  fake_management_server server{peers.open_udp_socket(peers.peer_address(), fake_management_server::port),
                                peers.local_address()};
  installation inst;
};

TEST_F(ManagedDaemon, RegistersOnceTheServerIsKnownThenReportsAtItsPeriod) {
  auto daemon = start_daemon_answering(inst);
  // Three intervals of silence, 600 ms, show that the daemon sends no request while it has no
  // address to send to.
  std::this_thread::sleep_for(3 * short_interval);
  EXPECT_TRUE(server.messages().empty()) << "no server was known";

  // The server confirms the third request.
  server.acknowledge_registration(3);
  EXPECT_EQ(server.set_version(0x00020001), bytes{0});
  // Giving the address sets the requests going, so the confirmation rule and the version have to
  // be in place before it.
  EXPECT_EQ(server.set_address(peers.peer_address()), bytes{0});
  // Allows two gaps between three requests, three periods and four delays: 400 + 1200 + 3200 =
  // 4800 ms.
  ASSERT_TRUE(updates_reach(3, 2 * short_interval + 3 * periodic + 4 * late)) << daemon.errors();

  const auto requests = registrations();
  // Exactly three, although updates have been arriving since: requests stop once one is confirmed.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t k = 1; k < requests.size(); ++k) {
    // With the margins, a gap may lie anywhere from 140 ms up to, but not including, 1000 ms.
    EXPECT_GE(requests[k].at - requests[k - 1].at, short_interval - early);
    EXPECT_LT(requests[k].at - requests[k - 1].at, short_interval + late);
  }
  // Each item is a tag, a length and a value, which makes 14 + 18 + 4 = 36 bytes. A request
  // carries them after eight leading bytes, an update after six.
  const bytes unit_items = cat({{0x01, 12}, network(peers.local_address(), ipv4("255.255.255.0"),
                                                    peers.peer_address()),
                                {0x02, 16}, be32(1), be32(1), be32(3), be32(0),
                                {0x03, 2, 0x02, 0x01}});
  EXPECT_EQ(hex(requests[0].data), hex(cat({{0x00, 'I', 0x00, 0x80, 0, 4, 0x00, 0}, unit_items})));
  EXPECT_EQ(requests[0].from, peers.local_address());
  EXPECT_EQ(requests[0].from_port, 49152);

  const auto heard = updates();
  for (std::size_t k = 0; k < heard.size(); ++k) {
    SCOPED_TRACE("update " + std::to_string(k + 1));
    ASSERT_TRUE(heard[k].well_formed);
    EXPECT_EQ(heard[k].sequence, k + 1);
    EXPECT_EQ(bytes(heard[k].data.begin() + 6, heard[k].data.begin() + 6 + unit_items.size()),
              unit_items);
    const auto tags = heard[k].tags();
    // Stops the test before the next line reads four tags from a shorter list. Tags after the
    // fourth are left open.
    ASSERT_GE(tags.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(tags.begin(), tags.begin() + 4),
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x41}));
    if (k > 0) {
      EXPECT_GE(heard[k].at - heard[k - 1].at, periodic - early);
    }
  }
  // The first leaves as soon as the confirmation is taken.
  EXPECT_LT(heard[0].at - requests.back().at, late);
  EXPECT_EQ(newest_events(1), std::vector<std::string>{"4 0 Registered with ZOR"});
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST_F(ManagedDaemon, WhoeverAsksForAResetHearsAStatusUpdateFirst) {
  auto daemon = start_daemon_answering(inst);
  // Neither known to the unit nor confirmed: the requester hears it anyway.
  EXPECT_EQ(server.command(0xE2, be32(7), 3000ms), bytes{});
  ASSERT_TRUE(server.wait_for(1, 3000ms));
  EXPECT_EQ(server.command(0xE2, be32(1), 3000ms), bytes{});
  const auto status = daemon.wait(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, exited_with(0));

  const auto heard = server.messages();
  // Two commands, two updates and no registration request, since this test never gives the daemon
  // a server address.
  ASSERT_EQ(heard.size(), 2u);
  for (std::size_t k = 0; k < heard.size(); ++k) {
    SCOPED_TRACE("update " + std::to_string(k + 1));
    EXPECT_FALSE(heard[k].registration());
    EXPECT_EQ(heard[k].sequence, k + 1);
    EXPECT_EQ(heard[k].from_port, 49152);
    EXPECT_EQ(heard[k].value(0x03), (bytes{0x02, 0x01}));
  }
}

TEST_F(ManagedDaemon, UpdatesGoOnThroughASoftResetWithTheNewSettings) {
  auto daemon = start_daemon_answering(inst);
  EXPECT_EQ(server.set_address(peers.peer_address()), bytes{0});
  // The confirmation is sent by hand here, so a request has to arrive before there is anything to
  // confirm.
  ASSERT_TRUE(server.wait_for(1, short_interval + late));
  EXPECT_EQ(server.acknowledge(), bytes{});
  ASSERT_TRUE(updates_reach(1, late));

  // The reset holds the main thread for two seconds with the sockets
  // closed; the update due meanwhile waits, then leaves from the reopened
  // socket with the new settings, and the cycle goes on.
  const auto changed = std::chrono::steady_clock::now();
  const bytes fresh = network(peers.local_address(), ipv4("255.255.0.0"), peers.peer_address());
  EXPECT_EQ(server.command(0xEE, fresh, 3000ms), bytes{});
  ASSERT_TRUE(wait_until_answering(ipv4("127.0.0.1"), 49155, 10000ms)) << daemon.errors();
  // Counted once the sockets answer again. Asking for two more updates shows that the cycle
  // continues and not merely that one delayed update got out.
  const std::size_t before = updates().size();
  ASSERT_TRUE(updates_reach(before + 2, 2 * periodic + 2 * late)) << daemon.errors();
  const auto heard = updates();
  EXPECT_GE(heard.back().at - changed, 2s);
  EXPECT_EQ(heard.back().value(0x01), fresh);
  // Numbers must rise but may skip, unlike in the first test, where they have to be consecutive.
  for (std::size_t k = 1; k < heard.size(); ++k) EXPECT_GT(heard[k].sequence, heard[k - 1].sequence);
  // A second request may leave before the confirmation is taken; more than two would mean that the
  // soft reset had started registration afresh.
  EXPECT_TRUE(registrations().size() <= 2u);
  EXPECT_EQ(newest_events(1), std::vector<std::string>{"3 0 Soft reset succeeded!"});
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

}  // namespace
