/*
 * Tests the root manager at three distances. Tests on a bare object call configure and save
 * directly; tests on a running unit send command codes with ask and compare the reply bytes; tests
 * of resets that end the process fork a child and judge it by its exit code and its log. Tools,
 * waits and log events are recorded, and a test compares those records after the reply. A reset
 * runs after its reply has gone out, so tests call settle before looking at what a reset did. The
 * multicommand settings are process-wide, so they must be put back or set afresh between cases.
 */
#include "admin/system_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "admin/admin_test_support.hpp"
#include "admin/reset_unit.hpp"
#include "framework/errors.hpp"
#include "framework/multicommand.hpp"
#include "framework/param_values.hpp"

namespace {

using namespace admin_test;
using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::ipv4;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
namespace mc = mivo::multicommand;
namespace wire = drav_test::mcmd;

// Decodes a status reply of four bytes, most significant first: 00 00 00 01 gives 1. Any other
// size throws, so an empty or failed reply can't pass for a status.
uint32_t status_of(const bytes& reply) {
  if (reply.size() != 4) throw std::runtime_error("status reply of " + std::to_string(reply.size()));
  // Each shifted byte is widened first. Left as uint8_t it would be promoted to int, and a top
  // byte of 0x80 or more shifted by 24 would reach the sign bit.
  return uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 | reply[3];
}

// --- configuration, without a running queue ---

class configured_root : public ::testing::Test {
 protected:
  // These settings live outside the root and outlast it, so they are zeroed here for whichever
  // test runs next in the process.
  void TearDown() override {
    mc::set_interface_address(0, 0);
    mc::set_multicast_address(0);
    mc::set_network_identifier(0);
  }
  mivo::system_manager root;
};

// The active file holds only two of the keys. The other five must be found in the defaults behind
// it, which shows that configure reads through the chain.
TEST_F(configured_root, ReadsTheSevenKeysThroughTheChainAndHandsTheServerItsShare) {
  mivo::param_file defaults;
  write_unit_settings(defaults, "eth0");
  mivo::param_file active(&defaults);
  active.set("MANAGEMENT-NETWORK-IDENTIFIER", 0, "70000");  // only the low 16 bits count
  active.set("ETHERNET-MODE", 0, "true");
  root.configure({&active, true});

  EXPECT_EQ(root.ip_address(), ipv4("192.168.1.20"));
  EXPECT_EQ(root.subnet_mask(), ipv4("255.255.255.0"));
  EXPECT_EQ(root.default_gateway(), ipv4("192.168.1.1"));
  EXPECT_TRUE(root.ethernet_mode());
  EXPECT_EQ(root.ethernet_device(), "eth0");
  EXPECT_EQ(mc::interface_address(), ipv4("192.168.1.20"));
  EXPECT_EQ(mc::interface_mask(), ipv4("255.255.255.0"));
  EXPECT_EQ(mc::multicast_address(), ipv4("239.192.0.1"));
  // 70000 is 65536 + 4464, so the identifier becomes 4464.
  EXPECT_EQ(root.network_identifier(), 70000 & 0xFFFF);
  // Nothing the server tells the unit comes from a file.
  EXPECT_EQ(root.management_server_address(), 0u);
  EXPECT_EQ(root.management_server_version(), 0u);
  // Configuring opens nothing: both descriptors keep their initial -1 until start.
  EXPECT_EQ(root.status_socket(), -1);
  EXPECT_EQ(root.discovery_socket(), -1);

  // This file has no defaults behind it, so a key found in it was written by save itself.
  mivo::param_file saved;
  root.save(saved);
  std::string value;
  EXPECT_TRUE(saved.value("MANAGEMENT-NETWORK-IDENTIFIER", 0, value));
  // The cut value is saved in decimal, not the text that was read.
  EXPECT_EQ(value, "4464");
  // The two Ethernet keys are read by configure but not written back by save.
  EXPECT_FALSE(saved.value("ETHERNET-MODE", 0, value));
  EXPECT_FALSE(saved.value("ETHERNET-DEVICE", 0, value));
}

// Each row spoils one key and expects three things: an error naming that key, server settings left
// untouched, and an address read earlier kept in the root.
TEST_F(configured_root, MissingOrBadKeyFailsAndTheServerKeepsWhatItHad) {
  struct bad_case {
    const char* key;
    const char* value;  // null: the key is missing
    const char* error_end;
  };
  // A null value leaves the key out; any other value replaces the good one. The last name has 16
  // characters, one more than the limit.
  const bad_case cases[] = {
      {"IP-ADDRESS", nullptr, "parameter not found (IP-ADDRESS)"},
      {"SUBNET-MASK", nullptr, "parameter not found (SUBNET-MASK)"},
      {"DEFAULT-GATEWAY", "192.168.1", "192.168.1"},
      {"MANAGEMENT-NETWORK-IDENTIFIER", nullptr, "parameter not found (MANAGEMENT-NETWORK-IDENTIFIER)"},
      {"MANAGEMENT-MULTICAST-ADDRESS", nullptr, "parameter not found (MANAGEMENT-MULTICAST-ADDRESS)"},
      {"ETHERNET-MODE", nullptr, "parameter not found (ETHERNET-MODE)"},
      {"ETHERNET-DEVICE", nullptr, "parameter not found (ETHERNET-DEVICE)"},
      // Names that could be read as options, split into arguments or
      // overrun the interface request never get past configure.
      {"ETHERNET-DEVICE", "", "not an interface name"},
      {"ETHERNET-DEVICE", "-a", "not an interface name"},
      {"ETHERNET-DEVICE", "eth0 down", "not an interface name"},
      {"ETHERNET-DEVICE", "eth0;reboot", "not an interface name"},
      {"ETHERNET-DEVICE", "$(reboot)", "not an interface name"},
      {"ETHERNET-DEVICE", "eth/0", "not an interface name"},
      {"ETHERNET-DEVICE", "abcdefghijklmnop", "not an interface name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(missing)"));
    // Marker values that differ from the file's, set again for each row, so that a partial
    // hand-over to the server would show.
    mc::set_interface_address(ipv4("10.9.9.9"), ipv4("255.0.0.0"));
    mc::set_multicast_address(ipv4("239.9.9.9"));
    mc::set_network_identifier(99);
    mivo::param_file file;
    // The third argument names the key to leave out; it is empty when the row supplies a bad value
    // instead.
    write_unit_settings(file, "eth0", c.value ? "" : c.key);
    // Skipped for the IP-ADDRESS row, where setting it would put the absent key back.
    if (std::string(c.key) != "IP-ADDRESS") file.set("IP-ADDRESS", 0, "10.0.0.2");
    if (c.value) file.set(c.key, 0, c.value);
    try {
      root.configure({&file, false});
      ADD_FAILURE() << "configure took it";
    } catch (const mivo::param::read_value_error& e) {
      // The message quotes the key with its index, for example 'SUBNET-MASK#0'.
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + c.key + "#0'"));
      EXPECT_THAT(e.what(), EndsWith(c.error_end));
    }
    // The server gets its share only after every key has been read and checked. Even a bad
    // ETHERNET-DEVICE, with good addresses before it, leaves the markers in place.
    EXPECT_EQ(mc::interface_address(), ipv4("10.9.9.9"));
    EXPECT_EQ(mc::multicast_address(), ipv4("239.9.9.9"));
    EXPECT_EQ(mc::network_identifier(), 99);
    // What was read before the failure stays.
    if (std::string(c.key) != "IP-ADDRESS") {
      // IP-ADDRESS is read before the other keys, and configure does not roll it back when a later
      // one throws.
      EXPECT_EQ(root.ip_address(), ipv4("10.0.0.2"));
    }
  }
}

