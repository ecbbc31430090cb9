/*
 * Checks which command-line images count as the supervising script, including near misses such as
 * calc.sh and a directory named lc.sh.
 */
#include "panel/supervisor_script.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(SupervisorScript, OnlyTheScriptAsProgramOrFirstArgument) {
  struct {
    // The s suffix on the literals keeps their embedded NULs; a plain literal would end at the
    // first one.
    std::string cmdline;
    bool named;
  } cases[] = {
      {"lc.sh\0"s, true},
      {"/usr/local/bin/lc.sh\0"s, true},
      {"/bin/sh\0/opt/panel/lc.sh\0"s, true},
      {"sh\0lc.sh\0--restart\0"s, true},
      {"/bin/sh\0-c\0lc.sh\0"s, false},  // the third argument
      {"calc.sh\0"s, false},
      {"/bin/sh\0/opt/calc.sh\0"s, false},
      {"lc.sh.old\0"s, false},
      {"/opt/lc.sh/run\0"s, false},
      {"lc.sh"s, true},  // no closing NUL
      {""s, false},
      {"\0\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_supervisor_script(c.cmdline), c.named) << c.cmdline;
}

}  // namespace
