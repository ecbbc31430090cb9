// IP discovery between the test's namespace, where the unit runs on one end
// of a veth pair, and a peer namespace on the other end where the
// discovering tool sits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "admin/admin_test_support.hpp"
#include "admin/reset_unit.hpp"
#include "framework/fd_watch.hpp"
#include "framework/multicommand_server.hpp"

namespace {

using namespace admin_test;
using drav_test::be32;
using drav_test::cat;
using drav_test::ipv4;
using drav_test::udp_peer;
using ::testing::ElementsAre;
namespace wire = drav_test::mcmd;

const bytes unit_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const bytes query{0x01, 0x00, 0x00, 0x00};

struct wired_pair {
  wired_pair() {
    std::array<uint8_t, 6> mac{};
    std::copy(unit_mac.begin(), unit_mac.end(), mac.begin());
    peers.set_local_hardware_address(mac);
    // The limited broadcast needs a route out in a namespace that has none.
    peers.route_default_via_peer();
  }
  drav_test::peer_namespace peers{"192.168.1.20", "192.168.1.21"};
};

class discovery : public running_unit {
 protected:
  // One pair for the whole suite: a deleted namespace takes its pair away
  // only some time later, and a second pair with the same addresses would
  // meet the first one's routes.
  static void SetUpTestSuite() { shared_link = new wired_pair; }
  static void TearDownTestSuite() {
    delete shared_link;
    shared_link = nullptr;
  }
  std::string device() override { return link.peers.local_interface(); }

  // Sent by the tool from the peer namespace to the unit's address.
  void tool_sends(const bytes& datagram) {
    tool.send_to(datagram, link.peers.local_address(), mivo::system_manager::discovery_port);
  }
  std::optional<udp_peer::datagram> broadcast_heard(std::chrono::milliseconds timeout = 3s) {
    return listener.receive(timeout);
  }
  // The reply a query gets, or nothing.
  std::optional<bytes> ask_unit() {
    tool_sends(query);
    auto heard = broadcast_heard();
    if (!heard) return std::nullopt;
    return heard->data;
  }
  static bytes reply_for(uint32_t address) {
    return cat({{0x02, 0x00, 0x00, 0x00}, unit_mac, be32(address), be32(5),
                {'1', '.', '3', '.', '0'}});
  }