// Covers the accepted punctuation and the longest name: the last one has 15 characters, the most
// that valid_interface_name takes.
TEST_F(configured_root, InterfaceNamesThatAreTaken) {
  for (const char* name : {"eth0", "lo", "br-lan", "eth0.100", "eth0:1", "wlan_2", "abcdefghijklmno"}) {
    SCOPED_TRACE(name);
    mivo::param_file file;
    write_unit_settings(file, name);
    EXPECT_NO_THROW(root.configure({&file, false}));
    EXPECT_EQ(root.ethernet_device(), name);
  }
}

// --- commands over the multicommand socket ---

using commands = running_unit;

// These two setters acknowledge with a single zero byte, unlike the identifier, group and network
// setters below, which answer with an empty payload.
TEST_F(commands, IdentityAndWhatTheServerSetsAboutItself) {
  EXPECT_EQ(ask(0x18, {}), (bytes{0x80, 0x01, 0x03, 0x02, 0x01}));

  EXPECT_EQ(ask(0x13, be32(ipv4("10.20.30.40"))), bytes{0});
  EXPECT_EQ(ask(0x23, be32(0x01020304)), bytes{0});
  uint32_t address = 0, version = 0;
  // The lambda fills locals by reference that are read straight afterwards, so on_main must not
  // return before the lambda has run.
  on_main([&] {
    address = root->management_server_address();
    version = root->management_server_version();
  });
  EXPECT_EQ(address, ipv4("10.20.30.40"));
  EXPECT_EQ(version, 0x01020304u);
  EXPECT_TRUE(log.events().empty());

  // Neither is saved.
  mivo::param_file saved;
  on_main([&] { root->save(saved); });
  std::vector<std::string> names;
  for (auto it = saved.begin(); it != saved.end(); ++it) names.push_back(it->first);
  // ElementsAre wants the whole list in order, so a sixth saved key would fail here, as would a
  // server address or version that found its way into the file.
  EXPECT_THAT(names, ElementsAre("DEFAULT-GATEWAY", "IP-ADDRESS", "MANAGEMENT-MULTICAST-ADDRESS",
                                 "MANAGEMENT-NETWORK-IDENTIFIER", "SUBNET-MASK"));
}

