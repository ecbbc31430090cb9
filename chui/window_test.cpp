/*
 * Builds small window trees on a fake terminal and checks the messages sent, the dirty regions and
 * the characters that end up on the screen. A recorder logs each handler it overrides and can fill
 * its client area with a letter, so the order of calls and the drawn rows can both be compared.
 * Tests of later repaints first pump the loop to use up the initial painting, then change
 * something and look at what is pending.
 */
#include "chui/window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chui/event_loop.hpp"
#include "chui/fake_terminal.hpp"
#include "chui/paint_context.hpp"

namespace chui {
namespace {

// Records the messages it receives and paints its client area with a letter.
class recorder : public window {
 public:
  recorder(event_loop* l, const char* name, unsigned style, const rect& r) : window(l, name, style, r) {}
  recorder(window* p, const char* name, unsigned style, const rect& r) : window(p, name, style, r) {}
  // The base part still exists here, so text() can be read. Names arrive in the order in which the
  // destructors begin.
  ~recorder() override {
    if (destroyed) destroyed->push_back(text());
  }
  char fill = 0;
  std::vector<std::string> log;
  std::vector<std::string>* destroyed = nullptr;

  bool on_show() override { return note("show"); }
  bool on_hide() override { return note("hide"); }
  bool on_size() override { return note("size"); }
  bool on_settext() override { return note("settext"); }
  bool on_char(int) override { return note("char"); }
  bool on_focus(bool gained, window*) override { return note(gained ? "focus+" : "focus-"); }
  bool on_ncpaint(paint_context& pc) override {
    note("ncpaint");
    return window::on_ncpaint(pc);
  }
  bool on_erase(paint_context& pc) override {
    note("erase");
    return window::on_erase(pc);
  }
  bool on_paint(paint_context& pc) override {
    note("paint");
    if (fill) pc.fill({0, 0, client_width(), client_height()}, static_cast<chtype>(fill));
    return true;
  }

 private:
  // Returns true so that the short overrides can log a message and report it as handled in one
  // expression.
  bool note(const char* what) {
    log.push_back(what);
    return true;
  }
};

// Counts its releases and deletions.
struct counted : msg {
  // Points at the test's own counter, since the message itself is gone after release().
  int* released;
  explicit counted(int* r) : released(r) {}
  void release() override {
    ++*released;
    delete this;
  }
};

// The terminal is declared first because the loop is built on it; the members are destroyed in
// reverse.
struct Tree : testing::Test {
  fake_terminal term{20, 8};
  event_loop loop{term};
};

TEST_F(Tree, LiveSetFollowsConstructionAndDestruction) {
  auto* w = new recorder(&loop, "w", 0, {0, 0, 5, 5});
  auto* c = new recorder(w, "c", ws_child, {0, 0, 1, 1});
  EXPECT_TRUE(sink::is_live(w));
  EXPECT_TRUE(sink::is_live(c));
  std::vector<std::string> order;
  auto* c2 = new recorder(w, "c2", ws_child, {0, 0, 1, 1});
  // The list pointer of w stays null, so only the two children are recorded.
  c->destroyed = c2->destroyed = &order;
  int released = 0;
  loop.post_message(c2, new counted(&released));
  delete w;
  EXPECT_FALSE(sink::is_live(c));
  EXPECT_EQ(order, (std::vector<std::string>{"c", "c2"}));  // bottom-most first
  EXPECT_EQ(loop.top_level(), nullptr);
  // The message queued for the destroyed child is released, not delivered.
  EXPECT_TRUE(pump(loop, term));
  EXPECT_EQ(released, 1);
}

TEST_F(Tree, RingsKeepCreationOrderAndBringToTopRestacks) {
  recorder p(&loop, "p", 0, {0, 0, 10, 10});
  recorder a(&p, "a", ws_child, {0, 0, 1, 1});
  recorder b(&p, "b", ws_child, {0, 0, 1, 1});
  recorder c(&p, "c", ws_child, {0, 0, 1, 1});
  EXPECT_EQ(p.first_child(), &a);
  EXPECT_EQ(a.next(), &b);
  EXPECT_EQ(a.prev(), &c);
  // The ring a, b, c becomes b, c, a. The head is the bottom-most window, and a now stands at the
  // end, which is the top.
  a.bring_to_top();
  EXPECT_EQ(p.first_child(), &b);
  EXPECT_EQ(c.next(), &a);
  EXPECT_EQ(a.next(), &b);
  EXPECT_TRUE(p.style() & ws_clip_siblings);   // top-level always
  EXPECT_FALSE(a.style() & ws_clip_siblings);  // children only when asked
}

TEST_F(Tree, MoveAndRestackOnlyWhileHidden) {
  recorder p(&loop, "p", ws_visible, {0, 0, 10, 10});
  recorder c(&p, "c", ws_child | ws_visible, {0, 0, 2, 2});
  try {
    c.move({1, 1, 3, 3});
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "cannot move window while visible!");
  }
  try {
    c.bring_to_top();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "cannot change window's z-order while visible!");
  }
  c.hide();
  // Drops the "hide" entry, so that only what move() sends is compared.
  c.log.clear();
  c.move({1, 1, 4, 4});
  EXPECT_EQ(c.window_rect(), (rect{1, 1, 4, 4}));
  EXPECT_EQ(c.log, (std::vector<std::string>{"size"}));
  c.bring_to_top();
  // Under a hidden parent the window is not shown: both work.
  recorder hp(&loop, "hp", 0, {0, 0, 5, 5});
  recorder hc(&hp, "hc", ws_child | ws_visible, {0, 0, 1, 1});
  EXPECT_NO_THROW(hc.move({0, 0, 2, 2}));
  EXPECT_NO_THROW(hc.bring_to_top());
}

