// Line devices: the configuration text and its errors, the endpoint
// reader, and the TCP channel against a listening socket of the test
// (framing by terminator, the fixed receive buffer, per-transaction and
// persistent connections, recovery and the hooks).
#include "acu/line_device.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acu/socket_port.hpp"

namespace {

using mivo::acu::line_device;

// Gives the message of the exception f throws, or an empty string when it returns normally, so a
// test can state "no error" as "". Exceptions not derived from std::exception pass through.
template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The smallest concrete driver: it records its hooks and lets the test run
// exchanges.
class test_line : public line_device {
 public:
  explicit test_line(bool persistent_) : line_device(persistent_) {}
  // Closing here, while the object is still a test_line, lets its own hooks run; in the base
  // destructor the overrides would no longer be reached. Errors are swallowed because a destructor
  // must not throw.
  ~test_line() override {
    try {
      close();
    } catch (...) {
    }
  }
  // Only for a driver made with new; the tests that keep one on the stack never call it.
  void release() override { delete this; }
  void get_position(vessel_position&) override {}
  void set_satellite(const satellite&) override {}
  void get_satellite(satellite&) override {}

  void after_connect() override { hook("after_connect", fail_after_connect); }
  // The hook is recorded before the farewell is sent, so it shows in the list even if that write
  // fails.
  void before_disconnect() override {
    hook("before_disconnect", false);
    if (farewell) write(farewell);
  }
  void after_open() override { hook("after_open", false); }
  void before_close() override { hook("before_close", false); }

  // One command and its reply as a whole transaction. The reply is copied inside the body, while
  // the buffer still exists, and an error from the body or from the end of the transaction goes to
  // the caller.
  std::string exchange(const char* command, char terminator = '\n', unsigned size = 256) {
    std::string reply;
    transaction([&] {
      write(command);
      std::vector<char> buffer(size);
      read_until(buffer.data(), size, terminator);
      reply = buffer.data();
    });
    return reply;
  }
  // Null when the driver has no channel, as with a serial configuration or before open.
  socket_channel* tcp() const { return dynamic_cast<socket_channel*>(get_channel()); }
  using line_device::get_channel;
  using line_device::read_until;
  using line_device::transaction;
  using line_device::write;

  std::vector<std::string> hooks;
  bool fail_after_connect = false;
  const char* farewell = nullptr;  // sent by the disconnect hook

 private:
  void hook(const char* name, bool fail) {
    hooks.push_back(name);
    if (fail) throw std::runtime_error(std::string(name) + " failed");
  }
};

// A TCP listener on the loopback; connections come from its backlog, so a
// single thread can play both sides.
class listener {
 public:
  listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("listen");
    // The port was left at 0 in the bind, so the system picked a free one; it has to be asked for
    // before config can name it.
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  // Accepted connections belong to the listener, so tests use the descriptors without closing
  // them.
  ~listener() {
    for (int c : connections_) ::close(c);
    ::close(fd_);
  }
  std::string config(int timeout_ms = 300) const {
    return "tcp 127.0.0.1 " + std::to_string(port_) + " " + std::to_string(timeout_ms);
  }
  // The next connection, or -1 when none comes within the time.
  int accept(int timeout_ms = 1000) {
    pollfd p{fd_, POLLIN, 0};
    // Polling first bounds the wait: accept4 on this blocking socket would hang the test when no
    // connection comes.
    if (::poll(&p, 1, timeout_ms) <= 0) return -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    connections_.push_back(c);
    return c;
  }
  static void send(int c, const std::string& bytes) {
    // A short send counts as a failure too, since the tests rely on the exact bytes having been
    // handed over.
    if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("send");
  }
  // What arrived within the time, until the peer stops sending.
  static std::string receive(int c, int timeout_ms = 500) {
    std::string out;
    char buffer[4096];
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, timeout_ms) > 0) {
      const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // The full time is granted only for the first bytes. After that a gap of 50 ms ends the
      // collection, so a test need not wait out the whole time once data has come.
      timeout_ms = 50;
    }
    return out;
  }
  // Whether the peer has closed its end.
  static bool closed_by_peer(int c) {
    char buffer[256];
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 1000) > 0) {
      const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> connections_;
};

