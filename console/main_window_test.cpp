#include "console/main_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "console/console_test_support.hpp"

namespace mivo::test {
namespace {

TEST_F(console, Explore) {
  start();
  std::vector<std::string> a, b, c, d;
  run({capture(a), press("c"), capture(b), press("i"), capture(c), press("\x1b"), press("\x1b"), press("o"), capture(d)});
  for (auto* s : {&a, &b, &c, &d}) std::cout << joined(*s) << "=====\n";
}

}  // namespace
}  // namespace mivo::test