TEST_F(Tree, ClientRectangleFollowsTheFrameBits) {
  recorder w(&loop, "w", ws_frame_left | ws_frame_bottom, {3, 4, 13, 9});
  // The width is 13 - 3 = 10 and the height 9 - 4 = 5. The left frame starts the client area at
  // column 1, the bottom frame ends it at row 4.
  EXPECT_EQ(w.client_rect(), (rect{1, 0, 10, 4}));
  recorder c(&w, "c", ws_child | 0xf, {2, 1, 6, 4});
  EXPECT_EQ(c.client_rect(), (rect{1, 1, 3, 2}));
  EXPECT_EQ(c.screen_pos(), (point{3 + 1 + 2, 4 + 0 + 1}));
  // The child's own left and top frames add one each to (6, 5).
  EXPECT_EQ(c.client_screen_pos(), (point{7, 6}));
}

TEST_F(Tree, ShowingAHiddenParentMarksTheWholeSubtree) {
  recorder p(&loop, "p", 0, {0, 0, 10, 5});
  recorder c(&p, "c", ws_child | ws_visible, {1, 1, 4, 3});
  // The child's ws_visible alone marks nothing while its parent is hidden.
  EXPECT_FALSE(c.has_pending_updates());
  EXPECT_FALSE(p.has_pending_updates());
  p.show();
  EXPECT_EQ(p.log, (std::vector<std::string>{"show"}));
  EXPECT_EQ(c.dirty(), (region{{0, 0, 3, 2}}));
  EXPECT_TRUE(c.update_flags() & uf_frame);
  EXPECT_TRUE(p.update_flags() & uf_descendant);
  p.show();  // already visible: nothing
  EXPECT_EQ(p.log.size(), 1u);
  // Frames before erasing, erasing before painting, parents before children.
  EXPECT_TRUE(pump(loop, term));
  EXPECT_EQ(p.log, (std::vector<std::string>{"show", "ncpaint", "erase", "paint"}));
  EXPECT_EQ(c.log, (std::vector<std::string>{"ncpaint", "erase", "paint"}));
  EXPECT_FALSE(p.has_pending_updates());
}

