/*
 * Tests the event log through its file bytes, its wire replies and its behaviour under several
 * threads. The fixture opens a log in a temporary directory and attaches it, so log_event and
 * direct appends reach the same file. Replies are decoded by parse_page into plain structs and
 * compared with the records that went in. Some tests open a second event_log_file on the same
 * path, to see what has reached the disk and not just the first object's memory.
 */
#include "framework/event_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/log_test_support.hpp"

namespace {

using log_test::bytes;
using log_test::read_bytes;
using mivo::event;
using mivo::event_log_file;

struct wire_event {
  uint32_t time;
  uint8_t severity;
  uint8_t category;
  std::string text;
};

// Reads the fields in the order write_event puts them; the sequence must change on both sides
// together.
wire_event get_event(io::ibuffer& in) {
  wire_event e;
  e.time = in.get_u32();
  e.severity = in.get_u8();
  e.category = in.get_u8();
  e.text = in.get_string();
  return e;
}

struct page {
  uint32_t n = 0;
  // Present only in replies to a negative count, so it stays empty for forward pages.
  std::optional<uint32_t> total;
  std::vector<wire_event> events;
};

// Reads a whole reply and insists nothing is left over.
page parse_page(const uint8_t* data, std::size_t size, bool backwards) {
  io::ibuffer in(data, size);
  page p;
  // A reply opens with a zero byte, then the number of events in the page.
  EXPECT_EQ(in.get_u8(), 0);
  p.n = in.get_u32();
  // The caller must say which way the page was read, since this extra word would otherwise be
  // taken for the time of the first event.
  if (backwards) p.total = in.get_u32();
  for (uint32_t i = 0; i < p.n; ++i) p.events.push_back(get_event(in));
  EXPECT_TRUE(in.empty());
  return p;
}

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

class event_log_test : public ::testing::Test {
 protected:
  void SetUp() override {
    log.open(path.c_str());
    mivo::attach_event_log(&log);
  }
  // Detaches before the log member is destroyed, so log_event is not left with a dangling pointer.
  void TearDown() override { mivo::detach_event_log(&log); }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    event e{};
    for (int64_t k = 0; log.read(k, e); ++k) out.push_back(e.text_string());
    return out;
  }

  log_test::temp_dir dir;
  std::string path = dir.file("events");
  event_log_file log;
};

TEST(event, text_is_cut_to_the_field_and_padded) {
  const std::string long_text(100, 'x');
  struct text_case {
    const char* text;
    std::size_t stored;
  };
  // The offsets into the 100 characters probe the field's edge: + 21 leaves 79, + 20 leaves
  // exactly 80, and + 19 leaves 81, of which 80 are stored.
  const text_case cases[] = {
      {nullptr, 0},           {"", 0},          {"Started.", 8},
      {long_text.c_str() + 21, 79}, {long_text.c_str() + 20, 80}, {long_text.c_str() + 19, 80},
      {long_text.c_str(), 80},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, so the null case becomes the empty
    // string for the other overload.
    const std::string given = c.text ? c.text : "";
    SCOPED_TRACE(given.size());
    event from_chars = event::make(7, event::warning, event::modem, c.text);
    event from_string = event::make(7, event::warning, event::modem, given);
    for (const event& e : {from_chars, from_string}) {
      EXPECT_EQ(e.time, 7u);
      EXPECT_EQ(e.severity, 3u);
      EXPECT_EQ(e.category, 3u);
      // The length is given because a full field has no NUL to stop at.
      EXPECT_EQ(std::string(e.text, c.stored), given.substr(0, c.stored));
      for (std::size_t i = c.stored; i < event::text_size; ++i) EXPECT_EQ(e.text[i], 0);

      uint8_t buffer[200];
      io::obuffer out(buffer, sizeof buffer);
      mivo::write_event(out, e);
      EXPECT_EQ(static_cast<std::size_t>(out.pos - buffer), 10 + c.stored);
      io::ibuffer in(buffer, out.pos);
      wire_event w = get_event(in);
      EXPECT_EQ(w.time, 7u);
      EXPECT_EQ(w.severity, 3);
      EXPECT_EQ(w.category, 3);
      EXPECT_EQ(w.text, given.substr(0, c.stored));
    }
  }
}

