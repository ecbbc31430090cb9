/*
 * Runs the settings code against real files in a temporary folder, with a manager tree of one
 * parent and one recorder child. Requests go through dispatch_one or straight to the upload
 * handlers, and the checks look at replies, the child's notes, bytes on disk and the event log.
 * start() writes the files, calls config_init and then sets the root manager, in that order. A
 * flash reset ends its process, so those tests fork and read back what the child process left in
 * files. The parameter files are process-wide, so TearDown empties them between tests.
 */
#include "framework/root_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/event_log.hpp"
#include "framework/log_test_support.hpp"
#include "framework/process_runner.hpp"
#include "framework/work.hpp"
#include "testing/dispatch_one.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

namespace wire = drav_test::mcmd;
using drav_test::bytes;
using drav_test::cat;
using mivo::manager;

using entries = std::map<std::string, std::string>;

// The map sorts by name, so the lines come out in key order whatever order a test lists them in.
// {"SETTING", "factory"} becomes "SETTING#0=factory" and CR LF under the header, the same form the
// save test expects of the real writer.
std::string param_text(const entries& e) {
  std::string out = "# ParamFile (DRAV:1.1.1.1)\r\n";
  for (const auto& [name, value] : e) out += name + "#0=" + value + "\r\n";
  return out;
}

std::string text_of(const std::string& path) {
  const bytes b = log_test::read_bytes(path);
  return std::string(b.begin(), b.end());
}

