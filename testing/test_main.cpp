// Every test process runs in a network namespace of its own, so tests can
// bind the daemon's fixed ports without meeting each other or the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testing/own_namespace.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  if (!drav_test::own_network_namespace()) {
    std::fprintf(stderr, "test: cannot enter a network namespace of its own: %s\n",
                 std::strerror(errno));
    return 1;
  }
  return RUN_ALL_TESTS();
}