TEST(LineDeviceConfig, SplitsIntoChannelTypeConfigurationAndOptions) {
  struct split_case {
    std::string text;
    std::string error;
    line_device::config_parts parts;
  };
  // The cases fix the edges of the split. In the tab case the first space comes after the address,
  // so type and address stay together as one type; in the case with a leading space the type is
  // empty and the rest becomes the channel.
  const split_case cases[] = {
      {"tcp 10.0.0.5 4001", "", {"tcp", "10.0.0.5 4001", ""}},
      {"tcp   10.0.0.5 4001  |  rfselect=1 ", "", {"tcp", "10.0.0.5 4001", "rfselect=1"}},
      {"tcp ", "", {"tcp", "", ""}},
      {"serial a|b|c", "", {"serial", "a", "b|c"}},
      {"tcp\t1.2.3.4 5", "", {"tcp\t1.2.3.4", "5", ""}},
      {" tcp 1.2.3.4 5", "", {"", "tcp 1.2.3.4 5", ""}},
      {"tcp",
       "An ACU config string must have at a minimum, a channel type followed by a channel "
       "configuration",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    line_device::config_parts parts;
    EXPECT_EQ(error_of([&] { parts = line_device::split_config(c.text); }), c.error);
    EXPECT_EQ(parts.type, c.parts.type);
    EXPECT_EQ(parts.channel, c.parts.channel);
    EXPECT_EQ(parts.options, c.parts.options);
  }
}

TEST(LineDeviceConfig, TextsAcceptedByConfigureAndByOpen) {
  struct config_case {
    std::string text;
    std::string configure_error;
    std::string open_error;
    std::string address;  // get_address after configure
  };
  const config_case cases[] = {
      {"tcp 10.0.0.5 4001", "", "", "10.0.0.5 4001"},
      {"tcp 10.0.0.5 4001 2500", "", "", "10.0.0.5 4001 2500"},
      {"tcp",
       "An ACU config string must have at a minimum, a channel type followed by a channel "
       "configuration",
       "", "n/a"},
      {"tcp ", "", "Invalid IP Address", ""},
      {"TCP 10.0.0.5 4001", "Invalid communications type specified!", "", "n/a"},
      {" tcp 10.0.0.5 4001", "Invalid communications type specified!", "", "n/a"},
      {"udp 10.0.0.5 4001", "Invalid communications type specified!", "", "n/a"},
      {"tcp 10.0.0.256 4001", "", "Invalid IP Address", "10.0.0.256 4001"},
      {"tcp 10.0.0 4001", "", "Invalid IP Address", "10.0.0 4001"},
      {"tcp 10.0.0.5", "", "Invalid port", "10.0.0.5"},
      {"tcp 10.0.0.5 65536", "", "Invalid port", "10.0.0.5 65536"},
      {"tcp 10.0.0.5 4001 later", "", "Invalid timeout value", "10.0.0.5 4001 later"},
      {"tcp 10.0.0.5 4001 0", "", "Invalid timeout value", "10.0.0.5 4001 0"},
      {"serial /dev/ttyS0 9600", "", "", "n/a"},
      {"tcp 10.0.0.5 4001|", "", "", "10.0.0.5 4001"},
      {"tcp 10.0.0.5 4001|fast", "unexpected options in configuration string", "", "10.0.0.5 4001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_line driver(false);
    EXPECT_EQ(error_of([&] { driver.configure(c.text); }), c.configure_error);
    std::string address;
    driver.get_address(address);
    EXPECT_EQ(address, c.address);
    // A driver whose configuration was refused is not opened; its open_error is unused.
    if (!c.configure_error.empty()) continue;
    // A per-transaction channel reads its endpoint at open and connects later.
    EXPECT_EQ(error_of([&] { driver.open(); }), c.open_error);
    // A channel exists only for "tcp" with a readable endpoint, because open stores it after
    // reading the endpoint. A serial driver opens without error and still has none.
    EXPECT_EQ(driver.get_channel() != nullptr,
              c.open_error.empty() && driver.get_channel_type() == line_device::tcp);
  }
}

TEST(LineDeviceConfig, TheEndpointGivesTimeoutAddressAndPort) {
  struct endpoint_case {
    std::string text;
    int timeout;
    uint32_t address;
    uint16_t port;
  };
  const endpoint_case cases[] = {
      {"10.0.0.5 4001", 1000, 0x0A000005, 4001},
      {"10.0.0.5 4001 2500", 2500, 0x0A000005, 4001},
      {"255.255.255.255 65535 1 ignored", 1, 0xFFFFFFFF, 65535},
      {"  0.0.0.0\t0", 1000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mivo::acu::endpoint e;
    mivo::acu::read_endpoint(c.text, e);
    EXPECT_EQ(e.timeout, c.timeout);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.port, c.port);
  }
  // 2500 ms split into 2 whole seconds and 500000 microseconds.
  const timeval t = mivo::acu::wait_time(2500);
  EXPECT_EQ(t.tv_sec, 2);
  EXPECT_EQ(t.tv_usec, 500000);
}

TEST(LineDeviceConfig, ARefusedOptionLeavesTheDriverClosedWithItsNewSettings) {
  listener peer;
  test_line driver(true);
  driver.configure(peer.config());
  driver.open();
  ASSERT_NE(peer.accept(), -1);
  // Nothing tries to connect to port 1: the "x" behind the bar is refused before configure reaches
  // its reopen.
  const std::string moved = "tcp 127.0.0.1 1 300|x";
  EXPECT_EQ(error_of([&] { driver.configure(moved); }),
            "unexpected options in configuration string");
  EXPECT_FALSE(driver.is_open());
  EXPECT_EQ(driver.channel_config(), "127.0.0.1 1 300");
}

// A persistent driver is used so that single writes and reads work outside a transaction on one
// lasting connection.
TEST(SocketChannel, RepliesAreFramedByTheTerminatorInsideTheBuffer) {
  listener peer;
  test_line driver(true);
  driver.configure(peer.config());
  driver.open();
  const int c = peer.accept();
  ASSERT_NE(c, -1);
  EXPECT_EQ(driver.hooks, (std::vector<std::string>{"after_connect", "after_open"}));

  // Two replies in one segment: the second needs no read of its own.
  char buffer[64];
  driver.write("ask\n");
  EXPECT_EQ(listener::receive(c), "ask\n");
  listener::send(c, "first\nsecond\n");
  driver.read_until(buffer, sizeof buffer, '\n');
  EXPECT_STREQ(buffer, "first\n");
  // The 7 bytes of "second\n" wait in the receive buffer once "first\n" has been taken.
  EXPECT_EQ(driver.tcp()->held(), 7u);
  driver.read_until(buffer, sizeof buffer, '\n');
  EXPECT_STREQ(buffer, "second\n");
  EXPECT_EQ(driver.tcp()->held(), 0u);

  // A reply longer than the caller's buffer is cut; its rest is dropped.
  driver.write("long\n");
  // The reply is 300 bytes with its terminator. 255 of them fit beside the NUL in wide, and the
  // other 45 must not turn up at the start of the next read.
  listener::send(c, std::string(299, 'r') + "\nnext\n");
  char wide[256];
  driver.read_until(wide, sizeof wide, '\n');
  EXPECT_EQ(std::string(wide), std::string(255, 'r'));
  driver.read_until(buffer, sizeof buffer, '\n');
  EXPECT_STREQ(buffer, "next\n");

  // Bytes nobody asked for are gone by the next command, also those
  // already in the receive buffer.
  driver.write("two\n");
  // Two places can hold stale bytes: "left over\n" follows the reply just read, and "unasked\n"
  // arrives later at the socket. The next write has to clear both.
  listener::send(c, "one\nleft over\n");
  driver.read_until(buffer, sizeof buffer, '\n');
  listener::send(c, "unasked\n");
  // Gives the unasked bytes time to reach the driver's socket; the write drains only what has
  // already arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  driver.write("again\n");
  EXPECT_EQ(driver.tcp()->held(), 0u);
  listener::send(c, "answer\n");
  driver.read_until(buffer, sizeof buffer, '\n');
  EXPECT_STREQ(buffer, "answer\n");
}

TEST(SocketChannel, AReplyThatNeverEndsOverflowsAndEmptiesTheBuffer) {
  listener peer;
  test_line driver(true);
  driver.configure(peer.config());
  driver.open();
  const int c = peer.accept();
  driver.write("go\n");
  // Exactly the size of the receive buffer and no terminator, so the buffer is full with no room
  // to read on.
  listener::send(c, std::string(1024, 'z'));
  char buffer[64];
  EXPECT_EQ(error_of([&] { driver.read_until(buffer, sizeof buffer, '\n'); }), "overflow");
  EXPECT_EQ(driver.tcp()->held(), 0u);
}

TEST(SocketChannel, APersistentChannelReconnectsAfterAFailureButNotAfterATimeout) {
  listener peer;
  test_line driver(true);
  driver.configure(peer.config(200));
  driver.open();
  const int first = peer.accept();
  ASSERT_NE(first, -1);

  EXPECT_EQ(error_of([&] { driver.exchange("silence?\n"); }),
            "A timeout occured while communicating to the ACU!");
  // No second connection within 200 ms shows that the time-out kept the first one.
  EXPECT_EQ(peer.accept(200), -1);

  ::shutdown(first, SHUT_WR);
  EXPECT_EQ(error_of([&] { driver.exchange("anyone?\n"); }), "The connection was terminated");
  // Already connected again before the error came back; the hook is not run.
  const int second = peer.accept(0);
  ASSERT_NE(second, -1);
  EXPECT_EQ(driver.hooks, (std::vector<std::string>{"after_connect", "after_open"}));
  driver.write("again\n");
  listener::send(second, "here\n");
  char buffer[16];
  driver.read_until(buffer, sizeof buffer, '\n');
  EXPECT_STREQ(buffer, "here\n");

  // The disconnect hook still talks through the channel being closed.
  driver.farewell = "bye\n";
  driver.close();
  EXPECT_EQ(driver.hooks, (std::vector<std::string>{"after_connect", "after_open", "before_close",
                                                    "before_disconnect"}));
  // Both texts arrive on the second connection: "again\n" had not been read yet, and the farewell
  // was sent from the disconnect hook before the socket closed.
  EXPECT_EQ(listener::receive(second), "again\nbye\n");
  EXPECT_TRUE(listener::closed_by_peer(second));
}

TEST(SocketChannel, APerTransactionChannelConnectsForEachTransaction) {
  listener peer;
  test_line driver(false);
  driver.configure(peer.config());
  driver.open();
  // Opening a per-transaction driver makes no connection; the first comes with a transaction.
  EXPECT_EQ(peer.accept(100), -1);
  for (const char* reply : {"one\r", "two\r"}) {
    SCOPED_TRACE(reply);
    // Cleared in each round so that the check below sees the hooks of this transaction alone,
    // without after_open or the previous round.
    driver.hooks.clear();
    driver.transaction([&] {
      const int c = peer.accept();
      ASSERT_NE(c, -1);
      driver.write("q\r");
      listener::send(c, reply);
      char buffer[16];
      driver.read_until(buffer, sizeof buffer, '\r');
      EXPECT_STREQ(buffer, reply);
    });
    EXPECT_EQ(driver.hooks, (std::vector<std::string>{"after_connect", "before_disconnect"}));
  }
  // A failed exchange still ends its transaction: the next one connects afresh.
  EXPECT_EQ(error_of([&] { driver.exchange("q\r", '\r'); }),
            "A timeout occured while communicating to the ACU!");
  // The time-out struck before anyone accepted this connection; it was completed from the backlog
  // and is picked up only now, already closed by the driver.
  const int lost = peer.accept();
  EXPECT_TRUE(listener::closed_by_peer(lost));
  // A failing connect hook leaves the channel closed.
  driver.fail_after_connect = true;
  EXPECT_EQ(error_of([&] { driver.exchange("q\r", '\r'); }), "after_connect failed");
  // The channel object remains, since the driver is still open; only its socket is closed.
  EXPECT_FALSE(driver.tcp()->is_open());
  driver.fail_after_connect = false;
  const int fresh_try = [&] {
    int c = -1;
    driver.transaction([&] { c = peer.accept(); });
    return c;
  }();
  EXPECT_NE(fresh_try, -1);
}

// A serial configuration opens without a channel, so the write does nothing, the read gives an
// empty string, and the connect hooks stay out of the list.
TEST(SocketChannel, WithoutAChannelExchangesAreEmpty) {
  test_line driver(false);
  driver.configure("serial /dev/ttyS1 19200");
  driver.open();
  EXPECT_EQ(driver.get_channel(), nullptr);
  EXPECT_EQ(driver.exchange("q\n"), "");
  EXPECT_EQ(driver.hooks, (std::vector<std::string>{"after_open"}));
}

TEST(SocketChannel, ReconfiguringAnOpenDriverReconnectsAndDestroyingItDisconnects) {
  listener first;
  listener second;
  // Made with new because release deletes it.
  auto* driver = new test_line(true);
  driver->configure(first.config());
  driver->open();
  const int a = first.accept();
  // Configuring while open closes the old connection and opens the new one in the same call, so
  // both ends can be checked without another open.
  driver->configure(second.config());
  EXPECT_TRUE(listener::closed_by_peer(a));
  const int b = second.accept();
  ASSERT_NE(b, -1);
  // Deleting the driver runs close in its destructor, which ends the persistent connection.
  driver->release();
  EXPECT_TRUE(listener::closed_by_peer(b));
}

TEST(SocketChannel, AnEndpointNobodyListensOnFailsTheFirstExchange) {
  const uint16_t unused = [] {
    listener gone;
    return static_cast<uint16_t>(std::stoi(gone.config().substr(14)));
  }();
  test_line driver(false);
  driver.configure("tcp 127.0.0.1 " + std::to_string(unused));
  driver.open();
  // Open succeeds because nothing is connected yet; the failure belongs to the exchange. Only the
  // presence of a message is checked, not its wording.
  EXPECT_NE(error_of([&] { driver.exchange("q\n"); }), "");
  EXPECT_FALSE(driver.tcp()->is_open());
}

}  // namespace
