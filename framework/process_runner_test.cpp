#include "framework/process_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A folder with one stand-in program that records its arguments and input.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/runner-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write_tool("recorder",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/bin/cat > \"$0.input\"\nexit 3\n");
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void write_tool(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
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

TEST_F(RunnerTest, BackgroundChildIsReapedAndSurvivesUnreadInput) {
  write_tool("deaf", "#!/bin/sh\nexit 0\n");
  mivo::spawn_runner r;
  std::string big(1 << 20, 'x');  // more than a pipe holds: the write must not hang or kill us
  EXPECT_EQ(r.run({"deaf"}, big, false), 0);
  // The reaper takes the child; no zombie stays behind for us to collect.
  for (int i = 0; i < 200; ++i) {
    int raw;
    if (::waitpid(-1, &raw, WNOHANG) < 0 && errno == ECHILD) return;
    ::usleep(10000);
  }
  FAIL() << "child was not reaped";
}

TEST(RunnerSwap, TestsReplaceTheRunnerInProcess) {
  struct recording : mivo::process_runner {
    std::vector<std::string> last;
    int run(const std::vector<std::string>& argv, const std::string&, bool) override {
      last = argv;
      return 0;
    }
  } fake;
  mivo::process_runner* old = mivo::set_runner(&fake);
  mivo::runner().run({"shutdown", "-r", "now"}, "", true);
  mivo::set_runner(nullptr);
  (void)old;
  EXPECT_EQ(fake.last, (std::vector<std::string>{"shutdown", "-r", "now"}));
  EXPECT_NE(&mivo::runner(), &fake);
}

}  // namespace
