/*
 * Drives the event and tracking log pages against a fake daemon and checks which blocks they
 * request, which rows they show and when paging stops. fake_log keeps encoded records and answers
 * reads from them; blocks_sent decodes the requests and shown_events turns rows into event
 * numbers, so the paging cases compare plain numbers. Most tests run a script of key presses and
 * checks and compare the collected results afterwards. The rest cover single tracking rows,
 * display texts, clearing, failure boxes and whole screens held against golden files.
 */
#include "console/log_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "chui/fake_terminal.hpp"
#include "console/console_test_support.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// Reads a signed big-endian number: the bytes FF FF FF F6 give -10. at() makes a payload that is
// too short throw instead of being read past its end.
int32_t be32_from(const bytes& b, std::size_t at) {
  return static_cast<int32_t>((uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
                              (uint32_t{b.at(at + 2)} << 8) | uint32_t{b.at(at + 3)});
}

constexpr uint32_t base_time = 1200000000;  // 01/10/08 21:20:00 UTC

// The fields stand in the order in which read_events takes them: time, level, category, then the
// text with its length.
bytes event_record(uint32_t time, unsigned level, unsigned category, const std::string& text) {
  return cat({be32(time), u8(level), u8(category), counted(text)});
}

// A log on the daemon's side, oldest record first, read by the rules of the
// daemon's log reads: a negative start counts from the newest record, a
// negative count reads backwards and adds the total.
struct fake_log {
  // Guards records, which the daemon's answer callbacks and the steps of a test both reach. A
  // callback that replaces the records directly has to lock it as well.
  std::mutex mutex;
  std::vector<bytes> records;

  void add(bytes record) {
    std::lock_guard lock(mutex);
    records.push_back(std::move(record));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  bytes read(const bytes& request) {
    // A request is exactly two 32-bit numbers, start and count.
    if (request.size() != 8) throw std::runtime_error("underflow");
    std::lock_guard lock(mutex);
    const int n = static_cast<int>(records.size());
    int start = be32_from(request, 0);
    const int count = be32_from(request, 4);
    // With 25 records, -1 becomes 24, the newest, and -11 becomes 14.
    if (start < 0) start += n;
    bytes body;
    uint32_t sent = 0;
    const int step = count < 0 ? -1 : 1;
    for (int i = 0; i < std::abs(count); ++i) {
      const int k = start + step * i;
      // Stops at either end of the log, so the reply can hold fewer records than asked for: start
      // 6 with count -10 sends records 6 to 0, which is 7. The page takes such a short block as
      // the end.
      if (k < 0 || k >= n) break;
      body = cat({body, records[static_cast<std::size_t>(k)]});
      ++sent;
    }
    // The total stands between the number of records and the records themselves, and only for a
    // negative count, matching what read_log_block expects.
    return count < 0 ? cat({u8(0), be32(sent), be32(static_cast<uint32_t>(n)), body})
                     : cat({u8(0), be32(sent), body});
  }
};

// Events numbered from 0, each with its number in its text.
std::shared_ptr<fake_log> serve_events(drav_test::fake_daemon& d, int n) {
  auto log = std::make_shared<fake_log>();
  for (int k = 0; k < n; ++k)
    log->add(event_record(base_time + 60u * static_cast<uint32_t>(k), 4, 0, "event " + std::to_string(k)));
  // The callback holds its own shared pointer, so the log outlives a caller that drops the
  // returned one.
  d.on(0xE5, answer::from([log](const bytes& p) { return log->read(p); }));
  return log;
}

// One log request as the page sent it. The comparison and PrintTo let a failed check show the
// pairs in readable form.
struct block {
  int start, count;
  bool operator==(const block&) const = default;
};
void PrintTo(const block& b, std::ostream* o) { *o << "(" << b.start << ", " << b.count << ")"; }

std::vector<block> blocks_sent(const drav_test::fake_daemon& d, int code) {
  std::vector<block> out;
  for (const auto& r : d.requests(code)) out.push_back({be32_from(r.payload, 0), be32_from(r.payload, 4)});
  return out;
}

// The event numbers in the list, top row first.
std::vector<int> shown_events(const chui::list_view& list) {
  std::vector<int> out;
  // Cell 3 is the description; dropping the six characters of "event " turns "event 24" into 24.
  // stoi throws on a row whose text has no number there, so this suits the logs made of numbered
  // events.
  for (const auto& r : list.rows) out.push_back(std::stoi(r.cells.at(3).substr(6)));
  return out;
}

// Both ends are included: down(6, 0) is the seven numbers 6 to 0.
std::vector<int> down(int from, int to) {
  std::vector<int> out;
  for (int k = from; k >= to; --k) out.push_back(k);
  return out;
}

// --- paging -----------------------------------------------------------------------

struct paging_step {
  int key;  // 0: entering the page
  std::vector<block> sent;
  std::vector<int> shown;
  bool at_end;
};

// The number of events in the log and the steps taken on it, with the requests, rows and end flag
// expected after each step.
struct paging_case {
  int events;
  std::vector<paging_step> steps;
};

void PrintTo(const paging_case& c, std::ostream* o) { *o << c.events << " events"; }

class log_paging : public console, public testing::WithParamInterface<paging_case> {};

// 18 rows a page on 24 lines; the blocks hold at most 10.
TEST_P(log_paging, ShowsEachPageAndSendsOnlyWhatIsInTheLog) {
  const paging_case& c = GetParam();
  auto log = serve_events(daemon, c.events);
  session s;
  struct seen {
    std::vector<block> sent;
    std::vector<int> shown;
    bool at_end;
  };
  // Sized in advance because the script's steps write their results by index. The checks follow
  // after the run, where SCOPED_TRACE can name the step.
  std::vector<seen> got(c.steps.size());
  // Looks the page up again at each use: it does not exist until the keys that open it have been
  // handled, and the cast gives null while another page is shown.
  auto page = [&] { return dynamic_cast<event_log_page*>(s.window.page()); };
  std::vector<step> steps{s.press("o")};
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // Clearing before each key makes sent hold the requests of that one step.
    steps.push_back(then([&] { daemon.clear_requests(); }));
    steps.push_back(i == 0 ? s.press("e") : s.press(key_group{c.steps[i].key}));
    // i is captured by value because the step runs after the loop has ended, when the loop
    // variable is gone.
    steps.push_back(then([&, i] {
      ASSERT_NE(page(), nullptr);
      got[i] = {blocks_sent(daemon, 0xE5), shown_events(*page()->list), page()->at_end};
    }));
  }
  s.run(steps);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(got[i].sent, c.steps[i].sent);
    EXPECT_EQ(got[i].shown, c.steps[i].shown);
    EXPECT_EQ(got[i].at_end, c.steps[i].at_end);
  }
}

