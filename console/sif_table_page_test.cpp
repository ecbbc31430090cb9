/*
 * Drives the service-area page and the handoff dialog through key presses against a fake daemon,
 * and checks both what is shown and which requests were sent. serve_areas installs a fake_table
 * that pages and overflows within a fixed reply size, so the block sizes the page asks for can be
 * compared exactly. Steps are queued first and run later by the session; their lambdas copy screen
 * rows and page state into locals, which the tests compare once the run is over. The
 * row-formatting cases need no daemon and fill a bare list.
 */
#include "console/sif_table_page.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "console/console_test_support.hpp"
#include "console/handoff_dialog.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// Widened to unsigned before shifting, because a byte of 0x80 or more moved up by 24 bits would
// not fit an int. at() throws on a payload that is too short.
int32_t be32_from(const bytes& b, std::size_t at) {
  return static_cast<int32_t>((uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
                              (uint32_t{b.at(at + 2)} << 8) | uint32_t{b.at(at + 3)});
}

// The preset values print as 1.450GHz, 2500KHz, 27.5W and Horizontal. An empty description is
// replaced by one built from the id, so area(12) is named Area 12.
uiclient::service_area area(unsigned id, std::string description = "", std::string options = "") {
  uiclient::service_area a;
  a.id = service_area_id(id);
  a.frequency = 1450000000;
  a.bandwidth = 2500000;
  a.orbital_position = -27500000;
  a.polarisation = 1;
  a.description = description.empty() ? "Area " + std::to_string(id) : std::move(description);
  a.options = std::move(options);
  return a;
}

// The field order must match what read_service_area consumes, the two spare fields included;
// leaving one out would shift the rest. Signed values are cast to keep their bit pattern.
bytes wire(const uiclient::service_area& a) {
  return cat({be32(a.id.value()), be32(a.spare_a), be32(a.frequency), be32(a.bandwidth),
              be32(static_cast<uint32_t>(a.orbital_position)), be32(static_cast<uint32_t>(a.spare_b)),
              be32(static_cast<uint32_t>(a.polarisation)), counted(a.description), counted(a.options)});
}

// The daemon's reply entry is what is left of its 1468-byte reply buffer
// after the datagram's and the entry's framing.
constexpr std::size_t reply_room = 1468 - 5;

// The table as the daemon pages it: skip rows, then at most max (negative:
// no limit); a reply that does not fit is the "overflow" error entry.
struct fake_table {
  std::mutex mutex;
  std::vector<uiclient::service_area> rows;

  bytes list(const bytes& request) {
    if (request.size() != 8) throw std::runtime_error("underflow");
    std::lock_guard lock(mutex);
    int skip = be32_from(request, 0), max = be32_from(request, 4);
    bytes body;
    uint32_t n = 0;
    for (const auto& r : rows) {
      if (skip > 0) {
        --skip;
        continue;
      }
      if (max == 0) continue;
      body = cat({body, wire(r)});
      // A negative max only moves further from zero, so the stop above does not trigger and the
      // rest of the table is sent.
      --max;
      ++n;
    }
    // The 8 bytes are the total and the count ahead of the rows. With rows of about 230 bytes, 8
    // make some 1840 and overflow, while 4 make 920 and fit.
    if (body.size() + 8 > reply_room) throw std::runtime_error("overflow");
    return cat({be32(static_cast<uint32_t>(rows.size())), be32(n), body});
  }
};

// The handler shares ownership of the table, so it lives on even when the caller drops the result.
// The default current area 0 matches none of the ids that areas makes, which start at 1, so no row
// gets a '*'.
std::shared_ptr<fake_table> serve_areas(drav_test::fake_daemon& d, std::vector<uiclient::service_area> rows,
                                        unsigned current = 0) {
  auto t = std::make_shared<fake_table>();
  t->rows = std::move(rows);
  d.on(0xCE, answer::from([t](const bytes& p) { return t->list(p); }));
  d.on(0xDD, answer::with(cat({u8(1), be32(current)})));
  return t;
}

std::vector<uiclient::service_area> areas(unsigned n, std::size_t options_length = 0) {
  std::vector<uiclient::service_area> out;
  for (unsigned id = 1; id <= n; ++id) out.push_back(area(id, "", std::string(options_length, 'o')));
  return out;
}

struct block {
  int skip, max;
  bool operator==(const block&) const = default;
};
void PrintTo(const block& b, std::ostream* o) { *o << "(" << b.skip << ", " << b.max << ")"; }

// In the order of the requests, so a retry after an overflow shows up as a repeated skip: (0, 8),
// (0, 4).
std::vector<block> blocks_sent(const drav_test::fake_daemon& d) {
  std::vector<block> out;
  for (const auto& r : d.requests(0xCE)) out.push_back({be32_from(r.payload, 0), be32_from(r.payload, 4)});
  return out;
}

// Covers all rows held by the list, not just those on screen, with any '*' still attached to the
// id.
std::vector<std::string> ids_shown(const chui::list_view& list) {
  std::vector<std::string> out;
  for (const auto& r : list.rows) out.push_back(r.cells.at(0));
  return out;
}

std::vector<std::string> ids(unsigned from, unsigned to) {
  std::vector<std::string> out;
  for (unsigned k = from; k <= to; ++k) out.push_back(std::to_string(k));
  return out;
}

// --- loading ------------------------------------------------------------------------

struct load_step {
  int key;  // 0: entering the page
  std::vector<block> sent;
  std::vector<std::string> shown;
  bool full;
};

struct load_case {
  const char* name;
  unsigned areas;
  std::size_t options_length;
  std::vector<load_step> steps;
};

void PrintTo(const load_case& c, std::ostream* o) { *o << c.name; }

class area_loads : public console, public testing::WithParamInterface<load_case> {};

TEST_P(area_loads, AskBlocksThatFitAndPageOnlyWhenThePageWasFull) {
  const load_case& c = GetParam();
  serve_areas(daemon, areas(c.areas, c.options_length));
  session s;
  struct seen {
    std::vector<block> sent;
    std::vector<std::string> shown;
    bool full;
    int handoff_mode_reads;
  };
  // Sized beforehand, so each step can store into its own element while the session runs.
  std::vector<seen> got(c.steps.size());
  auto page = [&] { return dynamic_cast<sif_table_page*>(s.window.page()); };
  std::vector<step> steps{s.press("o")};
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    // Without this a step would also see the requests of the steps before it.
    steps.push_back(then([&] { daemon.clear_requests(); }));
    steps.push_back(i == 0 ? s.press("a") : s.press(key_group{c.steps[i].key}));
    // i is copied because the lambda runs in s.run, after the loop variable is gone.
    steps.push_back(then([&, i] {
      ASSERT_NE(page(), nullptr);
      got[i] = {blocks_sent(daemon), ids_shown(*page()->list), page()->full,
                static_cast<int>(daemon.requests(0xDD).size())};
    }));
  }
  s.run(steps);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(got[i].sent, c.steps[i].sent);
    EXPECT_EQ(got[i].shown, c.steps[i].shown);
    EXPECT_EQ(got[i].full, c.steps[i].full);
    // Every load asks for the current area first; a key that loads nothing
    // asks nothing.
    EXPECT_EQ(got[i].handoff_mode_reads, c.steps[i].sent.empty() ? 0 : 1);
  }
}