TEST(event, severity_and_category_names) {
  const char* severities[] = {"Critical", "Major", "Minor", "Warning", "Informational"};
  const char* categories[] = {"System", "Map", "ACU", "Modem", "Config"};
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(mivo::severity_name(i), severities[i]);
    EXPECT_STREQ(mivo::category_name(i), categories[i]);
  }
  EXPECT_EQ(mivo::severity_name(5), nullptr);
  EXPECT_EQ(mivo::category_name(5), nullptr);
  EXPECT_EQ(event::informational, 4u);
  EXPECT_EQ(event::config, 4u);
}

TEST_F(event_log_test, full_size_ring_drops_the_oldest) {
  // Fills the log to its 511 events, one fewer than the 512 slots of the ring.
  for (uint32_t i = 0; i < 511; ++i) log.append(event::make(i, 4, 0, std::to_string(i)));
  EXPECT_EQ(log.count(), 511u);
  EXPECT_EQ(read_bytes(path).size(), 16u + 511 * 92);
  // The 512th event takes the last slot, so the file reaches 16 + 512 * 92 = 47120 bytes, while
  // the oldest event drops out and the count stays at 511.
  log.append(event::make(511, 4, 0, "511"));
  EXPECT_EQ(log.count(), 511u);
  EXPECT_EQ(read_bytes(path).size(), 47120u);
  // Slot 0 was given up, so the oldest event is now in slot 1 and the next write goes to slot 0.
  EXPECT_EQ(log.header(), (mivo::circular_header{0xDADDEE00, 1, 0, 1}));
  for (uint32_t i = 512; i < 700; ++i) log.append(event::make(i, 4, 0, std::to_string(i)));
  EXPECT_EQ(read_bytes(path).size(), 47120u);

  event_log_file again;
  again.open(path.c_str());
  ASSERT_EQ(again.count(), 511u);
  event e{};
  for (int64_t k = 0; k < 511; ++k) {
    ASSERT_TRUE(again.read(k, e));
    // Of the events 0 to 699 the last 511 remain, so record 0 carries time 189 and record 510 time
    // 699.
    EXPECT_EQ(e.time, static_cast<uint32_t>(700 - 511 + k));
  }
}