// The 18 rows of the newest page take two blocks: 10 records from -1, then 8 from -11.
const std::vector<block> newest_page = {{-1, -10}, {-11, -8}};

// The sizes sit around the page limits: an empty log, less than one block, exactly one page, a
// partly filled second page, and exactly two pages. With 25 events page 1 starts at 24 - 18 = 6
// and gets 7 of the 10 records asked for, so no second block follows; with 36 it starts at 17, and
// its second block at 7 just reaches record 0. Steps with an empty request list are keys that must
// do nothing at that point.
INSTANTIATE_TEST_SUITE_P(
    Table, log_paging,
    testing::Values(
        paging_case{0,
                    {{0, {{-1, -10}}, {}, true},
                     {KEY_NPAGE, {}, {}, true},
                     {KEY_PPAGE, {}, {}, true}}},
        paging_case{7, {{0, {{-1, -10}}, down(6, 0), true}, {KEY_NPAGE, {}, down(6, 0), true}}},
        paging_case{18,
                    {{0, newest_page, down(17, 0), true},
                     {KEY_NPAGE, {}, down(17, 0), true},
                     {KEY_PPAGE, {}, down(17, 0), true}}},
        paging_case{25,
                    {{0, newest_page, down(24, 7), false},
                     {KEY_NPAGE, {{6, -10}}, down(6, 0), true},
                     {KEY_NPAGE, {}, down(6, 0), true},
                     {KEY_PPAGE, newest_page, down(24, 7), false}}},
        // The second block of page 1 would start below the oldest record.
        paging_case{28,
                    {{0, newest_page, down(27, 10), false},
                     {KEY_NPAGE, {{9, -10}}, down(9, 0), true},
                     {KEY_NPAGE, {}, down(9, 0), true},
                     {KEY_PPAGE, newest_page, down(27, 10), false}}},
        paging_case{36,
                    {{0, newest_page, down(35, 18), false},
                     {KEY_NPAGE, {{17, -10}, {7, -8}}, down(17, 0), true},
                     {KEY_NPAGE, {}, down(17, 0), true},
                     {KEY_PPAGE, newest_page, down(35, 18), false}}}),
    [](const testing::TestParamInfo<paging_case>& i) { return std::to_string(i.param.events) + "_events"; });

