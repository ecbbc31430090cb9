/*
 * Drives the two log managers as a client would: a command code and payload go through the
 * dispatcher, and the raw reply bytes are checked, in places with the file's bytes too. The
 * fixture supplies a private folder and a two-level parameter chain, and the managers are locals
 * of each test, so they are destroyed before the files and settings they use.
 */
#include "framework/log_manager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/log_test_support.hpp"
#include "framework/param_file.hpp"
#include "framework/tracking_log_manager.hpp"
#include "testing/dispatch_one.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

namespace wire = drav_test::mcmd;
using drav_test::bytes;
using drav_test::cat;
using mivo::event;

bytes ask(int code, const bytes& payload) { return drav_test::dispatch_one(code, payload); }

// Both words go out big-endian, and a negative value travels as its two's complement: a start of
// -1 is sent as FF FF FF FF.
bytes page_request(int32_t start, int32_t count) {
  return cat({drav_test::be32(static_cast<uint32_t>(start)),
              drav_test::be32(static_cast<uint32_t>(count))});
}

struct wire_event {
  uint8_t severity;
  uint8_t category;
  std::string text;
  bool operator==(const wire_event&) const = default;
};

// The reply of 0xE5 read strictly: status, n, the total when asked
// backwards, n events, nothing after them.
std::vector<wire_event> events_of(const bytes& reply, bool backwards, uint32_t* total = nullptr) {
  io::ibuffer in(reply.data(), reply.size());
  EXPECT_EQ(in.get_u8(), 0);
  const uint32_t n = in.get_u32();
  if (backwards) {
    uint32_t t = in.get_u32();
    if (total) *total = t;
  }
  std::vector<wire_event> out;
  for (uint32_t i = 0; i < n; ++i) {
    // The event's first word is read past, since wire_event has no field to compare it with.
    in.get_u32();
    wire_event e;
    e.severity = in.get_u8();
    e.category = in.get_u8();
    e.text = in.get_string();
    out.push_back(e);
  }
  // Bytes left over here would mean that n and the events sent do not agree.
  EXPECT_TRUE(in.empty());
  return out;
}

class log_managers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths come through the fallback chain, as from the root file.
    root.set("LOG-FILE-PATH", 0, dir.file("events.log"));
    root.set("TRACKING-FILE-PATH", 0, dir.file("tracking.log"));
  }

  // configure has to come first, because start opens the path that configure stored.
  void run(mivo::manager& m) {
    m.configure(mivo::config_arg{&active, true});
    m.start();
  }

  log_test::temp_dir dir;
  mivo::param_file root;
  // Holds no keys itself, so each lookup falls through to root; declared after root, whose address
  // it keeps.
  mivo::param_file active{&root};
};

TEST_F(log_managers, event_log_commands_through_the_registry) {
  {
    mivo::log_manager logs;
    EXPECT_EQ(mivo::log_manager::instance(), &logs);
    run(logs);
    EXPECT_STREQ(logs.path(), dir.file("events.log").c_str());
    mivo::log_event(event::informational, event::system, "Started.");
    mivo::log_event(event::warning, event::modem, "second");
    // Ninety characters go in and eighty are expected back, which pins the cut of long text.
    mivo::log_event(event::critical, event::config, std::string(90, 'x'));

    const std::vector<wire_event> oldest_first{
        {4, 0, "Started."}, {3, 3, "second"}, {0, 4, std::string(80, 'x')}};
    // Asking for five when three are stored gives a reply of three, not an error.
    EXPECT_EQ(events_of(ask(0xE5, page_request(0, 5)), false), oldest_first);
    uint32_t total = 0;
    // Start -1 is the newest event and count -2 walks back two, so the third event comes first and
    // then the second. The total still counts all three.
    EXPECT_EQ(events_of(ask(0xE5, page_request(-1, -2)), true, &total),
              (std::vector<wire_event>{oldest_first[2], oldest_first[1]}));
    EXPECT_EQ(total, 3u);
    // A short request is the dispatcher's error reply, not a page.
    EXPECT_EQ(ask(0xE5, drav_test::be32(0)), wire::failed("underflow"));

    // The clear command takes no arguments: the three payload bytes do not change its one-byte
    // success reply.
    EXPECT_EQ(ask(0xE4, {1, 2, 3}), bytes{0});
    // The log is not empty after a clear, because the clear itself is logged as the first new
    // event.
    EXPECT_EQ(events_of(ask(0xE5, page_request(0, 5)), false),
              (std::vector<wire_event>{{4, 0, "Clear Event Log command invoked."}}));

    logs.stop();
    EXPECT_FALSE(logs.is_open());
    // With the file closed an event does not reach it, and nothing throws.
    const bytes before = log_test::read_bytes(dir.file("events.log"));
    mivo::log_event(event::informational, event::system, "after stop");
    EXPECT_EQ(log_test::read_bytes(dir.file("events.log")), before);
  }
  // Gone with the manager: the instance, the codes, the attached file.
  EXPECT_EQ(mivo::log_manager::instance(), nullptr);
  // The codes must be unregistered by now, or the dispatcher would call into a destroyed object.
  EXPECT_EQ(ask(0xE5, page_request(0, 5)), wire::unsupported(0xE5));
  EXPECT_EQ(ask(0xE4, {}), wire::unsupported(0xE4));
  mivo::log_event(event::informational, event::system, "no log");
}