// Both setters take effect at once: the getter asked next already returns the new value, with no
// reset in between.
TEST_F(commands, IdentifierAndGroupSettersAnswerNothingLogAndAreSaved) {
  EXPECT_EQ(ask(0xD6, {}), be32(7));
  EXPECT_EQ(ask(0xD8, {}), be32(ipv4("239.192.0.1")));

  // Four bytes are sent but only the low 16 bits are kept: 0xABCD1234 becomes 0x1234.
  EXPECT_EQ(ask(0xD5, be32(0xABCD1234)), bytes{});
  EXPECT_EQ(ask(0xD6, {}), be32(0x1234));
  EXPECT_EQ(ask(0xD7, be32(ipv4("239.1.2.3"))), bytes{});
  EXPECT_EQ(ask(0xD8, {}), be32(ipv4("239.1.2.3")));
  EXPECT_EQ(mc::multicast_address(), ipv4("239.1.2.3"));

  EXPECT_THAT(log.events(), ElementsAre(logged{4, 0, "Network identifier was modified."},
                                        logged{4, 0, "ZOR multicast address was modified."}));
  mivo::param_file saved;
  on_main([&] { root->save(saved); });
  std::string value;
  saved.value("MANAGEMENT-NETWORK-IDENTIFIER", 0, value);
  // 0x1234 in decimal.
  EXPECT_EQ(value, "4660");
  saved.value("MANAGEMENT-MULTICAST-ADDRESS", 0, value);
  EXPECT_EQ(value, "239.1.2.3");
}