// Each load starts again at 8, whatever size the last one settled on. With 40 long rows the first
// page shrinks to 4 and ends with the 2 still missing from 18. The last page asks 8 at skip 36,
// and the 4 rows left fit at once. Eighteen areas fill the first page exactly, so paging down is
// allowed and shows an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, area_loads,
    testing::Values(
        load_case{"eighteen",
                  18,
                  0,
                  {{0, {{0, 8}, {8, 8}, {16, 2}}, ids(1, 18), true},
                   {KEY_NPAGE, {{18, 8}}, {}, false},
                   {KEY_NPAGE, {}, {}, false},
                   {KEY_PPAGE, {{0, 8}, {8, 8}, {16, 2}}, ids(1, 18), true}}},
        load_case{"five", 5, 0, {{0, {{0, 8}}, ids(1, 5), false}, {KEY_NPAGE, {}, ids(1, 5), false}}},
        // About 230 bytes a row: 8 overflow, 4 fit.
        load_case{"forty_with_long_options",
                  40,
                  200,
                  {{0, {{0, 8}, {0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 2}}, ids(1, 18), true},
                   {KEY_NPAGE, {{18, 8}, {18, 4}, {22, 4}, {26, 4}, {30, 4}, {34, 2}}, ids(19, 36), true},
                   {KEY_NPAGE, {{36, 8}}, ids(37, 40), false},
                   {KEY_NPAGE, {}, ids(37, 40), false},
                   {KEY_PPAGE, {{18, 8}, {18, 4}, {22, 4}, {26, 4}, {30, 4}, {34, 2}}, ids(19, 36), true}}}),
    [](const testing::TestParamInfo<load_case>& i) { return std::string(i.param.name); });

