/*
 * Runs the fake daemon against real UDP peers on loopback and compares the replies with the
 * answers put in its table, and its record of requests with what was sent. Each test makes its own
 * daemon, which holds the fixed port 49155 for the length of the test, so two of these tests
 * cannot run at the same time in one network namespace. Replies are decoded by the mcmd helpers
 * before they are compared.
 */
#include "testing/fake_daemon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <stdexcept>

namespace drav_test {
namespace {

using namespace std::chrono_literals;
using answer = fake_daemon::answer;
using request = fake_daemon::request;

constexpr uint32_t loopback = INADDR_LOOPBACK;

// An empty result means that nothing came back within the timeout. A test that expects silence
// therefore always waits the whole timeout, which is why such calls pass a shorter one.
std::optional<mcmd::reply> ask(const udp_peer& ui, const bytes& datagram,
                               std::chrono::milliseconds timeout = 2000ms) {
  auto got = ui.ask(datagram, loopback, 49155, timeout);
  if (!got) return std::nullopt;
  return mcmd::parse(got->data);
}

TEST(FakeDaemon, AnswersEachCommandFromItsTableAndRecordsIt) {
  fake_daemon daemon;
  daemon.on(0xD6, answer::with(be32(7)));
  daemon.on(0xD5, answer::from([](const bytes& payload) { return cat({payload, payload}); }));
  daemon.on(0xE7, answer::error(0x81, "Unsupported ACU type"));
  daemon.on(0xE8, answer::from([](const bytes&) -> bytes { throw std::runtime_error("gone"); }));
  udp_peer ui;

  // One datagram covers five ways to be answered: canned bytes, computed bytes, an error entry, a
  // handler that throws, and 0x42, which has no table entry. The reply must hold the entries in
  // the order of the commands.
  auto reply = ask(ui, mcmd::datagram(0, 'C',
                                      {{0xD6, {}}, {0xD5, {1, 2}}, {0xE7, {9}}, {0xE8, {}},
                                       {0x42, {3}}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->version, 0);
  EXPECT_EQ(reply->type, 'D');
  ASSERT_EQ(reply->lists.size(), 1u);
  const auto& e = reply->lists[0];
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].data, be32(7));
  EXPECT_EQ(e[1].data, (bytes{1, 2, 1, 2}));
  EXPECT_EQ(e[2].data, cat({u8(0x81), counted("Unsupported ACU type")}));
  EXPECT_EQ(e[3].data, mcmd::failed("gone"));
  EXPECT_EQ(e[4].data, mcmd::unsupported(0x42));

  EXPECT_EQ(daemon.datagrams(), 1u);
  EXPECT_EQ(daemon.requests(),
            (std::vector<request>{{0xD6, {}}, {0xD5, {1, 2}}, {0xE7, {9}}, {0xE8, {}}, {0x42, {3}}}));
  EXPECT_EQ(daemon.requests(0xD5), (std::vector<request>{{0xD5, {1, 2}}}));

  // Version 1 echoes each code; an entry can be changed and removed.
  daemon.on(0xD6, answer::with(be32(8)));
  // Forgetting a code brings back the "not supported" answer, checked below for 0xD5.
  daemon.forget(0xD5);
  reply = ask(ui, mcmd::datagram(1, 'C', {{0xD6, {}}, {0xD5, {}}}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->version, 1);
  ASSERT_EQ(reply->lists[0].size(), 2u);
  EXPECT_EQ(reply->lists[0][0].code, 0xD6);
  EXPECT_EQ(reply->lists[0][0].data, be32(8));
  EXPECT_EQ(reply->lists[0][1].data, mcmd::unsupported(0xD5));

  daemon.clear_requests();
  EXPECT_TRUE(daemon.requests().empty());
  EXPECT_EQ(daemon.datagrams(), 0u);
}

TEST(FakeDaemon, LateAnswerDoesNotHoldBackOthersAndSilenceAnswersNothing) {
  fake_daemon daemon;
  daemon.on(0xEB, answer::late(1500ms, answer::with(be32(1))));
  daemon.on(0xEF, answer::silence());
  daemon.on(0xD6, answer::with(be32(2)));
  udp_peer slow, quick;

  // Taken before the slow request is sent, so the time measured at its reply can only be longer
  // than the daemon's delay, never shorter.
  const auto start = std::chrono::steady_clock::now();
  slow.send_to(mcmd::datagram(0, 'C', {{0xEB, {}}}), loopback, 49155);
  auto fast = ask(quick, mcmd::datagram(0, 'C', {{0xD6, {}}}));
  ASSERT_TRUE(fast);
  // The limit lies below the 1500 ms delay, so passing it proves the quick reply overtook the slow
  // one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(fast->lists[0][0].data, be32(2));

  auto late = slow.receive(3000ms);
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(mcmd::parse(late->data).lists[0][0].data, be32(1));

  // One silent command silences the whole datagram; it is still recorded.
  EXPECT_FALSE(ask(quick, mcmd::datagram(0, 'C', {{0xD6, {}}, {0xEF, {5}}}), 500ms));
  // Four commands in all: 0xEB, the first 0xD6, then 0xD6 and 0xEF from the silenced datagram.
  EXPECT_TRUE(daemon.wait_for_requests(4, 1000ms));
  EXPECT_EQ(daemon.requests(0xEF), (std::vector<request>{{0xEF, {5}}}));
}

TEST(FakeDaemon, MalformedDatagramIsCountedAndNotAnswered) {
  fake_daemon daemon;
  udp_peer ui;
  const bytes cases[] = {
      {0x00},
      {0x00, 'M', 0x00},
      {0x02, 'C', 0x00},
      {0x00, 'C', 0x01, 0xD6, 0x00, 0x04, 0x01},  // payload runs past the end
      {0x00, 'C', 0x00, 0x99},                    // trailing byte
  };
  for (const auto& d : cases) {
    SCOPED_TRACE(hex(d));
    EXPECT_FALSE(ask(ui, d, 300ms));
  }
  EXPECT_EQ(daemon.datagrams(), std::size(cases));
  // Not even the readable 0xD6 of the fourth case is recorded: a datagram counts as a whole or not
  // at all.
  EXPECT_TRUE(daemon.requests().empty());
}

TEST(FakeDaemon, SecondOnePortIsRefused) {
  fake_daemon daemon;
  EXPECT_THROW(fake_daemon{}, std::system_error);
}

}  // namespace
}  // namespace drav_test