TEST_F(console, RefreshShowsWhatArrivedAndOlderPagesCountFromThere) {
  auto log = serve_events(daemon, 25);
  session s;
  std::vector<int> refreshed, older;
  std::vector<block> sent;
  auto page = [&] { return dynamic_cast<event_log_page*>(s.window.page()); };
  s.run({s.press("o"), s.press("e"), then([&] {
           // Three events arrive while page 0 is shown. F5 has to raise last from 24 to 27, so
           // that Next starts at 27 - 18 = 9; with the old last it would start at 6 and skip
           // records 9 to 7.
           for (int k = 25; k < 28; ++k) log->add(event_record(base_time, 4, 0, "event " + std::to_string(k)));
           daemon.clear_requests();
         }),
         s.press(key_group{KEY_F(5)}), then([&] {
           refreshed = shown_events(*page()->list);
           sent = blocks_sent(daemon, 0xE5);
         }),
         s.press("n"), then([&] { older = shown_events(*page()->list); })});
  EXPECT_EQ(sent, newest_page);
  EXPECT_EQ(refreshed, down(27, 10));
  EXPECT_EQ(older, down(9, 0));
}

TEST_F(console, APageOfALogThatShrankSendsNothingAndIsTheEnd) {
  auto log = serve_events(daemon, 25);
  session s;
  auto page = [&] { return dynamic_cast<event_log_page*>(s.window.page()); };
  bool at_end = false;
  // The starting values here and in rows are ones the test must not end with, so the checks fail
  // if the last step does not run.
  std::vector<block> sent{{0, 0}};
  std::size_t rows = 99;
  // Page 0 saw 25 events; then the page is paged on from a smaller last.
  s.run({s.press("o"), s.press("e"), then([&] {
           // With last at 10, page 1 starts at 10 - 18 = -8. Sent as it is, that would be read
           // from the newest end, so the page must send nothing.
           page()->last = 10;
           daemon.clear_requests();
         }),
         s.press("n"), then([&] {
           at_end = page()->at_end;
           sent = blocks_sent(daemon, 0xE5);
           rows = page()->list->rows.size();
         })});
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(rows, 0u);
  EXPECT_TRUE(at_end);
}

TEST(log_page_rows, APageTooSmallForADataLineReadsNothingAndIsTheEnd) {
  drav_test::fake_daemon daemon;
  serve_events(daemon, 30);
  // Six lines leave no room for a data row, so load_page finds no rows to fill. The declaration
  // order matters: the loop uses the terminal and the window uses the loop, and they are destroyed
  // in reverse.
  chui::fake_terminal term{80, 6};
  chui::event_loop loop{term};
  main_window window{&loop};
  ASSERT_TRUE(chui::pump(loop, term));
  term.push_keys("oe");
  ASSERT_TRUE(chui::pump(loop, term));
  auto* page = dynamic_cast<event_log_page*>(window.page());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->at_end);
  EXPECT_TRUE(page->list->rows.empty());
  EXPECT_TRUE(daemon.requests(0xE5).empty());
}

// --- rows -----------------------------------------------------------------------

TEST(event_texts, LevelsAndCategories) {
  const char* levels[] = {"Fatal", "Major", "Minor", "Warning", "Info", "N/A", "N/A"};
  // The last round passes 255, the largest value a level or category byte can have, besides 5, the
  // first one past the tables.
  for (unsigned k = 0; k < 7; ++k) EXPECT_STREQ(event_level_text(k == 6 ? 255 : k), levels[k]) << k;
  const char* categories[] = {"System", "Map", "ACU", "Modem", "Config", "System", "System"};
  for (unsigned k = 0; k < 7; ++k) EXPECT_STREQ(event_category_text(k == 6 ? 255 : k), categories[k]) << k;
}

