/*
 * Drives run_daemon with parts that write what they do into one shared journal, then compares that
 * journal with the expected order of steps. A recorder child under test_root notes each manager
 * call together with the root's state, and a named step can be made to throw. The fixture points
 * DRAVD_CONFIG_PATH at a root file in a temporary directory, so the events can be read back from a
 * log there. The work queue outlives a single run, so a test must post an item that ends it
 * beforehand and drain what is left afterwards.
 */
#include "framework/daemon.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/event_log.hpp"
#include "framework/log_manager.hpp"
#include "framework/log_test_support.hpp"
#include "framework/root_config.hpp"
#include "framework/work.hpp"

namespace {

using mivo::manager;
using steps = std::vector<std::string>;

// Shared by the managers, the work items and the lambdas of run, so entries stand in the order in
// which they really happened.
steps journal;

// A child that notes each step with its root's state, and fails the steps
// it is told to.
struct recorder : manager {
  // Must be set before the first step, since note reads the state through it without a check.
  manager* root = nullptr;
  std::string fail;
  void note(const std::string& step) {
    // Noted before the throw, so a failing step still shows in the journal: with fail set to
    // "stop" the entry "stop 7" is there and the exception follows it.
    journal.push_back(step + " " + std::to_string(root->state()));
    if (step == fail) throw std::runtime_error(step + " failed");
  }
  void configure(const mivo::config_arg& arg) override {
    note(arg.initial ? "configure" : "reconfigure");
  }
  void start() override { note("start"); }
  void stop() override { note("stop"); }
  void unconfigure() override { note("unconfigure"); }
};

// The tree the daemon drives here: the event log first, as in the daemon.
struct test_root : mivo::parent_manager {
  // Both members are already constructed when this body runs, so their addresses can be handed to
  // add_child.
  explicit test_root(const std::string& fail) {
    child.root = this;
    child.fail = fail;
    add_child(&logs);
    add_child(&child);
  }
  // Records the state the daemon left behind: "delete 4" means that stopping failed and drive put
  // the root back to running.
  ~test_root() override { journal.push_back("delete " + std::to_string(state())); }
  mivo::log_manager logs;
  recorder child;
};

struct static_terminate : mivo::work {
  // Nothing to free: the item is static and is posted again for each case.
  void release() override {}
  void run() override { throw mivo::terminate(); }
};
static_terminate terminate_item;

struct noted_item : mivo::work {
  void release() override {}
  void run() override { journal.push_back("queued item ran"); }
};
noted_item later_item;

// Ends the drain. The flag tells its own terminate from one thrown by an item ahead of it.
struct drain_marker : mivo::work {
  void release() override {}
  void run() override {
    reached = true;
    throw mivo::terminate();
  }
  bool reached = false;
};

// Items left in the daemon's queue are run off, so no test sees another's.
void drain_queue() {
  drain_marker marker;
  mivo::the_work_queue.post(&marker);
  // A terminate ahead of the marker ends only that one call of run, so the queue is entered again
  // until the marker itself has run. The marker lives on the stack and must not stay queued after
  // the return.
  while (!marker.reached) {
    try {
      mivo::the_work_queue.run();
    } catch (const mivo::terminate&) {
    }
  }
}

class daemon_run : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    std::string root = "# ParamFile (DRAV:1.1.1.1)\r\n";
    root += "ACTIVE-CONFIG#0=" + dir.file("active.conf") + "\r\n";
    root += "DEFAULT-CONFIG#0=" + dir.file("default.conf") + "\r\n";
    root += "LOG-FILE-PATH#0=" + dir.file("events.log") + "\r\n";
    log_test::write_bytes(dir.file("dravd.conf"), log_test::bytes(root.begin(), root.end()));
    // The default configuration exists but is empty, while active.conf is named in the root file
    // and not created.
    log_test::write_bytes(dir.file("default.conf"), {});
    ::setenv("DRAVD_CONFIG_PATH", dir.file("dravd.conf").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DRAVD_CONFIG_PATH");
    drain_queue();
  }