  static inline wired_pair* shared_link = nullptr;
  wired_pair& link = *shared_link;
  // Only broadcasts reach a socket bound to the broadcast address.
  udp_peer listener =
      udp_peer::adopt(link.peers.open_udp_socket(INADDR_BROADCAST, mivo::system_manager::discovery_port));
  udp_peer tool = udp_peer::adopt(link.peers.open_udp_socket(link.peers.peer_address(), 0));
};

TEST_F(discovery, QueryIsAnsweredByBroadcastWithMacAddressAndVersion) {
  tool_sends(query);
  auto heard = broadcast_heard();
  ASSERT_TRUE(heard);
  EXPECT_EQ(drav_test::hex(heard->data), drav_test::hex(reply_for(ipv4("192.168.1.20"))));
  EXPECT_EQ(heard->data.size(), 23u);
  EXPECT_EQ(heard->address, ipv4("192.168.1.20"));
  EXPECT_EQ(heard->port, mivo::system_manager::discovery_port);
  EXPECT_EQ(heard->tos, 0xC0);
  // Trailing bytes after the opcode do not matter.
  tool_sends(cat({query, {0xFF, 0xFF}}));
  ASSERT_TRUE(broadcast_heard());
  EXPECT_TRUE(log.events().empty());
}

TEST_F(discovery, WhatIsNotAQueryForThisUnitIsIgnoredAndTheNextQueryAnswered) {
  struct ignored_case {
    const char* name;
    bytes datagram;
  };
  const ignored_case cases[] = {
      {"opcode sent big-endian", {0x00, 0x00, 0x00, 0x01}},
      {"a reply", reply_for(ipv4("192.168.1.99"))},
      {"unknown opcode", {0x09, 0x00, 0x00, 0x00}},
      {"two bytes", {0x01, 0x00}},
      {"set for another unit",
       cat({{0x03, 0x00, 0x00, 0x00}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, be32(ipv4("10.0.0.5")),
            be32(ipv4("255.0.0.0")), be32(ipv4("10.0.0.1"))})},
      {"set cut inside the address", cat({{0x03, 0x00, 0x00, 0x00}, unit_mac, {0x0A, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_sends(c.datagram);
    EXPECT_FALSE(broadcast_heard(300ms));
    EXPECT_EQ(ask_unit(), reply_for(ipv4("192.168.1.20")));
  }
  settle();
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(recorded_pauses().empty());
}

TEST_F(discovery, QueryFromTheUnitsOwnAddressIsIgnored) {
  udp_peer self{link.peers.local_address(), 0};
  self.send_to(query, link.peers.local_address(), mivo::system_manager::discovery_port);
  EXPECT_FALSE(broadcast_heard(500ms));
  EXPECT_TRUE(ask_unit());
}

TEST_F(discovery, SetNamingThisUnitStoresTheSettingsAndSoftResets) {
  struct set_case {
    const char* name;
    uint32_t address, mask, gateway;
  };
  const set_case cases[] = {
      {"the settings it already has", ipv4("192.168.1.20"), ipv4("255.255.255.0"), ipv4("192.168.1.1")},
      {"new settings", ipv4("10.1.2.3"), ipv4("255.255.0.0"), ipv4("10.1.0.1")},
  };
  std::size_t resets = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tool_sends(cat({{0x03, 0x00, 0x00, 0x00}, unit_mac, be32(c.address), be32(c.mask),
                    be32(c.gateway), {0xEE}}));
    EXPECT_FALSE(broadcast_heard(300ms));
    settle();
    ++resets;
    EXPECT_EQ(recorded_pauses().size(), resets);
    auto events = log.events();
    ASSERT_EQ(events.size(), resets);
    EXPECT_EQ(events.back(), (logged{3, 0, "Soft reset succeeded!"}));
    uint32_t address = 0, mask = 0, gateway = 0;
    on_main([&] {
      address = root->ip_address();
      mask = root->subnet_mask();
      gateway = root->default_gateway();
    });
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(mask, c.mask);
    EXPECT_EQ(gateway, c.gateway);
    // The reopened socket answers with what was set.
    EXPECT_EQ(ask_unit(), reply_for(c.address));
  }
  EXPECT_TRUE(tools.calls().empty());
}

// A datagram whose handler is already queued when the soft reset closes the
// sockets must neither fail the reset nor leave the new sockets unserved.
TEST_F(discovery, SoftResetWithHandlersQueuedKeepsServing) {
  bool both_queued = false;
  on_main([&] {
    const int discovery_fd = root->discovery_socket();
    const int unicast_fd = mivo::multicommand::unicast_descriptor();
    tool_sends(query);
    client.send_to(wire::datagram(0, 'C', {{0x18, {}}}), loopback, 49155);
    // The watcher takes each registration as it posts the handler.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while ((mivo::the_fd_watch.contains(discovery_fd, mivo::fd_watch::readable) ||
            mivo::the_fd_watch.contains(unicast_fd, mivo::fd_watch::readable)) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    both_queued = !mivo::the_fd_watch.contains(discovery_fd, mivo::fd_watch::readable) &&
                  !mivo::the_fd_watch.contains(unicast_fd, mivo::fd_watch::readable);
    mivo::reset_unit(mivo::reset_unit::soft).run();
  });
  settle();
  ASSERT_TRUE(both_queued) << "the watcher never took the registrations: nothing was queued";
  EXPECT_THAT(log.events(), ElementsAre(logged{3, 0, "Soft reset succeeded!"}));
  // Whatever came before the reset is gone with the old sockets; the new
  // ones are served.
  while (broadcast_heard(100ms)) {
  }
  while (client.receive(100ms)) {
  }
  EXPECT_EQ(ask_unit(), reply_for(ipv4("192.168.1.20")));
  EXPECT_EQ(ask(0x18, {}).size(), 5u);
}

TEST_F(discovery, StatusSocketSendsFromPort49152) {
  udp_peer server = udp_peer::adopt(link.peers.open_udp_socket(link.peers.peer_address(), 49152));
  ssize_t sent = -1;
  on_main([&] { sent = root->send_to("abc", 3, 0, link.peers.peer_address()); });
  EXPECT_EQ(sent, 3);
  auto heard = server.receive(3s);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->data, (bytes{'a', 'b', 'c'}));
  EXPECT_EQ(heard->address, link.peers.local_address());
  EXPECT_EQ(heard->port, 49152);
}

}  // namespace
