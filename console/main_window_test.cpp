/*
 * Drives the window with scripted key presses and checks the page, the history and the header
 * text. Steps made by then() look at the state in mid-run, such as a box that a later key closes,
 * and the expectations after run() see those copies or the final state. The tests cover going
 * back, leaving from the first page, reaching pages through the menus, a refused name and the
 * layout.
 */
#include "console/main_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/base_page.hpp"
#include "console/console_test_support.hpp"

namespace mivo::test {
namespace {

using history = std::deque<std::string>;

// The first Esc is answered with n and must leave the very same page object; the second is
// answered with y and ends the run with 0.
TEST_F(console, LogOutQuestionNoStaysYesQuitsWithZero) {
  session s;
  chui::window* page = s.window.page();
  std::string title;
  EXPECT_EQ(s.run({s.press("\x1b"), then([&] { title = s.row(10); }), s.press("n"),
                   then([&] { EXPECT_EQ(s.window.page(), page); }), s.press("\x1b"), s.press("y")}),
            0);
  EXPECT_THAT(title, testing::HasSubstr("┤Are You Sure?├"));
  EXPECT_EQ(s.window.history(), history{"main"});
}

TEST_F(console, ExitButtonAsksTheSameQuestion) {
  session s;
  EXPECT_EQ(s.run({s.press("x"), s.press("y")}), 0);
}

TEST_F(console, BackBuildsThePreviousPageAnew) {
  session s;
  history after_forward;
  std::string title_after_forward;
  // Tab leaves the first page's focus on a button; the new one starts afresh.
  s.run({s.press("\t"), s.press("c"), then([&] {
           after_forward = s.window.history();
           title_after_forward = s.window.title_label().text();
         }),
         s.press("\x1b")});
  EXPECT_EQ(after_forward, (history{"main", "configpage"}));
  EXPECT_EQ(title_after_forward, "Configuration Menu");
  EXPECT_EQ(s.window.history(), history{"main"});
  EXPECT_EQ(s.window.title_label().text(), "Main Menu");
  // Focus on the page itself, not on a button, shows that show_page() focused the new page.
  EXPECT_EQ(s.loop.focus(), s.window.page());
  EXPECT_NE(dynamic_cast<main_page*>(s.window.page()), nullptr);
}

TEST_F(console, EveryPageIsReachableAndItsTitleIsTheHeader) {
  struct case_t {
    std::string keys;
    history expected;
    const char* title;
  };
  // The keys are pressed one by one: in "oa", o opens the operations menu and a opens the service
  // areas from there.
  const case_t cases[] = {
      {"s", {"main", "statuspage"}, "Unit Status"},
      {"oa", {"main", "operationspage", "serviceareas"}, "Service Areas"},
      {"oe", {"main", "operationspage", "eventlog"}, "Event Log"},
      {"ot", {"main", "operationspage", "trackinglog"}, "Tracking Log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // A new session for each case starts the history at "main" again.
    session s;
    std::string header;
    std::vector<step> steps;
    for (char key : c.keys) steps.push_back(s.press(std::string(1, key)));
    // Whatever the daemon answered (nothing here: the boxes of the failed
    // reads), the page stands.
    steps.push_back(then([&] { header = s.window.title_label().text(); }));
    s.run(steps);
    EXPECT_EQ(s.window.history(), c.expected);
    EXPECT_EQ(header, c.title);
  }
}

// The same bad name goes in twice: a direct create_page() call lets the exception out, while the
// posted message goes through navigate(), which catches it and shows its text.
TEST_F(console, ANameThatIsNoPageIsRefusedAndNothingChanges) {
  session s;
  EXPECT_THROW(main_window::create_page(&s.window, "nowhere"), std::runtime_error);
  std::string title, text;
  s.run({then([&] { s.loop.post_message(&s.window, new msg_navigate("nowhere")); }), then([&] {
           title = s.row(10);
           text = s.row(11);
         }),
         s.press("\r")});
  EXPECT_THAT(title, testing::HasSubstr("┤Navigation Failed!├"));
  EXPECT_THAT(text, testing::HasSubstr("│ Cannot navigate to specified location! │"));
  EXPECT_EQ(s.window.history(), history{"main"});
}

TEST_F(console, PagesTakeTheWholeScreenBelowTheHeader) {
  session s;
  EXPECT_EQ(s.window.window_rect(), (chui::rect{0, 0, 80, 24}));
  // Top edge 1 and bottom edge 24 leave the page 23 rows under the header.
  EXPECT_EQ(s.window.page()->window_rect(), (chui::rect{0, 1, 80, 24}));
  EXPECT_EQ(s.loop.focus(), s.window.page());
}

}  // namespace
}  // namespace mivo::test
