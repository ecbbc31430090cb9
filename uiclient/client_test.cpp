/*
 * Runs the client against UDP peers on loopback addresses and checks the request bytes, the choice
 * and framing of replies, the timing of attempts, status bytes and the socket's lifetime. In most
 * tests an exchange starts transact on its own thread, while the test body receives the request
 * and decides what to send back. The body reads the client's sections only after result.get() has
 * returned, because until then the other thread is using the same client. Distinct values in the
 * replies show which datagram was accepted.
 */
#include "uiclient/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "uiclient/test_peer.hpp"

namespace mivo::multicommand {
namespace {

using test::bytes;
using test::reply;
using test::udp_peer;
using test::operator+;
using namespace std::chrono_literals;

constexpr uint32_t loopback = 0x7F000001;

// A call that does not throw yields "(no error)", so a missing failure shows up as a text mismatch
// in the caller.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Runs one transaction on a thread; the test body plays the server.
struct exchange {
  exchange(uint8_t code, int attempts, int timeout_ms, std::function<void(client&)> build = {},
           std::function<void(client&)> before = {})
      : c(loopback, code, attempts, timeout_ms) {
    // Both hooks run before the thread starts, so they can use the client without locking: build
    // adds commands and payloads, before acts on the finished client while its socket is already
    // bound.
    if (build) build(c);
    if (before) before(c);
    result = std::async(std::launch::async, [this] { return c.transact(); });
  }
  // The client must be declared before the future. Members are destroyed in reverse order, and the
  // destructor of a future from std::async waits for its thread, so transact has ended before the
  // client goes away, even when an ASSERT leaves the test early.
  client c;
  std::future<bool> result;
};

TEST(client_request, bytes_on_the_wire) {
  struct case_t {
    const char* name;
    std::function<void(client&)> build;
    uint8_t code;
    bytes expected;
  };
  const case_t cases[] = {
      {"one command with two numbers", [](client& c) { c.writer().write_i32(0).write_i32(10); },
       0xE5, {0x00, 0x43, 0x01, 0xE5, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 10}},
      {"three empty commands",
       [](client& c) {
         c.add_command(0xE6);
         c.add_command(0xE9);
       },
       0xED, {0x00, 0x43, 0x03, 0xED, 0x00, 0x00, 0xE6, 0x00, 0x00, 0xE9, 0x00, 0x00}},
      {"payloads of two commands",
       [](client& c) {
         c.writer().write_u8(1).write_u8(0x60);
         c.add_command(0x31);
         c.writer().write_u32(1).write_u8(0);
       },
       0x08, {0x00, 0x43, 0x02, 0x08, 0x00, 0x02, 0x01, 0x60, 0x31, 0x00, 0x05, 0, 0, 0, 1, 0}},
  };
  // In the last case the count is 2; command 0x08 has length 00 02 and bytes 01 60, then command
  // 0x31 has length 00 05, a four-byte 1 and a zero byte.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    udp_peer server;
    exchange x(t.code, 1, 2000, t.build);
    auto req = server.receive();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->data, t.expected);
    server.send(reply({{0}}), req->from);
    EXPECT_TRUE(x.result.get());
    EXPECT_EQ(x.c.replies_left(), 0u);
  }
}

TEST(client_reply, sections_are_taken_in_turn) {
  udp_peer server;
  exchange x(0xED, 1, 2000, [](client& c) {
    c.add_command(0xE6);
    c.add_command(0xE9);
  });
  auto req = server.receive();
  ASSERT_TRUE(req);
  // Sections of two, zero and one bytes: an empty one still takes its turn, and transact has
  // already taken the first, which leaves two.
  server.send(reply({{1, 2}, {}, {3}}), req->from);
  ASSERT_TRUE(x.result.get());
  client& c = x.c;
  EXPECT_EQ(c.replies_left(), 2u);
  EXPECT_EQ(c.section().available(), 2u);
  EXPECT_EQ(c.section().get_u16(), 0x0102);
  c.next_section();
  EXPECT_TRUE(c.section().empty());
  c.next_section();
  EXPECT_EQ(c.section().get_u8(), 3);
  EXPECT_EQ(c.replies_left(), 0u);
  // With the count at zero there is no section to move to, and the call throws instead of reading
  // past the reply.
  EXPECT_THROW(c.next_section(), io::underflow);
}