void put(const std::string& path, const std::string& text) {
  log_test::write_bytes(path, bytes(text.begin(), text.end()));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bytes ask(int code, const bytes& payload) { return drav_test::dispatch_one(code, payload); }

// A child of the root that notes every step with the root's state at the
// time and the settings it sees.
struct recorder : manager {
  // start() sets this before the tree is used; configure and save read the root's state through it
  // without a null check.
  manager* root = nullptr;
  std::vector<std::string> steps;
  std::string setting;   // SETTING as last read
  std::string log_path;  // LOG-FILE-PATH as last read
  // Differs from the "factory" and "active" values in the files, so finding it in a saved file
  // proves that it came from save().
  std::string saved = "running";
  bool fail_save = false;
  bool fail_reconfigure = false;
  std::thread::id save_thread;

  void configure(const mivo::config_arg& arg) override {
    // Noted before the possible throw, so a refused step counts too. The number is the root's
    // state during the call: "reconfigure 5" means that on_root had already switched it.
    steps.push_back((arg.initial ? "configure " : "reconfigure ") + std::to_string(root->state()));
    if (fail_reconfigure) throw std::runtime_error("refused");
    setting = arg.params->get({"SETTING", 0});
    log_path = arg.params->get({"LOG-FILE-PATH", 0});
  }
  void save(mivo::param_file& file) override {
    steps.push_back("save " + std::to_string(root->state()));
    save_thread = std::this_thread::get_id();
    if (fail_save) throw std::runtime_error("cannot save");
    file.set("SETTING", 0, saved);
  }
};

struct recording_runner : mivo::process_runner {
  // Written to a file, so that a child process's calls reach the test too.
  std::string record;
  // One call adds its arguments, each followed by a space, then the wait mode, a bar and the
  // input. The flash reset's call reads "chpasswd background|admin:Pelorus" and a newline.
  // Returning 0 tells the caller that the program started.
  int run(const std::vector<std::string>& argv, const std::string& input, bool wait) override {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    line += wait ? "wait" : "background";
    line += "|" + input;
    // put() gets the whole new content, so the earlier calls are read first and written back in
    // front of this one.
    std::string old = exists(record) ? text_of(record) : "";
    put(record, old + line);
    return 0;
  }
};

// The three entries maps are the source of the files on disk. A test edits a map and calls
// write_files() or start() to bring the change to the daemon's side.
class root_config : public ::testing::Test {
 public:
  void SetUp() override {
    // CONFIG-ROOT keeps its trailing slash because the flash reset joins names directly to it:
    // "config/" + "service-areas". Without the slash the name would come out as
    // "configservice-areas".
    root_file = {{"ACTIVE-CONFIG", file("active.conf")},
                 {"DEFAULT-CONFIG", file("default.conf")},
                 {"CONFIG-ROOT", file("config/")},
                 {"COORDINATED-AREA-MAP", file("config/coordinated-areas")},
                 {"LOG-FILE-PATH", file("events.log")},
                 {"FACTORY-ADMIN-PASSWORD", "Pelorus"}};
    default_file = {{"SETTING", "factory"}};
    // An active file cannot move the daemon's files.
    active_file = {{"SETTING", "active"}, {"LOG-FILE-PATH", "/etc/passwd"}};
    ::mkdir(file("config").c_str(), 0755);
    events.open(file("events.log").c_str());
    mivo::attach_event_log(&events);
    runner.record = file("runner.txt");
    // Set before a test can reach the password step, so that a reset is recorded here and no real
    // chpasswd is started.
    old_runner = mivo::set_runner(&runner);
  }
  // The root pointer, the runner and the attached log all refer to members of this fixture, so
  // they are withdrawn before it is destroyed. config_shutdown also runs after tests that shut
  // down themselves or whose config_init threw, so it has to bear a repeated call.
  void TearDown() override {
    mivo::set_root_manager(nullptr);
    mivo::config_shutdown();
    mivo::set_runner(old_runner);
    mivo::detach_event_log(&events);
  }

  std::string file(const std::string& name) const { return dir.file(name); }

  // Writes all three files, so it also brings back one that a test has removed.
  void write_files() {
    put(file("dravd.conf"), param_text(root_file));
    put(file("default.conf"), param_text(default_file));
    put(file("active.conf"), param_text(active_file));
  }

  // Loads the files and puts a running tree in place, as the daemon does.
  void start() {
    write_files();
    // Records the calling thread as the main thread, which decides later whether an "active"
    // download saves directly or through the work queue.
    mivo::config_init(file("dravd.conf").c_str());
    child.root = &tree;
    tree.add_child(&child);
    // Nothing here configures the tree at start-up, so the running state is set by hand and
    // child.steps begins empty.
    tree.set_state(manager::state_running);
    child.set_state(manager::state_running);
    mivo::set_root_manager(&tree);
  }

  std::vector<std::string> event_texts() {
    // A child process may have written the file: its header is re-read.
    events.open(file("events.log").c_str());
    std::vector<std::string> out;
    mivo::event e{};
    // Reads from record 0 until read() returns false. An entry looks like "4 4 Configuration
    // saved.": severity, category, text.
    for (int64_t k = 0; events.read(k, e); ++k)
      out.push_back(std::to_string(e.severity) + " " + std::to_string(e.category) + " " +
                    e.text_string());
    return out;
  }

  // Declared first and so destroyed last: the members below work with files inside this folder.
  log_test::temp_dir dir;
  entries root_file, default_file, active_file;
  mivo::event_log_file events;
  recording_runner runner;
  mivo::process_runner* old_runner = nullptr;
  mivo::parent_manager tree;
  recorder child;
};

// The handler reads a 32-bit operation and, for operation 2, two flag bytes: service database,
// then flash. op(2, {1, 0}) is 00 00 00 02 01 00, a reset of the running settings with the
// database flag set.
bytes op(uint32_t code, const bytes& rest = {}) { return cat({drav_test::be32(code), rest}); }

// read_settings drops the active file's LOG-FILE-PATH, so the lookup falls through the default
// file to the root file's value. Operation 7 is unknown to the handler and changes nothing, which
// makes it a harmless probe: an empty reply means registered.
TEST_F(root_config, init_loads_the_chain_and_keeps_paths_out_of_the_active_file) {
  start();
  EXPECT_EQ(mivo::root_config_path(), file("dravd.conf"));
  EXPECT_EQ(mivo::active_config_path(), file("active.conf"));
  EXPECT_EQ(mivo::default_config_path(), file("default.conf"));
  EXPECT_EQ(mivo::active_params.get({"SETTING", 0}), "active");
  EXPECT_EQ(mivo::active_params.get({"LOG-FILE-PATH", 0}), file("events.log"));
  EXPECT_EQ(mivo::active_params.get({"FACTORY-ADMIN-PASSWORD", 0}), "Pelorus");
  // The command is there until shutdown, and the chain is empty after it.
  EXPECT_EQ(ask(0xE3, op(7)), bytes{});
  mivo::config_shutdown();
  EXPECT_EQ(ask(0xE3, op(7)), wire::unsupported(0xE3));
  for (const mivo::param_file* f : {&mivo::active_params, &mivo::default_params, &mivo::root_params})
    EXPECT_THROW(f->get({"ACTIVE-CONFIG", 0}), mivo::param::not_found);
}

// The strays carry the full name of one of the three files, a dot and six more characters.
// config_init clears them for all three paths once the root file has told it where the other two
// are.
TEST_F(root_config, init_removes_copies_left_by_saves_cut_off_before) {
  for (const char* name : {"dravd.conf.Ab12Cd", "default.conf.x1Y2z3", "active.conf.QWERTY"}) {
    drav_test::write_file(file(name), "");
    ASSERT_EQ(::chmod(file(name).c_str(), 0600), 0);
  }
  start();
  for (const char* name : {"dravd.conf.Ab12Cd", "default.conf.x1Y2z3", "active.conf.QWERTY"})
    EXPECT_NE(::access(file(name).c_str(), F_OK), 0) << name;
}

TEST_F(root_config, init_failures) {
  // arrange runs after write_files(), so it can unlink a file directly, but a case that edits the
  // root map has to write the files again.
  struct failure {
    const char* what;
    std::function<void(root_config&)> arrange;
    const char* message;
  };
  const failure cases[] = {
      {"no root file", [](root_config& t) { ::unlink(t.file("dravd.conf").c_str()); },
       "Cannot continue, unable to open root param file!"},
      {"no default file", [](root_config& t) { ::unlink(t.file("default.conf").c_str()); },
       "Cannot continue, unable to open default config file!"},
      {"no ACTIVE-CONFIG",
       [](root_config& t) {
         t.root_file.erase("ACTIVE-CONFIG");
         t.write_files();
       },
       "parameter not found (ACTIVE-CONFIG)"},
      {"no DEFAULT-CONFIG",
       [](root_config& t) {
         t.root_file.erase("DEFAULT-CONFIG");
         t.write_files();
       },
       "parameter not found (DEFAULT-CONFIG)"},
  };
  // Restored before each case. Otherwise the missing ACTIVE-CONFIG would carry over and stop the
  // DEFAULT-CONFIG case with the wrong message.
  const entries pristine = root_file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root_file = pristine;
    write_files();
    c.arrange(*this);
    try {
      mivo::config_init(file("dravd.conf").c_str());
      ADD_FAILURE() << "config_init succeeded";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // Nothing stays loaded and the command is not registered.
    EXPECT_THROW(mivo::root_params.get({"CONFIG-ROOT", 0}), mivo::param::not_found);
    // config_init registers the command as its last step, so a throw before that leaves it
    // unregistered.
    EXPECT_EQ(ask(0xE3, op(7)), wire::unsupported(0xE3));
  }
}

TEST_F(root_config, root_file_from_the_environment) {
  write_files();
  ::unlink(file("active.conf").c_str());
  ::setenv("DRAVD_CONFIG_PATH", file("dravd.conf").c_str(), 1);
  mivo::config_init();
  EXPECT_EQ(mivo::root_config_path(), file("dravd.conf"));
  // Without an active file the default file answers.
  EXPECT_EQ(mivo::active_params.get({"SETTING", 0}), "factory");
  mivo::config_shutdown();
  ::setenv("DRAVD_CONFIG_PATH", "", 1);
  EXPECT_THROW(mivo::config_init(), std::runtime_error);
  // The path is assigned before the file is opened, so a failed start still shows which path was
  // tried.
  EXPECT_EQ(mivo::root_config_path(), "");
  // Unset, the installed root file is the one read (only read, whatever it holds).
  ::unsetenv("DRAVD_CONFIG_PATH");
  // Whether the installed file exists and can be loaded depends on the machine, so success and
  // failure both pass; the path checked below is set either way.
  try {
    mivo::config_init();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(mivo::root_config_path(), "/etc/dravd.conf");
}

// save_active_config clears active_params before the managers fill it, so the LOG-FILE-PATH line
// of the old active file is gone from the new one. "save 6" shows the root in its saving state
// during the call.
TEST_F(root_config, save_writes_exactly_what_the_managers_saved) {
  start();
  EXPECT_EQ(ask(0xE3, op(0)), bytes{});
  EXPECT_EQ(child.steps, std::vector<std::string>{"save 6"});
  EXPECT_EQ(tree.state(), manager::state_running);
  EXPECT_EQ(text_of(file("active.conf")), "# ParamFile (DRAV:1.1.1.1)\r\nSETTING#0=running\r\n");
  EXPECT_EQ(event_texts(), std::vector<std::string>{"4 4 Configuration saved."});
}

TEST_F(root_config, failed_saves_keep_the_old_file_and_answer_an_error) {
  start();
  const std::string before = text_of(file("active.conf"));
  // A value the reader could not take back cannot be written.
  child.saved = std::string(600, 'v');
  // The child's save succeeds here and write() is what refuses the 600 characters, so on_root has
  // already put the root back to running when the error is thrown.
  EXPECT_EQ(ask(0xE3, op(0)), wire::failed("Failed to save configuration"));
  EXPECT_EQ(tree.state(), manager::state_running);
  // Back to a value that can be written, so that the next failure can come from the child's save
  // alone.
  child.saved = "running";
  child.fail_save = true;
  EXPECT_EQ(ask(0xE3, op(0)), wire::failed("cannot save"));
  EXPECT_EQ(tree.state(), manager::state_running);
  EXPECT_EQ(text_of(file("active.conf")), before);
  // The "Configuration saved." event is logged after a successful write, so neither failure leaves
  // one.
  EXPECT_TRUE(event_texts().empty());
}

TEST_F(root_config, reload_and_active_reset_reconfigure_the_tree) {
  start();
  active_file["SETTING"] = "edited";
  write_files();
  EXPECT_EQ(ask(0xE3, op(1)), bytes{});
  EXPECT_EQ(child.setting, "edited");
  // read_settings stores entries through set(), and an entry put in that way counts as changed.
  EXPECT_TRUE(mivo::active_params.is_changed("SETTING", 0));
  EXPECT_EQ(child.log_path, file("events.log"));

  const std::string on_disk = text_of(file("active.conf"));
  // Flags {1, 0}: without the flash flag factory_reset ignores the database flag, clears
  // active_params in memory and reconfigures from default_params. The active file keeps its bytes,
  // so a later reload would bring "edited" back.
  EXPECT_EQ(ask(0xE3, op(2, {1, 0})), bytes{});
  EXPECT_EQ(child.setting, "factory");
  EXPECT_EQ(text_of(file("active.conf")), on_disk);
  EXPECT_EQ(child.steps, (std::vector<std::string>{"reconfigure 5", "reconfigure 5"}));
  EXPECT_EQ(tree.state(), manager::state_running);
  EXPECT_EQ(event_texts(),
            std::vector<std::string>{"4 0 Active configuration reset to factory defaults"});

  // A reconfigure that throws leaves the root running and answers an error.
  child.fail_reconfigure = true;
  EXPECT_EQ(ask(0xE3, op(1)), wire::failed("refused"));
  EXPECT_EQ(tree.state(), manager::state_running);
}

// Three bytes are too few for the operation, and operation 2 needs two flags after it. Both flags
// are read before factory_reset is called, so a request cut off after the first one resets
// nothing. Unknown operations answer empty and ignore the bytes that follow.
TEST_F(root_config, short_and_unknown_requests_change_nothing) {
  start();
  const std::string on_disk = text_of(file("active.conf"));
  const struct {
    bytes request;
    bytes reply;
  } cases[] = {
      {{}, wire::failed("underflow")},
      {{0, 0, 0}, wire::failed("underflow")},
      {op(2), wire::failed("underflow")},
      {op(2, {1}), wire::failed("underflow")},
      {op(7), {}},
      {op(0xFFFFFFFF, {1, 1}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(drav_test::hex(c.request));
    EXPECT_EQ(ask(0xE3, c.request), c.reply);
  }
  EXPECT_TRUE(child.steps.empty());
  EXPECT_EQ(tree.state(), manager::state_running);
  EXPECT_EQ(text_of(file("active.conf")), on_disk);
  EXPECT_TRUE(event_texts().empty());
}

// Runs fn in a child process and returns how it ended: its exit status,
// or 1000 + the signal.
int in_child(const std::function<void()>& fn) {
  // The child process leaves through _exit on all paths, so it never returns into the test
  // framework to run TearDown or the remaining tests a second time. Status 98 means that fn threw,
  // 99 that it returned; death by signal 11 comes back as 1011.
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      fn();
    } catch (...) {
      ::_exit(98);
    }
    ::_exit(99);  // fn came back
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

// Ends the_work_queue.run() by throwing out of it. The tests post static objects of this type, so
// release() must not delete them.
struct static_terminate : mivo::work {
  void release() override {}
  void run() override { throw mivo::terminate(); }
};

// The command's reply, then the reset as the next work item; the process
// ends inside it.
int flash_reset_in_child(const bytes& request) {
  // The command only posts the reset, so it runs when the queue does. stop is queued behind it and
  // is reached only if the reset returned, which gives status 97; a reset that works ends the
  // process with 0 first. The fork has its own copy of the queue, so the parent's stays as it was.
  return in_child([&] {
    // The reply goes out first: an empty one.
    if (!ask(0xE3, request).empty()) ::_exit(96);
    static static_terminate stop;
    mivo::the_work_queue.post(&stop);
    try {
      mivo::the_work_queue.run();
    } catch (const mivo::terminate&) {
      ::_exit(97);  // the reset did not end the process
    }
  });
}

// Flags {0, 1}: flash without the service database, so the reset unlinks the active file and ends
// before it touches anything under config/.
TEST_F(root_config, flash_reset_removes_the_active_file_only) {
  start();
  put(file("config/service-areas"), "areas");
  put(file("config/modem-config-1"), "modem");
  EXPECT_EQ(flash_reset_in_child(op(2, {0, 1})), 0);
  EXPECT_FALSE(exists(file("active.conf")));
  EXPECT_EQ(text_of(file("config/service-areas")), "areas");
  EXPECT_EQ(text_of(file("config/modem-config-1")), "modem");
  // The child process wrote this event, and the parent sees it because event_texts() opens the log
  // file again.
  EXPECT_EQ(event_texts(), std::vector<std::string>{"3 0 Flash configuration reset to factory defaults."});
  // The password goes on the tool's standard input, nowhere else.
  EXPECT_EQ(text_of(file("runner.txt")), "chpasswd background|admin:Pelorus\n");
}

TEST_F(root_config, flash_reset_with_the_service_database) {
  start();
  put(file("config/service-areas"), "areas");
  put(file("config/coordinated-areas"), "lots of map");
  // Removal compares the start of the name: "modem-config-" alone matches, "modem" is too short
  // and "keep-modem-config-1" starts differently. "service-areas.bak" stays because service-areas
  // is rewritten by its exact name, not removed by prefix.
  for (const char* name : {"modem-config-1", "modem-config-", "service-bounds-22", "service-areas.bak",
                           "modem", "keep-modem-config-1"})
    put(file(std::string("config/") + name), "x");
  EXPECT_EQ(flash_reset_in_child(op(2, {1, 1})), 0);
  EXPECT_EQ(log_test::read_bytes(file("config/service-areas")),
            (bytes{0x23, 0x73, 0x61, 0x6D, 0x31, 0x00}));
  // The old content, "lots of map", is 11 bytes and the new one 9, so the file must be truncated
  // as well as overwritten.
  EXPECT_EQ(log_test::read_bytes(file("config/coordinated-areas")),
            (bytes{0x43, 0x41, 0x4D, 0x01, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(exists(file("active.conf")));
  for (const char* gone : {"modem-config-1", "modem-config-", "service-bounds-22"})
    EXPECT_FALSE(exists(file(std::string("config/") + gone))) << gone;
  for (const char* kept : {"service-areas.bak", "modem", "keep-modem-config-1"})
    EXPECT_TRUE(exists(file(std::string("config/") + kept))) << kept;
  EXPECT_EQ(event_texts(), std::vector<std::string>{
                               "3 0 Flash configuration & service database reset to factory defaults."});
  EXPECT_EQ(text_of(file("runner.txt")), "chpasswd background|admin:Pelorus\n");
}

TEST_F(root_config, flash_reset_reads_the_root_file_at_the_time_of_the_reset) {
  start();
  // Without a password setting no password is set, and the log says so.
  root_file.erase("FACTORY-ADMIN-PASSWORD");
  // start() has already loaded the password into root_params; the reset reads the root file afresh
  // into a param_file of its own, so this edit counts.
  write_files();
  EXPECT_EQ(flash_reset_in_child(op(2, {0, 1})), 0);
  EXPECT_FALSE(exists(file("runner.txt")));
  // The password step comes before the unlink, hence the order of the events. A missing password
  // skips that step alone, and the reset still finishes with status 0.
  EXPECT_EQ(event_texts(),
            (std::vector<std::string>{
                "3 0 No factory administrator password configured; password not reset.",
                "3 0 Flash configuration reset to factory defaults."}));

  // A root file without CONFIG-ROOT stops the reset before any change.
  write_files();
  root_file.erase("CONFIG-ROOT");
  put(file("dravd.conf"), param_text(root_file));
  // The three paths are looked up before the password is set or a file removed. The local
  // param_file has no fallback, so the missing key throws and in_child reports 98.
  EXPECT_EQ(in_child([] { mivo::flash_factory_reset(true); }), 98);
  EXPECT_TRUE(exists(file("active.conf")));
  EXPECT_FALSE(exists(file("runner.txt")));
}

TEST_F(root_config, flash_handler) {
  start();
  char path[256] = {};
  int fd = 0;
  EXPECT_TRUE(mivo::flash_config_handler(nullptr, true, "flash", path, &fd));
  EXPECT_EQ(path, file("active.conf"));
  // A "flash" download names the stored file in path and leaves the descriptor alone.
  EXPECT_EQ(fd, 0);

  // An upload is applied and stored as it came.
  const std::string received =
      param_text({{"SETTING", "uploaded"}, {"LOG-FILE-PATH", "/etc/shadow"}});
  put(file("received"), received);
  // The upload uses both ways to the file: the settings are applied by reading the path, then the
  // bytes are stored from this descriptor, which must still be at offset 0.
  fd = ::open(file("received").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(mivo::flash_config_handler(nullptr, false, "flash",
                                         const_cast<char*>(file("received").c_str()), &fd));
  ::close(fd);
  EXPECT_EQ(child.setting, "uploaded");
  // The path key is ignored when the settings are applied, yet it stays in the stored bytes; a
  // later read_settings drops it again.
  EXPECT_EQ(child.log_path, file("events.log"));
  EXPECT_EQ(text_of(file("active.conf")), received);
  // The import reads into a param_file of its own, so active_params keeps the old value until a
  // reload or restart.
  EXPECT_EQ(mivo::active_params.get({"SETTING", 0}), "active");

  // Settings the tree refuses are not stored.
  child.fail_reconfigure = true;
  put(file("received"), param_text({{"SETTING", "refused"}}));
  fd = ::open(file("received").c_str(), O_RDONLY);
  EXPECT_THROW(mivo::flash_config_handler(nullptr, false, "flash",
                                          const_cast<char*>(file("received").c_str()), &fd),
               std::runtime_error);
  ::close(fd);
  // The import throws before save_stream_to_file is reached, so the file still holds the first
  // upload.
  EXPECT_EQ(text_of(file("active.conf")), received);
  EXPECT_EQ(tree.state(), manager::state_running);
}

TEST_F(root_config, flash_upload_is_stored_as_a_save_stores_it) {
  // The active file is a link elsewhere, and the process's umask would
  // give a plain file group and world read.
  ::mkdir(file("elsewhere").c_str(), 0700);
  ASSERT_EQ(::symlink(file("elsewhere/settings").c_str(), file("linked.conf").c_str()), 0);
  // write_files() goes on writing active.conf, which is no longer the active file. The link has no
  // target when start() runs, and config_init accepts a missing active file.
  root_file["ACTIVE-CONFIG"] = file("linked.conf");
  write_files();
  start();
  // With this mask a file created with mode 0666 would end up as 0644, so the 0600 below has to
  // come from the code that stores the settings.
  const mode_t old_mask = ::umask(022);
  const std::string received = param_text({{"SETTING", "uploaded"}});
  put(file("received"), received);
  int fd = ::open(file("received").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  mivo::flash_config_handler(nullptr, false, "flash", const_cast<char*>(file("received").c_str()),
                             &fd);
  ::close(fd);
  ::umask(old_mask);

  // lstat looks at the link itself; had the store replaced it with a plain file, S_ISLNK would be
  // false. The stat below follows the link to the settings.
  struct stat link_info {};
  ASSERT_EQ(::lstat(file("linked.conf").c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  struct stat target_info {};
  ASSERT_EQ(::stat(file("elsewhere/settings").c_str(), &target_info), 0);
  EXPECT_EQ(target_info.st_mode & 07777, 0600u);
  EXPECT_EQ(text_of(file("elsewhere/settings")), received);
}

TEST_F(root_config, flash_download_refuses_a_path_that_does_not_fit) {
  // A slash and 255 letters make 256 characters, which with the closing zero need 257 bytes, one
  // more than path holds. The longest path that fits has 255. No tree is needed, since this
  // download asks no manager.
  root_file["ACTIVE-CONFIG"] = "/" + std::string(255, 'a');
  write_files();
  mivo::config_init(file("dravd.conf").c_str());
  char path[256] = {};
  int fd = 0;
  EXPECT_FALSE(mivo::flash_config_handler(nullptr, true, "flash", path, &fd));
}

// Starts at the descriptor's current offset, so a download that was not rewound after writing
// would come back empty.
std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  return out;
}

TEST_F(root_config, active_handler) {
  start();
  const std::string on_disk = text_of(file("active.conf"));
  char path[256] = {};
  int fd = 0;
  ASSERT_TRUE(mivo::active_config_handler(nullptr, true, "active", path, &fd));
  ASSERT_GT(fd, 0);
  // The running settings, from an unnamed file.
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  // The temporary file is unlinked right after it is created, so it has no name left and vanishes
  // when the descriptor is closed.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(read_all(fd), "# ParamFile (DRAV:1.1.1.1)\r\nSETTING#0=running\r\n");
  ::close(fd);
  EXPECT_EQ(child.steps, std::vector<std::string>{"save 6"});
  EXPECT_EQ(tree.state(), manager::state_running);

  // An upload is applied but not stored.
  put(file("received"), param_text({{"SETTING", "uploaded"}}));
  fd = ::open(file("received").c_str(), O_RDONLY);
  EXPECT_TRUE(mivo::active_config_handler(nullptr, false, "active",
                                          const_cast<char*>(file("received").c_str()), &fd));
  ::close(fd);
  EXPECT_EQ(child.setting, "uploaded");
  EXPECT_EQ(text_of(file("active.conf")), on_disk);

  // *fd is set as the last step of a download. When the save throws, the handler closes its
  // temporary file and the caller's fd keeps its 0.
  child.fail_save = true;
  fd = 0;
  EXPECT_THROW(mivo::active_config_handler(nullptr, true, "active", path, &fd), std::runtime_error);
  EXPECT_EQ(fd, 0);
  EXPECT_EQ(tree.state(), manager::state_running);
}

// The handler sees that it is not on the main thread, posts a save item and waits for it for up to
// 30 seconds. The main thread must therefore be inside the_work_queue.run() meanwhile.
TEST_F(root_config, active_download_from_another_thread_saves_on_the_main_thread) {
  start();
  std::string text;
  std::thread connection([&] {
    char path[256] = {};
    int fd = 0;
    if (mivo::active_config_handler(nullptr, true, "active", path, &fd)) {
      text = read_all(fd);
      ::close(fd);
    }
    // Posted after the download has returned, so the save item is finished before terminate ends
    // the queue's loop.
    static static_terminate stop;
    mivo::the_work_queue.post(&stop);
  });
  EXPECT_THROW(mivo::the_work_queue.run(), mivo::terminate);
  // text belongs to the connection thread until this join; the check below may read it only
  // afterwards.
  connection.join();
  EXPECT_EQ(child.save_thread, std::this_thread::get_id());
  EXPECT_EQ(text, "# ParamFile (DRAV:1.1.1.1)\r\nSETTING#0=running\r\n");
}

}  // namespace
