/*
 * Drives small trees of managers through configure, start, reconfigure, save, stop and
 * unconfigure, and checks the order of the calls and the state the children end in. The recorders
 * of a tree append their steps to one shared log, so a single comparison covers the order across
 * parent and children. The fixture builds P with children A, B and C; run() plays the caller that
 * sets the root's state, while the code under test moves the children. Failures are injected by
 * putting step names into a recorder's failing set. A last test covers the published instance
 * pointer.
 */
#include "framework/manager.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/param_file.hpp"

namespace mivo {
namespace {

using log_t = std::vector<std::string>;

// A manager that records each of its own steps with the state it was in,
// and throws from the steps it is told to fail.
template <typename Base>
class recorder : public Base {
 public:
  recorder(std::string name, log_t& log) : name_(std::move(name)), log_(log) {}

  std::set<std::string> failing;  // steps that throw std::runtime_error
  bool fail_foreign = false;      // throw an int instead
  // Address of the file given to the latest configure; the tests compare it and never read through
  // it.
  param_file* last_params = nullptr;

  // reconfigure is left to the base: it configures again.
  void configure(const config_arg& arg) override {
    last_params = arg.params;
    note(arg.initial ? "configure(initial)" : "configure");
  }
  void start() override { note("start"); }
  void save(param_file&) override { note("save"); }
  void stop() override { note("stop"); }
  void unconfigure() override { note("unconfigure"); }

 private:
  void note(const std::string& step) {
    // Logged before any throw, so a failing step still appears among the expected calls. The
    // number after @ is the state during the step: "A.start@3" means A was in state 3 when start
    // ran.
    log_.push_back(name_ + "." + step + "@" + std::to_string(this->state()));
    // Cuts "configure(initial)" to "configure", so one entry in failing covers first and repeated
    // configures. Without a parenthesis find returns npos and the whole name stays.
    std::string bare = step.substr(0, step.find('('));
    if (failing.count(bare)) {
      // An int does not derive from std::exception, so a handler for standard exceptions lets it
      // pass.
      if (fail_foreign) throw 42;
      throw std::runtime_error(name_ + " " + bare + " failed");
    }
  }

  std::string name_;
  // Shared with the other recorders of the tree; it must outlive them all.
  log_t& log_;
};

using leaf = recorder<manager>;
using node = recorder<parent_manager>;

class tree : public testing::Test {
 protected:
  tree() {
    p.add_child(&a);
    p.add_child(&b);
    p.add_child(&c);
  }

  // The states of A, B and C.
  std::vector<int> states() const { return {a.state(), b.state(), c.state()}; }

  // Runs an operation on the root as the daemon's main drives it.
  void run(const std::string& op) {
    static const struct {
      const char* op;
      int during, after;
    } steps[] = {{"configure", 1, 2}, {"start", 3, 4},     {"reconfigure", 5, 4},
                 {"save", 6, 4},      {"stop", 7, 2},      {"unconfigure", 8, 0}};
    for (const auto& s : steps) {
      if (op != s.op) continue;
      // The root has no parent to set its state, so that is done here. When the operation throws,
      // s.after is never set and P stays in the during state, for example 1 after a failed
      // configure; states() does not report P.
      p.set_state(s.during);
      if (op == "configure") p.configure_all({&params, true});
      if (op == "start") p.start_all();
      if (op == "reconfigure") p.reconfigure_all({&params, false});
      if (op == "save") p.save_all(params);
      if (op == "stop") p.stop_all();
      if (op == "unconfigure") p.unconfigure_all();
      p.set_state(s.after);
      return;
    }
    // A logic_error is not a runtime_error, so a mistyped operation cannot pass for one of the
    // injected failures.
    throw std::logic_error("no operation " + op);
  }

