// The lcd program itself as a child process on the emulated module's
// pseudo-terminal, against the fake daemon.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "panel/lcd_commands.hpp"
#include "panel/lcd_display.hpp"
#include "panel/lcd_emulator.hpp"
#include "testing/fake_daemon.hpp"
#include "testing/harness.hpp"

#ifndef LCD_PROGRAM_PATH
#error "LCD_PROGRAM_PATH names the lcd the tests run"
#endif

namespace {

using namespace std::chrono_literals;
using drav_test::bytes;
using drav_test::cat;
using drav_test::counted;
using drav_test::u8;
using drav_test::be32;
using answer = drav_test::fake_daemon::answer;
using rows = std::array<std::string, 2>;

const std::string lcd_path = LCD_PROGRAM_PATH;

rows screen(const std::string& row0, const std::string& row1) { return {pad_text(row0, 16), pad_text(row1, 16)}; }

// The daemon's answer to request 0xEC. With 1, 3 and 1 the idle screen reads "Tx:On SA:3(1)"; the
// name does not appear there.
bytes area_status(uint8_t transmit, uint32_t area, uint32_t bound) {
  return cat({u8(transmit), be32(area), be32(bound), counted("North(Coastal)")});
}

using drav_test::eventually;

// The emulator's packet has no comparison, so the log is copied into this type to be compared as a
// whole.
struct command {
  uint8_t type;
  bytes data;
  bool operator==(const command&) const = default;
};

std::vector<command> commands_of(const lcd_emulator& module) {
  std::vector<command> out;
  for (const auto& p : module.commands()) out.push_back({p.type, p.data});
  return out;
}

// Column 0, the row, then the text padded to 16: 18 bytes, which overwrite the whole row.
bytes row_data(int row, const std::string& text) {
  std::string padded = pad_text(text, 16);
  return cat({u8(0), u8(static_cast<unsigned>(row)), bytes(padded.begin(), padded.end())});
}

const command ping{cmd_ping, {'t', 'e', 's', 't'}};

class Program : public testing::Test {
 protected:
  // The program reads its port's path from this variable, which leads it to the emulated module.
  std::vector<std::string> environment() const { return {"LCD_SERIAL_PORT=" + module.device_path()}; }
  drav_test::child_process start_lcd(const std::vector<std::string>& args = {}) {
    return drav_test::child_process(lcd_path, args, environment(), dir.path());
  }
  bool shows(const rows& expected, std::chrono::milliseconds timeout = 5s) {
    // The program draws in its own time, so the rows are polled until they match or the time is
    // up.
    return eventually([&] { return module.rows() == expected; }, timeout);
  }

  drav_test::temp_dir dir;
  lcd_emulator module;
  drav_test::fake_daemon daemon;
};

TEST_F(Program, VersionPrintsTheBannerAndOpensNoPort) {
  auto lcd = start_lcd({"--version"});
  ASSERT_EQ(lcd.wait(5s), drav_test::exited_with(0));
  const std::string out = lcd.output();
  EXPECT_THAT(out, testing::StartsWith("Version: 1.3.0\nRevision: "));
  for (const char* line : {"\nRevision Date: ", "\nCompiler: ", "\nBuild User: ", "\nBuild Date: "})
    EXPECT_THAT(out, testing::HasSubstr(line));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("Revision ID")));
  EXPECT_THAT(out, testing::EndsWith("\n"));
  // Version, Revision and the four lines above make six, so no further line can have slipped in.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
  // The sync's own ping is not logged, so an empty log means that the program wrote no command.
  ASSERT_TRUE(module.sync());
  EXPECT_TRUE(module.commands().empty());
}

