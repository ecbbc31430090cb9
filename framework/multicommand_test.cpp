/*
 * Feeds hand-built datagrams to decode and compares the reply bytes, the send flag and the thrown
 * errors with expected ones. Table rows pass through run, which wraps the datagram in a request,
 * lends decode a reply buffer and hands back the bytes written. The handler registry, the network
 * identifier and the interface address outlive a single test, so the tests undo what they set. The
 * later tests bind member functions and check replacement, erasure and a handler that erases
 * itself.
 */
#include "framework/multicommand.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/multicommand_server.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using drav_test::be16;
using drav_test::be32;
using drav_test::bytes;
using drav_test::cat;
using drav_test::ipv4;
using drav_test::repeat;
using drav_test::u8;
namespace wire = drav_test::mcmd;
namespace mc = mivo::multicommand;

// Global because the handlers are registered with a null context and have nowhere else to count.
// The table test zeroes it before each row.
int runs = 0;

// 0x01: status 0, then the payload back.
void echo(void*, mc::request& in, mc::response& out) {
  // Makes the reply one byte longer than the payload: AA BB comes back as 00 AA BB, and an empty
  // payload still gives one byte.
  out.write_u8(0);
  while (!in.empty()) out.write_u8(in.get_u8());
}
// 0x02: half a reply, then a failure.
void half_then_throw(void*, mc::request&, mc::response& out) {
  out.write_u8(0);
  // These bytes are already in the buffer when the throw comes. The table expects the 14-byte
  // error entry in their place and the next command still answered.
  out.write_u16(0x1234);
  throw std::runtime_error("half done");
}
// 0x03: as many bytes as the payload's u16 asks for.
void big(void*, mc::request& in, mc::response& out) {
  const uint16_t n = in.get_u16();
  for (unsigned i = 0; i < n; ++i) out.write_u8(0x55);
}
// 0x04: the sender, ignoring the payload.
void sender(void*, mc::request& in, mc::response& out) { out.write_u32(in.sender); }
// 0x05: needs four bytes of payload.
void needs_four(void*, mc::request& in, mc::response& out) { out.write_u32(in.get_u32()); }
// 0x06: counts its runs, replies nothing.
void count(void*, mc::request&, mc::response&) { ++runs; }
// 0x07: half a reply, then a lookup of some other code that finds nothing.
void forwards_to_nothing(void*, mc::request&, mc::response& out) {
  out.write_u8(0);
  // Differs from 0x07, the code this handler runs under, so the table can tell which of the two
  // the reply names. It expects 0x07.
  throw mc::handler_not_found("multicommand handler", 0x99);
}

// Rows that leave this out run with identifier 0 and address 0.0.0.0. The table test applies the
// settings for every row, so nothing carries over from the row before.
struct addressing {
  uint16_t identifier = 0;
  const char* own = "0.0.0.0";
  const char* mask = "0.0.0.0";
};

// silent means that decode returns with its send flag off, fails that it throws. A handler's error
// still counts as reply, because it travels as that command's entry.
enum class outcome { reply, silent, fails };

// Rows are filled by position, so field order matters: a silent row that expects two runs writes
// {} for reply and addr before its 2.
struct decode_case {
  const char* name;
  bytes request;
  outcome expect;
  bytes reply;  // when expect is reply
  addressing addr = {};
  int expected_runs = 0;
};

const uint32_t sender_address = 0x0A000063;  // 10.0.0.99
const uint32_t other_unit = 0x0A000207;      // 10.0.2.7

