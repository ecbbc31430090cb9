#include "testing/harness.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

#include "testing/mcmd_peer.hpp"

namespace drav_test {
namespace {

TEST(PeerNamespace, PeersBindTheDaemonsPortsAndExchangeOverTheVethPair) {
  peer_namespace peers("10.77.0.1", "10.77.0.2");
  // Both sides hold UDP 49155, as the daemon and the modem do.
  udp_peer local(peers.local_address(), 49155);
  // The bind happens inside the peer namespace, and the descriptor is then used from this thread:
  // a socket stays in the namespace it was created in. Within one namespace the second bind on
  // 49155 would clash.
  udp_peer remote = udp_peer::adopt(peers.open_udp_socket(INADDR_ANY, 49155));

  remote.send_to({1, 2, 3}, peers.local_address(), 49155);
  auto got = local.receive(2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, (bytes{1, 2, 3}));
  EXPECT_EQ(got->address, peers.peer_address());
  EXPECT_EQ(got->port, 49155);

  local.send_to({4}, got->address, got->port);
  auto back = remote.receive(2000ms);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, bytes{4});
  EXPECT_EQ(back->address, peers.local_address());
}

TEST(PeerNamespace, PeerLoopbackIsItsOwn) {
  peer_namespace peers("10.78.0.1", "10.78.0.2");
  udp_peer local(ipv4("127.0.0.1"), 49155);
  udp_peer remote = udp_peer::adopt(peers.open_udp_socket(ipv4("127.0.0.1"), 49155));
  remote.send_to({9}, ipv4("127.0.0.1"), 49155);
  auto at_peer = remote.receive(1000ms);
  ASSERT_TRUE(at_peer);
  EXPECT_EQ(at_peer->data, bytes{9});
  // The peer has already received its datagram by now, so a short wait is enough to show that
  // nothing reached the socket with the same address and port on this side.
  EXPECT_FALSE(local.receive(100ms));
}

TEST(ChildProcess, StandInRecordsItsArgumentsAndExitStatus) {
  installation inst;
  inst.add_stand_in("ip", 3, true);
  // A recording that joined or split words would lose the argument with a space and the empty one;
  // the comparison below wants both back as separate elements.
  child_process child(inst.bin_dir() + "/ip", {"addr", "with space", ""}, inst.environment(),
                      inst.dir());
  auto status = child.wait(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, exited_with(3)) << status->text();
  EXPECT_EQ(inst.calls("ip"),
            (std::vector<std::vector<std::string>>{{"ip", "addr", "with space", ""}}));
  EXPECT_EQ(inst.stdin_of("ip"), "");
  EXPECT_TRUE(inst.calls("other").empty());
}

TEST(ChildProcess, DaemonEnvironmentCarriesTheSanitizerOptionsOfTheRun) {
  installation inst;
  const char* names[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? v : "");
    ::setenv(name, (std::string("marker_") + name + "=1").c_str(), 1);
  }
  child_process child("/usr/bin/env", {}, inst.environment(), inst.dir());
  // The variables go back before the first ASSERT, which returns from the test on failure and
  // would leave the markers to later tests in this process.
  for (const auto& [name, value] : saved) {
    if (value.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
  auto status = child.wait(10000ms);
  ASSERT_TRUE(status);
  const std::string out = child.output();
  EXPECT_NE(out.find("DRAVD_CONFIG_PATH=" + inst.root_path() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PATH=" + inst.bin_dir() + "\n"), std::string::npos) << out;
  for (const char* name : names)
    EXPECT_NE(out.find(std::string(name) + "=marker_" + name + "=1\n"), std::string::npos) << out;
}

TEST(ChildProcess, StopEndsTheChildAndReportsTheSignal) {
  temp_dir dir;
  child_process child("/bin/sleep", {"60"}, {}, dir.path());
  EXPECT_TRUE(child.running());
  EXPECT_FALSE(child.wait(50ms));
  EXPECT_EQ(child.stop(), killed_by(SIGTERM));
  EXPECT_FALSE(child.running());
  // Signal 0 only asks whether the pid exists. A child that had ended but not been waited for
  // would still be found, so -1 shows that it was reaped as well.
  EXPECT_EQ(::kill(child.pid(), 0), -1);
}

TEST(ChildProcess, ADaemonBesideOthersEndsWithItsOutsideEnd) {
  installation inst;
  inst.write();
  {
    child_process daemon = start_daemon_beside(inst, {"dravc"}, inst.dir() + "/ended.txt");
    ASSERT_TRUE(wait_until_answering(ipv4("127.0.0.1"), 49155, 10000ms)) << daemon.errors();
    // Out of scope while it runs: the outside end is killed, not stopped.
  }
  bool gone = false;
  for (int i = 0; i < 25 && !gone; ++i) gone = !wait_until_answering(ipv4("127.0.0.1"), 49155, 200ms);
  EXPECT_TRUE(gone);
}

TEST(ChildProcess, DaemonAnswersVersionFromItsInstallation) {
  installation inst;
  inst.write();
  auto daemon = start_daemon(inst, {"--version"});
  auto status = daemon.wait(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, exited_with(0));
  const std::string out = daemon.output();
  EXPECT_EQ(out.rfind("Version: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out;
  EXPECT_EQ(daemon.errors(), "");
}

TEST(ChildProcess, DaemonThatEndsBeforeAnsweringIsReported) {
  installation inst;
  // Without ACTIVE-CONFIG the daemon cannot start and ends with status 0.
  inst.erase(installation::root, "ACTIVE-CONFIG");
  inst.write();
  try {
    start_daemon_answering(inst, 3000ms);
    FAIL() << "dravd answered";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("dravd ended before answering (exit status 0)"),
              std::string::npos)
        << e.what();
  }
}

TEST(Installation, WritesParameterFilesTheDaemonReads) {
  installation inst;
  inst.set(installation::defaults, "TICK-DELAY", "1000");
  inst.set(installation::active, "REMOTE-MODEM-ADDRESS", "10.0.0.2", 1);
  inst.without_active();
  inst.write();
  const std::string root = read_file(inst.root_path());
  EXPECT_EQ(root.rfind("# ParamFile (DRAV:1.1.1.1)\r\n", 0), 0u);
  EXPECT_NE(root.find("ACTIVE-CONFIG#0=" + inst.active_path() + "\r\n"), std::string::npos);
  EXPECT_NE(root.find("CONFIG-ROOT#0=" + inst.config_root() + "\r\n"), std::string::npos);
  const std::string defaults = read_file(inst.default_path());
  EXPECT_EQ(defaults.rfind("# ParamFile (DRAV:1.1.1.1)\r\n", 0), 0u);
  EXPECT_NE(defaults.find("\r\nTICK-DELAY#0=1000\r\n"), std::string::npos);
  // A value was set for the active file above, yet without_active() wins and the file must not
  // exist.
  EXPECT_NE(::access(inst.active_path().c_str(), F_OK), 0);
  // The length is given because the expected contents end in a NUL byte: five characters and the
  // NUL make 6, where a plain literal would stop at 5.
  EXPECT_EQ(read_file(inst.config_root() + "service-areas"), std::string("#sam1\0", 6));
}

TEST(Readiness, GivesUpWithinItsBoundWhenNothingAnswers) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until_answering(ipv4("127.0.0.1"), 49155, 300ms));
  // The limit lies far above the 300 ms asked for, which leaves room for a slow machine but still
  // catches a wait without a bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

}  // namespace
}  // namespace drav_test
