/*
 * Checks the decoding of key reports on packets built by hand, and the commands and ping over a
 * real link to an emulated module. The ModuleLink fixture opens the link on the emulator's device
 * path; its tests send through the link and then compare what the emulator recorded, or time the
 * ping while the emulator answers late or not at all. The emulator's records are read only after
 * sync() has succeeded.
 */
#include "panel/lcd_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "panel/lcd_emulator.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

// Builds a packet without a link. The length field is one byte, so the data must stay short enough
// for it and for the packet's array.
module_packet report(uint8_t type, bytes data) {
  module_packet p;
  p.type = type;
  p.length = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) p.data[i] = data[i];
  return p;
}

// The table covers both edges of the code range: 20 is the last entry and 21 the first beyond it.
// The pair 6, 9 shows that bytes after the code are ignored.
TEST(DecodeKeyPress, OnlyPressReportsGiveKeys) {
  struct {
    uint8_t type;
    bytes data;
    lcd_key key;
  } cases[] = {
      {0x80, {0}, key_none},   {0x80, {1}, key_up},     {0x80, {2}, key_down},   {0x80, {3}, key_left},
      {0x80, {4}, key_right},  {0x80, {5}, key_enter},  {0x80, {6}, key_exit},   {0x80, {7}, key_none},
      {0x80, {12}, key_none},  {0x80, {13}, key_none},  {0x80, {16}, key_none},  {0x80, {20}, key_none},
      {0x80, {21}, key_none},  {0x80, {200}, key_none}, {0x80, {6, 9}, key_exit},
      {0x80, {}, key_none},    // a report without its code
      {0x40, {6}, key_none},   // a reply that happens to carry 6
      {0x81, {6}, key_none},   // another report
      {0x00, {5}, key_none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_key_press(report(c.type, c.data)), c.key)
        << "type " << int(c.type) << " code " << (c.data.empty() ? -1 : c.data[0]);
  }
  // These names pin the table's order at both ends and in between, which the decoded keys alone
  // cannot do, as many entries share key_none.
  EXPECT_STREQ(key_codes[0].name, "KEY_NONE");
  EXPECT_STREQ(key_codes[6].name, "KEY_EXIT_PRESS");
  EXPECT_STREQ(key_codes[13].name, "KEY_UL_PRESS");
  EXPECT_STREQ(key_codes[20].name, "KEY_LR_RELEASE");
}

class ModuleLink : public testing::Test {
 protected:
  void SetUp() override {
    link.port_path = module.device_path();
    // A fatal failure here keeps the test body from running on a link that did not open.
    ASSERT_TRUE(link.open_lcd_port());
  }
  // Members are destroyed in reverse order, so the link goes first, while the module it is
  // connected to still exists.
  lcd_emulator module;
  serial_link link;
};

// Expected data that holds a zero byte is built with an explicit length of 2, because a plain
// literal would end at the zero. The backlight's "d" is the byte 100.
TEST_F(ModuleLink, CommandsReachTheModuleAsPackets) {
  struct {
    const char* name;
    std::function<void(serial_link&)> send;
    uint8_t type;
    std::string data;
  } cases[] = {
      {"write_row pads", [](serial_link& l) { write_row(l, 1, "Loading DRAV."); }, 31,
       std::string("\x00\x01", 2) + "Loading DRAV.   "},
      {"write_row cuts", [](serial_link& l) { write_row(l, 0, "0123456789abcdefXYZ"); }, 31,
       std::string("\x00\x00", 2) + "0123456789abcdef"},
      {"write_text_at", [](serial_link& l) { write_text_at(l, 0, 7, "Status"); }, 31, std::string("\x07\x00", 2) + "Status"},
      {"cursor position", [](serial_link& l) { set_cursor_position(l, 1, 10); }, 11, "\x0a\x01"},
      {"cursor style", [](serial_link& l) { set_cursor_style(l, 1); }, 12, "\x01"},
      {"contrast", [](serial_link& l) { set_contrast(l, 13); }, 13, "\x0d"},
      {"backlight", [](serial_link& l) { set_backlight(l, 100); }, 14, "d"},
      {"clear", [](serial_link& l) { clear_lcd(l); }, 6, ""},
      {"store boot state", [](serial_link& l) { store_boot_state(l); }, 4, ""},
      {"ping", [](serial_link& l) { ping_lcd(l); }, 0, "test"},
  };
  for (const auto& c : cases) c.send(link);
  ASSERT_TRUE(module.sync());
  auto got = module.commands();
  // The counts must match before the loop, which uses one index for both lists.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, cases[i].type) << cases[i].name;
    EXPECT_EQ(std::string(got[i].data.begin(), got[i].data.end()), cases[i].data) << cases[i].name;
  }
  EXPECT_EQ(module.crc_errors(), 0);
}

TEST_F(ModuleLink, ModuleKeepsScreenSettingsAndBootScreen) {
  write_row(link, 0, "Orvane");
  write_row(link, 1, "Loading DRAV ...");
  // The boot state is stored before the clear, so the boot rows must keep the first texts while
  // the live rows show what came later.
  store_boot_state(link);
  clear_lcd(link);
  write_text_at(link, 1, 10, "About");
  set_cursor_position(link, 1, 10);
  set_cursor_style(link, 1);
  set_contrast(link, 13);
  set_backlight(link, 20);
  ASSERT_TRUE(module.sync());
  lcd_emulator::screen s = module.state();
  EXPECT_EQ(s.boot_rows[0], "Orvane          ");
  EXPECT_EQ(s.boot_rows[1], "Loading DRAV ...");
  EXPECT_EQ(s.rows[0], std::string(16, ' '));
  // Ten blanks, the five letters and one blank left by the clear make up the 16 columns.
  EXPECT_EQ(s.rows[1], "          About ");
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_column, 10);
  EXPECT_EQ(s.cursor_style, 1);
  EXPECT_EQ(s.contrast, 13);
  EXPECT_EQ(s.backlight, 20);
}

TEST_F(ModuleLink, PingIsAnsweredAlsoWhenTheReplyIsSlow) {
  EXPECT_FALSE(ping_lcd(link));
  // A count of back-to-back polls is over long before a reply 40 ms later.
  module.set_reply_delay(std::chrono::milliseconds(40));
  // The 40 ms delay lies well inside the default limit of 100 ms, so the ping must still see the
  // reply.
  EXPECT_FALSE(ping_lcd(link));
}

TEST_F(ModuleLink, PingWithoutAnAnswerWaitsAbout100Ms) {
  module.set_answering(false);
  auto start = clock_type::now();
  EXPECT_TRUE(ping_lcd(link));
  auto took = clock_type::now() - start;
  // The lower bound leaves room for the wait's rounding to whole milliseconds; the wide upper
  // bound allows for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(95));
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(ModuleLink, PingCountsAnyPacketAlreadyWaiting) {
  module.set_answering(false);
  module.send_key_code(1);
  // Gives the key report time to arrive, so that it is already waiting when the ping starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ping_lcd(link));
  // Garbage before the packet is passed over within the same wait.
  module.send_bytes({0xFF, 0xFF, 0x3F, 0x00, 0x7E});
  module.send_key_code(2);
  EXPECT_FALSE(ping_lcd(link));
  // The ping leaves its packet as the link's last one, so the key can still be decoded afterwards.
  EXPECT_EQ(decode_key_press(link), key_down);
}

// With no port open the ping reports silence at once, and the send prints its message exactly
// once.
TEST(Ping, WithoutAPortIsUnanswered) {
  serial_link link;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ping_lcd(link));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SendData(): \"handle\" is null\n");
}

}  // namespace