// Replies start with the version, a letter (D answers C, A answers @) and a count. An entry is a
// two-byte length and its data, preceded in version 1 by the two-byte code. An addressed reply
// counts groups, and each group has its own command count. So 00 A 02, 01, 00 02 00 05, 00 holds
// two groups: one with a two-byte entry, and one that missed and shrank to a zero count.
std::vector<decode_case> decode_cases() {
  const bytes no_such_0xdb = wire::unsupported(0xDB);
  return {
      {"empty command list", {0x00, 'C', 0x00}, outcome::reply, {0x00, 'D', 0x00}},
      {"version 0 echo", wire::datagram(0, 'C', {{0x01, {0xAA, 0xBB}}}), outcome::reply,
       {0x00, 'D', 0x01, 0x00, 0x03, 0x00, 0xAA, 0xBB}},
      {"version 0 code 0xE5", wire::datagram(0, 'C', {{0xE5, {7}}}), outcome::reply,
       {0x00, 'D', 0x01, 0x00, 0x02, 0x00, 0x07}},
      {"version 1 code 0x00E5 echoes the code", wire::datagram(1, 'C', {{0x00E5, {7}}}),
       outcome::reply, {0x01, 'D', 0x01, 0x00, 0xE5, 0x00, 0x02, 0x00, 0x07}},
      {"version 1 two-byte code", wire::datagram(1, 'C', {{0x1234, {}}, {0x0001, {}}}),
       outcome::reply,
       {0x01, 'D', 0x02, 0x12, 0x34, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}},
      {"unknown code 0xDB", wire::datagram(0, 'C', {{0xDB, {}}}), outcome::reply,
       cat({{0x00, 'D', 0x01}, be16(63), no_such_0xdb})},
      {"partial reply discarded on error", wire::datagram(0, 'C', {{0x02, {}}, {0x01, {9}}}),
       outcome::reply,
       cat({{0x00, 'D', 0x02}, be16(14), wire::failed("half done"), be16(2), {0x00, 0x09}})},
      {"handler's own failed lookup answers the code asked for as unsupported",
       wire::datagram(0, 'C', {{0x07, {}}, {0x01, {9}}}), outcome::reply,
       cat({{0x00, 'D', 0x02}, be16(static_cast<uint16_t>(wire::unsupported(0x07).size())),
            wire::unsupported(0x07), be16(2), {0x00, 0x09}})},
      {"handler reading past its payload",
       wire::datagram(0, 'C', {{0x05, {1, 2}}, {0x01, {3}}}), outcome::reply,
       cat({{0x00, 'D', 0x02}, be16(14), wire::failed("underflow"), be16(2), {0x00, 0x03}})},
      {"handler leaving payload unread", wire::datagram(0, 'C', {{0x04, {1, 2, 3}}, {0x01, {}}}),
       outcome::reply,
       cat({{0x00, 'D', 0x02}, be16(4), be32(sender_address), be16(1), {0x00}})},
      {"handler reply overflows the buffer",
       wire::datagram(0, 'C', {{0x01, {1}}, {0x03, be16(2000)}, {0x01, {2}}}), outcome::reply,
       cat({{0x00, 'D', 0x03}, be16(2), {0x00, 0x01}, be16(13), wire::failed("overflow"),
            be16(2), {0x00, 0x02}})},
      {"type M runs and stays silent", wire::datagram(0, 'M', {{0x06, {}}, {0x06, {}}}),
       outcome::silent, {}, {}, 2},
      {"addressed: limited broadcast matches, other unit misses",
       wire::addressed(0, '@', {{{0xFFFFFFFF}, {{0x01, {5}}}}, {{other_unit}, {{0x06, {}}}}}),
       outcome::reply, {0x00, 'A', 0x02, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00}},
      {"addressed: every group misses", wire::addressed(0, '@', {{{other_unit}, {{0x06, {}}}}}),
       outcome::silent},
      {"addressed without reply still runs matched groups",
       wire::addressed(0, 'L', {{{0xFFFFFFFF}, {{0x06, {}}}}, {{other_unit}, {{0x06, {}}}}}),
       outcome::silent, {}, {}, 1},
      {"addressed: network identifier 5",
       wire::addressed(0, '@', {{{5}, {{0x06, {}}}}}), outcome::reply,
       {0x00, 'A', 0x01, 0x01, 0x00, 0x00}, {5}, 1},
      {"addressed: identifier 0 never matches",
       wire::addressed(0, '@', {{{0}, {{0x06, {}}}}}), outcome::silent},
      {"addressed: own address",
       wire::addressed(1, '@', {{{ipv4("10.1.2.3")}, {{0x0001, {}}}}}), outcome::reply,
       {0x01, 'A', 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00},
       {0, "10.1.2.3", "255.255.255.0"}},
      {"addressed: directed broadcast of own subnet",
       wire::addressed(0, '@', {{{ipv4("10.1.2.255")}, {{0x06, {}}}}}), outcome::reply,
       {0x00, 'A', 0x01, 0x01, 0x00, 0x00}, {0, "10.1.2.3", "255.255.255.0"}, 1},
      {"addressed: broadcast of another subnet misses",
       wire::addressed(0, '@', {{{ipv4("10.1.3.255")}, {{0x06, {}}}}}), outcome::silent, {},
       {0, "10.1.2.3", "255.255.255.0"}},
      {"addressed: later address of a group matches, all addresses read",
       wire::addressed(0, '@', {{{other_unit, 0xFFFFFFFF, other_unit}, {{0x01, {}}}}}),
       outcome::reply, {0x00, 'A', 0x01, 0x01, 0x00, 0x01, 0x00}},
      {"addressed: sender reaches the group's handlers",
       wire::addressed(0, '@', {{{0xFFFFFFFF}, {{0x04, {}}}}}), outcome::reply,
       cat({{0x00, 'A', 0x01, 0x01}, be16(4), be32(sender_address)})},
      {"version 2", {0x02, 'C', 0x00}, outcome::fails},
      {"unknown type", {0x00, 'X', 0x00}, outcome::fails},
      {"empty datagram", {}, outcome::fails},
      {"no type", {0x00}, outcome::fails},
      {"no command count", {0x00, 'C'}, outcome::fails},
      {"more commands announced than present", {0x00, 'C', 0x02, 0x01, 0x00, 0x00}, outcome::fails},
      {"payload longer than the rest", {0x00, 'C', 0x01, 0x01, 0x00, 0x03, 0xAA, 0xBB},
       outcome::fails},
      {"version 1 code cut short", {0x01, 'C', 0x01, 0x00}, outcome::fails},
      {"unmatched group longer than the rest",
       cat({{0x00, '@', 0x01, 0x01}, be32(other_unit), be16(9), {0x00}}), outcome::fails},
      {"matched group longer than the rest",
       cat({{0x00, '@', 0x01, 0x01}, be32(0xFFFFFFFF), be16(9), {0x00}}), outcome::fails},
      {"group list shorter than its length",
       cat({{0x00, '@', 0x01, 0x01}, be32(0xFFFFFFFF), be16(2), {0x01, 0x01}}), outcome::fails},
      {"fewer groups than announced",
       cat({{0x00, '@', 0x02, 0x01}, be32(0xFFFFFFFF), be16(1), {0x00}}), outcome::fails},
  };
}