  // Brings the tree to where op can run, then forgets the calls.
  void prepare(const std::string& op) {
    // For "unconfigure" this runs configure, start and stop, leaving the children in state 2; for
    // "save" it stops after start, in state 4; for "configure" it runs nothing.
    if (op != "configure") run("configure");
    if (op != "configure" && op != "start") run("start");
    if (op == "unconfigure") run("stop");
    log.clear();
  }

  // Declared before the managers, so it is destroyed after them.
  log_t log;
  param_file params;
  node p{"P", log};
  leaf a{"A", log}, b{"B", log}, c{"C", log};
};

TEST_F(tree, life_runs_parent_first_then_children_in_order) {
  struct {
    const char* op;
    log_t calls;
    std::vector<int> states;
  } table[] = {
      {"configure",
       {"P.configure(initial)@1", "A.configure(initial)@1", "B.configure(initial)@1",
        "C.configure(initial)@1"},
       {2, 2, 2}},
      {"start", {"P.start@3", "A.start@3", "B.start@3", "C.start@3"}, {4, 4, 4}},
      // Nobody overrides reconfigure: configure runs again, not initial.
      {"reconfigure", {"P.configure@5", "A.configure@5", "B.configure@5", "C.configure@5"}, {4, 4, 4}},
      {"save", {"P.save@6", "A.save@6", "B.save@6", "C.save@6"}, {4, 4, 4}},
      {"stop", {"P.stop@7", "A.stop@7", "B.stop@7", "C.stop@7"}, {2, 2, 2}},
      {"unconfigure", {"P.unconfigure@8", "A.unconfigure@8", "B.unconfigure@8", "C.unconfigure@8"},
       {0, 0, 0}},
  };
  // The rows share one tree and depend on their order: each operation starts from the states the
  // row before it left.
  for (const auto& row : table) {
    log.clear();
    run(row.op);
    EXPECT_EQ(log, row.calls) << row.op;
    EXPECT_EQ(states(), row.states) << row.op;
  }
  // The children get the caller's own file, not a copy.
  EXPECT_EQ(a.last_params, &params);
  EXPECT_EQ(a.parent(), &p);
}

struct failure_case {
  const char* op;
  char failing;  // 'P', 'A', 'B' or 'C'
  const char* step;
  // Calls of the operation itself; prepare() has cleared the earlier ones.
  log_t calls;
  std::vector<int> states;
};

// Found by GoogleTest through argument-dependent lookup; it prints a readable case in place of raw
// bytes.
void PrintTo(const failure_case& c, std::ostream* os) {
  *os << c.op << " with " << c.failing << "'s " << c.step << " failing";
}

// The fixture already derives from testing::Test, so only the parameter interface is added.
class tree_failure : public tree, public testing::WithParamInterface<failure_case> {};

TEST_P(tree_failure, undoes_only_configure_and_start) {
  const failure_case& f = GetParam();
  prepare(f.op);
  // Indexed by letter: 'C' - 'A' is 2, which selects c.
  leaf* children[] = {&a, &b, &c};
  if (f.failing == 'P')
    p.failing.insert(f.step);
  else
    children[f.failing - 'A']->failing.insert(f.step);
  try {
    run(f.op);
    // Non-fatal, so the log and the states are still compared below.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), std::string(1, f.failing) + " " + f.step + " failed");
  }
  EXPECT_EQ(log, f.calls);
  EXPECT_EQ(states(), f.states);
}

// A failed configure or start undoes the children already done, last one first: with C failing, B
// and then A are undone. The failing manager and P get no undo call. The other operations stop at
// the failure and keep what was done, so a stop failing in B leaves 2, 4, 4.
INSTANTIATE_TEST_SUITE_P(
    manager, tree_failure,
    testing::Values(
        failure_case{"configure", 'P', "configure", {"P.configure(initial)@1"}, {0, 0, 0}},
        failure_case{"configure", 'A', "configure",
                     {"P.configure(initial)@1", "A.configure(initial)@1"}, {0, 0, 0}},
        failure_case{"configure", 'B', "configure",
                     {"P.configure(initial)@1", "A.configure(initial)@1", "B.configure(initial)@1",
                      "A.unconfigure@8"},
                     {0, 0, 0}},
        failure_case{"configure", 'C', "configure",
                     {"P.configure(initial)@1", "A.configure(initial)@1", "B.configure(initial)@1",
                      "C.configure(initial)@1", "B.unconfigure@8", "A.unconfigure@8"},
                     {0, 0, 0}},
        failure_case{"start", 'A', "start", {"P.start@3", "A.start@3"}, {2, 2, 2}},
        failure_case{"start", 'B', "start", {"P.start@3", "A.start@3", "B.start@3", "A.stop@7"},
                     {2, 2, 2}},
        failure_case{"start", 'C', "start",
                     {"P.start@3", "A.start@3", "B.start@3", "C.start@3", "B.stop@7", "A.stop@7"},
                     {2, 2, 2}},
        failure_case{"reconfigure", 'B', "configure", {"P.configure@5", "A.configure@5", "B.configure@5"},
                     {4, 4, 4}},
        failure_case{"save", 'B', "save", {"P.save@6", "A.save@6", "B.save@6"}, {4, 4, 4}},
        failure_case{"stop", 'B', "stop", {"P.stop@7", "A.stop@7", "B.stop@7"}, {2, 4, 4}},
        failure_case{"stop", 'P', "stop", {"P.stop@7"}, {4, 4, 4}},
        failure_case{"unconfigure", 'B', "unconfigure",
                     {"P.unconfigure@8", "A.unconfigure@8", "B.unconfigure@8"}, {0, 2, 2}}));

TEST_F(tree, failed_roll_back_undoes_the_rest_and_raises_the_first_error) {
  // Two failures in one run: C's configure starts the roll back, and B's unconfigure then fails
  // within it.
  c.failing.insert("configure");
  b.failing.insert("unconfigure");
  try {
    run("configure");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "C configure failed");
  }
  EXPECT_EQ(log, (log_t{"P.configure(initial)@1", "A.configure(initial)@1", "B.configure(initial)@1",
                        "C.configure(initial)@1", "B.unconfigure@8", "A.unconfigure@8"}));
  // B's undo failed, so B is still configured at 2; A was undone after it all the same.
  EXPECT_EQ(states(), (std::vector<int>{0, 2, 0}));

