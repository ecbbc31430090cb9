// dravd as a process, seen from the management network: its identity and
// network settings, the resets, the clock and password tools (recording
// stand-ins on its PATH), and IP discovery from another namespace.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;
using argvs = std::vector<std::vector<std::string>>;

const uint32_t loopback = ipv4("127.0.0.1");
constexpr uint16_t unicast_port = 49155;
constexpr uint16_t multicast_port = 49154;
constexpr uint16_t discovery_port = 32896;

bytes newest_page(int count) {
  return cat({be32(static_cast<uint32_t>(-1)), be32(static_cast<uint32_t>(-count))});
}

std::vector<std::string> newest_events(int count) {
  return event_texts(ask(0xE5, newest_page(count)), true);
}

// Asks until the newest event is the given one; the daemon may be between
// closing and reopening its sockets meanwhile.
bool newest_event_becomes(const std::string& text, std::chrono::milliseconds overall = 10000ms) {
  const auto deadline = std::chrono::steady_clock::now() + overall;
  while (std::chrono::steady_clock::now() < deadline) {
    auto page = try_ask(0xE5, newest_page(1), 200ms);
    if (page && event_texts(*page, true) == std::vector<std::string>{text}) return true;
  }
  return false;
}

// Whether nothing listens on 127.0.0.1:port when the datagram arrives:
// the kernel answers it with "port unreachable", which only a connected
// socket hears of. An open socket would keep it for a later reply.
bool refused_at(uint16_t port, const bytes& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(loopback);
  to.sin_port = htons(port);
  bool refused = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 500);
    uint8_t byte;
    refused = ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED;
  }
  ::close(fd);
  return refused;
}

bytes network(const std::string& address, const std::string& mask, const std::string& gateway) {
  return cat({be32(ipv4(address)), be32(ipv4(mask)), be32(ipv4(gateway))});
}