// Code 0xDB has to stay unregistered here, as the tests use it for the unknown command.
class Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    mc::register_handler(0x01, echo, nullptr);
    mc::register_handler(0x02, half_then_throw, nullptr);
    mc::register_handler(0x03, big, nullptr);
    mc::register_handler(0x04, sender, nullptr);
    mc::register_handler(0x05, needs_four, nullptr);
    mc::register_handler(0x06, count, nullptr);
    mc::register_handler(0x07, forwards_to_nothing, nullptr);
    mc::register_handler(0xE5, echo, nullptr);
    // The same function under a code above one byte, which only version 1 with its two-byte codes
    // can carry.
    mc::register_handler(0x1234, echo, nullptr);
  }
  void TearDown() override {
    // Has to match the list in SetUp: a code missing here would stay bound for tests that run
    // later in the same process.
    for (int code : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xE5, 0x1234}) mc::unregister_handler(code);
    mc::set_network_identifier(0);
    mc::set_interface_address(0, 0);
  }

  // Decodes into a reply buffer of the transport's size (or smaller).
  static std::optional<bytes> run(const bytes& datagram, bool& silent,
                                  std::size_t room = mc::datagram_size) {
    mc::request in(datagram.data(), datagram.size(), sender_address);
    std::vector<uint8_t> buffer(room);
    mc::response out(buffer.data(), buffer.size());
    mc::decode(in, out);
    silent = !out.send;
    return bytes(buffer.data(), out.pos);
  }
};

TEST_F(Decode, TableOfDatagrams) {
  for (const auto& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    mc::set_network_identifier(c.addr.identifier);
    mc::set_interface_address(ipv4(c.addr.own), ipv4(c.addr.mask));
    runs = 0;
    bool silent = false;
    // Stays empty when run throws, which is why the reply case asserts that nothing was thrown
    // before it reads the value.
    std::optional<bytes> got;
    bool threw = false;
    try {
      got = run(c.request, silent);
    } catch (const std::exception&) {
      threw = true;
    }
    switch (c.expect) {
      case outcome::fails:
        EXPECT_TRUE(threw);
        break;
      case outcome::silent:
        ASSERT_FALSE(threw);
        EXPECT_TRUE(silent);
        break;
      case outcome::reply:
        ASSERT_FALSE(threw);
        EXPECT_FALSE(silent);
        EXPECT_EQ(drav_test::hex(*got), drav_test::hex(c.reply));
        // The independent parser agrees with the framing.
        EXPECT_NO_THROW(wire::parse(*got));
        break;
    }
    EXPECT_EQ(runs, c.expected_runs);
  }
}