TEST_F(event_log_test, paging) {
  // Time, severity, category and text differ from record to record, so a wrong record or swapped
  // fields show up.
  for (uint32_t i = 0; i < 3; ++i) log.append(event::make(100 + i, i, 4 - i, "e" + std::to_string(i)));
  struct paging_case {
    int32_t start;
    int32_t count;
    std::vector<uint32_t> records;  // record numbers, in reply order
  };
  // A negative start counts from the end, so -1 is record 2 of three. A negative count walks
  // towards older records: start 1 with count -5 gives 1, then 0. A start outside the log, such as
  // 3 or -4, gives an empty page and is not moved to the nearest record. The INT32 limits check
  // that the arithmetic does not overflow.
  const paging_case cases[] = {
      {0, 5, {0, 1, 2}},
      {0, 2, {0, 1}},
      {1, 1, {1}},
      {0, 0, {}},
      {10, 5, {}},
      {3, 1, {}},
      {-1, 1, {2}},
      {-3, 2, {0, 1}},
      {-4, 2, {}},
      {-1, -5, {2, 1, 0}},
      {1, -5, {1, 0}},
      {2, -1, {2}},
      {3, -2, {}},
      {-4, -1, {}},
      {10, -5, {}},
      {INT32_MAX, INT32_MAX, {}},
      {INT32_MIN, INT32_MIN, {}},
      {-1, INT32_MIN, {2, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ", " + std::to_string(c.count));
    uint8_t buffer[1468];
    io::obuffer out(buffer, sizeof buffer);
    mivo::read_event_log(log, c.start, c.count, out);
    page p = parse_page(buffer, static_cast<std::size_t>(out.pos - buffer), c.count < 0);
    EXPECT_EQ(p.n, c.records.size());
    if (c.count < 0) {
      // The total is the size of the whole log, whatever the page holds, even when it is empty.
      EXPECT_EQ(p.total, 3u);
    }
    // Stops the test here on a mismatch, since the loop below indexes events by the expected size.
    ASSERT_EQ(p.events.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      uint32_t k = c.records[i];
      EXPECT_EQ(p.events[i].time, 100 + k);
      EXPECT_EQ(p.events[i].severity, k);
      EXPECT_EQ(p.events[i].category, 4 - k);
      EXPECT_EQ(p.events[i].text, "e" + std::to_string(k));
    }
  }
}

TEST_F(event_log_test, request_gives_start_then_count) {
  for (uint32_t i = 0; i < 3; ++i) log.append(event::make(100 + i, 4, 0, "e"));
  // Start -1 and count -2 ask for the newest two, newest first: times 102 and 101. Read in the
  // wrong order, they would give the single event 101.
  bytes request = log_test::be32(static_cast<uint32_t>(-1));
  bytes count = log_test::be32(static_cast<uint32_t>(-2));
  request.insert(request.end(), count.begin(), count.end());
  io::ibuffer in(request.data(), request.size());
  uint8_t buffer[100];
  io::obuffer out(buffer, sizeof buffer);
  mivo::read_event_log(log, in, out);
  page p = parse_page(buffer, static_cast<std::size_t>(out.pos - buffer), true);
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[0].time, 102u);
  EXPECT_EQ(p.events[1].time, 101u);

  // Six bytes hold the start but only half of the count.
  io::ibuffer short_request(request.data(), 6);
  io::obuffer again(buffer, sizeof buffer);
  EXPECT_THROW(mivo::read_event_log(log, short_request, again), io::underflow);
}

// Sixteen full-length events fit the reply datagram, seventeen do not.
TEST_F(event_log_test, reply_buffer_bounds_a_page) {
  for (uint32_t i = 0; i < 17; ++i) log.append(event::make(i, 4, 0, std::string(80, 'a' + i)));
  uint8_t buffer[1468];
  io::obuffer fits(buffer, sizeof buffer);
  mivo::read_event_log(log, 0, 16, fits);
  // Five bytes of status and count, then 90 per event (10 fixed and 80 of text), make 1445 of the
  // 1468 bytes. A seventeenth event would need 1535.
  EXPECT_EQ(fits.pos - buffer, 5 + 16 * 90);
  io::obuffer too_small(buffer, sizeof buffer);
  EXPECT_THROW(mivo::read_event_log(log, 0, 17, too_small), io::overflow);
}

TEST_F(event_log_test, clear_leaves_only_its_own_event) {
  for (uint32_t i = 0; i < 20; ++i) mivo::log_event(2, 1, "before");
  // The clear stamps its event with the system clock, so the stored time is only known to lie
  // between this reading and the one after.
  uint32_t before = now();
  uint8_t reply[4];
  io::obuffer out(reply, sizeof reply);
  mivo::clear_event_log(log, out);
  uint32_t after = now();
  ASSERT_EQ(out.pos - reply, 1);
  EXPECT_EQ(reply[0], 0);

  bytes file = read_bytes(path);
  ASSERT_EQ(file.size(), 16u + 92);
  uint32_t time = 0;
  // The first record follows the 16-byte header and starts with its time, stored in the machine's
  // own byte order.
  std::memcpy(&time, file.data() + 16, 4);
  EXPECT_GE(time, before);
  EXPECT_LE(time, after);
  bytes expected = log_test::header_bytes(0xDADDEE00, 0, 1, 0);
  // The stored time goes into the expected bytes, followed by severity 4 and category 0 as full
  // words.
  for (uint32_t w : {time, 4u, 0u}) log_test::append_raw(expected, w);
  const char text[] = "Clear Event Log command invoked.";
  // The literal's own NUL is left out here; the resize below pads the record with zeros to its 92
  // bytes.
  expected.insert(expected.end(), text, text + sizeof text - 1);
  expected.resize(16 + 92, 0);
  EXPECT_EQ(file, expected);
}