// The second area's 1500 bytes of options exceed the reply room of 1463 on their own. The page
// halves from 8 to 1, gets the first row, keeps asking for 1 and fails on the second, where no
// smaller block is left.
TEST_F(console, AnAreaTooLargeAloneIsTheOverflowBox) {
  auto rows = areas(3);
  rows[1].options = std::string(1500, 'x');
  serve_areas(daemon, rows);
  session s;
  std::string title, text;
  std::vector<std::string> shown;
  s.run({s.press("o"), s.press("a"), then([&] {
           title = s.row(10);
           text = s.row(11);
         }),
         s.press("\r"), then([&] { shown = ids_shown(*dynamic_cast<sif_table_page*>(s.window.page())->list); })});
  EXPECT_THAT(title, testing::HasSubstr("┤Error Occured├"));
  EXPECT_THAT(text, testing::HasSubstr("│ overflow "));
  EXPECT_EQ(blocks_sent(daemon), (std::vector<block>{{0, 8}, {0, 4}, {0, 2}, {0, 1}, {1, 1}}));
  // The row before it stays.
  EXPECT_EQ(shown, ids(1, 1));
}

// The total says 50 but no row comes. The page must stop after the first request, or it would ask
// for the same block without end.
TEST_F(console, ATableThatCountsRowsItNeverSendsEndsTheLoad) {
  daemon.on(0xDD, answer::with(cat({u8(1), be32(0)})));
  daemon.on(0xCE, answer::with(cat({be32(50), be32(0)})));
  session s;
  // Starts as true so that the check fails if the step does not store the page's value.
  bool full = true;
  s.run({s.press("o"), s.press("a"), then([&] { full = dynamic_cast<sif_table_page*>(s.window.page())->full; })});
  EXPECT_EQ(blocks_sent(daemon), (std::vector<block>{{0, 8}}));
  EXPECT_FALSE(full);
}

struct area_failure {
  const char* name;
  int code;
  answer a;
  const char* text;
};

void PrintTo(const area_failure& c, std::ostream* o) { *o << c.name; }

class area_failures : public console, public testing::WithParamInterface<area_failure> {};

TEST_P(area_failures, ShowErrorOccuredWithTheText) {
  const area_failure& c = GetParam();
  serve_areas(daemon, areas(3));
  // Registered after serve_areas, so it takes the place of the working answer for this one code.
  daemon.on(c.code, c.a);
  session s;
  std::string title, text;
  s.run({s.press("o"), s.press("a"), then([&] {
           title = s.row(10);
           text = s.row(11);
         }),
         s.press("\r")});
  EXPECT_THAT(title, testing::HasSubstr("┤Error Occured├"));
  EXPECT_THAT(text, testing::HasSubstr(c.text));
}