TEST_F(Tree, SetTextOfACaptionedWindowRepaintsItsFrameFirst) {
  recorder w(&loop, "Old", 0x2f | ws_visible, {0, 0, 12, 4});
  EXPECT_TRUE(pump(loop, term));
  w.log.clear();
  w.set_text("Old");
  EXPECT_TRUE(w.log.empty());
  w.set_text("New");
  w.invalidate({1, 1, 3, 2}, false);
  EXPECT_TRUE(pump(loop, term));
  // set_text() sends settext at once, while the other two wait for the pump. There is no erase, as
  // the invalidation did not ask for one.
  EXPECT_EQ(w.log, (std::vector<std::string>{"settext", "ncpaint", "paint"}));
  EXPECT_EQ(term.row_text(0), "┌─┤New├────┐");
}

TEST_F(Tree, InvalidateKeepsTheRegionDisjoint) {
  recorder w(&loop, "w", ws_visible | 0xf, {0, 0, 10, 6});
  EXPECT_TRUE(pump(loop, term));
  w.invalidate({20, 20, 30, 30}, false);  // wholly outside
  EXPECT_FALSE(w.has_pending_updates());
  w.invalidate({1, 1, 5, 4}, false);  // window coordinates
  // The client area starts at (1, 1), so {1, 1, 5, 4} becomes {0, 0, 4, 3}.
  EXPECT_EQ(w.dirty(), (region{{0, 0, 4, 3}}));
  w.invalidate({3, 2, 7, 5}, true);
  // The new part is {2, 1, 6, 4} in client coordinates. The old rectangle gives up the overlap {2,
  // 1, 4, 3}, which splits its rest into a left strip and a piece above the new part.
  EXPECT_EQ(w.dirty(), (region{{0, 0, 2, 3}, {2, 0, 4, 1}, {2, 1, 6, 4}}));
  EXPECT_TRUE(w.update_flags() & uf_erase);
  w.hide();
  EXPECT_FALSE(w.has_pending_updates());
  w.invalidate({0, 0, 5, 5}, true);  // hidden: nothing
  EXPECT_FALSE(w.has_pending_updates());
}

TEST_F(Tree, HidingATopLevelWindowRepaintsExactlyWhatItCovered) {
  recorder low(&loop, "low", ws_visible | 0xf, {0, 0, 10, 6});
  low.fill = 'l';
  recorder aside(&loop, "aside", ws_visible, {14, 0, 20, 2});
  aside.fill = 'a';
  recorder top(&loop, "top", ws_visible, {6, 2, 12, 4});
  top.fill = 't';
  EXPECT_TRUE(pump(loop, term));
  EXPECT_EQ(term.row_text(2), "│llllltttttt");  // top covers low's right edge...
  top.hide();
  // ...so low gets its frame back and the covered client cells, in its
  // client coordinates: columns 5..8 of client rows 1..2.
  EXPECT_TRUE(low.update_flags() & uf_frame);
  // On the screen the covered part is {6, 2, 10, 4}; less the client origin (1, 1) that is {5, 1,
  // 9, 3}.
  EXPECT_EQ(low.dirty(), (region{{5, 1, 9, 3}}));
  // Its columns 14 to 19 do not meet the columns 6 to 11 of top.
  EXPECT_FALSE(aside.has_pending_updates());
  term.reset_puts();
  EXPECT_TRUE(pump(loop, term));
  // Cells that no window lies under keep what was drawn there.
  EXPECT_EQ(term.row_text(2), "│llllllll│tt");
  EXPECT_EQ(term.row_text(3), "│llllllll│tt");
  // Frame: 10 + 10 + 2 * 4 cells; erase and paint: 2 * 6 client cells (the
  // dirty rectangle's last column is the right frame line).
  EXPECT_EQ(term.puts(), 28 + 12);
}

