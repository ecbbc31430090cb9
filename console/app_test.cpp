/*
 * Runs the console on a fake terminal against a daemon with prepared answers, and checks the
 * header row, the exit code, the fatal box and the requests made. A script is a list of steps:
 * header_shows() tests the screen, then() changes something and press() types keys. The last test
 * runs a loop of its own, because it has to swap the registered page while a request is open.
 */
#include "console/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "console/console_test_support.hpp"
#include "console/status.hpp"

namespace mivo::test {
namespace {

using drav_test::be32;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;

// The first byte decides the header's right-hand text and the counted text its area; the two
// numbers between are the same in each answer.
bytes area_status(uint8_t transmit, const std::string& text) {
  return cat({u8(transmit), be32(3), be32(2), counted(text)});
}

struct fatal_record {
  int calls = 0;
  std::string title, text;
  // The function keeps a pointer to this record, so the record must outlive it.
  fatal_box_fn fn() {
    return [this](const char* t, const char* x) {
      ++calls;
      // Copied into strings, because run_app passes e.what(), which ends with the exception.
      title = t;
      text = x;
    };
  }
};

struct app : console {
  chui::fake_terminal term{80, 24};
  fatal_record fatal;
  // The loop is made inside run_app: the script goes on the terminal.
  int run(std::vector<step> steps, std::chrono::milliseconds limit = 30000ms) {
    // run_app's loop is out of reach: a script that runs out logs out.
    install_script(term, [this](int) { term.push_keys("\x1by"); }, std::move(steps), limit);
    // The true makes run_app join the status thread before it returns, so the thread is finished
    // when the test checks the requests.
    const int r = run_app(term, fatal.fn(), true);
    term.on_idle = nullptr;
    return r;
  }
  step header_shows(std::string tx, std::string area) {
    return [this, tx, area] {
      const std::string h = term.row_text(0);
      // The size is tested first, as substr(70) throws on a shorter row. From column 70 on the row
      // must equal tx exactly, while the area at column 20 may be followed by more.
      return h.size() >= 70 && h.substr(70) == tx && h.substr(20, area.size()) == area;
    };
  }
  step press(const std::string& keys) {
    return [this, keys] {
      term.push_keys(keys);
      return true;
    };
  }
};

TEST_F(app, HeaderFollowsTheServiceAreaStatusAndYesQuitsWithZero) {
  // Each new answer is set only after the header has shown the one before, so no state is skipped.
  daemon.on(0xEC, answer::with(area_status(0, "Atlantic East(Biscay)")));
  const int r = run({header_shows("tx disable", "Atlantic East(Biscay)"), then([&] {
                       daemon.on(0xEC, answer::with(area_status(1, "R&D zone")));
                     }),
                     header_shows("tx enable", "R&D zone"),
                     then([&] { daemon.on(0xEC, answer::with(area_status(2, "none"))); }),
                     header_shows("unknown", "none"),
                     then([&] { daemon.on(0xEC, answer::error(0x81, "Roaming manager stopped")); }),
                     header_shows("unknown", "Roaming manager stopped"), press("\x1b"), press("y")});
  EXPECT_EQ(r, 0);
  EXPECT_EQ(fatal.calls, 0);
  // Nothing asked for the full status: no status page was registered.
  EXPECT_TRUE(daemon.requests(0xED).empty());
  EXPECT_THAT(daemon.requests(0xEC), testing::Contains(request{0xEC, {}}));
}

TEST_F(app, AThrowingHandlerEndsWithTheFatalBox) {
  daemon.on(0xEC, answer::with(area_status(1, "none")));
  // Once the status thread is posting, the terminal fails under the loop.
  const int r = run({header_shows("tx enable", "none"),
                     then([] { throw std::runtime_error("terminal lost"); })});
  // The exception leaves the loop and lands in run_app's catch, after the locals of its try block
  // are gone.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(fatal.calls, 1);
  EXPECT_EQ(fatal.title, "Fatal Exception");
  EXPECT_EQ(fatal.text, "terminal lost");
}

TEST_F(app, SilentDaemonShowsTheTimeOutAfterAboutSixSeconds) {
  daemon.on(0xEC, answer::silence());
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration seen{};
  const int r = run({header_shows("unknown", "A timeout occured processing your request!"),
                     then([&] { seen = std::chrono::steady_clock::now() - start; }), press("\x1b"),
                     press("y")});
  EXPECT_EQ(r, 0);
  // The time was taken when the header changed, so logging out afterwards does not count.
  EXPECT_GE(seen, 5500ms);
  EXPECT_LT(seen, 9000ms);
}

// A stand-in for the unit status page: records what the status thread
// posts to it.
struct recording_page : chui::window {
  explicit recording_page(chui::event_loop* l) : chui::window(l, "page", 0, {0, 0, 1, 1}) {}
  bool on_message(chui::msg* m) override {
    if (auto* s = dynamic_cast<msg_full_status*>(m)) {
      // Keeps a copy, so that the test does not depend on how long the message lives.
      received.push_back(*s);
      return true;
    }
    return chui::window::on_message(m);
  }
  std::vector<msg_full_status> received;
};

TEST_F(console, AResultForAPageThatLeftIsDropped) {
  bytes unit = cat({be32(1), be32(2), be32(3), be32(4), be32(5000), be32(5), bytes{1, 0, 1}, bytes(20, 0),
                    bytes{0}, bytes(8, 0)});
  // The 1.5 seconds leave time to swap the pages while the request made for the first one is still
  // open.
  daemon.on(0xED, answer::late(1500ms, answer::with(unit)));
  daemon.on(0xE6, answer::with(cat({be32(10), be32(2), counted("ACU Not Ready")})));
  daemon.on(0xE9, answer::with(cat({be32(9), be32(0), counted("")})));
  chui::fake_terminal term;
  chui::event_loop loop{term};
  recording_page left(&loop), next(&loop);
  std::optional<status_registration<chui::window>> registered;
  registered.emplace(set_status_page, &left);
  {
    status_thread poller(true);
    install_script(term, loop,
                   {[&] { return !daemon.requests(0xED).empty(); },
                    then([&] {
                      registered.reset();
                      registered.emplace(set_status_page, &next);
                    }),
                    [&] { return !next.received.empty(); }},
                   15000ms);
    for (;;) {
      chui::msg_pair p{nullptr, nullptr};
      if (!loop.get_message(p)) {
        p.second->release();
        break;
      }
      loop.dispatch(p.first, p.second);
    }
    term.on_idle = nullptr;
    // Ends the registration before the poller is destroyed at the end of the block, in the same
    // order as run_app.
    registered.reset();
  }
  EXPECT_TRUE(left.received.empty());
  // ASSERT stops the test here, because front() on an empty vector is undefined.
  ASSERT_FALSE(next.received.empty());
  const msg_full_status& m = next.received.front();
  EXPECT_EQ(m.unit.position.longitude, 1);
  EXPECT_EQ(m.unit.tick_delay, 5000u);
  EXPECT_EQ(m.unit.stealth, 1);
  EXPECT_EQ(m.acu.text, "ACU Not Ready");
  EXPECT_EQ(m.modem.polls, 9u);
  // Without a main window the thread asks for nothing else.
  EXPECT_TRUE(daemon.requests(0xEC).empty());
}

}  // namespace
}  // namespace mivo::test