TEST(SystemDaemon, IdentityNetworkSettingsIdentifierAndGroup) {
  installation inst;
  inst.set(installation::defaults, "IP-ADDRESS", "127.0.0.1");
  inst.set(installation::defaults, "SUBNET-MASK", "255.255.255.0");
  inst.set(installation::defaults, "DEFAULT-GATEWAY", "127.0.0.254");
  inst.set(installation::defaults, "MANAGEMENT-NETWORK-IDENTIFIER", "77");
  inst.write();
  auto daemon = start_daemon_answering(inst);

  EXPECT_EQ(ask(0x18), (bytes{0x80, 0x01, 0x03, 0x02, 0x01}));
  EXPECT_EQ(ask(0xEF), network("127.0.0.1", "255.255.255.0", "127.0.0.254"));

  EXPECT_EQ(ask(0xD6), be32(77));
  // Only the low 16 bits are the identifier.
  EXPECT_EQ(ask(0xD5, be32(0x00AB1234)), bytes{});
  EXPECT_EQ(ask(0xD6), be32(0x1234));

  EXPECT_EQ(ask(0xD8), be32(ipv4("239.192.0.1")));
  EXPECT_EQ(ask(0xD7, be32(ipv4("239.1.2.3"))), bytes{});
  EXPECT_EQ(ask(0xD8), be32(ipv4("239.1.2.3")));

  // Before them the first tick's, which finds no modem set.
  EXPECT_EQ(newest_events(4),
            (std::vector<std::string>{"4 0 ZOR multicast address was modified.",
                                      "4 0 Network identifier was modified.",
                                      "1 3 Modem IP address not configured", "4 0 Started."}));
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST(SystemDaemon, NetworkConfigSoftResetRenewsTheSocketsWhileTheTreeRunsOn) {
  installation inst;
  inst.add_stand_in("ifconfig");
  inst.add_stand_in("route");
  inst.write();
  auto daemon = start_daemon_answering(inst);

  const bytes fresh = network("127.0.0.2", "255.255.0.0", "127.0.0.254");
  EXPECT_EQ(ask(0xEE, fresh), bytes{});
  // The reset has closed every socket of the root and waits 2 seconds:
  // requests, queries and group traffic sent now are lost, and harmless.
  std::this_thread::sleep_for(200ms);
  const bytes identity_request = mcmd::datagram(0, 'C', {{0x18, {}}});
  EXPECT_TRUE(refused_at(unicast_port, identity_request));
  EXPECT_TRUE(refused_at(multicast_port, identity_request));
  EXPECT_TRUE(refused_at(discovery_port, {0x01, 0x00, 0x00, 0x00}));

  ASSERT_TRUE(wait_until_answering(loopback, unicast_port, 10000ms)) << daemon.errors();
  EXPECT_EQ(newest_events(2), (std::vector<std::string>{"3 0 Soft reset succeeded!",
                                                        "4 0 Network configuration was modified."}));
  EXPECT_EQ(ask(0xEF), fresh);
  EXPECT_EQ(ask(0x18).size(), 5u);
  // The children kept running: the tracking log is served too.
  EXPECT_EQ(ask(0xE1, cat({be32(static_cast<uint32_t>(-1)), be32(static_cast<uint32_t>(-1))})),
            cat({u8(0), be32(0), be32(0)}));
  // ETHERNET-MODE is false: the interface is not the daemon's business.
  EXPECT_EQ(inst.calls("ifconfig"), argvs{});
  EXPECT_EQ(inst.calls("route"), argvs{});
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST(SystemDaemon, FirmResetRepliesThenEndsWithStatusZeroAndItsEventLast) {
  installation inst;
  inst.write();
  auto daemon = start_daemon_answering(inst);

  // Only the living daemon can have sent this.
  EXPECT_EQ(ask(0xE2, be32(1)), bytes{});
  auto status = daemon.wait(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, exited_with(0));
  EXPECT_EQ(daemon.errors(), "");

  // Whatever supervises the unit starts it again: ports free, log intact.
  auto again = start_daemon_answering(inst);
  // Each start's first tick finds no modem set.
  EXPECT_EQ(newest_events(4),
            (std::vector<std::string>{"1 3 Modem IP address not configured", "4 0 Started.",
                                      "3 0 Firm reset succeeded. System will terminate && restart!",
                                      "1 3 Modem IP address not configured"}));
}

TEST(SystemDaemon, HardResetRunsShutdownAndTheDaemonCarriesOn) {
  struct level_case {
    int32_t level;
    int tool_status;
    argvs calls;
    std::string event;  // empty: none
  };
  const level_case cases[] = {
      {2, 0, {{"shutdown", "-r", "now"}}, "3 0 Hard reset succeeded!"},
      {2, 1, {{"shutdown", "-r", "now"}}, "0 0 Hard reset failed!"},
      {7, 0, {}, ""},
  };
  installation inst;
  inst.write();
  auto daemon = start_daemon_answering(inst);
  std::size_t calls_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", shutdown exits " +
                 std::to_string(c.tool_status));
    inst.add_stand_in("shutdown", c.tool_status);
    const std::string newest_before = newest_events(1).at(0);
    EXPECT_EQ(ask(0xE2, be32(static_cast<uint32_t>(c.level))), bytes{});
    // The reset ran before the next request is taken.
    const std::string newest = newest_events(1).at(0);
    EXPECT_EQ(newest, c.event.empty() ? newest_before : c.event);
    const argvs all = inst.calls("shutdown");
    EXPECT_EQ(argvs(all.begin() + static_cast<long>(calls_before), all.end()), c.calls);
    calls_before = all.size();
    EXPECT_TRUE(daemon.running());
  }
  EXPECT_EQ(daemon.errors(), "");
}

TEST(SystemDaemon, ProgramsItStartsHoldNoDescriptorOfTheDaemons) {
  installation inst;
  // ls lists the folder through a descriptor of its own, the lowest free:
  // 3, unless the daemon handed something down.
  inst.put("bin/shutdown", "#!/bin/sh\nexec /bin/ls /proc/self/fd > '" + inst.dir() + "/calls/fds'\n");
  ASSERT_EQ(::chmod((inst.bin_dir() + "/shutdown").c_str(), 0755), 0);
  inst.write();
  auto daemon = start_daemon_answering(inst);
  EXPECT_EQ(ask(0xE2, be32(2)), bytes{});
  // The reset ran before the next request is taken.
  EXPECT_EQ(newest_events(1).at(0), "3 0 Hard reset succeeded!");
  EXPECT_EQ(read_file(inst.dir() + "/calls/fds"), "0\n1\n2\n3\n");
  EXPECT_TRUE(daemon.running());
}