// The two 0xDD cases fail before any area is requested. The reply of list_short promises two
// records but holds only the first one's id, so decoding ends in underflow.
INSTANTIATE_TEST_SUITE_P(
    Table, area_failures,
    testing::Values(
        area_failure{"handoff_mode_error", 0xDD, answer::error(0x81, "Roaming manager stopped"), "Roaming manager stopped"},
        area_failure{"handoff_mode_unsupported", 0xDD, answer::error(0x80, "This device does not support requested multi-command (221)"),
                     "This device does not support"},
        area_failure{"list_error", 0xCE, answer::error(0x81, "Table locked"), "Table locked"},
        area_failure{"list_short", 0xCE, answer::with(cat({be32(3), be32(2), be32(1)})), "underflow"}),
    [](const testing::TestParamInfo<area_failure>& i) { return std::string(i.param.name); });

// --- rows -----------------------------------------------------------------------------

struct row_case {
  const char* name;
  uiclient::service_area a;
  unsigned current;
  std::vector<std::string> cells;
};

void PrintTo(const row_case& c, std::ostream* o) { *o << c.name; }

uiclient::service_area with(uiclient::service_area a, uint32_t frequency, uint32_t bandwidth, int32_t orbit,
                            int32_t polarisation) {
  a.frequency = frequency;
  a.bandwidth = bandwidth;
  a.orbital_position = orbit;
  a.polarisation = polarisation;
  return a;
}

class area_rows : public testing::TestWithParam<row_case> {};

TEST_P(area_rows, FillTheirCells) {
  chui::fake_terminal term{80, 24};
  chui::event_loop loop{term};
  chui::window top{&loop, "top", chui::ws_visible, {0, 0, 80, 24}};
  chui::list_view list{&top, 0, {0, 0, 80, 24}};
  // Wide enough for whole texts; the page's own columns cut them.
  for (int k = 0; k < 6; ++k) list.add_column(30, "");
  const row_case& c = GetParam();
  format_service_area(list, c.a, service_area_id(c.current));
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].cells, c.cells);
}

// The polarisation values 3 and -1 lie outside the table and give the same text. A bandwidth of
// 999 is below one KHz and shows as 0, and 3000000000 is past the largest signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Table, area_rows,
    testing::Values(
        row_case{"current_marked", with(area(7, "Biscay", "tx=2"), 1450000000, 2500000, -27500000, 1), 7,
                 {"7*", "27.5W", "Horizontal", "1.450GHz 2500KHz", "Biscay", "tx=2"}},
        row_case{"not_current", with(area(12), 1450000000, 2500000, 0, 2), 7,
                 {"12", "0.0E", "Vertical", "1.450GHz 2500KHz", "Area 12", ""}},
        // Above 2.1 GHz the frequency stays positive.
        row_case{"three_ghz_none", with(area(3), 3000000000u, 999, 1000000, 0), 0,
                 {"3", "1.0E", "None", "3.000GHz 0KHz", "Area 3", ""}},
        row_case{"polarisation_outside_the_table", with(area(4), 0, 0, 0, 3), 0,
                 {"4", "0.0E", "(Invalid)", "0.000GHz 0KHz", "Area 4", ""}},
        row_case{"negative_polarisation", with(area(5), 0, 0, 0, -1), 0,
                 {"5", "0.0E", "(Invalid)", "0.000GHz 0KHz", "Area 5", ""}}),
    [](const testing::TestParamInfo<row_case>& i) { return std::string(i.param.name); });

// --- golden screens and the handoff -------------------------------------------------------

std::vector<uiclient::service_area> screen_table() {
  // The rows differ in what they put on screen: the first a western position, the second control
  // characters and an '&' in its texts, the third texts wider than their columns and a
  // polarisation missing from the table.
  return {with(area(3, "Atlantic East", "slb=1"), 1450000000, 2500000, -27500000, 1),
          with(area(7, "R&D \x1b[2J\x07zone", "a&b"), 3000000000u, 36000000, 1000000, 2),
          with(area(12, "A description longer than its column is", "options longer than the column"), 1200000000,
               1000000, 0, 3)};
}