  c.failing = {"start"};
  b.failing = {"stop"};
  // B was left at 2 by the failed undo; the next configure is to begin with all children at 0.
  b.set_state(0);
  run("configure");
  log.clear();
  try {
    run("start");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "C start failed");
  }
  EXPECT_EQ(log, (log_t{"P.start@3", "A.start@3", "B.start@3", "C.start@3", "B.stop@7", "A.stop@7"}));
  // The same pattern one level up: B could not be stopped and stays at 4, while A is stopped and C
  // is back at 2.
  EXPECT_EQ(states(), (std::vector<int>{2, 4, 2}));
}

TEST_F(tree, only_standard_exceptions_roll_back) {
  b.failing.insert("configure");
  b.fail_foreign = true;
  EXPECT_THROW(run("configure"), int);
  EXPECT_EQ(log, (log_t{"P.configure(initial)@1", "A.configure(initial)@1", "B.configure(initial)@1"}));
  // No unconfigure was logged, so A stays at 2. B's own state still returns to 0, and C was never
  // reached.
  EXPECT_EQ(states(), (std::vector<int>{2, 0, 0}));
}

TEST_F(tree, reconfigure_starts_a_child_never_configured_and_refuses_other_states) {
  prepare("reconfigure");
  b.set_state(manager::state_unconfigured);
  run("reconfigure");
  EXPECT_EQ(log, (log_t{"P.configure@5", "A.configure@5", "B.configure(initial)@1", "B.start@3",
                        "C.configure@5"}));
  EXPECT_EQ(states(), (std::vector<int>{4, 4, 4}));

  // The states other than 0 and 4. The refusal comes before any step runs, so neither the state
  // nor the log changes.
  for (int s : {1, 2, 3, 5, 6, 7, 8}) {
    log.clear();
    b.set_state(s);
    try {
      parent_manager::reconfigure_child(b, {&params, false});
      ADD_FAILURE() << "state " << s;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "invalid child state");
    }
    EXPECT_EQ(b.state(), s);
    EXPECT_TRUE(log.empty()) << "state " << s;
  }

  // A late configure or start that fails leaves the child where it failed.
  b.failing = {"configure"};
  b.set_state(0);
  EXPECT_THROW(parent_manager::reconfigure_child(b, {&params, false}), std::runtime_error);
  EXPECT_EQ(b.state(), 0);
  b.failing = {"start"};
  // B is still at 0 from the failed configure. This time configure succeeds and takes it to 2,
  // then start fails; the configure is not undone.
  EXPECT_THROW(parent_manager::reconfigure_child(b, {&params, false}), std::runtime_error);
  EXPECT_EQ(b.state(), 2);
}

