#include "panel/config_texts.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AddressText, BothWays) {
  struct {
    const char* text;
    bool reads;
    uint32_t address;
    const char* shown;  // the text made from the address read
  } cases[] = {
      {"10.0.0.9", true, 0x0A000009, "10.0.0.9"},
      {"255.255.255.0", true, 0xFFFFFF00, "255.255.255.0"},
      {"0.0.0.0", true, 0, "0.0.0.0"},
      {"192.168.1.20.7", true, 0xC0A80114, "192.168.1.20"},  // stops after the fourth
      {"10.0.0.9 ", true, 0x0A000009, "10.0.0.9"},
      {"10.0.0.256", false, 0, ""},
      {"10.0.0", false, 0, ""},
      {"10..0.0", false, 0, ""},
      {"", false, 0, ""},
      {"abc", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0x01020304;
    EXPECT_EQ(read_address_text(c.text, address), c.reads);
    if (c.reads) {
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(address_text(address), c.shown);
    } else {
      EXPECT_EQ(address, 0x01020304u);  // left alone
    }
  }
}

TEST(ValueText, TheEditorsTexts) {
  EXPECT_EQ(value_text(12.5), "12.5");
  EXPECT_EQ(value_text(100.0), "100");
  EXPECT_EQ(value_text(1234567.0), "1.23457e+06");
  EXPECT_EQ(value_text(0u), "0");
  EXPECT_EQ(value_text(4294967295u), "4294967295");
  EXPECT_EQ(value_text(mivo::uiclient::ip_address(0xEFC00001)), "239.192.0.1");
}

TEST(PasswordRule, FormatsAcceptedAndRefused) {
  struct {
    const char* password;
    bool accepted;
  } cases[] = {
      {"abcdef", false},    // six small letters
      {"abcdef1", true},    // small letters and a digit
      {"abcdefG", true},    // small letters and a capital
      {"ABCDEFG", false},   // all capitals
      {"1234567", false},   // all digits
      {"ABCDEF1", true},    // capitals with a digit
      {"abc de!", false},   // neither digit nor capital
      {"Wheel house 7!", true},
      {"abcd1", false},     // too short whatever it holds
      {"AB1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(password_format_accepted(c.password), c.accepted) << c.password;
}

}  // namespace