TEST_F(log_managers, tracking_log_commands_through_the_registry) {
  // The event log has to be up as well, since clearing the tracking log writes an event that is
  // read back below. Its scope is the outer one, so it outlives the tracking manager.
  mivo::log_manager logs;
  run(logs);
  {
    mivo::tracking_log_manager tracks;
    EXPECT_EQ(mivo::tracking_log_manager::instance(), &tracks);
    run(tracks);
    uint32_t total = 99;
    // An empty log still answers with success: a zero status, then a count and a total of zero,
    // nine bytes in all.
    EXPECT_EQ(ask(0xE1, page_request(-1, -1)), cat({{0}, drav_test::be32(0), drav_test::be32(0)}));

    mivo::tracking_entry e{};
    e.flags = 1;
    e.time = 0x01020304;
    e.position = {-1, 2, 3, 4};
    e.length = 30;
    std::memset(e.block, 0xAB, sizeof e.block);
    tracks.append(e);
    const bytes reply = ask(0xE1, page_request(-1, -1));
    // One status byte, the count, the total and one 58-byte entry make 67. ASSERT ends the test
    // here on a wrong size, before the fields are read.
    ASSERT_EQ(reply.size(), 1u + 4 + 4 + 58);
    io::ibuffer in(reply.data(), reply.size());
    EXPECT_EQ(in.get_u8(), 0);
    EXPECT_EQ(in.get_u32(), 1u);
    total = in.get_u32();
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(in.get_u8(), 1);
    in.get_u8();
    EXPECT_EQ(in.get_u32(), 0x01020304u);
    // Only the first of the four position values is checked; its sign shows that it survives the
    // trip.
    EXPECT_EQ(in.get_i32(), -1);

    EXPECT_EQ(ask(0xE0, {}), bytes{0});
    EXPECT_EQ(tracks.count(), 0u);
    // After the clear the file is the header alone, with its three words after the magic at zero.
    EXPECT_EQ(log_test::read_bytes(dir.file("tracking.log")),
              log_test::header_bytes(0x7A610001, 0, 0, 0));
    // The clear is recorded in the event log.
    EXPECT_EQ(events_of(ask(0xE5, page_request(-1, -1)), true),
              (std::vector<wire_event>{{4, 0, "Clear Tracking Log command invoked."}}));
  }
  EXPECT_EQ(mivo::tracking_log_manager::instance(), nullptr);
  EXPECT_EQ(ask(0xE1, page_request(0, 1)), wire::unsupported(0xE1));
  EXPECT_EQ(ask(0xE0, {}), wire::unsupported(0xE0));
}

TEST_F(log_managers, configure_and_start_failures) {
  mivo::param_file empty;
  mivo::log_manager logs;
  mivo::tracking_log_manager tracks;
  // The casts give both list elements one type, without which the loop's list could not be
  // deduced.
  for (mivo::manager* m : {static_cast<mivo::manager*>(&logs), static_cast<mivo::manager*>(&tracks)}) {
    // This file has no fallback, so the path key is found nowhere and configure throws.
    EXPECT_THROW(m->configure(mivo::config_arg{&empty, true}), mivo::param::read_value_error);
  }
  // Changing root is enough, as active looks the key up there. The path itself reads well, so
  // configure passes and the missing folder shows only when start opens the file.
  root.set("LOG-FILE-PATH", 0, dir.file("no-such-folder/events.log"));
  logs.configure(mivo::config_arg{&active, true});
  EXPECT_THROW(logs.start(), posix::error);
  EXPECT_FALSE(logs.is_open());
}

}  // namespace
