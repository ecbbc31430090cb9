// dravd as a process: its command line, the ways it ends, and the log,
// configuration and factory-reset commands over its real sockets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

#ifndef TERMINATING_DRAVD
#error "TERMINATING_DRAVD names the test build of the daemon"
#endif

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

// These tests start the daemon as a child process over a temporary installation and judge it from
// outside, by its exit status, its two output streams, the files it leaves and its answers on its
// sockets. Settings and files are put in place before the start. Where commands follow one another
// their order matters, because clearing a log or saving the configuration itself adds an event,
// and the next check expects exactly that event.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The casts keep the bit pattern of negative numbers, so page(-1, -5) sends 0xFFFFFFFF and then
// 0xFFFFFFFB. The tests use a negative pair to read back from the newest event and page(0, 5) to
// read forward from the first.
bytes page(int32_t start, int32_t count) {
  return cat({be32(static_cast<uint32_t>(start)), be32(static_cast<uint32_t>(count))});
}

TEST(Daemon, VersionOnlyForExactlyThatOneArgument) {
  installation inst;  // nothing written: there is no root file
  auto version = start_daemon(inst, {"--version"});
  auto status = version.wait(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, exited_with(0));
  const std::string out = version.output();
  // rfind limited to position 0 matches just a prefix, so text before "Version: " would fail too.
  EXPECT_EQ(out.rfind("Version: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7) << out;

  // From here the daemon has to come up in full, which needs the files on disk.
  inst.write();
  // Near misses: a longer word, the right word given twice, a leading space and a short form. Each
  // must be ignored and give a normal start with nothing printed.
  const std::vector<std::vector<std::string>> others = {
      {"--versionx"}, {"--version", "--version"}, {" --version"}, {"-v"}};
  for (const auto& args : others) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " ..." : ""));
    auto daemon = start_daemon(inst, args);
    EXPECT_TRUE(wait_until_answering(ipv4("127.0.0.1"), 49155, 10000ms)) << daemon.errors();
    // Stopping before the next round matters, as all rounds use port 49155 and a surviving daemon
    // would answer for its successor.
    daemon.stop();
    EXPECT_EQ(daemon.output(), "");
  }
}

