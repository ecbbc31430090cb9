/*
 * Drives set_value and get_value against a UDP peer playing the daemon, and throw_if_error_reply
 * on plain sections. The request blocks until it is answered, so it runs on a second thread, and
 * its exception travels back through a future that error_text turns into a string to compare. The
 * central question is which replies count as an error entry and which are just a value or an odd
 * but harmless answer.
 */
#include "uiclient/value_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "uiclient/test_peer.hpp"

namespace mivo::multicommand {
namespace {

using test::bytes;
using test::operator+;
using test::reply;
using test::udp_peer;
using uiclient::ip_address;

// Waits for the request and gives its failure as text. Call it once per future, since get() leaves
// the future without a result.
std::string error_text(std::future<void>& f) {
  try {
    f.get();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Runs the request on a thread while this side answers as the daemon; returns
// the request it saw and the request's outcome.
struct served {
  // The whole exchange happens in the constructor. When no request arrives, seen stays empty and
  // the outcome is left to finish by itself.
  served(std::function<void()> request, const bytes& answer) {
    udp_peer daemon;
    outcome = std::async(std::launch::async, std::move(request));
    auto req = daemon.receive();
    if (!req) return;
    seen = req->data;
    daemon.send(answer, req->from);
    // Waits without get(), so an exception stays in the future for error_text, and the peer stays
    // open until the client is done.
    outcome.wait();
  }
  bytes seen;
  // Its destructor waits for the thread, so variables the request captured by reference must be
  // declared before the served object.
  std::future<void> outcome;
};

const bytes unsupported =
    bytes{0x80} + test::wire_string("This device does not support requested multi-command (211)");

TEST(set_value, request_bytes) {
  struct case_t {
    const char* name;
    std::function<void()> set;
    bytes expected;
  };
  // After version, 'C' and a count of 1 come the code, a 16-bit length and the value: 8 bytes in
  // memory order for a double, 4 big-endian for the others.
  const case_t cases[] = {
      {"double", [] { set_value<double>(0xD3, 12.5); },
       bytes{0x00, 0x43, 0x01, 0xD3, 0x00, 0x08} + test::raw_double(12.5)},
      {"address", [] { set_value<ip_address>(0xD7, ip_address(0xE0010203)); },
       {0x00, 0x43, 0x01, 0xD7, 0x00, 0x04, 0xE0, 0x01, 0x02, 0x03}},
      {"unsigned", [] { set_value<unsigned>(0xD5, 7u); },
       {0x00, 0x43, 0x01, 0xD5, 0x00, 0x04, 0, 0, 0, 7}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    served s(t.set, reply({{}}));
    EXPECT_EQ(s.seen, t.expected);
    EXPECT_EQ(error_text(s.outcome), "(no error)");
  }
}

TEST(set_value, error_replies_are_failures) {
  struct case_t {
    const char* name;
    bytes answer;
    const char* outcome;
  };
  // A setter takes whatever is not a full error entry as success, even a reply with no section at
  // all.
  const case_t cases[] = {
      {"empty reply", reply({{}}), "(no error)"},
      {"reply without a section", reply({}), "(no error)"},
      {"other bytes", reply({{0x00}}), "(no error)"},
      {"handler failed", reply({bytes{0x81} + test::wire_string("underflow")}), "underflow"},
      {"no such command", reply({unsupported}),
       "This device does not support requested multi-command (211)"},
      // Not the error entry: a setter's reply is only read for one.
      {"bare error status", reply({{0x80}}), "(no error)"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    served s([] { set_value<double>(0xD3, 1.0); }, t.answer);
    EXPECT_EQ(error_text(s.outcome), t.outcome);
  }
}

TEST(throw_if_error_reply, only_the_error_entry_throws) {
  struct case_t {
    const char* name;
    bytes section;
    const char* outcome;
  };
  // An entry needs 5 bytes or more and a string that ends exactly with the section. The 4-byte
  // addresses fall to the first rule. The short string claims 3 + 4 = 7 bytes where 6 follow the
  // status, and the one with a trailing byte claims 5 where 6 follow.
  const case_t cases[] = {
      {"handler failed", bytes{0x81} + test::wire_string("Bad value"), "Bad value"},
      {"not supported", unsupported, "This device does not support requested multi-command (211)"},
      {"empty text", bytes{0x80, 0, 0, 0, 0}, ""},
      {"address 128.1.2.3", {0x80, 1, 2, 3}, "(no error)"},
      {"address 129.0.0.0", {0x81, 0, 0, 0}, "(no error)"},
      {"bare status", {0x81}, "(no error)"},
      {"string too short", {0x81, 0, 0, 0, 3, 'a', 'b'}, "(no error)"},
      {"bytes after the string", bytes{0x81} + test::wire_string("x") + bytes{0}, "(no error)"},
      {"other first byte", bytes{0x7F} + test::wire_string("x"), "(no error)"},
      {"empty", {}, "(no error)"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    io::ibuffer section(t.section.data(), t.section.size());
    // Differs from the empty string, so an error entry with an empty text still counts as thrown.
    std::string outcome = "(no error)";
    try {
      throw_if_error_reply(section);
    } catch (const std::runtime_error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, t.outcome);
    EXPECT_EQ(section.available(), t.section.size());
  }
}

TEST(get_value, request_and_values) {
  udp_peer daemon;
  {
    // Declared ahead of the future, which waits for its thread when destroyed, so the reference
    // stays valid if an assertion ends the test early.
    unsigned id = 0;
    auto f = std::async(std::launch::async, [&] { get_value<unsigned>(0xD6, id); });
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->data, (bytes{0x00, 0x43, 0x01, 0xD6, 0x00, 0x00}));
    daemon.send(reply({{0, 0, 0, 7}}), req->from);
    f.get();
    EXPECT_EQ(id, 7u);
  }
  {
    double km = 0;
    auto f = std::async(std::launch::async, [&] { get_value<double>(0xD4, km); });
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    daemon.send(reply({test::raw_double(12.5)}), req->from);
    f.get();
    EXPECT_EQ(km, 12.5);
  }
  {
    // An address whose first byte reads like an error status is still an address.
    ip_address a;
    auto f = std::async(std::launch::async, [&] { get_value<ip_address>(0xD8, a); });
    auto req = daemon.receive();
    ASSERT_TRUE(req);
    daemon.send(reply({{0x80, 1, 2, 3}}), req->from);
    f.get();
    EXPECT_EQ(a, ip_address(0x80010203));
  }
}

TEST(get_value, short_and_error_replies_throw_and_leave_the_value) {
  struct case_t {
    const char* name;
    bytes answer;
    const char* error;
  };
  // A value needs 4 bytes, so 3, none or a missing section underflow. A lone 0x81 is too short for
  // an error entry, so it is read as a value and underflows as well.
  const case_t cases[] = {
      {"short", reply({{0, 0, 7}}), "underflow"},
      {"empty", reply({{}}), "underflow"},
      {"no section", reply({}), "underflow"},
      {"handler failed", reply({bytes{0x81} + test::wire_string("overflow")}), "overflow"},
      {"no such command", reply({unsupported}),
       "This device does not support requested multi-command (211)"},
      {"bare error status", reply({{0x81}}), "underflow"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // A value no reply here carries, so any store before the failure would show.
    unsigned value = 99;
    served s([&] { get_value<unsigned>(0xD6, value); }, t.answer);
    EXPECT_EQ(error_text(s.outcome), t.error);
    EXPECT_EQ(value, 99u);
  }
}

}  // namespace
}  // namespace mivo::multicommand