// Setting the network answers first and resets afterwards. The reset closes and reopens the
// sockets with the new settings, without any restart of the process.
TEST_F(commands, NetworkConfigIsStoredThenASoftResetRenewsTheSockets) {
  EXPECT_EQ(ask(0xEF, {}), cat({be32(ipv4("192.168.1.20")), be32(ipv4("255.255.255.0")),
                                be32(ipv4("192.168.1.1"))}));
  const bytes fresh = cat({be32(ipv4("10.1.2.3")), be32(ipv4("255.255.0.0")), be32(ipv4("10.1.0.1"))});
  EXPECT_EQ(ask(0xEE, fresh), bytes{});
  // The reply comes before the reset has run. Without this wait the next request could meet
  // sockets that are about to close, and the log could lack the second event.
  settle();

  // Answered by the reopened server.
  EXPECT_EQ(ask(0xEF, {}), fresh);
  EXPECT_THAT(log.events(), ElementsAre(logged{4, 0, "Network configuration was modified."},
                                        logged{3, 0, "Soft reset succeeded!"}));
  // The one wait of a soft reset, between stop and start. It is recorded here in seconds.
  EXPECT_THAT(recorded_pauses(), ElementsAre(2));
  // ETHERNET-MODE is false: the interface is left alone.
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(mc::interface_address(), ipv4("10.1.2.3"));
  EXPECT_EQ(mc::interface_mask(), ipv4("255.255.0.0"));
  bool sockets_open = false;
  // Both descriptors are read inside one on_main call, so the pair is seen in a single state.
  on_main([&] { sockets_open = root->status_socket() != -1 && root->discovery_socket() != -1; });
  EXPECT_TRUE(sockets_open);

  mivo::param_file saved;
  on_main([&] { root->save(saved); });
  std::string value;
  saved.value("IP-ADDRESS", 0, value);
  EXPECT_EQ(value, "10.1.2.3");
  saved.value("DEFAULT-GATEWAY", 0, value);
  EXPECT_EQ(value, "10.1.0.1");
}

// A payload that ends too early makes the handler fail with underflow before it logs, runs a tool
// or posts a reset. Fields are stored as they are read, though: the first row sends 8 of 12 bytes,
// so address and mask change while the gateway stays 192.168.1.1.
TEST_F(commands, ShortRequestsFailAndPostNoReset) {
  struct short_case {
    const char* name;
    int code;
    bytes payload;
  };
  // The password row announces 10 characters and carries 2; the date row ends where the time's
  // count should begin.
  const short_case cases[] = {
      {"network config without gateway", 0xEE, cat({be32(ipv4("10.0.0.9")), be32(ipv4("255.0.0.0"))})},
      {"reset with half a level", 0xE2, {0, 0}},
      {"server address", 0x13, {1, 2, 3}},
      {"date without time", 0xD9, counted("01/02/2024")},
      {"password cut short", 0xDA, cat({be32(10), {'a', 'b'}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.code, c.payload), wire::failed("underflow"));
  }
  // Gives a wrongly posted reset the time to run, so that the empty records below mean something.
  settle();
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(recorded_pauses().empty());
  EXPECT_TRUE(tools.calls().empty());
  // The two values read before the shortfall are kept.
  EXPECT_EQ(ask(0xEF, {}), cat({be32(ipv4("10.0.0.9")), be32(ipv4("255.0.0.0")),
                                be32(ipv4("192.168.1.1"))}));
}

// Level 2 runs shutdown and logs by its status. Levels outside the known ones are answered like
// the rest but run nothing and log nothing.
TEST_F(commands, ResetLevelsBeyondSoft) {
  struct level_case {
    int32_t level;
    int tool_status;
    std::vector<std::vector<std::string>> tools_run;
    std::vector<logged> events;
  };
  // Both a tool that ran and returned 1 and one that gave -1 count as a failed reset; only 0 is
  // success.
  const level_case cases[] = {
      {2, 0, {{"shutdown", "-r", "now"}}, {{3, 0, "Hard reset succeeded!"}}},
      {2, 1, {{"shutdown", "-r", "now"}}, {{0, 0, "Hard reset failed!"}}},
      {2, -1, {{"shutdown", "-r", "now"}}, {{0, 0, "Hard reset failed!"}}},
      {7, 0, {}, {}},
      {-1, 0, {}, {}},
  };
  // The records grow over all rows, so these marks tell where the current row's entries begin.
  std::size_t calls_before = 0, events_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", tool status " + std::to_string(c.tool_status));
    tools.outcome = [&](const std::vector<std::string>&) { return c.tool_status; };
    // The level is signed: -1 travels as 0xFFFFFFFF. The reply is empty even when the reset fails,
    // because the outcome goes only to the log.
    EXPECT_EQ(ask(0xE2, be32(static_cast<uint32_t>(c.level))), bytes{});
    settle();
    auto calls = tools.calls();
    std::vector<std::vector<std::string>> run;
    for (std::size_t k = calls_before; k < calls.size(); ++k) {
      run.push_back(calls[k].argv);
      // The tool is waited for, since its status decides which event is logged.
      EXPECT_TRUE(calls[k].wait);
      EXPECT_EQ(calls[k].input, "");
    }
    EXPECT_EQ(run, c.tools_run);
    auto events = log.events();
    EXPECT_EQ(std::vector<logged>(events.begin() + static_cast<long>(events_before), events.end()),
              c.events);
    calls_before = calls.size();
    events_before = events.size();
  }
  // The wait belongs to the soft reset alone; none of these levels may add one.
  EXPECT_TRUE(recorded_pauses().empty());
  // The daemon carries on.
  EXPECT_EQ(ask(0x18, {}).size(), 5u);
}