TEST_F(Program, NoPortAfterThreeTriesEndsWithStatusZero) {
  drav_test::child_process lcd(lcd_path, {}, {"LCD_SERIAL_PORT=" + dir.path() + "/no-such-port"}, dir.path());
  auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(lcd.wait(10s), drav_test::exited_with(0));
  // The lower bound shows that the three tries are spaced out in time and do not follow one
  // another at once.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
  EXPECT_EQ(lcd.output(),
            "Serial_Init:: Open() failed\nSerial_Init:: Open() failed\nSerial_Init:: Open() failed\n"
            "Failed to open the serial port. \n");
}

TEST_F(Program, SilentModuleGetsThreePingsAndNothingMore) {
  // lcd is the test's own child here: its parent is no lc.sh, and the test
  // goes on unsignalled.
  module.set_answering(false);
  auto lcd = start_lcd();
  ASSERT_EQ(lcd.wait(5s), drav_test::exited_with(0));
  EXPECT_EQ(lcd.output(), "Failed to communicate with LCD.\n");
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(module.sync());
  EXPECT_EQ(commands_of(module), (std::vector<command>{ping, ping, ping}));
}

TEST_F(Program, StartUpPacketsBootScreenAndIdleScreen) {
  daemon.on(0xEC, answer::with(area_status(1, 3, 1)));
  // A module that answers late is still found: the ping waits by time.
  module.set_reply_delay(30ms);
  auto lcd = start_lcd();
  ASSERT_TRUE(shows(screen("Orvane DRAV", "Tx:? SA:")));
  ASSERT_TRUE(module.sync());
  // The order is part of the check: the boot screen is stored after both its rows are drawn and
  // before the clear, since the module stores whatever it shows at that moment.
  const std::vector<command> start_up = {
      ping,
      {cmd_contrast, {13}},
      {cmd_backlight, {100}},
      {cmd_clear_lcd, {}},
      {cmd_send_data, row_data(0, "Orvane")},
      {cmd_send_data, row_data(1, "Loading DRAV ...")},
      {cmd_cursor_style, {0}},
      {cmd_store_boot_state, {}},
      {cmd_clear_lcd, {}},
      {cmd_send_data, row_data(0, "Orvane DRAV")},
      {cmd_send_data, row_data(1, "Tx:? SA:")},
  };
  auto sent = commands_of(module);
  // Must stop the test here, as the slice below would run past the end of a shorter log.
  ASSERT_GE(sent.size(), start_up.size());
  // Just the beginning is compared; the program runs on and may already have sent more.
  EXPECT_EQ(std::vector<command>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(start_up.size())), start_up);
  EXPECT_EQ(module.state().boot_rows, screen("Orvane", "Loading DRAV ..."));

  // The question mark stands until the daemon's answer has been read, and then the transmit state
  // and area replace it.
  ASSERT_TRUE(shows(screen("Orvane DRAV", "Tx:On SA:3(1)"), 4s));
  EXPECT_TRUE(lcd.running());
  EXPECT_EQ(lcd.output(), "");

  // A key opens the top menu.
  module.press(key_down);
  EXPECT_TRUE(shows(screen("Config Status", "Operation About")));
  // The program runs until it is killed, so its end is the signal and not an exit status.
  EXPECT_EQ(lcd.stop(), drav_test::killed_by(SIGTERM));
}

TEST_F(Program, SilentDaemonGivesTheUnknownStatusAfterOneRequest) {
  daemon.on(0xEC, answer::silence());
  auto lcd = start_lcd();
  ASSERT_TRUE(shows(screen("Orvane DRAV", "Tx:? SA:")));
  // Timed from the first idle screen. The unknown status must appear between 5 and 6.5 seconds
  // later, and the single request shows that the silence was not met with a second try.
  auto idle = std::chrono::steady_clock::now();
  ASSERT_TRUE(shows(screen("Orvane DRAV", "Tx:?   SA:?"), 8s));
  EXPECT_LT(std::chrono::steady_clock::now() - idle, 6500ms);
  EXPECT_GE(std::chrono::steady_clock::now() - idle, 5000ms);
  EXPECT_EQ(daemon.requests(0xEC).size(), 1u);
  EXPECT_EQ(lcd.stop(), drav_test::killed_by(SIGTERM));
}