// The 63 bytes are the status 0x80, a four-byte length of 58 and 58 characters of text, with the
// code in decimal: 0xDB is 219. Spelling them out checks the format without relying on
// wire::unsupported.
TEST_F(Decode, UnsupportedCodeEntryIsSixtyThreeBytes) {
  bool silent;
  auto got = run(wire::datagram(0, 'C', {{0xDB, {}}}), silent);
  auto reply = wire::parse(*got);
  ASSERT_EQ(reply.lists.at(0).size(), 1u);
  const bytes& entry = reply.lists[0][0].data;
  ASSERT_EQ(entry.size(), 63u);
  EXPECT_EQ(entry[0], 0x80);
  EXPECT_EQ(bytes(entry.begin() + 1, entry.begin() + 5), be32(58));
  EXPECT_EQ(std::string(entry.begin() + 5, entry.end()),
            "This device does not support requested multi-command (219)");
}

// A handler's overflow becomes an error entry, but an overflow in what decode writes itself ends
// the whole datagram. The unknown command would need 3 + 2 + 63 = 68 bytes where there are 20, and
// the empty reply of 0x06 needs 3 + 2 = 5 where there are 4.
TEST_F(Decode, ErrorsThatDoNotFitFailTheDatagram) {
  bool silent;
  // The "no such command" text cannot fit in 20 bytes.
  EXPECT_THROW(run(wire::datagram(0, 'C', {{0xDB, {}}}), silent, 20), io::overflow);
  // Nor the framing of the reply list.
  EXPECT_THROW(run(wire::datagram(0, 'C', {{0x06, {}}}), silent, 4), io::overflow);
  // "overflow" itself fits where the handler's reply did not.
  auto got = run(wire::datagram(0, 'C', {{0x03, be16(100)}}), silent, 20);
  // Three header bytes, a two-byte length and 13 bytes of error make 18 of the 20. That fits only
  // if the handler's own bytes are dropped first.
  EXPECT_EQ(*got, cat({{0x00, 'D', 0x01}, be16(13), wire::failed("overflow")}));
}

struct counter_owner : mc::handler_impl<counter_owner> {
  int seen = 0;
  void note(mc::request& in, mc::response& out) {
    seen += in.get_u8();
    out.write_u8(static_cast<uint8_t>(seen));
  }
  void drop_self(mc::request&, mc::response& out) {
    // Erases the entry this call came through and then goes on writing, so the call must not
    // depend on that entry still being there.
    mc::unregister_handler(0x71);
    out.write_u8(0xEE);
  }
};

TEST(Registry, BindsMembersReplacesAndErases) {
  counter_owner a, b;
  counter_owner::bind<&counter_owner::note>(0x70, &a);
  auto ask = [](int code, uint8_t arg) {
    bytes dg = wire::datagram(0, 'C', {{code, {arg}}});
    mc::request in(dg.data(), dg.size(), 0);
    uint8_t buffer[128];
    mc::response out(buffer, sizeof buffer);
    mc::decode(in, out);
    return wire::parse(bytes(buffer, out.pos)).lists.at(0).at(0).data;
  };
  EXPECT_EQ(ask(0x70, 3), bytes{3});
  EXPECT_EQ(a.seen, 3);
  // A second registration of the code replaces the first.
  counter_owner::bind<&counter_owner::note>(0x70, &b);
  // b starts from zero and answers 4; had a still been bound, the answer would be 7.
  EXPECT_EQ(ask(0x70, 4), bytes{4});
  EXPECT_EQ(a.seen, 3);
  EXPECT_EQ(b.seen, 4);
  // Erasing a code that is not there leaves the others.
  mc::unregister_handler(0x6F);
  EXPECT_EQ(ask(0x70, 1), bytes{5});
  mc::unregister_handler(0x70);
  EXPECT_EQ(ask(0x70, 1), wire::unsupported(0x70));
}

TEST(Registry, HandlerMayUnregisterItselfWhileRunning) {
  counter_owner a;
  counter_owner::bind<&counter_owner::drop_self>(0x71, &a);
  // Both commands name the same code, which shows that decode looks up each command as it reaches
  // it: the first answers 0xEE, the second is already unsupported.
  bytes dg = wire::datagram(0, 'C', {{0x71, {}}, {0x71, {}}});
  mc::request in(dg.data(), dg.size(), 0);
  uint8_t buffer[128];
  mc::response out(buffer, sizeof buffer);
  mc::decode(in, out);
  auto reply = wire::parse(bytes(buffer, out.pos));
  EXPECT_EQ(reply.lists.at(0).at(0).data, bytes{0xEE});
  EXPECT_EQ(reply.lists.at(0).at(1).data, wire::unsupported(0x71));
}

TEST(Registry, LookupErrorNamesTheCode) {
  // The text carries both the kind of thing looked up and the key in decimal, while key keeps the
  // number itself.
  mc::handler_not_found e("multicommand handler", 219);
  EXPECT_STREQ(e.what(), "The multicommand handler identified by '219' was not found!");
  EXPECT_EQ(e.key, 219);
}

}  // namespace