// The date and time must be digits with their own separators, '/' and ':'. Anything else is
// refused before a tool starts, yet still gets a status and an event.
TEST_F(commands, DateAndTimeGoToTheClockToolOnlyWhenPlain) {
  struct clock_case {
    std::string date, time;
    int first, second;  // the two runs' statuses
    bool tools_run;
    bool success;
  };
  // Row two shows that a failed first run neither stops the second nor spoils the result; rows
  // three and four show that a failed second run does.
  const clock_case cases[] = {
      {"12/31/2024", "23:59:58", 0, 0, true, true},
      {"12/31/2024", "23:59:58", 1, 0, true, true},  // only the second run counts
      {"12/31/2024", "23:59:58", 0, 1, true, false},
      {"12/31/2024", "23:59:58", 0, -1, true, false},
      {"12/31/2024;", "23:59:58", 0, 0, false, false},
      {"12/3a/2024", "23:59:58", 0, 0, false, false},
      {"12/31/2024", "23:59:58 --utc", 0, 0, false, false},
      {"12/31/2024", "23-59-58", 0, 0, false, false},
      {"12:31:2024", "23:59:58", 0, 0, false, false},
      {"-12/31/2024", "23:59:58", 0, 0, false, false},
      {"", "23:59:58", 0, 0, false, false},
      {"12/31/2024", "", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.date + "' '" + c.time + "' " + std::to_string(c.first) + "/" +
                 std::to_string(c.second));
    const std::size_t calls_before = tools.calls().size();
    const std::size_t events_before = log.events().size();
    // Tells the two runs apart by their second argument, so that each can be given its own status.
    tools.outcome = [&](const std::vector<std::string>& argv) {
      return argv.size() > 1 && argv[1] == "--set" ? c.first : c.second;
    };
    // Unlike a reset, this command works before it replies, so the status carries the outcome and
    // no settle is needed. Only zero against non-zero is checked.
    const uint32_t status = status_of(ask(0xD9, cat({counted(c.date), counted(c.time)})));
    EXPECT_EQ(status == 0, c.success);

    auto calls = tools.calls();
    std::vector<std::vector<std::string>> run;
    for (std::size_t k = calls_before; k < calls.size(); ++k) {
      run.push_back(calls[k].argv);
      EXPECT_TRUE(calls[k].wait);
    }
    if (c.tools_run) {
      // Date and time form one argument, "12/31/2024 23:59:58". The first run sets the hardware
      // clock, the second copies it to the system clock, so the order matters.
      EXPECT_THAT(run, ElementsAre(ElementsAre("hwclock", "--set", "--date", c.date + " " + c.time,
                                               "--localtime"),
                                   ElementsAre("hwclock", "--hctosys", "--localtime")));
    } else {
      EXPECT_TRUE(run.empty());
    }
    auto events = log.events();
    // Exactly one event for each attempt, refused or not. This has to hold before back() is used.
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), (c.success ? logged{4, 0, "Date/Time update successful."}
                                        : logged{0, 0, "Date/Time update unsuccessful."}));
  }
}