// A tracking entry with the status block's bytes where given.
tracking_entry entry(uint8_t flags, uint8_t type, std::vector<std::pair<int, uint8_t>> block_bytes = {}) {
  tracking_entry e{};
  e.flags = flags;
  e.modem_type = type;
  e.time = base_time;
  e.transmit = 1;
  // Pairs of offset and value set single bytes of the block; the others stay 0 from the
  // initialisation.
  for (auto [at, v] : block_bytes) e.block[at] = v;
  // Covers the highest byte the builders below write, offset 17, the last of the number at 14.
  e.length = 20;
  return e;
}

// Writes the highest byte first, with shifts of 24, 16, 8 and 0, as the page's decoder reads it.
void put_be32(tracking_entry& e, int at, uint32_t v) {
  for (int i = 0; i < 4; ++i) e.block[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One entry with what format_tracking_entry should return for it and the five cells of its row.
struct tracking_case {
  const char* name;
  tracking_entry e;
  bool ok;
  std::vector<std::string> cells;
};

void PrintTo(const tracking_case& c, std::ostream* o) { *o << c.name; }

// An entry with both flag bits set, so position and carrier are shown. This modem type has its
// frequency at offset 8 and its symbol rate at 14.
tracking_entry tmq410(uint8_t code, uint32_t frequency, uint32_t symbol_rate, int32_t satellite = 0) {
  tracking_entry e = entry(3, '4', {{2, code}});
  put_be32(e, 8, frequency);
  put_be32(e, 14, symbol_rate);
  e.satellite_position = satellite;
  e.position = {12345678, -45000001, 0, 0};
  return e;
}

// Flag bit 0 is left out, so the Position cell reads n/a unless a decoding error replaces it. Here
// the two numbers stand at offsets 6 and 12.
tracking_entry pnq8200(uint8_t code, uint32_t frequency, uint32_t symbol_rate) {
  tracking_entry e = entry(2, ':', {{2, code}});
  put_be32(e, 6, frequency);
  put_be32(e, 12, symbol_rate);
  e.satellite_position = 1000000;
  return e;
}

// Takes the entry by value, so it can be wrapped around a builder's result inside a table.
tracking_entry transmit_off(tracking_entry e) {
  e.transmit = 0;
  return e;
}

const std::string when = "01/10/08 21:20:00";

class tracking_rows : public testing::TestWithParam<tracking_case> {};

TEST_P(tracking_rows, FillTheirCells) {
  chui::fake_terminal term{80, 24};
  chui::event_loop loop{term};
  chui::window top{&loop, "top", chui::ws_visible, {0, 0, 80, 24}};
  chui::list_view list{&top, 0, {0, 0, 80, 24}};
  // Wide enough for whole texts; the page's own columns cut them.
  for (int k = 0; k < 5; ++k) list.add_column(30, "");
  const tracking_case& c = GetParam();
  EXPECT_EQ(format_tracking_entry(list, c.e), c.ok);
  ASSERT_EQ(list.rows.size(), 1u);
  std::vector<std::string> cells = list.rows[0].cells;
  // Pads the row with empty strings to five cells, so cells that were not set compare as "".
  cells.resize(5);
  EXPECT_EQ(cells, c.cells);
}

// The code byte is modulation in the high digit and FEC rate in the low one. 0x12 is modulation 1
// with 2 bits per symbol and rate 1/2, so 1000000 x 2 / (2 x 1) stays 1000000 and reads
// 1000.000KHz; 0x62 is modulation 6, one past the table. A refused entry has its reason in the
// Position cell and two empty cells at the end, whereas an unknown modem type is no error: its
// carrier is empty and its transmit state is still shown.
INSTANTIATE_TEST_SUITE_P(
    Table, tracking_rows,
    testing::Values(
        tracking_case{"nothing_read", entry(0, '4'), true, {when, "n/a", "n/a", "n/a", "n/a"}},
        tracking_case{"position_only_in_single_precision",
                      [] {
                        tracking_entry e = entry(1, '4');
                        e.position = {12345678, -45000001, 0, 0};
                        return e;
                      }(),
                      true,
                      {when, "12.345678,-45.000000", "n/a", "n/a", "n/a"}},
        tracking_case{"tmq410_half_rate_qpsk",
                      tmq410(0x12, 1200000000, 1000000, -27500000),
                      true,
                      {when, "12.345678,-45.000000", "27.5W", "1.200GHz 1000.000KHz", "Enabled"}},
        tracking_case{"tmq410_fec_bit_3",
                      tmq410(0x0A, 1200000000, 1000000),
                      false,
                      {when, "Unsupported FEC Rate(10)", "0.0E", "", ""}},
        tracking_case{"tmq410_modulation_6",
                      tmq410(0x62, 1200000000, 1000000),
                      false,
                      {when, "Unsupported Modulation", "0.0E", "", ""}},
        // k = 2 000 000 x 16 / (3 x 5), truncated.
        tracking_case{"tmq410_8psk_5_16",
                      tmq410(0x30, 1450000000, 2000000),
                      true,
                      {when, "12.345678,-45.000000", "0.0E", "1.450GHz 2133.333KHz", "Enabled"}},
        // Above 2.1 GHz the frequency stays positive.
        tracking_case{"pnq8200_3_ghz",
                      transmit_off(pnq8200(0x21, 3000000000u, 2000000)),
                      true,
                      {when, "n/a", "1.0E", "3.000GHz 2000.000KHz", "Disabled"}},
        tracking_case{"pnq8200_fec_outside_its_table",
                      pnq8200(0x19, 1200000000, 1000000),
                      false,
                      {when, "Unsupported FEC Rate(9)", "1.0E", "", ""}},
        tracking_case{"unknown_modem_type", entry(2, 'x'), true, {when, "n/a", "0.0E", "", "Enabled"}}),
    [](const testing::TestParamInfo<tracking_case>& i) { return std::string(i.param.name); });

// --- the event log's commands ---------------------------------------------------------

TEST_F(console, ClearAsksThenClearsAndReadsTheNewestPageAgain) {
  auto log = serve_events(daemon, 25);
  daemon.on(0xE4, answer::from([log](const bytes&) {
    std::lock_guard lock(log->mutex);
    // Leaves a single record instead of an empty log, so the rows afterwards show that the page
    // was read again and not just emptied.
    log->records = {event_record(base_time, 4, 0, "event 0")};
    return u8(0);
  }));
  session s;
  auto page = [&] { return dynamic_cast<event_log_page*>(s.window.page()); };
  std::string question;
  std::vector<int> after_no, after_yes;
  std::vector<request> sent_no;
  // The script goes to page 1 first, so that the return to page 0 after clearing can be seen. The
  // key n means Next on the page and No in the question box.
  s.run({s.press("o"), s.press("e"), s.press("n"), then([&] { daemon.clear_requests(); }), s.press("c"),
         then([&] { question = s.row(11); }), s.press("n"), then([&] {
           sent_no = daemon.requests();
           after_no = shown_events(*page()->list);
         }),
         s.press("c"), s.press("y"), then([&] { after_yes = shown_events(*page()->list); })});
  EXPECT_THAT(question, testing::HasSubstr("This will erase all events in the event log!"));
  EXPECT_TRUE(sent_no.empty());
  // Refusing keeps page 1 on the screen as it was, events 6 to 0.
  EXPECT_EQ(after_no, down(6, 0));
  EXPECT_EQ(daemon.requests(0xE4), (std::vector<request>{{0xE4, {}}}));
  // One record is fewer than the ten asked for, so the reload stops after its first block.
  EXPECT_EQ(blocks_sent(daemon, 0xE5), (std::vector<block>{{-1, -10}}));
  EXPECT_EQ(after_yes, std::vector<int>{0});
}

struct failing_case {
  const char* name;
  key_group keys;  // after entering the event log
  int code;
  answer a;
  const char* title;
  const char* text;
};

void PrintTo(const failing_case& c, std::ostream* o) { *o << c.name; }

class log_failures : public console, public testing::WithParamInterface<failing_case> {};

TEST_P(log_failures, ShowTheirBoxAndKeepThePage) {
  const failing_case& c = GetParam();
  serve_events(daemon, 5);
  session s;
  std::string title, text;
  // The failing answer is installed once the page has loaded, so the first read succeeds and the
  // failure comes from the keys under test.
  std::vector<step> steps{s.press("o"), s.press("e"), then([&] { daemon.on(c.code, c.a); })};
  steps.push_back(s.press(c.keys));
  steps.push_back(then([&] {
    title = s.row(10);
    text = s.row(11);
  }));
  // Closes the box, so the check after the run sees whether the event log is still the current
  // page.
  steps.push_back(s.press("\r"));
  s.run(steps);
  EXPECT_THAT(title, testing::HasSubstr(std::string("┤") + c.title + "├"));
  EXPECT_THAT(text, testing::HasSubstr(c.text));
  EXPECT_NE(dynamic_cast<event_log_page*>(s.window.page()), nullptr);
}

const key_group f5{KEY_F(5)};

// The status byte 0x85 is read as signed, 133 - 256 = -123. The short reply announces three
// records and holds none, so the first read past its end fails. The keys cy ask for the clearing
// and confirm it.
INSTANTIATE_TEST_SUITE_P(
    Table, log_failures,
    testing::Values(failing_case{"read_error_reply", f5, 0xE5, answer::error(0x81, "Log file closed"),
                                 "Refresh Failed!", "Log file closed"},
                    failing_case{"read_negative_status", f5, 0xE5, answer::with(u8(0x85)), "Refresh Failed!",
                                 "multi-command error -123"},
                    failing_case{"read_short", f5, 0xE5, answer::with(cat({u8(0), be32(3), be32(3)})),
                                 "Refresh Failed!", "underflow"},
                    failing_case{"clear_error_reply", k("cy"), 0xE4, answer::error(0x81, "Clear refused"),
                                 "Error Occured", "Clear refused"}),
    [](const testing::TestParamInfo<failing_case>& i) { return std::string(i.param.name); });


// --- golden screens -------------------------------------------------------------------

TEST_F(console, EventLogScreenWith25Events) {
  auto log = std::make_shared<fake_log>();
  for (unsigned k = 0; k < 25; ++k) {
    std::string text = "event " + std::to_string(k);
    // The newest record carries '&' and control bytes, which must reach the screen as plain
    // characters and '?' without moving the cursor or marking an accelerator.
    if (k == 24) text = "R&D \x1b[2J\x07zone && more";
    // Longer than the 60 columns of the description, so the golden screen shows how the text is
    // cut.
    if (k == 23) text = std::string(80, 'L');
    // k % 6 runs levels and categories from 0 to 5, one past their tables, so the fallback texts
    // appear as well.
    log->add(event_record(base_time + 3600 * k, k % 6, k % 6, text));
  }
  daemon.on(0xE5, answer::from([log](const bytes& p) { return log->read(p); }));
  session s;
  std::vector<std::string> first, second;
  s.run({s.press("o"), s.press("e"), s.capture(first), s.press(key_group{KEY_NPAGE}), s.capture(second)});
  expect_golden("event_log", first);
  expect_golden("event_log_last_page", second);
}

bytes tracking_record(const tracking_entry& e) {
  // Encodes an entry in the order io::read_tracking_entry takes it. The two zeros stand for the
  // last two numbers of the position, which are 0 in the entries used here, and just length bytes
  // of the block are sent.
  return cat({u8(e.flags), u8(e.modem_type), be32(e.time), be32(static_cast<uint32_t>(e.position.longitude)),
              be32(static_cast<uint32_t>(e.position.latitude)), be32(0), be32(0),
              be32(static_cast<uint32_t>(e.satellite_position)), u8(e.transmit), u8(e.length),
              bytes(e.block, e.block + e.length)});
}

TEST_F(console, TrackingLogScreenWithTheEntryCases) {
  auto log = std::make_shared<fake_log>();
  // Oldest first: the screen shows them the other way round.
  for (const tracking_entry& e :
       {entry(0, '4'), tmq410(0x12, 1200000000, 1000000, -27500000), tmq410(0x0A, 1200000000, 1000000),
        tmq410(0x62, 1200000000, 1000000), transmit_off(pnq8200(0x21, 3000000000u, 2000000)),
        entry(3, 'x')})
    log->add(tracking_record(e));
  daemon.on(0xE1, answer::from([log](const bytes& p) { return log->read(p); }));
  session s;
  std::vector<std::string> screen;
  s.run({s.press("o"), s.press("t"), s.capture(screen)});
  expect_golden("tracking_log", screen);
}

TEST_F(console, EmptyTrackingLogShowsItsTitlesOnly) {
  // With no records the reply is a good status with zero records and a total of zero, so the page
  // stays empty without a failure box.
  auto log = std::make_shared<fake_log>();
  daemon.on(0xE1, answer::from([log](const bytes& p) { return log->read(p); }));
  session s;
  std::vector<std::string> screen;
  s.run({s.press("o"), s.press("t"), s.capture(screen)});
  expect_golden("tracking_log_empty", screen);
}

}  // namespace
}  // namespace mivo::test