// Bound ids start at 100 and names at 0, so the third is 102, Bound 2. An empty list is just a
// count of 0.
bytes bounds_reply(unsigned n, const std::string& prefix = "Bound ") {
  bytes out = be32(n);
  for (unsigned k = 0; k < n; ++k) out = cat({out, be32(100 + k), counted(prefix + std::to_string(k))});
  return out;
}

// Bounds by area: 12 has three, 20 has twenty, the rest none.
void serve_bounds(drav_test::fake_daemon& d) {
  d.on(0xD1, answer::from([](const bytes& p) {
    const int32_t a = be32_from(p, 0);
    if (a == 12)
      return cat({be32(3), be32(1), counted("North & bay"), be32(2), counted("South\x07"), be32(3),
                  counted("Open sea")});
    if (a == 20) return bounds_reply(20);
    return be32(0);
  }));
}

TEST_F(console, ServiceAreaScreens) {
  serve_areas(daemon, screen_table(), 7);
  serve_bounds(daemon);
  daemon.on(0xDE, answer::with(u8(1)));
  session s;
  std::vector<std::string> page, dialog, confirm, accepted;
  // h opens the dialog; then 12 goes into the area edit, Tab moves on and 2 is the bound. Enter
  // leads to the question and y sends the request. Each capture is taken before the next key.
  s.run({s.press("o"), s.press("a"), s.capture(page), s.press("h"), s.press("12\t2"), s.capture(dialog),
         s.press("\r"), s.capture(confirm), s.press("y"), s.capture(accepted), s.press("\r")});
  expect_golden("service_areas", page);
  expect_golden("handoff_dialog", dialog);
  expect_golden("handoff_confirm", confirm);
  expect_golden("handoff_accepted", accepted);
  EXPECT_EQ(daemon.requests(0xDE), (std::vector<request>{{0xDE, cat({be32(12), be32(2), u8(0), u8(1)})}}));
}

struct handoff_case {
  const char* name;
  key_group keys;  // from the page
  answer reply;
  const char* title;  // the last box, or "" for none
  const char* text;
  std::vector<request> sent;
};

void PrintTo(const handoff_case& c, std::ostream* o) { *o << c.name; }

class handoff_flows : public console, public testing::WithParamInterface<handoff_case> {};

// Rows 10 and 11 hold the title and the first text line of a box. They are read before the final
// Enter, which closes it.
TEST_P(handoff_flows, SendOnlyAfterYesAndShowTheAnswer) {
  const handoff_case& c = GetParam();
  serve_areas(daemon, screen_table(), 7);
  serve_bounds(daemon);
  daemon.on(0xDE, c.reply);
  session s;
  std::string title, text;
  std::vector<std::string> screen;
  s.run({s.press("o"), s.press("a"), s.press(c.keys), then([&] {
           title = s.row(10);
           text = s.row(11);
         }),
         s.capture(screen), s.press("\r")});
  // With no box expected, those two rows hold other things, so only the requests are checked.
  if (*c.title) {
    EXPECT_THAT(title, testing::HasSubstr(std::string("┤") + c.title + "├"));
    EXPECT_THAT(text, testing::HasSubstr(c.text));
  }
  EXPECT_EQ(daemon.requests(0xDE), c.sent);
  if (std::string(c.name) == "rejected") expect_golden("handoff_rejected", screen);
}

const bytes to_12_2_manual = cat({be32(12), be32(2), u8(0), u8(1)});