TEST(SystemDaemon, DateAndTimeReachHwclockOnlyWhenPlain) {
  struct clock_case {
    std::string date, time;
    int tool_status;
    bool tools_run;
    bool success;
  };
  const clock_case cases[] = {
      {"12/31/2024", "23:59:58", 0, true, true},
      {"12/31/2024", "23:59:58", 1, true, false},
      {"12/3a/2024", "23:59:58", 0, false, false},
      {"12/31/2024;", "23:59:58", 0, false, false},
      {"12/31/2024", "23:59;58", 0, false, false},
  };
  installation inst;
  inst.write();
  auto daemon = start_daemon_answering(inst);
  std::size_t calls_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date + " " + c.time + ", hwclock exits " + std::to_string(c.tool_status));
    inst.add_stand_in("hwclock", c.tool_status);
    const bytes reply = ask(0xD9, cat({counted(c.date), counted(c.time)}));
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(be32_at(reply, 0) == 0, c.success);
    const argvs all = inst.calls("hwclock");
    const argvs expected =
        c.tools_run ? argvs{{"hwclock", "--set", "--date", c.date + " " + c.time, "--localtime"},
                            {"hwclock", "--hctosys", "--localtime"}}
                    : argvs{};
    EXPECT_EQ(argvs(all.begin() + static_cast<long>(calls_before), all.end()), expected);
    calls_before = all.size();
    EXPECT_EQ(newest_events(1).at(0), c.success ? "4 0 Date/Time update successful."
                                                : "0 0 Date/Time update unsuccessful.");
  }
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