TEST(client_reply, framing_of_the_reply) {
  struct case_t {
    const char* name;
    bytes datagram;
    const char* error;  // nullptr: transact returns
    bool result;
  };
  // All these datagrams begin with the right version and 'D', so they are accepted as the reply.
  // Their faults therefore surface at once as underflow and are not waited out as a timeout.
  const case_t cases[] = {
      {"no command", {0x00, 'D', 0x00}, nullptr, false},
      {"section longer than the datagram", {0x00, 'D', 0x01, 0x00, 0x05, 1, 2}, "underflow", false},
      {"section length of 32768", bytes{0x00, 'D', 0x01, 0x80, 0x00} + bytes(1400, 0), "underflow",
       false},
      {"no room for the length", {0x00, 'D', 0x01, 0x00}, "underflow", false},
      {"no count", {0x00, 'D'}, "underflow", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    udp_peer server;
    exchange x(0xD6, 1, 2000);
    auto req = server.receive();
    ASSERT_TRUE(req);
    server.send(t.datagram, req->from);
    if (t.error) {
      EXPECT_EQ(error_text([&] { x.result.get(); }), t.error);
    } else {
      EXPECT_EQ(x.result.get(), t.result);
      // Nothing is there to read as a value.
      EXPECT_THROW(x.c.section().get_u32(), io::underflow);
    }
  }
}

TEST(client_reply, foreign_and_malformed_datagrams_are_ignored) {
  udp_peer server;
  udp_peer stranger("127.0.0.2", 49155);  // same port, another address
  exchange x(0xD6, 1, 3000);
  auto req = server.receive();
  ASSERT_TRUE(req);
  stranger.send(reply({{0, 0, 0, 1}}), req->from);
  server.send({0x00, 0x45, 0x01, 0x00, 0x04, 0, 0, 0, 2}, req->from);  // not "D"
  server.send({0x01, 'D', 0x01, 0x00, 0x04, 0, 0, 0, 3}, req->from);   // other version
  server.send({0x00}, req->from);                                       // too short
  // The pause lets the client read and drop all four datagrams; a result that is still pending
  // shows that none of them ended the wait.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(x.result.wait_for(0ms), std::future_status::timeout);
  server.send(reply({{0, 0, 0, 7}}), req->from);
  ASSERT_TRUE(x.result.get());
  EXPECT_EQ(x.c.section().get_u32(), 7u);
}

TEST(client_reply, a_reply_from_another_port_of_the_server_is_taken) {
  udp_peer server;
  udp_peer other_port("127.0.0.1", 0);
  exchange x(0xD6, 1, 2000);
  auto req = server.receive();
  ASSERT_TRUE(req);
  // The address matches and only the source port differs, which the client does not compare.
  other_port.send(reply({{0, 0, 0, 9}}), req->from);
  ASSERT_TRUE(x.result.get());
  EXPECT_EQ(x.c.section().get_u32(), 9u);
}

TEST(client_reply, a_stale_reply_is_drained_before_the_request_goes_out) {
  udp_peer server;
  // The constructor has already bound the socket, so datagrams can be queued on it before transact
  // runs. Without the drain, the reply with value 1 would be first in the queue and be taken as
  // the answer.
  auto queue_stale = [&](client& c) {
    auto to = test::loopback_address_of(c.socket());
    server.send(reply({{0, 0, 0, 1}}), to);
    server.send(reply({{0, 0, 0, 2}}), to);
    // Let both reach the client's socket before the transaction starts.
    std::this_thread::sleep_for(50ms);
  };
  exchange x(0xD6, 1, 2000, {}, queue_stale);
  auto req = server.receive();
  ASSERT_TRUE(req);
  server.send(reply({{0, 0, 0, 3}}), req->from);
  ASSERT_TRUE(x.result.get());
  EXPECT_EQ(x.c.section().get_u32(), 3u);
}

TEST(client_timeout, every_attempt_sends_and_waits_its_time) {
  struct case_t {
    int attempts;
    int timeout_ms;
    int sends;
  };
  // Counts of 0 and -1 fail at once without sending. Three attempts of 150 ms must take at least
  // 450 ms and send three requests.
  for (const auto& t : {case_t{1, 200, 1}, case_t{3, 150, 3}, case_t{0, 200, 0}, case_t{-1, 200, 0}}) {
    SCOPED_TRACE(t.attempts);
    udp_peer server;
    // The clock starts before the exchange, so the measured time covers every attempt in full and
    // the lower bound holds.
    auto start = std::chrono::steady_clock::now();
    exchange x(0xD6, t.attempts, t.timeout_ms);
    EXPECT_EQ(error_text([&] { x.result.get(); }), "A timeout occured processing your request!");
    auto took = std::chrono::steady_clock::now() - start;
    // Each attempt waits out its own deadline; the count of requests below
    // tells an extra attempt, so the upper bound only has to catch a wait
    // that never ends, with room for a loaded machine.
    EXPECT_GE(took, std::chrono::milliseconds(t.sends * t.timeout_ms));
    EXPECT_LT(took, std::chrono::milliseconds(t.sends * t.timeout_ms) + 5s);
    // The client has finished by now, so what is queued at the server is the complete set of
    // requests.
    int received = 0;
    while (server.receive(0)) ++received;
    EXPECT_EQ(received, t.sends);
  }
}

TEST(client_timeout, the_second_attempt_takes_the_reply) {
  udp_peer server;
  exchange x(0xD6, 2, 200);
  auto first = server.receive();
  ASSERT_TRUE(first);
  // The first request stays unanswered, so this one arrives only after its 200 ms have run out;
  // the reply then falls within the second attempt's own deadline.
  auto second = server.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->data, second->data);
  server.send(reply({{0, 0, 0, 5}}), second->from);
  ASSERT_TRUE(x.result.get());
  EXPECT_EQ(x.c.section().get_u32(), 5u);
}