// The password reaches chpasswd through its standard input, and must show up neither in the
// arguments nor in the log.
TEST_F(commands, PasswordGoesOnlyToTheToolsInputAndIsNotWaitedFor) {
  struct password_case {
    std::string password;
    int tool_status;  // what starting the tool gives
    bool tool_started;
    bool success;
  };
  // chpasswd reads one user:password pair per line, so "one\nroot:other" would add a second line
  // that sets root's password. The nul row gives its length, 10, because a plain literal would end
  // at the nul.
  const password_case cases[] = {
      {"N3w pass-word!", 0, true, true},
      {"", 0, true, true},
      {"could not start", -1, true, false},
      {"one\nroot:other", 0, false, false},
      {"one\rtwo", 0, false, false},
      {"user:colon", 0, false, false},
      {std::string("nul\0inside", 10), 0, false, false},
  };
  for (const auto& c : cases) {
    // Shown in hex, as some of the passwords hold control characters.
    SCOPED_TRACE(drav_test::hex(bytes(c.password.begin(), c.password.end())));
    const std::size_t calls_before = tools.calls().size();
    const std::size_t events_before = log.events().size();
    tools.outcome = [&](const std::vector<std::string>&) { return c.tool_status; };
    const uint32_t status = status_of(ask(0xDA, counted(c.password)));
    EXPECT_EQ(status == 0, c.success);

    auto calls = tools.calls();
    if (c.tool_started) {
      ASSERT_EQ(calls.size(), calls_before + 1);
      const auto& call = calls.back();
      EXPECT_THAT(call.argv, ElementsAre("chpasswd"));
      EXPECT_EQ(call.input, "admin:" + c.password + "\n");
      // Nobody waits for the tool, so success here means that it was started, not that it accepted
      // the password.
      EXPECT_FALSE(call.wait);
    } else {
      EXPECT_EQ(calls.size(), calls_before);
    }
    auto events = log.events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back(), (c.success ? logged{4, 0, "Admin password change succeeded!"}
                                        : logged{0, 0, "Admin password change failed!"}));
    // An empty text is contained in every string, so the search would fail for the empty password.
    if (!c.password.empty()) {
      for (const auto& e : events) EXPECT_THAT(e.text, ::testing::Not(HasSubstr(c.password)));
    }
  }
}

// Start refuses while the sockets are open and stop refuses while they are closed. A refused call
// leaves the root usable: stop works after the failed start, and start after the failed stop.
TEST_F(commands, StartAndStopRefuseTheWrongState) {
  on_main([&] {
    EXPECT_THROW(root->start(), net::socket::already_open);
    root->stop();
    EXPECT_EQ(root->discovery_socket(), -1);
    EXPECT_EQ(root->status_socket(), -1);
    try {
      root->stop();
      ADD_FAILURE() << "stopped twice";
    } catch (const net::socket::not_open& e) {
      EXPECT_STREQ(e.what(), "socket not open");
    }
    // The unit has to serve again for the request below.
    root->start();
  });
  EXPECT_EQ(ask(0x18, {}).size(), 5u);
}

// Start opens both sockets before it looks up the interface. When the lookup throws, they stay
// open, and the caller must stop the root before trying again.
TEST_F(commands, DeviceWithoutInterfaceFailsStartAfterTheSocketsOpen) {
  on_main([&] {
    root->stop();
    mivo::param_file file;
    write_unit_settings(file, "nosuch0");
    // The name itself is well formed, so reconfiguring succeeds and the fault appears only in
    // start.
    root->reconfigure({&file, false});
    try {
      root->start();
      ADD_FAILURE() << "started without an interface";
    } catch (const posix::error& e) {
      EXPECT_EQ(e.code(), ENODEV);
    }
    EXPECT_NE(root->status_socket(), -1);
    EXPECT_NE(root->discovery_socket(), -1);
    // Needed although start failed: the sockets are open, and another start would throw
    // already_open.
    root->stop();
    // Puts the fixture's own settings back, with an interface that exists.
    root->reconfigure({&params, false});
    root->start();
  });
  EXPECT_EQ(ask(0x18, {}).size(), 5u);
}

