// The ACU manager with a family of recording drivers: apply in every
// state, the tree's steps, the two commands and the real family's names.
#include "acu/acu_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "acu/roam_acu.hpp"
#include "framework/param_file.hpp"
#include "framework/param_values.hpp"
#include "testing/dispatch_one.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using drav_test::bytes;
using drav_test::cat;
using drav_test::counted;
using drav_test::dispatch_one;
using mivo::acu_manager;
using mivo::manager;

// What every recording driver did, in order, as "<name>#<serial> <step>".
std::vector<std::string> journal;
// Numbers the drivers in order of creation, so that a journal entry tells a replacement from a
// reused driver: "seatel#2" is a second object, not the first one configured again.
int serial = 0;

// Refuses a configuration starting with "bad"; fails to open with one
// starting with "noopen".
class recording_driver : public mivo::acu::device {
 public:
  explicit recording_driver(const char* name)
      : id_(std::string(name) + "#" + std::to_string(++serial)) {}
  void release() override {
    // Noted before the delete, because the entry is built from id_, which goes with the object.
    note("release");
    delete this;
  }
  void configure(const std::string& text) override {
    // Noted before the text is judged, so a refused text still shows as a step. text_ changes only
    // on acceptance, and open decides by it.
    note("configure " + text);
    if (text.rfind("bad", 0) == 0) throw std::runtime_error("Unexpected device option(s).");
    text_ = text;
  }
  void get_address(std::string& out) override { out = text_; }
  void open() override {
    note("open");
    if (text_.rfind("noopen", 0) == 0) throw std::runtime_error("Invalid IP Address");
  }
  void close() override { note("close"); }
  void get_position(vessel_position&) override {}
  void set_satellite(const satellite&) override {}
  void get_satellite(satellite&) override {}

 private:
  ~recording_driver() override = default;
  void note(const std::string& step) { journal.push_back(id_ + " " + step); }
  std::string id_;
  std::string text_;
};

// A driver_maker is a plain function pointer and can carry no name, so each name gets its own
// instantiation.
template <const char* Name>
mivo::acu::device* make_recording() {
  return new recording_driver(Name);
}
// Arrays with static storage, since a string literal cannot be a template argument.
constexpr char seatel_name[] = "seatel";
constexpr char orbit_name[] = "al-7x";

// Knows only lower-case names, as the real lookup does, so a mixed-case type is found only if the
// manager folds it first.
mivo::acu::driver_maker recording_family(const std::string& name) {
  if (name == "seatel") return &make_recording<seatel_name>;
  if (name == "al-7x") return &make_recording<orbit_name>;
  return nullptr;
}

// Gives the text of what f throws, or an empty string if it throws nothing; comparing with ""
// therefore checks for success.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The type goes first, in the order in which set_acu takes the two strings.
bytes set_acu_request(const std::string& type, const std::string& config) {
  return cat({counted(type), counted(config)});
}

class AcuManager : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.clear();
    serial = 0;
    // The finder is shared by the whole process, so the previous one is kept for TearDown; left in
    // place, the recording family would also serve the test of the real one.
    old_finder = acu_manager::set_driver_finder(&recording_family);
  }
  void TearDown() override { acu_manager::set_driver_finder(old_finder); }

  // A manager in the given state holding a seatel driver with text "a".
  std::unique_ptr<acu_manager> holding_seatel(int state) {
    serial = 0;
    auto m = std::make_unique<acu_manager>();
    m->apply("seatel", "a");
    // Opens the driver, so that cases in the running state begin with a link that a replacement or
    // a refusal has to close.
    if (state >= manager::state_running) m->start();
    m->set_state(state);
    // Drops the steps of this preparation, so a test sees only what its own calls cause.
    journal.clear();
    return m;
  }

  acu_manager::finder_fn old_finder = nullptr;
};