TEST_F(tree, child_added_while_running_is_configured_and_started_at_once) {
  leaf d{"D", log}, e{"E", log}, f{"F", log};
  p.add_child(&d);  // the tree is not running: nothing happens yet
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(d.state(), 0);

  prepare("stop");
  p.add_child(&e);
  EXPECT_EQ(log, (log_t{"E.configure(initial)@1", "E.start@3"}));
  EXPECT_EQ(e.state(), 4);
  EXPECT_EQ(e.parent(), &p);
  ASSERT_NE(e.last_params, nullptr);
  EXPECT_NE(e.last_params, &params);  // an empty file of its own
  EXPECT_EQ(p.children().back(), &e);

  for (const char* step : {"configure", "start"}) {
    f.failing = {step};
    f.set_state(0);
    EXPECT_THROW(p.add_child(&f), std::runtime_error) << step;
    // A failed start does not undo the configure before it, hence 2. Either way the child is not
    // kept: P's last child is still E and F has no parent.
    EXPECT_EQ(f.state(), std::string(step) == "configure" ? 0 : 2);
    EXPECT_EQ(p.children().back(), &e) << step;
    EXPECT_EQ(f.parent(), nullptr);
  }
}

TEST(manager, operations_run_down_a_deeper_tree_depth_first) {
  log_t log;
  node root{"R", log}, mid{"M", log};
  leaf first{"M1", log}, second{"M2", log}, last{"L", log};
  mid.add_child(&first);
  mid.add_child(&second);
  root.add_child(&mid);
  root.add_child(&last);
  param_file params;
  // Called without setting the root's state, so R logs @0 while the managers below it log the
  // states their parents gave them.
  root.configure_all({&params, true});
  root.stop_all();
  EXPECT_EQ(log, (log_t{"R.configure(initial)@0", "M.configure(initial)@1", "M1.configure(initial)@1",
                        "M2.configure(initial)@1", "L.configure(initial)@1", "R.stop@0", "M.stop@7",
                        "M1.stop@7", "M2.stop@7", "L.stop@7"}));
}

class singleton : public manager_impl<singleton, parent_manager> {
 public:
  explicit singleton(bool fail = false) {
    // Published before the throw. The base is complete by then, so its destructor runs even though
    // this constructor fails, and the pointer does not stay behind.
    publish_instance(this);
    if (fail) throw std::runtime_error("no");
  }
};

TEST(manager, instance_pointer_lives_as_long_as_its_manager) {
  EXPECT_EQ(singleton::instance(), nullptr);
  {
    singleton s;
    EXPECT_EQ(singleton::instance(), &s);
  }
  EXPECT_EQ(singleton::instance(), nullptr);
  EXPECT_THROW(singleton(true), std::runtime_error);
  EXPECT_EQ(singleton::instance(), nullptr);
}

}  // namespace
}  // namespace mivo