// With ETHERNET-MODE true every start sets the interface up with the tools.
class interface_mode : public running_unit {
 protected:
  // Sets up the recorder along with the settings, so that the tools of the very first start are
  // caught too.
  void adjust(mivo::param_file& file) override {
    file.set("ETHERNET-MODE", 0, "true");
    // Where in the waits each tool ran.
    tools.outcome = [this](const std::vector<std::string>&) {
      // The tools run on the unit's side while the test reads the list, hence the lock here and in
      // waits.
      std::lock_guard lock(order_mutex);
      waits_before_call.push_back(recorded_pauses().size());
      return 1;  // failures of the tools are ignored
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the unit goes on.
  std::vector<std::size_t> waits() {
    std::lock_guard lock(order_mutex);
    return waits_before_call;
  }
  std::mutex order_mutex;
  // One entry for each tool run: how many waits had been recorded before it.
  std::vector<std::size_t> waits_before_call;
};

// Every tool returns 1 here, so the test also shows that the interface steps carry on, and the
// reset succeeds, regardless.
TEST_F(interface_mode, StartAndSoftResetSetTheInterfaceWithTheTools) {
  EXPECT_THAT(tools.argvs(),
              ElementsAre(ElementsAre("ifconfig", "lo", "down"),
                          ElementsAre("ifconfig", "lo", "192.168.1.20", "netmask", "255.255.255.0"),
                          ElementsAre("ifconfig", "lo", "up"),
                          ElementsAre("route", "add", "default", "gw", "192.168.1.1")));
  for (const auto& call : tools.calls()) EXPECT_TRUE(call.wait);
  EXPECT_THAT(recorded_pauses(), ElementsAre(10, 5));
  // Only the first tool ran before any wait, and the rest after exactly one. So the 10 seconds
  // follow "down", and the 5 seconds follow the route.
  EXPECT_THAT(waits(), ElementsAre(0, 1, 1, 1));

  EXPECT_EQ(ask(0xEE, cat({be32(ipv4("172.16.5.6")), be32(ipv4("255.255.240.0")),
                           be32(ipv4("172.16.0.254"))})),
            bytes{});
  settle();
  auto calls = tools.argvs();
  // Four calls from the start and four from the reset; the slice below relies on there being at
  // least four.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_THAT(std::vector(calls.begin() + 4, calls.end()),
              ElementsAre(ElementsAre("ifconfig", "lo", "down"),
                          ElementsAre("ifconfig", "lo", "172.16.5.6", "netmask", "255.255.240.0"),
                          ElementsAre("ifconfig", "lo", "up"),
                          ElementsAre("route", "add", "default", "gw", "172.16.0.254")));
  // 10 and 5 from the start, 2 from the reset between stop and start, then 10 and 5 again from the
  // second start.
  EXPECT_THAT(recorded_pauses(), ElementsAre(10, 5, 2, 10, 5));
  EXPECT_EQ(log.events().back(), (logged{3, 0, "Soft reset succeeded!"}));
}

// The constructor registers the commands and the destructor takes them away. Afterwards a code is
// answered as unsupported instead of reaching an object that is gone.
TEST(system_manager_lifetime, CommandsLiveAsLongAsTheRoot) {
  // Dispatches a code directly with an empty request, with no socket or queue involved, and
  // returns just the bytes written, up to reply.pos.
  auto answer = [](int code) {
    uint8_t built[64];
    mc::response reply(built, sizeof built);
    mc::request none;
    mc::dispatch(code, none, reply);
    return bytes(built, reply.pos);
  };
  {
    mivo::system_manager root;
    EXPECT_EQ(mivo::system_manager::instance(), &root);
    EXPECT_EQ(answer(0x18), (bytes{0x80, 0x01, 0x03, 0x02, 0x01}));
  }
  EXPECT_EQ(mivo::system_manager::instance(), nullptr);
  // The codes of all twelve commands, in the order in which the class declares them.
  for (int code : {0x18, 0x23, 0x13, 0xEF, 0xEE, 0xDA, 0xD9, 0xE2, 0xD8, 0xD7, 0xD6, 0xD5}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(answer(code), wire::unsupported(code));
  }
}

// --- resets that end the process: the unit runs in a child of the test ---

class unit_in_child : public ::testing::Test {
 protected:
  // The child serves until a reset ends it.
  void start_unit() {
    // A firm reset ends the process it runs in, which would take the test program with it, so the
    // unit gets a process of its own.
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must not return into the test framework. An exception, or a queue that stops
      // running, leads to exit code 3, which the tests can tell from the 0 of a reset.
      try {
        recording_runner no_tools;
        mivo::set_runner(&no_tools);
        // The directory was made before the fork, so the parent can read this log once the child
        // has ended.
        event_log_in child_log(dir.path());
        mivo::param_file file;
        write_unit_settings(file, "lo");
        mivo::system_manager root;
        // The root's own log manager is never started here: events go to the test's file.
        mivo::attach_event_log(&child_log.file);
        root.configure({&file, true});
        root.start();
        mivo::the_work_queue.run();
      } catch (...) {
      }
      ::_exit(3);
    }
    // The fork returns at once, so the parent waits here until the child answers on the command
    // port.
    ASSERT_TRUE(drav_test::wait_until_answering(loopback, 49155, 10s));
  }