TEST_F(Tree, HidingAChildRepaintsTheParentAndLowerSiblings) {
  recorder p(&loop, "p", ws_visible, {0, 0, 10, 4});
  p.fill = 'p';
  recorder a(&p, "a", ws_child | ws_visible, {1, 1, 5, 3});
  a.fill = 'a';
  recorder b(&p, "b", ws_child | ws_visible, {3, 0, 8, 2});
  b.fill = 'b';
  EXPECT_TRUE(pump(loop, term));
  EXPECT_EQ(term.row_text(1), "paabbbbbpp");
  b.hide();
  EXPECT_EQ(p.dirty(), (region{{3, 0, 8, 2}}));
  // The overlap on the screen is {3, 1, 5, 2}, less a's corner (1, 1). hide() reaches a through
  // the parent and again through the ring, yet the region holds these cells once.
  EXPECT_EQ(a.dirty(), (region{{2, 0, 4, 1}}));
  EXPECT_TRUE(pump(loop, term));
  EXPECT_EQ(term.row_text(0), "pppppppppp");
  EXPECT_EQ(term.row_text(1), "paaaappppp");
}

TEST_F(Tree, HidingTheFocusMovesItToParentOrOwner) {
  recorder main(&loop, "main", ws_visible, {0, 0, 20, 8});
  recorder page(&main, "page", ws_child | ws_visible, {0, 1, 20, 8});
  recorder ctl(&page, "ctl", ws_child | ws_visible, {0, 0, 4, 1});
  loop.set_focus(&ctl);
  page.hide();  // the focus was below it
  EXPECT_EQ(loop.focus(), &main);

  recorder box(&ctl, "box", ws_visible, {2, 2, 8, 5});  // top-level, owned
  // Without ws_child the given window is only a starting point: topmost() climbs from ctl through
  // page to main.
  EXPECT_EQ(box.owner(), &main);
  EXPECT_EQ(box.parent(), nullptr);
  loop.set_focus(&box);
  box.hide();
  EXPECT_EQ(loop.focus(), &main);

  recorder lone(&loop, "lone", ws_visible, {0, 0, 2, 2});
  loop.set_focus(&lone);
  loop.set_capture(&lone);
  lone.hide();
  EXPECT_EQ(loop.focus(), nullptr);
  EXPECT_EQ(loop.capture(), nullptr);
  // The hide handler runs before the focus is taken away.
  EXPECT_EQ(lone.log, (std::vector<std::string>{"focus+", "hide", "focus-"}));
}

TEST_F(Tree, PaintStateClearsWhateverTheHandlerAnswers) {
  window plain(&loop, "plain", ws_visible, {0, 0, 4, 4});  // on_paint: false
  EXPECT_TRUE(pump(loop, term));
  plain.invalidate({0, 0, 2, 2}, false);
  EXPECT_TRUE(pump(loop, term));
  // Cleared although on_paint returned false; otherwise the same paint would be offered again and
  // again.
  EXPECT_FALSE(plain.has_pending_updates());
  // A notification for a plain window is nobody's business.
  EXPECT_FALSE(plain.send(&shared_msg<msg_select>()));
}

TEST_F(Tree, UpdateSearchFindsAChildsPaintThroughItsParent) {
  recorder p(&loop, "p", ws_visible, {0, 0, 4, 4});
  recorder c(&p, "c", ws_child | ws_visible, {0, 0, 2, 2});
  EXPECT_TRUE(pump(loop, term));
  window* t = nullptr;
  msg* m = nullptr;
  EXPECT_FALSE(p.get_update_message(t, m));
  c.invalidate({0, 0, 1, 1}, false);
  // p has nothing of its own to paint; its descendant bit leads the search to c.
  EXPECT_TRUE(p.get_update_message(t, m));
  EXPECT_EQ(t, &c);
  // The pointers can be compared because update messages are shared objects, not made anew for
  // each request.
  EXPECT_EQ(m, &shared_msg<msg_paint>());
}

}  // namespace
}  // namespace chui
