// The log and service-area browsers against the fake daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "panel/panel_fixture.hpp"

namespace {

using namespace panel_test;
using requests = std::vector<request>;

const rows view_log = screen("VIEW LOG:", "Event  Tracking");
const rows end_of_log = screen("WARNING", "End of Log !");
const rows end_of_table = screen("WARNING", "End of Table !");

// Reads a big-endian word; at() throws if the payload is too short, so a truncated request is not
// read past its end.
uint32_t be32_value(const bytes& b, std::size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

// The browser reads one record per request, so the count is 1 and just the index varies.
bytes log_request(int32_t index) { return cat({be32(static_cast<uint32_t>(index)), be32(1)}); }

struct event {
  uint32_t time;
  uint8_t severity, category;
  std::string text;
};

// A log of these records, read one at a time from the start index.
answer log_of(std::vector<bytes> records) {
  // An index outside the records is answered with status 0 and count 0, not with an error. That is
  // what makes the browser show its end page.
  return answer::from([records](const bytes& payload) {
    const auto index = static_cast<int32_t>(be32_value(payload, 0));
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return cat({u8(0), be32(0)});
    return cat({u8(0), be32(1), records[static_cast<std::size_t>(index)]});
  });
}

// The fields stand in the order in which format_event_log_page() takes them off the reply.
bytes event_bytes(const event& e) { return cat({be32(e.time), u8(e.severity), u8(e.category), counted(e.text)}); }

// One tracking record: a fixed part followed by a block whose length is sent in a single byte, so
// it must stay under 256 bytes. Positions are in millionths of a degree: 12345678 is shown as
// longitude 12.345678, and the orbit -12500000 as 12.5W.
bytes tracking_bytes(uint8_t flags, uint8_t type, uint32_t time, const bytes& block) {
  return cat({u8(flags), u8(type), be32(time), be32(12345678), be32(static_cast<uint32_t>(-3500000)), be32(0),
              be32(0), be32(static_cast<uint32_t>(-12500000)), u8(1), u8(static_cast<unsigned>(block.size())),
              block});
}

// Drives the panel's browsers by key presses and checks both the screens and the exact requests
// they cause.
class Browsers : public Panel {
 protected:
  // Waits for n requests and then a little longer, so that one too many would also be in the list.
  // sent(0) thus checks that nothing was sent.
  requests sent(std::size_t n) {
    EXPECT_TRUE(daemon.wait_for_requests(n, 3s));
    std::this_thread::sleep_for(30ms);
    return daemon.requests();
  }
  void open_view_log() {
    start([](front_panel& p) { p.operation_menu(); });
    expect_screen(operation);
    press({key_right, key_enter});
    expect_screen(view_log);
  }
};

// Follows the browser's index through the requests: DOWN and UP ask the daemon again even where
// the index cannot move, while LEFT, RIGHT and ENTER work on the pages already loaded.
TEST_F(Browsers, EventLogPagesRecordsAndTheEnd) {
  daemon.on(0xE5, log_of({event_bytes({0, 4, 0, "Started."}),
                          event_bytes({1200000000, 7, 9, "Roaming manager could not reach the modem"})}));
  open_view_log();
  press({key_enter});
  expect_screen(screen("TIME", "010170 00:00:00"));
  press({key_right});
  expect_screen(screen("LEVEL", "Info"));
  press({key_right});
  expect_screen(screen("CATEGORY", "System"));
  press({key_right});
  expect_screen(screen("DESCRIPTION", "Started."));
  press({key_right});
  expect_screen(screen("TIME", "010170 00:00:00"));
  // The next record from its first page.
  press({key_left, key_down});
  // 1200000000 seconds is 10 January 2008, 21:20:00 UTC, written as month, day and year without
  // separators.
  expect_screen(screen("TIME", "011008 21:20:00"));
  press({key_right, key_right});
  expect_screen(screen("CATEGORY", "N/A"));
  press({key_left});
  expect_screen(screen("LEVEL", "N/A"));
  // The first LEFT goes back to TIME and the second wraps to the last page. The description is
  // split at spaces into rows of at most 16 characters: "Roaming manager", "could not reach", "the
  // modem".
  press({key_left, key_left});
  expect_screen(screen("DESCRIPTION", "the modem"));
  // Past the last: the end page, and DOWN stays there.
  press({key_down});
  expect_screen(end_of_log);
  press({key_down});
  // The screen looks the same before and after this DOWN, so the fourth request is the sign that
  // the key was handled.
  ASSERT_TRUE(daemon.wait_for_requests(4, 3s));
  expect_screen(end_of_log);
  press({key_up});
  expect_screen(screen("TIME", "011008 21:20:00"));
  // The first UP goes from record 1 to 0. The second stays at 0 but reads the record again, which
  // makes the seventh request.
  press({key_up, key_up});
  ASSERT_TRUE(daemon.wait_for_requests(7, 3s));
  expect_screen(screen("TIME", "010170 00:00:00"));
  // ENTER shows the same pages again, without a request.
  press({key_right, key_enter});
  expect_screen(screen("TIME", "010170 00:00:00"));
  EXPECT_EQ(sent(7), (requests{{0xE5, log_request(0)},
                               {0xE5, log_request(1)},
                               {0xE5, log_request(2)},
                               {0xE5, log_request(2)},
                               {0xE5, log_request(1)},
                               {0xE5, log_request(0)},
                               {0xE5, log_request(0)}}));
  press({key_exit});
  expect_screen(view_log);
  press({key_exit});
  expect_screen(operation);
  press({key_exit});
  ASSERT_TRUE(ended());
}

// With nothing in the log the end page stands at index 0, and neither UP nor DOWN may move away
// from it.
TEST_F(Browsers, EmptyLogsShowTheEndPageAndStayThere) {
  daemon.on(0xE5, log_of({}));
  daemon.on(0xE1, log_of({}));
  open_view_log();
  for (bool tracking : {false, true}) {
    SCOPED_TRACE(tracking);
    daemon.clear_requests();
    if (tracking) press({key_right});
    press({key_enter});
    expect_screen(end_of_log);
    press({key_up, key_down, key_left});
    const int code = tracking ? 0xE1 : 0xE5;
    // Opening the log, UP and DOWN cause one request apiece, all for index 0. LEFT has a single
    // page to turn through and sends nothing.
    EXPECT_EQ(sent(3), (requests{{code, log_request(0)}, {code, log_request(0)}, {code, log_request(0)}}));
    expect_screen(end_of_log);
    press({key_exit});
    expect_screen(view_log);
  }
  press({key_exit});
  expect_screen(operation);
}

TEST_F(Browsers, TrackingLogPages) {
  bytes block_58(16, 0);
  block_58[2] = 0x12;
  for (int i = 0; i < 4; ++i) {
    // Stores both numbers big-endian, the frequency in bytes 6 to 9 and 1000000 in bytes 12 to 15.
    // With 0x12 in byte 2 the CARRIER page shows the latter as 666.666KHz, two thirds of it.
    block_58[12 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(1000000u >> (24 - 8 * i));
    block_58[6 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(1450000000u >> (24 - 8 * i));
  }
  daemon.on(0xE1, log_of({tracking_bytes(1, 58, 0, block_58), tracking_bytes(0, 52, 0, {0, 0, 9})}));
  open_view_log();
  press({key_right, key_enter});
  const std::vector<rows> first = {
      screen("TIME", "010170 00:00:00"),      screen("VESSEL POSITION", "Lon: 12.345678"),
      screen("VESSEL POSITION", "Lat: -3.500000"), screen("SAT POSITION", "12.5W"),
      screen("CARRIER", "1.450GHz 666.666KHz"), screen("Tx STATE", "Enabled")};
  // Six steps right visit the six pages and wrap round to the first.
  for (const rows& r : first) {
    expect_screen(r);
    press({key_right});
  }
  expect_screen(first[0]);
  // A short block, no position, a rate the panel does not know.
  press({key_down});
  const std::vector<rows> second = {screen("TIME", "010170 00:00:00"), screen("VESSEL POSITION", "n/a"),
                                    screen("SAT POSITION", "12.5W"), screen("CARRIER", "<Exception>"),
                                    screen("Tx STATE", "Enabled")};
  for (const rows& r : second) {
    expect_screen(r);
    press({key_right});
  }
  expect_screen(second[0]);
  // A failure status is the error screen, then the OPERATION menu.
  daemon.on(0xE1, answer::error(0x81, "Tracking log unavailable"));
  press({key_up});
  expect_screen(screen("  == ERROR ==", "Tracking log una"));
  press({key_exit});
  expect_screen(operation);
}

// A service-area row on the wire.
bytes area_bytes(uint32_t id, const std::string& description) {
  return cat({be32(id), be32(0), be32(1450000000), be32(36000), be32(static_cast<uint32_t>(-34500000)), be32(0),
              be32(2), counted(description), counted("")});
}

// The daemon's table: blocks from skip, at most max rows, and an overflow
// entry when they do not fit the reply.
answer table_of(std::vector<bytes> rows_) {
  return answer::from([rows_](const bytes& payload) {
    const std::size_t skip = be32_value(payload, 0), max = be32_value(payload, 4);
    // The reply starts with the size of the whole table, not of this block, followed by the number
    // of rows that were taken. load_service_table() compares its own row count with that total to
    // know when to stop.
    bytes out = be32(static_cast<uint32_t>(rows_.size()));
    std::size_t n = 0;
    bytes body;
    for (std::size_t i = skip; i < rows_.size() && n < max; ++i, ++n) body = cat({body, rows_[i]});
    out = cat({out, be32(static_cast<uint32_t>(n)), body});
    // The size is checked after the block is built, so whether a request overflows depends on the
    // rows it covers. The text must be exactly "overflow", since the loader compares it before
    // falling back to single rows.
    if (out.size() > 1468) throw std::runtime_error("overflow");
    return out;
  });
}

bytes table_request(uint32_t skip, uint32_t max) { return cat({be32(skip), be32(max)}); }

// The table is loaded once on entry, and the keys then move through the copy in memory.
TEST_F(Browsers, ServiceTableDownToTheEndAndBack) {
  daemon.on(0xCE, table_of({area_bytes(7, "One"), area_bytes(8, "Two"), area_bytes(101, "North Atlantic coastal")}));
  start([](front_panel& p) { p.operation_menu(); });
  expect_screen(operation);
  press({key_left, key_enter});
  expect_screen(screen("ID", "7"));
  press({key_right});
  expect_screen(screen("SAT POSITION", "34.5W"));
  press({key_right});
  expect_screen(screen("Tx POLARIZATION", "Vertical"));
  press({key_right});
  expect_screen(screen("CARRIER", "1.450GHz 36KHz"));
  press({key_right});
  expect_screen(screen("DESCRIPTION", "One"));
  press({key_down});
  expect_screen(screen("ID", "8"));
  press({key_down});
  expect_screen(screen("ID", "101"));
  press({key_left});
  // LEFT from the ID page wraps to the last page, the second row of "North Atlantic coastal".
  expect_screen(screen("DESCRIPTION", "coastal"));
  press({key_down});
  expect_screen(end_of_table);
  press({key_down});
  // No screen change or request marks this key as handled, so the pause gives a wrong change time
  // to appear.
  std::this_thread::sleep_for(30ms);
  expect_screen(end_of_table);
  press({key_enter});  // nothing to hand off to
  std::this_thread::sleep_for(30ms);
  expect_screen(end_of_table);
  // DOWN on the end page did not raise the index, so a single UP returns to the last row.
  press({key_up});
  expect_screen(screen("ID", "101"));
  // The table was read once, in one block.
  EXPECT_EQ(sent(1), (requests{{0xCE, table_request(0, 8)}}));
  press({key_exit});
  expect_screen(operation);
}

// Runs the handoff dialogue with three sets of answers. The payload holds area, bound, the force
// flag and the flag for disabling automatic mode; the third set declines the last question, so no
// request may go out.
TEST_F(Browsers, ManualHandoff) {
  daemon.on(0xCE, table_of({area_bytes(101, "North")}));
  struct {
    std::vector<lcd_key> answers;  // force, automatic mode, confirm
    answer reply;
    rows result;  // empty: nothing sent
    bytes payload;
  } cases[] = {
      {{key_enter, key_exit, key_enter}, answer::with(u8(1)), screen("Handoff request", "accepted"),
       cat({be32(101), be32(1), u8(1), u8(0)})},
      {{key_exit, key_enter, key_enter}, answer::with(u8(0)), screen("Handoff request", "failed"),
       cat({be32(101), be32(1), u8(0), u8(1)})},
      {{key_enter, key_enter, key_exit}, answer::with(u8(1)), {}, {}},
  };
  start([](front_panel& p) { p.operation_menu(); });
  expect_screen(operation);
  press({key_left, key_enter});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.size());
    daemon.on(0xDE, c.reply);
    expect_screen(screen("ID", "101"));
    // One request is on record here: the table load in the first pass, the handoff of the pass
    // before in the later ones. Clearing it lets sent() count this pass alone.
    ASSERT_TRUE(daemon.wait_for_requests(1, 3s));
    daemon.clear_requests();
    // The area's id comes from the first page of the list, not from the page on display, so the
    // dialogue can start from any of them.
    press({key_right, key_enter});  // from any page of the area
    expect_screen(screen("Service Bound:", "1"));
    press({key_enter});
    expect_screen(screen("Force Handoff", "Yes/No?"));
    press({c.answers[0]});
    expect_screen(screen("Automatic Mode", "Disable Yes/No?"));
    press({c.answers[1]});
    expect_screen(screen("Confirm handoff", " to 101(1)?"));
    press({c.answers[2]});
    if (c.payload.empty()) {
      expect_screen(screen("ID", "101"));
      EXPECT_EQ(sent(0), requests{});
      continue;
    }
    expect_screen(c.result);
    EXPECT_EQ(sent(1), (requests{{0xDE, c.payload}}));
    press({key_up});
  }
  // An unreadable bound is the error screen, then the OPERATION menu.
  expect_screen(screen("ID", "101"));
  press({key_enter});
  expect_screen(screen("Service Bound:", "1"));
  press(typing(" ", "9876543210 ") + std::vector<lcd_key>{key_left, key_up, key_enter});
  // The bound is converted before the yes/no questions, so a bad one ends the dialogue at once.
  // The exception leaves the table browser too, which is why EXIT leads to OPERATION.
  expect_screen(screen("  == ERROR ==", "Invalid data fai"));
  press({key_exit});
  expect_screen(operation);
  press({key_exit});
  ASSERT_TRUE(ended());
}

TEST_F(Browsers, LongTablesLoadInBlocksThatFit) {
  // Sixty areas; 20 to 27 with descriptions so long that eight of them
  // overflow the reply, one at a time they fit.
  std::vector<bytes> table;
  for (uint32_t id = 0; id < 60; ++id)
    table.push_back(area_bytes(id + 1, id >= 20 && id < 28 ? std::string(300, 'd') : "Area " + std::to_string(id)));
  daemon.on(0xCE, table_of(table));
  panel->load_service_table();
  ASSERT_EQ(panel->service_areas.size(), 60u);
  // Ids in sequence show that switching between blocks and single rows neither loses nor repeats a
  // row.
  for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(panel->service_areas[i].id.value(), i + 1);
  // 16 to 23 and 24 to 31 overflow: those rows one at a time.
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  for (const request& r : daemon.requests()) asked.emplace_back(be32_value(r.payload, 0), be32_value(r.payload, 4));
  // The loader's own row count is the skip value. A block that overflowed added nothing, so 16 is
  // asked again with max 1; after eight single rows it tries a full block again, at 24. The last
  // block starts at 56, brings four rows and reaches the total of 60.
  const std::vector<std::pair<uint32_t, uint32_t>> blocks = {
      {0, 8},  {8, 8},  {16, 8}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1}, {22, 1}, {23, 1},
      {24, 8}, {24, 1}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 1}, {32, 8}, {40, 8},
      {48, 8}, {56, 8}};
  EXPECT_EQ(asked, blocks);

