/*
 * Checks key making against known results and at its edges: short passwords, spaces and the empty
 * one. The hex helper makes the keys comparable with printed digests.
 */
#include "acu/snmp_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace mivo::acu {
namespace {

std::string hex(const md5_key& k) {
  std::string out;
  // Two digits and the terminator that snprintf adds.
  char b[3];
  for (uint8_t v : k) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// The published MD5 example: "maplesyrup" for the engine 00..02.
TEST(SnmpKey, MatchesThePublishedMd5Example) {
  const md5_key ku = password_to_key_md5("maplesyrup");
  EXPECT_EQ(hex(ku), "9faf3283884e92834ebc9847d8edd963");
  // The length must be given, as the literal begins with zero bytes and would otherwise end at
  // once.
  const std::string engine("\0\0\0\0\0\0\0\0\0\0\0\x02", 12);
  EXPECT_EQ(hex(localize_key_md5(ku, engine)), "526f5eed9fcce26f8964c2930787d82b");
}

// Net-SNMP would refuse these; the unit's passwords may be short.
TEST(SnmpKey, ShortPasswordsAndSpacesMakeKeys) {
  EXPECT_NE(password_to_key_md5("a"), password_to_key_md5("b"));
  // A space counts as an ordinary character and is not stripped.
  EXPECT_NE(password_to_key_md5("pass word"), password_to_key_md5("password"));
  EXPECT_EQ(password_to_key_md5("ab"), password_to_key_md5("ab"));
}

TEST(SnmpKey, EmptyPasswordIsRefused) {
  EXPECT_THAT([] { password_to_key_md5(""); },
              testing::ThrowsMessage<std::runtime_error>("Empty SNMP password"));
}

}  // namespace
}  // namespace mivo::acu