TEST_F(Program, RunsWithStandardInputClosed) {
  // The port then opens as descriptor 0.
  const std::string out = dir.path() + "/closed.out";
  // Needs a name of its own, because envp below points into it until the spawn.
  const std::string env0 = environment()[0];
  std::vector<char*> argv{const_cast<char*>(lcd_path.c_str()), nullptr};
  std::vector<char*> envp{const_cast<char*>(env0.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in order. With 0 closed and 1 opened by number, 0 is the lowest free
  // descriptor, and that is the one the next open gets.
  posix_spawn_file_actions_addclose(&actions, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, lcd_path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Kept for later and not asserted here, so that the child is killed and reaped even when the
  // screen never came up.
  bool idle = shows(screen("Orvane DRAV", "Tx:? SA:"));
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(idle);
  EXPECT_EQ(drav_test::read_file(out), "");
}

// Scripts that start lcd as their child, as the supervisor does, and note
// a SIGTERM in <script>.rec.
class Supervisor : public Program {
 protected:
  // The body must end by starting a background job, whose number $! then gives. Waiting for it,
  // and not running it in the foreground, lets the trap act as soon as the signal comes. A
  // signalled script records TERM and exits with 0; one whose child ends by itself records "end".
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir.path() + "/" + name;
    drav_test::write_file(path,
                          "#!/bin/sh\n"
                          "trap 'echo TERM >> \"$0.rec\"; kill $child 2>/dev/null; exit 0' TERM\n" +
                              body + "child=$!\nwait $child\necho end >> \"$0.rec\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string starts_lcd(const std::string& name) { return script(name, "\"$LCD\" &\n"); }
  std::string record(const std::string& path) {
    struct stat st;
    // An absent record gives the empty text: the script was not signalled and its child has not
    // ended.
    return ::stat((path + ".rec").c_str(), &st) == 0 ? drav_test::read_file(path + ".rec") : "";
  }
  std::vector<std::string> script_environment() const { return {environment()[0], "LCD=" + lcd_path}; }
};

TEST_F(Supervisor, TheParentScriptIsStoppedOnASilentModule) {
  module.set_answering(false);
  const std::string lc = starts_lcd("lc.sh");
  drav_test::child_process sh(lc, {}, script_environment(), dir.path());
  ASSERT_EQ(sh.wait(5s), drav_test::exited_with(0));
  // TERM without "end" shows that the signal came before the script got past its wait.
  EXPECT_EQ(record(lc), "TERM\n");
  EXPECT_EQ(sh.output(), "Failed to communicate with LCD.\n");
}

TEST_F(Supervisor, NoOtherScriptIsSignalled) {
  module.set_answering(false);
  // A second lc.sh that is not lcd's parent, and a decoy whose name only
  // ends like it.
  const std::string other = script("lc.sh", "/bin/sleep 30 &\n");
  // Needs no environment, as it starts a sleep and not lcd; it just has to be alive under the name
  // lc.sh.
  drav_test::child_process bystander(other, {}, {}, dir.path());
  const std::string decoy = starts_lcd("calc.sh");
  drav_test::child_process sh(decoy, {}, script_environment(), dir.path());
  ASSERT_EQ(sh.wait(5s), drav_test::exited_with(0));
  // "calc.sh" contains "lc.sh" at its end, so a match on the ending alone would have recorded TERM
  // here.
  EXPECT_EQ(record(decoy), "end\n");
  EXPECT_EQ(sh.output(), "Failed to communicate with LCD.\n");
  // Gives a stray signal time to arrive and be recorded before the bystander is looked at.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bystander.running());
  // Must come before the stop below, which itself makes the trap write TERM.
  EXPECT_EQ(record(other), "");
  // The trap turns the signal into an exit with 0, unlike lcd, which dies of it.
  EXPECT_EQ(bystander.stop(), drav_test::exited_with(0));
}

}  // namespace