  // A row that does not fit alone is the error screen.
  table[30] = area_bytes(31, std::string(1500, 'x'));
  daemon.on(0xCE, table_of(table));
  // The inner handler checks the text and throws again, since EXPECT_THROW looks at the type
  // alone. The failure comes from inside the single-row fallback: 24 to 29 load one by one, then
  // row 30 is too long by itself.
  EXPECT_THROW(
      {
        try {
          panel->load_service_table();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "overflow");
          throw;
        }
      },
      std::runtime_error);
  // The rows left by the failed load do no harm, as the browser loads the table anew and
  // load_service_table() clears it first.
  start([](front_panel& p) { p.operation_menu(); });
  expect_screen(operation);
  press({key_left, key_enter});
  expect_screen(screen("  == ERROR ==", "overflow"));
  press({key_exit});
  expect_screen(operation);
}

TEST_F(Browsers, TableEndsAtTheTotalAndAnEmptyTableIsItsEndPage) {
  daemon.on(0xCE, table_of({}));
  panel->load_service_table();
  // A block of zero rows ends the loading, so an empty table costs one request and index 0 is
  // already past the end.
  EXPECT_TRUE(panel->service_areas.empty());
  EXPECT_EQ(panel->format_service_table_page(0), (std::vector<page>{{"WARNING", "End of Table !"}}));
  EXPECT_EQ(sent(1), (requests{{0xCE, table_request(0, 8)}}));
  // Exactly eight: the total ends it without a second request.
  daemon.clear_requests();
  std::vector<bytes> eight;
  for (uint32_t id = 1; id <= 8; ++id) eight.push_back(area_bytes(id, ""));
  daemon.on(0xCE, table_of(eight));
  panel->load_service_table();
  EXPECT_EQ(panel->service_areas.size(), 8u);
  EXPECT_EQ(sent(1), (requests{{0xCE, table_request(0, 8)}}));
  // A reply with more rows than asked for is refused.
  daemon.on(0xCE, answer::with(cat({be32(9), be32(9)})));
  // Nine rows are announced for a request of at most eight. The count is refused before any row is
  // read, so the reply needs no row data, and the text differs from "overflow", so no single-row
  // retry follows.
  EXPECT_THROW(panel->load_service_table(), std::runtime_error);
}

}  // namespace