TEST(SystemDaemon, AdminPasswordGoesOnlyToTheToolsInput) {
  const std::string password = "Wheel house 7!";
  installation inst;
  inst.add_stand_in("chpasswd", 0, true);
  inst.write();
  auto daemon = start_daemon_answering(inst);

  EXPECT_EQ(ask(0xDA, counted(password)), be32(0));
  // The tool is not waited for; its input arrives a little later.
  for (int i = 0; i < 200 && inst.stdin_of("chpasswd").empty(); ++i) usleep(10000);
  EXPECT_EQ(inst.stdin_of("chpasswd"), "admin:" + password + "\n");
  EXPECT_EQ(inst.calls("chpasswd"), argvs{{"chpasswd"}});
  EXPECT_EQ(newest_events(1), std::vector<std::string>{"4 0 Admin password change succeeded!"});

  // Either would let the tool's input name another account.
  for (const std::string refused : {"mate:root", "line\nroot:x"}) {
    SCOPED_TRACE(refused);
    const bytes reply = ask(0xDA, counted(refused));
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_NE(be32_at(reply, 0), 0u);
    EXPECT_EQ(newest_events(1), std::vector<std::string>{"0 0 Admin password change failed!"});
  }
  usleep(200000);  // a wrongly started tool would have recorded itself by now
  EXPECT_EQ(inst.calls("chpasswd"), argvs{{"chpasswd"}});
  EXPECT_EQ(inst.stdin_of("chpasswd"), "admin:" + password + "\n");
  EXPECT_EQ(read_file(inst.event_log()).find(password), std::string::npos);
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

// The unit on one end of a veth pair, the discovering tool and a manager
// of the group in the peer namespace on the other.
TEST(SystemDaemon, DiscoveryAcrossTheLinkAnswersAndSetsTheAddress) {
  const std::array<uint8_t, 6> unit_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  peer_namespace peers("192.168.1.20", "192.168.1.21");
  peers.set_local_hardware_address(unit_mac);
  peers.route_default_via_peer();
  installation inst;
  inst.set(installation::defaults, "IP-ADDRESS", "192.168.1.20");
  inst.set(installation::defaults, "SUBNET-MASK", "255.255.255.0");
  inst.set(installation::defaults, "DEFAULT-GATEWAY", "192.168.1.21");
  inst.set(installation::defaults, "ETHERNET-DEVICE", peers.local_interface());
  inst.write();
  auto daemon = start_daemon_answering(inst);

  // Only broadcasts reach a socket bound to the broadcast address.
  udp_peer listener = udp_peer::adopt(peers.open_udp_socket(INADDR_BROADCAST, discovery_port));
  udp_peer tool = udp_peer::adopt(peers.open_udp_socket(peers.peer_address(), 0));
  const int one = 1;
  ASSERT_EQ(::setsockopt(tool.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one), 0);
  const bytes query{0x01, 0x00, 0x00, 0x00};
  auto reply_for = [&](const std::string& address) {
    return cat({{0x02, 0x00, 0x00, 0x00}, bytes(unit_mac.begin(), unit_mac.end()),
                be32(ipv4(address)), be32(5), {'1', '.', '3', '.', '0'}});
  };
  auto query_answer = [&](uint32_t to) -> std::optional<udp_peer::datagram> {
    tool.send_to(query, to, discovery_port);
    return listener.receive(3000ms);
  };

  for (const char* to : {"192.168.1.20", "192.168.1.255"}) {
    SCOPED_TRACE(std::string("query to ") + to);
    auto heard = query_answer(ipv4(to));
    ASSERT_TRUE(heard);
    EXPECT_EQ(hex(heard->data), hex(reply_for("192.168.1.20")));
    EXPECT_EQ(heard->address, peers.local_address());
    EXPECT_EQ(heard->port, discovery_port);
    EXPECT_EQ(heard->tos, 0xC0);
  }

  // The group the daemon joined on its interface, and the one it moves to.
  udp_peer manager = udp_peer::adopt(peers.open_udp_socket(INADDR_ANY, 0));
  const in_addr out_via{htonl(peers.peer_address())};
  ASSERT_EQ(::setsockopt(manager.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out_via, sizeof out_via), 0);
  const bytes identity_request = mcmd::datagram(0, 'C', {{0x18, {}}});
  const bytes identity = {0x80, 0x01, 0x03, 0x02, 0x01};
  auto group_answer = [&](const std::string& group, std::chrono::milliseconds timeout) {
    return manager.ask(identity_request, ipv4(group), multicast_port, timeout);
  };
  auto heard = group_answer("239.192.0.1", 3000ms);
  ASSERT_TRUE(heard);
  EXPECT_EQ(mcmd::parse(heard->data).lists.at(0).at(0).data, identity);
  EXPECT_EQ(heard->address, peers.local_address());
  EXPECT_EQ(ask(0xD7, be32(ipv4("239.1.2.4"))), bytes{});
  EXPECT_FALSE(group_answer("239.192.0.1", 300ms));
  heard = group_answer("239.1.2.4", 3000ms);
  ASSERT_TRUE(heard);
  EXPECT_EQ(mcmd::parse(heard->data).lists.at(0).at(0).data, identity);

  // A set naming another unit changes nothing: the next query, served after
  // it, still reports the old address, and no reset ran.
  const std::string newest_before = newest_events(1).at(0);
  const bytes new_settings = network("192.168.1.30", "255.255.255.0", "192.168.1.21");
  tool.send_to(cat({{0x03, 0x00, 0x00, 0x00}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, new_settings}),
               peers.local_address(), discovery_port);
  heard = query_answer(peers.local_address());
  ASSERT_TRUE(heard);
  EXPECT_EQ(hex(heard->data), hex(reply_for("192.168.1.20")));
  EXPECT_EQ(newest_events(1).at(0), newest_before);

  // Naming this unit: the settings are taken and a soft reset applies them.
  tool.send_to(cat({{0x03, 0x00, 0x00, 0x00}, bytes(unit_mac.begin(), unit_mac.end()), new_settings}),
               peers.local_address(), discovery_port);
  ASSERT_TRUE(newest_event_becomes("3 0 Soft reset succeeded!")) << daemon.errors();
  EXPECT_FALSE(listener.receive(0ms)) << "a set is not answered";
  EXPECT_EQ(ask(0xEF), new_settings);
  heard = query_answer(peers.local_address());
  ASSERT_TRUE(heard);
  EXPECT_EQ(hex(heard->data), hex(reply_for("192.168.1.30")));
  EXPECT_TRUE(daemon.running());
  EXPECT_EQ(daemon.errors(), "");
}

}  // namespace