// In forced_and_automatic each Tab and space moves to a flag and flips it, turning force 0, manual
// 1 into 1, 0. The cases that send nothing stop at different points: the question answered with n,
// the dialog left with Esc, and a bound that does not parse.
INSTANTIATE_TEST_SUITE_P(
    Table, handoff_flows,
    testing::Values(
        handoff_case{"rejected", k("h12\t2\ry"), answer::with(u8(0)), "Request Failed",
                     "Manual Handoff request rejected. See event log for more informatino.", {{0xDE, to_12_2_manual}}},
        handoff_case{"forced_and_automatic",
                     k("h12\t2\t \t \ry"),
                     answer::with(u8(1)),
                     "Request Accepted",
                     "Manual Handoff request in progress.",
                     {{0xDE, cat({be32(12), be32(2), u8(1), u8(0)})}}},
        handoff_case{"error_reply_is_no_acceptance", k("h12\t2\ry"), answer::error(0x81, "Error occured while updating modem modulation table!"),
                     "Error Occured", "Error occured while updating modem", {{0xDE, to_12_2_manual}}},
        handoff_case{"no_sends_nothing", k("h12\t2\rn"), answer::with(u8(1)), "", "", {}},
        handoff_case{"cancel_sends_nothing", k("h12\x1b"), answer::with(u8(1)), "", "", {}},
        handoff_case{"bound_not_a_number", k("h12\tx\r"), answer::with(u8(1)), "Error Occured",
                     "Invalid data failed to parse", {}}),
    [](const testing::TestParamInfo<handoff_case>& i) { return std::string(i.param.name); });

TEST_F(console, HandoffDialogPagesItsBoundsAndANewAreaStartsAtTheTop) {
  serve_areas(daemon, screen_table(), 7);
  serve_bounds(daemon);
  session s;
  // Takes the first cells of up to 9 bounds, counted from the list's scroll position. Without an
  // open dialog it returns a marker text, so the comparison fails instead of a null pointer being
  // followed.
  auto shown = [&] {
    auto* d = dynamic_cast<handoff_dialog*>(s.loop.modal());
    std::vector<std::string> out;
    if (!d) return std::vector<std::string>{"(no dialog)"};
    const auto& rows = d->list->rows;
    for (std::size_t k = static_cast<std::size_t>(d->list->first_row); k < rows.size() && out.size() < 9; ++k)
      out.push_back(rows[k].cells.at(0));
    return out;
  };
  std::vector<std::vector<std::string>> seen;
  auto record = [&] { return then([&] { seen.push_back(shown()); }); };
  // Tab twice: off the edits, whose letters would be typed; "a" is the
  // area edit's accelerator.
  s.run({s.press("o"), s.press("a"), s.press("h20"), record(), s.press("\t\tn"), record(), s.press("n"), record(),
         s.press("n"), record(), s.press("p"), record(), s.press("a"), s.press(key_group{KEY_BACKSPACE, KEY_BACKSPACE} + k("12")), record(),
         s.press("\x1b")});
  auto bounds = [](unsigned from, unsigned to) {
    std::vector<std::string> out;
    for (unsigned k = from; k <= to; ++k) out.push_back(std::to_string(100 + k));
    return out;
  };
  ASSERT_EQ(seen.size(), 6u);
  // Twenty bounds make pages of 9, 9 and 2. The third n changes nothing, p goes back to 9 through
  // 17, and typing area 12 replaces the list and shows it from its first row.
  EXPECT_EQ(seen[0], bounds(0, 8));
  EXPECT_EQ(seen[1], bounds(9, 17));
  EXPECT_EQ(seen[2], bounds(18, 19));
  EXPECT_EQ(seen[3], bounds(18, 19));  // fewer than 9 shown: no further page
  EXPECT_EQ(seen[4], bounds(9, 17));
  EXPECT_EQ(seen[5], (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(console, EscOnTheServiceAreaPageDoesNothing) {
  serve_areas(daemon, areas(2));
  session s;
  std::deque<std::string> after;
  // The history is copied right after Esc. The x then leaves the page, which is why the history
  // after the run is one entry shorter.
  s.run({s.press("o"), s.press("a"), s.press("\x1b"), then([&] { after = s.window.history(); }), s.press("x")});
  EXPECT_EQ(after, (std::deque<std::string>{"main", "operationspage", "serviceareas"}));
  EXPECT_EQ(s.window.history(), (std::deque<std::string>{"main", "operationspage"}));
}

}  // namespace
}  // namespace mivo::test