TEST(Daemon, EndsWithStatusZeroAndNoTraceWhenItCannotStart) {
  struct failure {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*arrange)(installation&);
  };
  const failure cases[] = {
      {"no root file", [](installation& inst) { ::unlink(inst.root_path().c_str()); }},
      {"no default file", [](installation& inst) { ::unlink(inst.default_path().c_str()); }},
      {"event log manager cannot configure",
       [](installation& inst) {
         inst.erase(installation::root, "LOG-FILE-PATH");
         inst.write();
       }},
      {"tracking log manager cannot configure",
       [](installation& inst) {
         inst.erase(installation::root, "TRACKING-FILE-PATH");
         inst.write();
       }},
      {"event log cannot open",
       [](installation& inst) {
         inst.set(installation::root, "LOG-FILE-PATH", inst.dir() + "/missing/events.log");
         inst.write();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    installation inst;
    // Each case starts from a complete installation and then breaks one thing, so the ending can
    // be put down to that one change.
    inst.write();
    c.arrange(inst);
    auto daemon = start_daemon(inst);
    auto status = daemon.wait(10000ms);
    ASSERT_TRUE(status);
    // A failed start looks just like a normal end: status zero and both streams empty. Whoever
    // starts the daemon cannot tell the two apart by these.
    EXPECT_EQ(*status, exited_with(0));
    EXPECT_EQ(daemon.output(), "");
    EXPECT_EQ(daemon.errors(), "");
    EXPECT_FALSE(exists(inst.event_log()));
  }
}

TEST(Daemon, ServesTheLogAndConfigurationCommands) {
  installation inst;
  // This name is missing from the saved text expected further down, which shows that a save does
  // not carry it over.
  inst.set(installation::active, "OLD-SETTING", "1");
  inst.write();
  auto daemon = start_daemon_answering(inst);

  // The first tick runs before any request is answered, and finds no modem set.
  EXPECT_EQ(event_texts(ask(0xE5, page(-1, -5)), true),
            (std::vector<std::string>{"1 3 Modem IP address not configured", "4 0 Started."}));
  EXPECT_EQ(ask(0xE4), bytes{0});
  // Five events are asked for and one comes back: the clearing is recorded after the log is
  // emptied, so its own entry survives.
  EXPECT_EQ(event_texts(ask(0xE5, page(0, 5)), false),
            std::vector<std::string>{"4 0 Clear Event Log command invoked."});

  // With no entries the answer is nine bytes, a zero status byte and two zero words.
  EXPECT_EQ(ask(0xE1, page(-1, -1)), cat({u8(0), be32(0), be32(0)}));
  EXPECT_EQ(ask(0xE0), bytes{0});
  EXPECT_EQ(event_texts(ask(0xE5, page(-1, -1)), true),
            std::vector<std::string>{"4 0 Clear Tracking Log command invoked."});

  // A save writes what the managers hold: nothing of the old file.
  EXPECT_EQ(ask(0xE3, be32(0)), bytes{});
  // The comparison is byte for byte, with CRLF line ends and names in alphabetical order, so a new
  // saved setting or a changed default has to be added here.
  EXPECT_EQ(read_file(inst.active_path()),
            "# ParamFile (DRAV:1.1.1.1)\r\n"
            "ACU-CONFIG#0=udp 127.0.0.1 4800\r\n"
            "ACU-TYPE#0=roam\r\n"
            "DEFAULT-GATEWAY#0=127.0.0.1\r\n"
            "IP-ADDRESS#0=127.0.0.1\r\n"
            "MANAGEMENT-MULTICAST-ADDRESS#0=239.192.0.1\r\n"
            "MANAGEMENT-NETWORK-IDENTIFIER#0=0\r\n"
            "REMOTE-MODEM-ADDRESS#0=0.0.0.0\r\n"
            "REMOTE-MODEM-TYPE#0=TMQ410\r\n"
            "SHORELINE-INHIBIT#0=0\r\n"
            "STEALTH-MODE#0=false\r\n"
            "SUBNET-MASK#0=255.0.0.0\r\n"
            "TRACKING-PERIOD#0=60\r\n");
  EXPECT_EQ(event_texts(ask(0xE5, page(-1, -1)), true),
            std::vector<std::string>{"4 4 Configuration saved."});
  // Value 2 must be followed by two bytes. With one the request fails as an underflow; with both,
  // and the last one zero, it is accepted and the daemon keeps running.
  EXPECT_EQ(ask(0xE3, cat({be32(2), u8(1)})), mcmd::failed("underflow"));
  EXPECT_EQ(ask(0xE3, cat({be32(2), u8(1), u8(0)})), bytes{});

  EXPECT_TRUE(daemon.running());
  daemon.stop();
}

TEST(Daemon, FlashResetEndsTheDaemonAndFeedsThePasswordToTheTool) {
  for (bool service_database : {false, true}) {
    SCOPED_TRACE(service_database ? "with the service database" : "settings only");
    installation inst;
    inst.set(installation::root, "FACTORY-ADMIN-PASSWORD", "Pelorus");
    inst.add_stand_in("chpasswd", 0, true);
    inst.write();
    inst.put("config/modem-config-4", "modem");
    // A table without rows, unlike the one the reset writes.
    inst.put("config/service-areas", "#sam1\n");
    auto daemon = start_daemon_answering(inst);

    // The first flag chooses whether the service files are reset as well; the last one, set here
    // and zero in the previous test, is what makes the daemon carry out the reset and end.
    EXPECT_EQ(ask(0xE3, cat({be32(2), u8(service_database ? 1 : 0), u8(1)})), bytes{});
    auto status = daemon.wait(10000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, exited_with(0));
    EXPECT_EQ(daemon.errors(), "");
    EXPECT_FALSE(exists(inst.active_path()));
    EXPECT_EQ(exists(inst.config_root() + "modem-config-4"), !service_database);
    // The explicit length of 6 keeps the trailing NUL that the reset writes; built from the bare
    // literal, the string would stop after the five characters of "#sam1".
    EXPECT_EQ(read_file(inst.config_root() + "service-areas"),
              service_database ? std::string("#sam1\0", 6) : "#sam1\n");

    // The tool runs on its own; its input arrives a little later.
    for (int i = 0; i < 200 && inst.stdin_of("chpasswd").empty(); ++i) usleep(10000);
    EXPECT_EQ(inst.stdin_of("chpasswd"), "admin:Pelorus\n");
    // One call with no arguments: the password travels through standard input and does not show on
    // the command line.
    EXPECT_EQ(inst.calls("chpasswd"), std::vector<std::vector<std::string>>{{"chpasswd"}});
  }
}

TEST(Daemon, TerminateRunsTheWholeShutdown) {
  installation inst;
  inst.write();
  // Started directly rather than through start_daemon, because this test needs the separate
  // terminating build.
  child_process daemon(TERMINATING_DRAVD, {}, inst.environment(), inst.dir());
  ASSERT_TRUE(wait_until_answering(ipv4("127.0.0.1"), 49155, 10000ms)) << daemon.errors();
  udp_peer peer(ipv4("127.0.0.1"), 0);
  // Sent from a bare socket on any free port, without waiting for a reply; the exit status is the
  // evidence that it arrived.
  peer.send_to(mcmd::datagram(0, 'C', {{0xFE, {}}}), ipv4("127.0.0.1"), 49155);
  auto status = daemon.wait(10000ms);
  ASSERT_TRUE(status);
  // Under the sanitizers a leak or a thread left running would show here.
  EXPECT_EQ(*status, exited_with(0));
  EXPECT_EQ(daemon.errors(), "");
  EXPECT_EQ(daemon.output(), "");
  // The sockets are closed: a new daemon can take the port at once.
  auto again = start_daemon_answering(inst);
  again.stop();
}

}  // namespace