TEST_F(AcuManager, ApplyChangesOnlyWhatDiffers) {
  struct apply_case {
    const char* name;
    int state;
    std::string type;
    std::string config;
    std::string error;
    std::vector<std::string> steps;
    bool ready;
    std::string stored_type;
    std::string stored_config;
  };
  const int running = manager::state_running;
  const int configuring = manager::state_configuring;
  // Some rows turn on the order of steps in apply. "case differs" finds the same maker but makes
  // driver #2, as the stored type is compared by spelling. While configuring, the old driver is
  // neither open nor past starting, so it is released without a close. A new type's refused text
  // brings no second close, because open_ was cleared when the old driver went. A driver that
  // fails to open still counts as ready, since ready_ is set before the open.
  const apply_case cases[] = {
      {"same type and text", running, "seatel", "a", "", {}, true, "seatel", "a"},
      {"new text", running, "seatel", "b", "", {"seatel#1 configure b"}, true, "seatel", "b"},
      {"new type while running", running, "al-7x", "b", "",
       {"seatel#1 close", "seatel#1 release", "al-7x#2 configure b", "al-7x#2 open"}, true, "al-7x",
       "b"},
      {"new type while configuring", configuring, "al-7x", "b", "",
       {"seatel#1 release", "al-7x#2 configure b"}, true, "al-7x", "b"},
      {"case differs", running, "SeaTel", "a", "",
       {"seatel#1 close", "seatel#1 release", "seatel#2 configure a", "seatel#2 open"}, true,
       "SeaTel", "a"},
      {"empty type", running, "", "b", "Invalid ACU type!", {}, true, "seatel", "a"},
      {"unknown type", running, "roam-ish", "b", "Invalid ACU type!", {}, true, "seatel", "a"},
      {"type with a space", running, "seatel ", "a", "Invalid ACU type!", {}, true, "seatel", "a"},
      {"refused text", running, "seatel", "bad", "Unexpected device option(s).",
       {"seatel#1 configure bad", "seatel#1 close"}, false, "seatel", "bad"},
      {"refused text of a new type", running, "al-7x", "bad", "Unexpected device option(s).",
       {"seatel#1 close", "seatel#1 release", "al-7x#2 configure bad"}, false, "al-7x", "bad"},
      {"new type that fails to open", running, "al-7x", "noopen", "Invalid IP Address",
       {"seatel#1 close", "seatel#1 release", "al-7x#2 configure noopen", "al-7x#2 open"}, true,
       "al-7x", "noopen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = holding_seatel(c.state);
    EXPECT_EQ(error_of([&] { m->apply(c.type, c.config); }), c.error);
    EXPECT_EQ(journal, c.steps);
    EXPECT_EQ(m->is_ready(), c.ready);
    EXPECT_EQ(m->type(), c.stored_type);
    EXPECT_EQ(m->config(), c.stored_config);
    // A driver is held in every case: an unknown type is turned down before the old one is
    // touched, and a text is refused only after the new driver is stored.
    EXPECT_NE(m->get_device(), nullptr);
  }
}

// The refusal closes the link and clears open_, but "bad" is stored. The second "bad" therefore
// equals the stored text and returns before the driver is asked, with no error and still not
// ready. "good" differs, is accepted, and finds open_ false, so the driver is opened again.
TEST_F(AcuManager, ACorrectedTextOpensTheDriverThatARefusalLeftClosed) {
  auto m = holding_seatel(manager::state_running);
  EXPECT_NE(error_of([&] { m->apply("seatel", "bad"); }), "");
  // The same refused text is not tried again.
  EXPECT_EQ(error_of([&] { m->apply("seatel", "bad"); }), "");
  EXPECT_FALSE(m->is_ready());
  m->apply("seatel", "good");
  EXPECT_TRUE(m->is_ready());
  EXPECT_EQ(journal, (std::vector<std::string>{"seatel#1 configure bad", "seatel#1 close",
                                               "seatel#1 configure good", "seatel#1 open"}));

  // Likewise a driver whose open failed opens once its text is corrected.
  journal.clear();
  // The open throws before open_ is set, so the next text goes to the same driver #2 and is
  // followed by another open, with no close between them.
  EXPECT_EQ(error_of([&] { m->apply("al-7x", "noopen"); }), "Invalid IP Address");
  m->apply("al-7x", "fixed");
  EXPECT_EQ(journal, (std::vector<std::string>{"seatel#1 close", "seatel#1 release",
                                               "al-7x#2 configure noopen", "al-7x#2 open",
                                               "al-7x#2 configure fixed", "al-7x#2 open"}));
}

TEST_F(AcuManager, TheTreeStepsConfigureOpenAndCloseTheDriver) {
  struct tree_case {
    const char* name;
    std::string type;
    std::string config;
    std::string start_error;
    std::vector<std::string> steps;  // configure, start, stop
    bool ready;
  };
  // stop closes whatever driver exists, whether or not its open succeeded. That is where the
  // single close of "refused" and of "fails to open" comes from: in the first, start did nothing
  // because the driver was not ready. An unknown type leaves no driver, hence no steps.
  const tree_case cases[] = {
      {"accepted", "seatel", "a", "", {"seatel#1 configure a", "seatel#1 open", "seatel#1 close"},
       true},
      // A refused text no longer stops the start: the driver is just not ready.
      {"refused", "seatel", "bad", "", {"seatel#1 configure bad", "seatel#1 close"}, false},
      {"unknown type", "sea tel", "a", "", {}, false},
      {"fails to open", "seatel", "noopen", "Invalid IP Address",
       {"seatel#1 configure noopen", "seatel#1 open", "seatel#1 close"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    serial = 0;
    mivo::param_file params;
    params.set("ACU-TYPE", 0, c.type);
    params.set("ACU-CONFIG", 0, c.config);
    acu_manager m;
    // Not past starting, so apply only configures here and the open in the journal must come from
    // start.
    m.set_state(manager::state_configuring);
    m.configure({&params, true});
    m.set_state(manager::state_starting);
    EXPECT_EQ(error_of([&] { m.start(); }), c.start_error);
    m.set_state(manager::state_stopping);
    m.stop();
    EXPECT_EQ(journal, c.steps);
    EXPECT_EQ(m.is_ready(), c.ready);
  }
}

TEST_F(AcuManager, AReconfigureWhileRunningOpensTheNewDriverAtOnce) {
  mivo::param_file params;
  params.set("ACU-TYPE", 0, "seatel");
  params.set("ACU-CONFIG", 0, "a");
  acu_manager m;
  m.configure({&params, true});
  m.start();
  // This state counts as past starting, so the new driver is opened inside apply without another
  // start. The type changes while the text "a" is kept and handed to driver #2.
  m.set_state(manager::state_reconfiguring);
  params.set("ACU-TYPE", 0, "AL-7X");
  m.reconfigure({&params, false});
  EXPECT_EQ(journal, (std::vector<std::string>{"seatel#1 configure a", "seatel#1 open",
                                               "seatel#1 close", "seatel#1 release",
                                               "al-7x#2 configure a", "al-7x#2 open"}));
}

TEST_F(AcuManager, MissingKeysFailTheConfigure) {
  for (const char* missing : {"ACU-TYPE", "ACU-CONFIG"}) {
    SCOPED_TRACE(missing);
    mivo::param_file params;
    const std::pair<const char*, const char*> keys[] = {{"ACU-TYPE", "seatel"}, {"ACU-CONFIG", "a"}};
    for (const auto& [key, value] : keys)
      if (std::string(key) != missing) params.set(key, 0, value);
    acu_manager m;
    // The inner part of the message is taken from the parameter file's own error, so the test
    // fixes only the wrapping that names the key.
    EXPECT_EQ(error_of([&] { m.configure({&params, true}); }),
              std::string("Failed to read parameter '") + missing + "#0' with error: " +
                  error_of([&] { params.get({missing, 0}); }));
    // Both texts are read before apply is called, so not even a valid type alone creates a driver.
    EXPECT_EQ(m.get_device(), nullptr);
  }
}

TEST_F(AcuManager, SaveWritesBothTextsAsTheyWereGiven) {
  auto m = holding_seatel(manager::state_running);
  // The upper-case type is folded for the lookup only; the stored and saved spelling is the one
  // given.
  m->apply("SEATEL", "tcp 10.0.0.5 4001|rfselect=1");
  mivo::param_file out;
  m->save(out);
  std::string type;
  std::string config;
  mivo::param::read_string(out, acu_manager::type_key, type);
  mivo::param::read_string(out, acu_manager::config_key, config);
  EXPECT_EQ(type, "SEATEL");
  EXPECT_EQ(config, "tcp 10.0.0.5 4001|rfselect=1");
}

// The manager's destructor does not call close. An orderly end goes through stop first; otherwise
// the link is left to the driver's own destructor.
TEST_F(AcuManager, DestructionReleasesWithoutClosing) {
  auto m = holding_seatel(manager::state_configured);
  m.reset();
  EXPECT_EQ(journal, std::vector<std::string>{"seatel#1 release"});
  EXPECT_EQ(acu_manager::instance(), nullptr);
}

TEST_F(AcuManager, CommandsReadAndChangeTheTexts) {
  acu_manager m;
  // Before the first apply both texts are empty, and the reply still carries two counted strings.
  EXPECT_EQ(dispatch_one(0xE8, {}), cat({counted(""), counted("")}));
  m.set_state(manager::state_running);
  struct command_case {
    bytes request;
    std::string reply;
    std::string type;
    std::string config;
  };
  // The rows share one manager and run in order, so each starts from what the row before left. The
  // repeated "SeaTel" request changes nothing and succeeds. After "bad" is stored, the two invalid
  // types and the two short requests leave "seatel" and "bad" in place: a lone type fails on the
  // second string, before apply is reached.
  const command_case cases[] = {
      {set_acu_request("SeaTel", "a"), "", "SeaTel", "a"},
      {set_acu_request("SeaTel", "a"), "", "SeaTel", "a"},
      {set_acu_request("seatel", "bad"), "Unexpected device option(s).", "seatel", "bad"},
      {set_acu_request("", "a"), "Invalid ACU type!", "seatel", "bad"},
      {set_acu_request("snmp", "a"), "Invalid ACU type!", "seatel", "bad"},
      {counted("seatel"), "underflow", "seatel", "bad"},
      {{}, "underflow", "seatel", "bad"},
      {set_acu_request("al-7x", "noopen"), "Invalid IP Address", "al-7x", "noopen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(dispatch_one(0xE7, c.request), counted(c.reply));
    // The three payload bytes are there to be ignored, as get_acu reads nothing from its request.
    EXPECT_EQ(dispatch_one(0xE8, bytes{1, 2, 3}), cat({counted(c.type), counted(c.config)}));
  }
  m.set_state(manager::state_stopping);
  m.stop();
}

// Uses no fixture, so the manager asks the real lookup.
TEST(AcuFamily, TheRealFamilyMakesTheRoamDriverInAnyCase) {
  acu_manager m;
  m.apply("ROAM", "udp 127.0.0.1 4800");
  EXPECT_NE(dynamic_cast<mivo::acu::roam_acu*>(m.get_device()), nullptr);
  EXPECT_TRUE(m.is_ready());
  // Neither trimming nor near matches are accepted: the trailing space alone makes "roam "
  // unknown.
  for (const char* unknown : {"roam ", "r0am", "udp"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(error_of([&] { m.apply(unknown, "udp 127.0.0.1 4800"); }), "Invalid ACU type!");
  }
  // Folding is the manager's work; asked directly, the lookup does not know "Roam".
  EXPECT_EQ(mivo::acu::find_driver("Roam"), nullptr);
}

}  // namespace
