/*
 * Tests the multicommand server over real UDP sockets. A global environment starts the descriptor
 * watcher, the timer service and a thread that runs the work queue in the role of the daemon's
 * main thread. The fixture opens and closes the server on that thread through on_main(), while the
 * test body sends datagrams from its own thread and compares the replies byte by byte. Handlers
 * registered once for the whole run provide echoes, errors, oversized replies, payload sizes and
 * delays. Tags in the echo requests tell one reply from another.
 */
#include "framework/multicommand_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "framework/fd_watch.hpp"
#include "framework/multicommand.hpp"
#include "framework/timer_service.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace {

using namespace std::chrono_literals;
using drav_test::be16;
using drav_test::be32;
using drav_test::bytes;
using drav_test::cat;
using drav_test::ipv4;
using drav_test::udp_peer;
namespace wire = drav_test::mcmd;
namespace mc = mivo::multicommand;

const uint32_t loopback = ipv4("127.0.0.1");

// --- the daemon's main thread, run by a thread of the test ---

std::future<void> post_on_main(std::function<void()> fn) {
  // Carries the outcome of fn back to the waiting thread: an exception goes into the promise and
  // does not escape into the queue.
  struct item : mivo::work {
    std::function<void()> fn;
    std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();
    void run() override {
      try {
        fn();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    }
  };
  auto* work = new item;
  work->fn = std::move(fn);
  // Taken before the post, because from then on the other thread may run the item at any moment.
  // Nothing here touches the item afterwards.
  auto result = work->done->get_future();
  mivo::the_work_queue.post(work);
  return result;
}

// Runs fn on the main thread and waits for it; get() rethrows what fn threw. Calling this from the
// main thread itself would wait for work queued behind the caller, until the five seconds run out.
void on_main(std::function<void()> fn) {
  auto done = post_on_main(std::move(fn));
  if (done.wait_for(5s) != std::future_status::ready)
    throw std::runtime_error("main thread stalled");
  done.get();
}

// Handlers served during these tests.
void echo(void*, mc::request& in, mc::response& out) {
  // A zero byte ahead of the payload, so a payload of 05 is answered with 00 05.
  out.write_u8(0);
  while (!in.empty()) out.write_u8(in.get_u8());
}
// dispatch() turns the exception into an error reply carrying this text.
void fail(void*, mc::request&, mc::response&) { throw std::runtime_error("refused"); }
// Writes as many bytes as the request asks for; a count beyond the room left in the reply makes
// the write throw.
void big(void*, mc::request& in, mc::response& out) {
  for (unsigned n = in.get_u16(); n > 0; --n) out.write_u8(0x55);
}
// Reports how many payload bytes reached the handler, which shows where a datagram was cut.
void payload_size(void*, mc::request& in, mc::response& out) {
  out.write_u16(static_cast<uint16_t>(in.available()));
}
// The delay belongs to the whole reply datagram, not just to this command's part.
void later(void*, mc::request& in, mc::response& out) {
  out.delay = mivo::interval_from_ms(in.get_u32());
  out.write_u8(0);
}

class main_thread : public ::testing::Environment {
 public:
  void SetUp() override {
    mivo::the_fd_watch.start();
    mivo::the_timer_service.start();
    runner_ = std::thread([] { mivo::the_work_queue.run(); });
    on_main([] {});  // the queue runs before anyone may stop it
    // The registry is process-wide, so one registration serves all the tests, whatever opens and
    // closes in between.
    mc::register_handler(0x01, echo, nullptr);
    mc::register_handler(0x02, fail, nullptr);
    mc::register_handler(0x03, big, nullptr);
    mc::register_handler(0x07, payload_size, nullptr);
    mc::register_handler(0x08, later, nullptr);
  }
  void TearDown() override {
    // The queue is stopped and joined first, so no work runs any more when the timer service and
    // the watcher stop.
    mivo::the_work_queue.stop();
    runner_.join();
    mivo::the_timer_service.stop();
    mivo::the_fd_watch.stop();
  }

 private:
  std::thread runner_;
};

// The variable only makes the call happen before main runs the tests; GoogleTest owns and deletes
// the environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new main_thread);

class Server : public ::testing::Test {
 protected:
  void SetUp() override { on_main(mc::open); }
  void TearDown() override {
    on_main([] {
      // Some tests leave the server closed, and close() would then throw not_open. The addresses
      // are process-wide and outlive the sockets, so they are reset for the next test.
      if (mc::unicast_descriptor() >= 0) mc::close();
      mc::set_interface_address(0, 0);
      mc::set_multicast_address(0);
    });
  }

  static bytes echo_request(uint8_t tag) { return wire::datagram(0, 'C', {{0x01, {tag}}}); }
  // Version 0, 'D', one command, a length of 2 in two bytes, then the handler's zero byte and the
  // tag.
  static bytes echo_reply(uint8_t tag) { return {0x00, 'D', 0x01, 0x00, 0x02, 0x00, tag}; }

  // Port 0 lets the system choose a free port.
  udp_peer client{loopback, 0};
};

// A handler run queued before a soft reset comes after it: the sockets are
// closed, or closed and opened again. It must leave them alone and fail
// nothing; the reopened socket serves on.
TEST_F(Server, HandlerRunQueuedBeforeAResetIsStaleAfterIt) {
  // One work item for the whole sequence, so nothing else from the queue can run between its
  // steps. The first two calls find descriptor -1, the last two a fresh socket with no datagram
  // waiting.
  on_main([] {
    mc::close();
    EXPECT_NO_THROW(mc::unicast_handler());
    EXPECT_NO_THROW(mc::multicast_handler());
    mc::open();
    EXPECT_NO_THROW(mc::unicast_handler());
    EXPECT_NO_THROW(mc::multicast_handler());
  });
  auto reply = client.ask(echo_request(5), loopback, mc::unicast_port, 2000ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data, echo_reply(5));
}

TEST_F(Server, ReplyGoesToTheSenderFromTheReceivingSocketWithTos) {
  for (uint16_t port : {mc::unicast_port, mc::multicast_port}) {
    SCOPED_TRACE(port);
    auto got = client.ask(echo_request(7), loopback, port, 2000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, echo_reply(7));
    EXPECT_EQ(got->address, loopback);
    EXPECT_EQ(got->port, port);
    EXPECT_EQ(got->tos, 0xC0);
  }
}

TEST_F(Server, PeerOnTheModemsPortGetsItsReplyThere) {
  drav_test::peer_namespace peers("10.9.0.1", "10.9.0.2");
  // The peer sends from the port number the server itself listens on, so the request has equal
  // source and destination ports.
  udp_peer modem = udp_peer::adopt(peers.open_udp_socket(peers.peer_address(), 49155));
  auto got = modem.ask(echo_request(3), peers.local_address(), mc::unicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(3));
  EXPECT_EQ(got->address, peers.local_address());
  EXPECT_EQ(got->port, mc::unicast_port);
  EXPECT_EQ(got->tos, 0xC0);
}

TEST_F(Server, GroupRequestsAreAnsweredByUnicastFromTheMulticastPort) {
  drav_test::peer_namespace peers("10.9.1.1", "10.9.1.2");
  udp_peer manager = udp_peer::adopt(peers.open_udp_socket(INADDR_ANY, 0));
  // The peer's group requests must leave by the interface that leads to the server; in_addr wants
  // network order.
  in_addr out_via{htonl(peers.peer_address())};
  ASSERT_EQ(::setsockopt(manager.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out_via, sizeof out_via), 0);
  const uint32_t first = ipv4("239.1.2.3");
  const uint32_t second = ipv4("239.1.2.4");
  const uint32_t third = ipv4("239.1.2.5");

  on_main([&] {
    mc::set_interface_address(peers.local_address(), ipv4("255.255.255.0"));
    mc::set_multicast_address(first);
  });
  auto got = manager.ask(echo_request(1), first, mc::multicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(1));
  EXPECT_EQ(got->address, peers.local_address());
  EXPECT_EQ(got->port, mc::multicast_port);
  EXPECT_EQ(got->tos, 0xC0);

  // A new group replaces the old one.
  on_main([&] { mc::set_multicast_address(second); });
  // Expected silence costs the full wait, so it is kept at 300 ms.
  EXPECT_FALSE(manager.ask(echo_request(2), first, mc::multicast_port, 300ms));
  got = manager.ask(echo_request(3), second, mc::multicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(3));

  // While closed the group is only stored; the next open joins it.
  on_main([&] {
    mc::close();
    // With no descriptor open, the leave and join inside are skipped.
    mc::set_multicast_address(third);
    EXPECT_EQ(mc::multicast_address(), third);
    mc::open();
  });
  got = manager.ask(echo_request(4), third, mc::multicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(4));
}

TEST_F(Server, FailedDatagramsDoNotStopTheNext) {
  struct step {
    const char* name;
    bytes request;
    std::optional<bytes> reply;
  };
  // Framing errors get no reply, handler errors do. In the overflow row, 1500 bytes exceed the
  // 1468 of the reply buffer; what was written is discarded, which leaves room for the error and
  // for the second command's 00 05. Lengths 12 and 13 differ by the one letter between "refused"
  // and "overflow".
  const std::vector<step> steps = {
      {"bad version", {0x02, 'C', 0x00}, std::nullopt},
      {"served after a framing error", echo_request(1), echo_reply(1)},
      {"handler error", wire::datagram(0, 'C', {{0x02, {}}}),
       cat({{0x00, 'D', 0x01}, be16(12), wire::failed("refused")})},
      {"served after a handler error", echo_request(2), echo_reply(2)},
      {"handler overflow", wire::datagram(0, 'C', {{0x03, be16(1500)}, {0x01, {5}}}),
       cat({{0x00, 'D', 0x02}, be16(13), wire::failed("overflow"), be16(2), {0x00, 0x05}})},
      {"served after an overflow", echo_request(3), echo_reply(3)},
      {"empty datagram", {}, std::nullopt},
      {"served after an empty datagram", echo_request(4), echo_reply(4)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    auto got = client.ask(s.request, loopback, mc::unicast_port, s.reply ? 2000ms : 300ms);
    if (!s.reply) {
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(drav_test::hex(got->data), drav_test::hex(*s.reply));
  }
}

TEST_F(Server, DatagramIsCutTo1468Bytes) {
  // Two commands measuring their payloads, padded to 2000 bytes; the second
  // payload ends exactly at the buffer's end, or one byte past it.
  auto request = [](std::size_t first_payload) {
    bytes d = wire::datagram(
        0, 'C', {{0x07, bytes(first_payload, 0xAB)}, {0x07, bytes(10, 0xCD)}});
    // Longer than the receive buffer in both cases, so the cut decides where the data ends.
    d.resize(2000, 0xEE);
    return d;
  };
  // Three header bytes, 3 + 1449 for the first command and 3 + 10 for the second make exactly
  // 1468. With 1450 only 9 of the last 10 bytes arrive, the length check throws and the whole
  // datagram goes unanswered.
  auto got = client.ask(request(1449), loopback, mc::unicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, cat({{0x00, 'D', 0x02}, be16(2), be16(1449), be16(2), be16(10)}));
  EXPECT_FALSE(client.ask(request(1450), loopback, mc::unicast_port, 300ms));
  got = client.ask(echo_request(9), loopback, mc::unicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(9));
}

TEST_F(Server, DelayedReplyArrivesAfterItsDelayWhileOthersAreServed) {
  for (uint16_t port : {mc::unicast_port, mc::multicast_port}) {
    SCOPED_TRACE(port);
    // Taken before the send, so the measured time cannot come out shorter than the delay.
    const auto sent = std::chrono::steady_clock::now();
    client.send_to(wire::datagram(0, 'C', {{0x08, be32(400)}}), loopback, port);
    // Its 300 ms limit is below the 400 ms delay, so this reply has to overtake the pending one.
    auto quick = client.ask(echo_request(1), loopback, port, 300ms);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->data, echo_reply(1));
    auto delayed = client.receive(3000ms);
    ASSERT_TRUE(delayed);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
    EXPECT_EQ(delayed->data, (bytes{0x00, 'D', 0x01, 0x00, 0x01, 0x00}));
    EXPECT_EQ(delayed->port, port);
    EXPECT_EQ(delayed->tos, 0xC0);
  }
}

TEST_F(Server, OpenAndCloseRefuseTheWrongState) {
  on_main([] {
    try {
      // Refused before either descriptor is replaced, so the open sockets survive and the close
      // below succeeds.
      mc::open();
      ADD_FAILURE() << "open while open";
    } catch (const net::socket::already_open& e) {
      EXPECT_STREQ(e.what(), "socket already open");
    }
    mc::close();
    EXPECT_EQ(mc::unicast_descriptor(), -1);
    EXPECT_EQ(mc::multicast_descriptor(), -1);
    try {
      mc::close();
      ADD_FAILURE() << "close while closed";
    } catch (const net::socket::not_open& e) {
      EXPECT_STREQ(e.what(), "socket not open");
    }
  });
}

TEST_F(Server, ReadinessAsksUntilAnswered) {
  EXPECT_TRUE(drav_test::wait_until_answering(loopback, mc::unicast_port, 2000ms));
  on_main(mc::close);
  EXPECT_FALSE(drav_test::wait_until_answering(loopback, mc::unicast_port, 300ms));
}

// A datagram arrives, the watcher posts the handler, and before it runs the
// sockets are closed (stop) or closed and opened again (soft reset).
class PendingHandler : public Server, public ::testing::WithParamInterface<bool> {};

TEST_P(PendingHandler, ClosingNeitherFailsNorStalls) {
  const bool reopen = GetParam();
  std::promise<void> release;
  auto released = release.get_future().share();
  // Cleared only once close() has returned, so an exception or an early return from the assertion
  // in the blocker leaves it true.
  bool close_threw = true;
  // Occupies the main thread until released, so the handler posted by the watcher has to queue
  // behind it.
  auto blocker = post_on_main([&, released] {
    const int old_fd = mc::unicast_descriptor();
    released.wait();
    // Confirms the situation under test: the watcher has already consumed the registration, so
    // close() finds none to remove.
    ASSERT_FALSE(mivo::the_fd_watch.contains(old_fd, mivo::fd_watch::readable));
    mc::close();
    close_threw = false;
    if (reopen) mc::open();
  });
  const int fd = mc::unicast_descriptor();
  client.send_to(echo_request(1), loopback, mc::unicast_port);
  // Wait until the watcher has consumed the registration and queued the
  // handler behind the blocker.
  for (int i = 0; i < 500 && mivo::the_fd_watch.contains(fd, mivo::fd_watch::readable); ++i)
    std::this_thread::sleep_for(2ms);
  // The loop above gives up after 500 waits of 2 ms; the blocker's own assertion then reports that
  // the registration is still there.
  release.set_value();
  ASSERT_EQ(blocker.wait_for(5s), std::future_status::ready);
  blocker.get();
  EXPECT_FALSE(close_threw);
  // The stale handler has run by now, without blocking in a receive.
  on_main([&] {
    if (reopen) {
      EXPECT_TRUE(mivo::the_fd_watch.contains(mc::unicast_descriptor(), mivo::fd_watch::readable));
    } else {
      EXPECT_EQ(mc::unicast_descriptor(), -1);
      // Opened again so that the checks below hold for both parameters.
      mc::open();
    }
  });
  // The first request was lost with the socket it arrived on, and no late answer to it may turn
  // up.
  EXPECT_FALSE(client.receive(100ms));
  auto got = client.ask(echo_request(2), loopback, mc::unicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(2));
}

// false closes the server only, true closes and reopens it.
INSTANTIATE_TEST_SUITE_P(StopOrSoftReset, PendingHandler, ::testing::Bool());

TEST_F(Server, EmptySocketReadsAsNothingAndIsWatchedAgain) {
  on_main([] {
    const int fd = mc::unicast_descriptor();
    // As if its datagram had been taken already: the read finds nothing.
    mivo::the_fd_watch.remove(fd, mivo::fd_watch::readable);
    // The receive finds nothing, which counts as a datagram of zero bytes, and reading its version
    // byte throws. The socket must be watched again despite the exception, or the request below
    // would go unanswered.
    EXPECT_THROW(mc::unicast_handler(), io::underflow);
    EXPECT_TRUE(mivo::the_fd_watch.contains(fd, mivo::fd_watch::readable));
  });
  auto got = client.ask(echo_request(5), loopback, mc::unicast_port, 2000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, echo_reply(5));
}

}  // namespace