TEST(client_timeout, a_stream_of_foreign_datagrams_does_not_stretch_the_wait) {
  udp_peer server;
  udp_peer stranger("127.0.0.2", 49155);
  std::atomic<bool> done{false};
  exchange x(0xD6, 2, 300);
  auto req = server.receive();
  ASSERT_TRUE(req);
  // Part of the first attempt may have passed before the clock starts here, which is why the lower
  // bound below is 300 ms and not 600.
  auto start = std::chrono::steady_clock::now();
  // A client that restarts its wait for every dropped datagram would wait
  // as long as the stream lasts, 20 s; one that keeps its deadlines is done
  // after its two of 300 ms.
  std::thread spray([&] {
    while (!done && std::chrono::steady_clock::now() - start < 20s) {
      // The two datagrams are dropped for different reasons: this one for its sender's address,
      // the next for its type byte.
      stranger.send(reply({{0, 0, 0, 1}}), req->from);
      server.send({0x00, 'X'}, req->from);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::string text = error_text([&] { x.result.get(); });
  auto took = std::chrono::steady_clock::now() - start;
  // Must be set before the join, or the spraying thread would run on until its 20 s are over.
  done = true;
  spray.join();
  EXPECT_EQ(text, "A timeout occured processing your request!");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
}

TEST(client_status, status_byte_and_error_replies) {
  struct case_t {
    const char* name;
    bytes section;
    int status;          // when error is nullptr
    const char* error;
  };
  // A bare negative byte is reported by its signed value: 0x85 is 133, and 133 - 256 gives -123.
  // The last case announces nine bytes of text but holds one, so reading the text itself fails.
  const case_t cases[] = {
      {"success", {0x00, 0x01}, 0, nullptr},
      {"highest success", {0x7F}, 127, nullptr},
      {"error reply with its text", bytes{0x81} + test::wire_string("underflow"), 0, "underflow"},
      {"unknown command reply",
       bytes{0x80} + test::wire_string("This device does not support requested multi-command (219)"),
       0, "This device does not support requested multi-command (219)"},
      {"bare 0x80", {0x80}, 0, "multi-command not implemented"},
      {"bare 0x81", {0x81}, 0, "unspecified multi-command error"},
      {"bare 0x85", {0x85}, 0, "multi-command error -123"},
      {"bare 0xFF", {0xFF}, 0, "multi-command error -1"},
      {"empty", {}, 0, "bad multi-command response"},
      {"error text cut short", {0x81, 0x00, 0x00, 0x00, 0x09, 'u'}, 0, "underflow"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    io::ibuffer in(t.section.data(), t.section.size());
    if (t.error) {
      EXPECT_EQ(error_text([&] { check_status(in); }), t.error);
    } else {
      EXPECT_EQ(check_status(in), t.status);
      // On success only the status byte is consumed, and the payload is left for the caller.
      EXPECT_EQ(in.available(), t.section.size() - 1);
    }
  }
}

TEST(client_socket, the_socket_is_closed_once) {
  int fd;
  {
    client c(loopback, 0xD6, 1, 100);
    fd = c.socket();
    ASSERT_GE(fd, 0);
    // close_socket leaves -1 behind, which keeps the destructor at the end of this block from
    // closing the descriptor again.
    c.close_socket();
    EXPECT_EQ(c.socket(), -1);
  }
  {
    client c(loopback, 0xD6, 1, 100);
    fd = c.socket();
  }
  // Closed by the destructor: the descriptor is free again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace mivo::multicommand