  // Runs the daemon with a test root that fails the named step.
  int run(const std::string& fail, bool handlers_fail = false, bool create_fails = false) {
    mivo::daemon_parts parts;
    parts.create_root = [=]() -> manager* {
      journal.push_back("create");
      if (create_fails) throw std::runtime_error("no root");
      // Ownership passes to run_daemon, whose delete produces the journal's last entry.
      return new test_root(fail);
    };
    parts.add_upload_handlers = [=] {
      journal.push_back("add handlers");
      if (handlers_fail) throw std::runtime_error("no upload manager");
    };
    parts.remove_upload_handlers = [] { journal.push_back("remove handlers"); };
    char name[] = "dravd";
    char* argv[] = {name, nullptr};
    // An argument count of 1 keeps clear of the "--version" branch.
    return mivo::run_daemon(1, argv, parts);
  }

  std::vector<std::string> event_texts() {
    mivo::event_log_file file;
    file.open(dir.file("events.log").c_str());
    std::vector<std::string> out;
    mivo::event e{};
    // Each entry is severity, category and text, so an informational system event reads "4 0
    // Started.". The loop ends when read finds no record k.
    for (int64_t k = 0; file.read(k, e); ++k)
      out.push_back(std::to_string(e.severity) + " " + std::to_string(e.category) + " " +
                    e.text_string());
    return out;
  }

  log_test::temp_dir dir;
};

TEST_F(daemon_run, start_up_and_shutdown_orders) {
  struct order {
    const char* what;
    std::string fail;
    bool handlers_fail;
    bool create_fails;
    steps expected;
    std::vector<std::string> events;
  };
  // The numbers follow drive: 1 while configuring, 2 configured, 3 while starting, 4 running, 7
  // while stopping, 8 while unconfiguring, 0 unconfigured. A failed start falls back to 2 and is
  // not unconfigured, because running is still false then. A failed stop falls back to 4 and skips
  // unconfigure, because the exception leaves stop_and_unconfigure.
  const order cases[] = {
      {"terminate with work queued",
       "",
       false,
       false,
       {"create", "add handlers", "configure 1", "start 3", "stop 7", "unconfigure 8",
        "remove handlers", "delete 0"},
       {"4 0 Started."}},
      {"configure fails",
       "configure",
       false,
       false,
       {"create", "add handlers", "configure 1", "remove handlers", "delete 0"},
       {}},
      {"start fails",
       "start",
       false,
       false,
       {"create", "add handlers", "configure 1", "start 3", "remove handlers", "delete 2"},
       {}},
      {"stop fails",
       "stop",
       false,
       false,
       {"create", "add handlers", "configure 1", "start 3", "stop 7", "remove handlers",
        "delete 4"},
       {"4 0 Started."}},
      {"unconfigure fails",
       "unconfigure",
       false,
       false,
       {"create", "add handlers", "configure 1", "start 3", "stop 7", "unconfigure 8",
        "remove handlers", "delete 2"},
       {"4 0 Started."}},
      {"handlers cannot be registered", "", true, false, {"create", "add handlers", "delete 0"}, {}},
      {"root cannot be created", "", false, true, {"create"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    ::unlink(dir.file("events.log").c_str());
    // The queue ends at its first item; the one behind it never runs.
    mivo::the_work_queue.post(&terminate_item);
    mivo::the_work_queue.post(&later_item);
    EXPECT_EQ(run(c.fail, c.handlers_fail, c.create_fails), 0);
    EXPECT_EQ(journal, c.expected);
    EXPECT_EQ(event_texts(), c.events);
    // The configuration is closed on every way out.
    EXPECT_THROW(mivo::root_params.get({"ACTIVE-CONFIG", 0}), mivo::param::not_found);
    EXPECT_EQ(mivo::root_manager(), nullptr);
    EXPECT_EQ(mivo::log_manager::instance(), nullptr);
    journal.clear();
    // Where start-up failed, both items are still queued: the first pass ends at terminate_item
    // and the second runs later_item.
    drain_queue();
    // The item queued behind the terminate had not run before.
    EXPECT_EQ(journal, steps{"queued item ran"});
  }
}

TEST_F(daemon_run, without_a_root_file_nothing_is_created) {
  ::setenv("DRAVD_CONFIG_PATH", dir.file("missing.conf").c_str(), 1);
  // config_init fails first, so run_daemon returns before create_root and not even "create" is
  // noted.
  EXPECT_EQ(run(""), 0);
  EXPECT_TRUE(journal.empty());
}

}  // namespace