  // Waits for the child and gives its exit code. The result is empty when the time runs out, in
  // which case the child is killed and reaped, or when a signal ended it.
  std::optional<int> exit_code(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, which lets the loop watch the
    // deadline between sleeps of 10 ms.
    while (::waitpid(child, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &raw, 0);
        child = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The child has been reaped and its number may be given to another process, so TearDown must
    // not signal it.
    child = -1;
    if (!WIFEXITED(raw)) return std::nullopt;
    return WEXITSTATUS(raw);
  }

  // Reads the log from disk through a file object of its own. Call it after exit_code, when the
  // child can add nothing more.
  std::vector<logged> events() {
    mivo::event_log_file file;
    file.open((dir.path() + "/events.log").c_str());
    return events_of(file);
  }

  // Also runs after a failed ASSERT, so no child is left behind. The test for a positive number
  // matters: kill with -1 would signal every process it is allowed to.
  void TearDown() override {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  const uint32_t loopback = ipv4("127.0.0.1");
  drav_test::temp_dir dir;
  pid_t child = -1;
  // Port 0 lets the kernel choose a free one. It must stay declared after loopback, which its
  // initializer uses.
  drav_test::udp_peer client{loopback, 0};
};

// The empty reply has to arrive although the process is about to end, so the reset must come after
// the send.
TEST_F(unit_in_child, FirmResetRepliesThenEndsTheProcessWithItsEventLast) {
  start_unit();
  auto answer = client.ask(wire::datagram(0, 'C', {{0xE2, be32(1)}}), loopback, 49155, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(wire::parse(answer->data).lists.at(0).at(0).data, bytes{});
  // Zero shows that the reset ended the process; leaving the queue or an exception would have
  // given 3.
  EXPECT_EQ(exit_code(10s), 0);
  auto logged_events = events();
  ASSERT_FALSE(logged_events.empty());
  EXPECT_EQ(logged_events.back(),
            (logged{3, 0, "Firm reset succeeded. System will terminate && restart!"}));
}

// Once the old sockets are closed, a failed start leaves the unit unreachable, so the soft reset
// ends the process instead of carrying on.
TEST_F(unit_in_child, SoftResetThatCannotReopenEndsTheProcess) {
  start_unit();
  auto answer = client.ask(wire::datagram(0, 'C', {{0xE2, be32(0)}}), loopback, 49155, 5s);
  ASSERT_TRUE(answer);
  // Take the discovery port while the reset waits between stop and start.
  const int squatter = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_in port{};
  port.sin_family = AF_INET;
  port.sin_addr.s_addr = htonl(loopback);
  port.sin_port = htons(mivo::system_manager::discovery_port);
  bool taken = false;
  // The bind fails while the unit holds the port and succeeds once stop has released it. 1000
  // tries with 2 ms between them give it about two seconds.
  for (int attempt = 0; attempt < 1000 && !taken; ++attempt) {
    taken = ::bind(squatter, reinterpret_cast<const sockaddr*>(&port), sizeof port) == 0;
    if (!taken) std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(taken);
  // The squatter is still open at this point, so the port stays taken until the child has tried to
  // reopen it and ended.
  EXPECT_EQ(exit_code(10s), 0);
  ::close(squatter);
  auto logged_events = events();
  ASSERT_FALSE(logged_events.empty());
  EXPECT_EQ(logged_events.back(),
            (logged{0, 0, "Soft reset failed. System will terminate && restart!"}));
}

}  // namespace