TEST_F(event_log_test, events_from_many_threads_are_all_kept) {
  // 8 * 60 = 480 events stay below the ring's 511, so none may be dropped and a missing one is a
  // real loss.
  constexpr int threads = 8;
  constexpr int each = 60;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t] {
      for (int i = 0; i < each; ++i)
        mivo::log_event(4, 0, "t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& th : pool) th.join();

  event_log_file again;
  again.open(path.c_str());
  ASSERT_EQ(again.count(), static_cast<uint32_t>(threads * each));
  // The threads may interleave freely, but each one's own numbers must rise without a gap. Each
  // entry holds the number expected next from that thread.
  std::vector<int> next(threads, 0);
  event e{};
  for (int64_t k = 0; again.read(k, e); ++k) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(e.text, "t%d %d", &t, &i), 2) << e.text_string();
    ASSERT_TRUE(t >= 0 && t < threads);
    EXPECT_EQ(i, next[t]) << "thread " << t << " out of order or lost";
    next[t] = i + 1;
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], each);
}

// A clear never opens a window in which an event from another thread is
// turned away: the logger's events after the clears form one unbroken run.
TEST_F(event_log_test, clear_does_not_lose_events_logged_meanwhile) {
  // log_event falls back to standard error when the log refuses an event, so an empty capture at
  // the end proves that none was turned away.
  testing::internal::CaptureStderr();
  // The logger runs through every clear and logs once more after the last:
  // what follows the last clear must be an unbroken run up to that event.
  std::atomic<bool> clears_done{false};
  // Lets the main thread hold back the first clear until the logger has recorded something.
  std::atomic<int> logged{0};
  // A plain int is enough: the logger writes it before it ends and it is read only after the join.
  int last = -1;
  std::thread logger([&] {
    int i = 0;
    while (!clears_done.load()) {
      mivo::log_event(4, 0, "n " + std::to_string(i));
      logged.store(++i);
    }
    // Runs after the last clear has finished, so at least one numbered event is sure to survive.
    mivo::log_event(4, 0, "n " + std::to_string(i));
    last = i;
  });
  while (logged.load() == 0) std::this_thread::yield();
  for (int c = 0; c < 20; ++c) {
    uint8_t reply[1];
    io::obuffer out(reply, sizeof reply);
    mivo::clear_event_log(log, out);
  }
  clears_done.store(true);
  logger.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  std::vector<int> numbers;
  for (const std::string& t : texts()) {
    // The clears' own events may stand between the logger's and are not part of the run.
    if (t == "Clear Event Log command invoked.") continue;
    int i = -1;
    ASSERT_EQ(std::sscanf(t.c_str(), "n %d", &i), 1) << t;
    numbers.push_back(i);
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), last);
  // The run may start at any number, as earlier events were cleared or pushed out of the ring, but
  // from there it may not skip.
  for (std::size_t k = 1; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], numbers[k - 1] + 1);
}

TEST_F(event_log_test, without_an_open_log_events_go_to_stderr) {
  // The detach in TearDown comes on top of this one and finds the pointer already null in the
  // first half of the test, which is harmless.
  mivo::detach_event_log(&log);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(mivo::log_event(0, 2, "no log attached"));
  // 7 and 9 lie outside the name tables and so come out as digits.
  EXPECT_NO_THROW(mivo::log_event(7, 9, std::string("odd numbers")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "event log closed: Critical ACU: no log attached\n"
            "event log closed: 7 9: odd numbers\n");

  mivo::attach_event_log(&log);
  // The file stays attached while closed, so this takes the other way to standard error:
  // append_if_open declines the event.
  log.close();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(mivo::log_event(4, 0, "log closed"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "event log closed: Informational System: log closed\n");

  log.open(path.c_str());
  mivo::log_event(4, 0, "open again");
  // The events sent to standard error were not kept for later, so only the new one is in the file.
  EXPECT_EQ(texts(), std::vector<std::string>{"open again"});
}

}  // namespace
