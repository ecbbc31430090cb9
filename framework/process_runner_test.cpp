#include "framework/process_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testing/harness.hpp"

namespace {

// A folder with one stand-in program that records its arguments and input.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tool("recorder",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/bin/cat > \"$0.input\"\nexit 3\n");
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void write_tool(const std::string& name, const std::string& text) {
    const std::string path = dir_.path() + "/" + name;
    drav_test::write_file(path, text);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  std::string slurp(const std::string& name) { return drav_test::read_file(dir_.path() + "/" + name); }
  bool exists(const std::string& name) {
    return ::access((dir_.path() + "/" + name).c_str(), F_OK) == 0;
  }
  drav_test::temp_dir dir_;
  std::string old_path_;
};

TEST_F(RunnerTest, RunsThroughPathWithArgumentsAsTheyStandAndFeedsInput) {
  mivo::spawn_runner r;
  // Shell metacharacters reach the program untouched: no shell sees them.
  int status = r.run({"recorder", "a b", "$(reboot)", ";ls"}, "admin:secret\n", true);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(slurp("recorder.args"), "a b\n$(reboot)\n;ls\n");
  EXPECT_EQ(slurp("recorder.input"), "admin:secret\n");
}

TEST_F(RunnerTest, MissingProgramIsReportedNotRun) {
  mivo::spawn_runner r;
  EXPECT_EQ(r.run({"no-such-tool"}, "", true), -1);
  EXPECT_EQ(r.run({}, "", true), -1);
}

// State letter of a process as /proc shows it; 0 once it is gone (reaped).
char process_state(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST_F(RunnerTest, BackgroundChildIsReapedAndSurvivesUnreadInput) {
  write_tool("deaf", "#!/bin/sh\necho $$ > \"$0.pid.tmp\"\n/bin/mv \"$0.pid.tmp\" \"$0.pid\"\nexit 0\n");
  mivo::spawn_runner r;
  std::string big(1 << 20, 'x');  // more than a pipe holds: the write must not hang or kill us
  EXPECT_EQ(r.run({"deaf"}, big, false), 0);
  // The test never waits for the child: only the runner can take it, and
  // until it does the child stays in /proc as a zombie.
  std::string pid;
  char state = 'R';
  for (int i = 0; i < 1000 && state != 0; ++i) {
    if (pid.empty() && exists("deaf.pid")) {
      pid = slurp("deaf.pid");
      pid.erase(pid.find('\n'));
    }
    if (!pid.empty()) state = process_state(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pid.empty()) << "the child never ran";
  EXPECT_EQ(state, 0) << "child " << pid << " left in state " << state;
}

TEST_F(RunnerTest, TestsReplaceTheRunnerInProcess) {
  struct recording : mivo::process_runner {
    std::vector<std::string> last;
    int run(const std::vector<std::string>& argv, const std::string&, bool) override {
      last = argv;
      return 0;
    }
  } fake;
  mivo::set_runner(&fake);
  mivo::runner().run({"recorder", "swapped"}, "", true);
  mivo::set_runner(nullptr);
  EXPECT_EQ(fake.last, (std::vector<std::string>{"recorder", "swapped"}));
  // Had the swap not held, the stand-in would have run.
  EXPECT_FALSE(exists("recorder.args"));
  EXPECT_NE(&mivo::runner(), &fake);
}

}  // namespace
