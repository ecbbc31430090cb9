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
  served(std::function<void()> request, const bytes& answer) {
    udp_peer daemon;
    outcome = std::async(std::launch::async, std::move(request));
    auto req = daemon.receive();
    if (!req) return;
    seen = req->data;
    daemon.send(answer, req->from);
    outcome.wait();
  }
  bytes seen;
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
  const case_t cases[] = {
      {"empty reply", reply({{}}), "(no error)"},
      {"reply without a section", reply({}), "(no error)"},
      {"other bytes", reply({{0x00}}), "(no error)"},
      {"handler failed", reply({bytes{0x81} + test::wire_string("underflow")}), "underflow"},
      {"no such command", reply({unsupported}),
       "This device does not support requested multi-command (211)"},
      {"bare error status", reply({{0x80}}), "multi-command not implemented"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    served s([] { set_value<double>(0xD3, 1.0); }, t.answer);
    EXPECT_EQ(error_text(s.outcome), t.outcome);
  }
}

TEST(get_value, request_and_values) {
  udp_peer daemon;
  {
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
  const case_t cases[] = {
      {"short", reply({{0, 0, 7}}), "underflow"},
      {"empty", reply({{}}), "underflow"},
      {"no section", reply({}), "underflow"},
      {"handler failed", reply({bytes{0x81} + test::wire_string("overflow")}), "overflow"},
      {"no such command", reply({unsupported}),
       "This device does not support requested multi-command (211)"},
      {"bare error status", reply({{0x81}}), "unspecified multi-command error"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    unsigned value = 99;
    served s([&] { get_value<unsigned>(0xD6, value); }, t.answer);
    EXPECT_EQ(error_text(s.outcome), t.error);
    EXPECT_EQ(value, 99u);
  }
}

}  // namespace
}  // namespace mivo::multicommand
