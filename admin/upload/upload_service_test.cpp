// The upload service over real connections on the loopback, with the
// daemon's main thread run by a thread of the test.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/upload/upload_manager.hpp"
#include "admin/upload/upload_service.hpp"
#include "framework/errors.hpp"
#include "framework/work.hpp"
#include "testing/harness.hpp"
#include "testing/queue_runner.hpp"
#include "testing/upload_peer.hpp"

namespace drav_test {
// A closed connection equals any other closed one.
bool operator==(const upload_client::reply& a, const upload_client::reply& b) {
  return a.closed == b.closed && (a.closed || (a.status == b.status && a.text == b.text));
}
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of the
// reply type. A failed comparison then prints 0 'invalid name' instead of raw bytes.
void PrintTo(const upload_client::reply& r, std::ostream* os) {
  *os << (r.closed ? "closed" : std::to_string(r.status) + " '" + r.text + "'");
}
}  // namespace drav_test

namespace {

using namespace std::chrono_literals;
using drav_test::be32_text;
using drav_test::upload_client;
using drav_test::wire_string;
using reply = upload_client::reply;

const uint32_t loopback = INADDR_LOOPBACK;

// The store handler runs on the runner thread while the test thread reads the results, so both
// take this lock.
std::mutex applied_mutex;
std::vector<std::string> applied;  // "name=content" per uploaded file

// Takes uploads and refuses downloads. The content is read from the descriptor's current offset to
// its end, so this also checks that the session rewound the file before handing it on.
bool store(void*, bool download, const char* name, char*, int* fd) {
  if (download) return false;
  std::string content;
  char buffer[512];
  for (ssize_t n; (n = ::read(*fd, buffer, sizeof buffer)) > 0;) content.append(buffer, n);
  std::lock_guard lock(applied_mutex);
  applied.push_back(std::string(name) + "=" + content);
  return true;
}

// Written in SetUp before the runner thread starts and left alone after that, so it needs no lock.
std::string served_path;
// Answers a download with a path and leaves the descriptor untouched; an upload is accepted and
// ignored.
bool serve(void*, bool download, const char*, char* path, int*) {
  if (!download) return true;
  std::snprintf(path, mivo::upload_path_size, "%s", served_path.c_str());
  return true;
}

// Entries that start with a dot are skipped, which drops "." and ".." and lets an empty folder
// give an empty list.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  ::closedir(d);
  return out;
}

// The possible ends of an operation, in the session's own status numbers: 1 is done, 0 is failed
// with the reason as text. For a closed connection the status and text are not compared.
reply done() { return reply{false, 1, {}}; }
reply failed(const std::string& text) { return reply{false, 0, text}; }
reply closed() { return reply{true, 0, {}}; }

class upload_service : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the setenv below may invalidate the pointer. A separate flag
    // tells an unset variable from an empty one, so that TearDown can restore either.
    const char* old = std::getenv("TMPDIR");
    old_tmpdir = old ? old : "";
    had_tmpdir = old != nullptr;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    // The environment and the handlers are set up before any other thread runs: connection threads
    // call getenv for every file they open, and that must not race with setenv.
    served_path = files.path() + "/served";
    // The file has 3003 bytes, and the distinct tail makes a cut or misplaced last piece visible.
    drav_test::write_file(served_path, std::string(3000, 's') + "end");
    applied.clear();
    manager.add_handler("served", &serve, nullptr);
    manager.add_handler("store-*", &store, nullptr);
    runner = drav_test::start_running(mivo::the_work_queue);
    manager.start();
  }
  void TearDown() override {
    // A test may have stopped the manager already, and a second stop throws.
    if (manager.service()) manager.stop();
    // The timeout is shared by the whole process, so a test that shortened it would otherwise
    // affect the next one.
    mivo::upload_service::set_io_timeout(60s);
    // Stopping the queue lets the runner return. The environment is restored only after the join,
    // when no thread can be reading it.
    mivo::the_work_queue.stop();
    runner.join();
    if (had_tmpdir)
      ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Waits until the main thread has run everything posted so far.
  void drain() {
    auto* item = new drav_test::latch_item;
    // The future is taken before the post: once posted, the item belongs to the queue's thread and
    // may already have run.
    auto ran = item->ran.get_future();
    mivo::the_work_queue.post(item);
    ran.wait();
  }
  std::vector<std::string> applied_now() {
    std::lock_guard lock(applied_mutex);
    return applied;
  }
  // The service's connection threads have all ended.
  bool connections_end(std::chrono::milliseconds within = 5000ms) {
    // A connection counts as ended after its session has removed its files and posted any finished
    // batch. Zero connections therefore means that the batch is already queued, and a drain after
    // this waits for it to be applied.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (manager.service()->connections() != 0)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(5ms);
    return true;
  }

  drav_test::temp_dir temp;   // TMPDIR of the service
  drav_test::temp_dir files;  // what handlers serve
  std::string old_tmpdir;
  bool had_tmpdir = false;
  mivo::upload_manager manager;
  std::thread runner;
};

TEST_F(upload_service, gets_puts_and_finish) {
  upload_client c(loopback);
  EXPECT_EQ(c.get("served"), (reply{false, 1, std::string(3000, 's') + "end"}));
  EXPECT_EQ(c.put("store-one", "first"), done());
  EXPECT_EQ(c.put("store-empty", ""), done());
  // No handler matches this name, yet the put is answered with done: the session checks just the
  // form of a name. The file is dropped later, when the batch is applied.
  EXPECT_EQ(c.put("nobody", "dropped"), done());
  // All three uploads, the unclaimed one included, wait as temporary files until the finish.
  EXPECT_EQ(names_in(temp.path()).size(), 3u);
  c.finish();
  // A finish has no reply; the service simply closes.
  EXPECT_EQ(c.read_until_closed(5s), std::string());
  ASSERT_TRUE(connections_end());
  drain();
  EXPECT_EQ(applied_now(), (std::vector<std::string>{"store-one=first", "store-empty="}));
  EXPECT_TRUE(names_in(temp.path()).empty());
}

// Each stream is an operation byte, a big-endian length and a name. Byte 1 is a put, and byte 7 is
// no operation, which is refused only once its name has been read. An error found after the 2 or
// in the middle of a name closes without text, while a length that is too large is answered at
// once.
TEST_F(upload_service, refusals_are_answered_and_end_the_connection) {
  struct row {
    std::string stream;
    reply expected;
  } rows[] = {
      {drav_test::get_request("unknown"), failed("invalid name")},
      {std::string(1, '\7') + wire_string("store-x"), failed("unexpected operation")},
      {drav_test::get_request("../served"), failed("invalid name")},
      {std::string(1, '\1') + wire_string("a/b"), failed("invalid name")},
      {std::string(1, '\1') + wire_string(""), failed("invalid name")},
      {std::string(1, '\1') + wire_string(std::string("a\0b", 3)), failed("invalid name")},
      {std::string(1, '\1') + be32_text(256) + std::string(256, 'a'), failed("invalid name")},
      {std::string(1, '\0') + be32_text(0xFFFFFFFF), failed("invalid name")},
      // Short header and truncated transfers: nothing to answer.
      {std::string(1, '\1') + be32_text(7) + "sto", closed()},
      {std::string(1, '\1') + wire_string("store-x") + be32_text(100) + "part", closed()},
      {std::string(1, '\1') + wire_string("store-x") + be32_text((64u << 20) + 1), closed()},
      {std::string(1, '\1') + wire_string("lzma") + be32_text(12) + std::string(12, '\0'), closed()},
      {std::string(1, '\1') + wire_string("lzma") + be32_text(200) +
           drav_test::lzma_alone(drav_test::bundle_content({{"store-a", "x"}})).substr(0, 20),
       closed()},
  };
  for (const auto& r : rows) {
    upload_client c(loopback);
    c.send_raw(r.stream);
    // The peer sends no more: a truncated stream stays truncated.
    c.end_sending();
    reply got = c.read_reply();
    // A put that reached its 2 shows the 2 first.
    if (!got.closed && got.status == 2) got = c.read_reply();
    EXPECT_EQ(got, r.expected) << ::testing::PrintToString(r.stream);
    // Nothing may follow the refusal, because the session does not go on to another operation
    // after an error.
    EXPECT_EQ(c.read_until_closed(5s), std::string());
  }
  ASSERT_TRUE(connections_end());
  drain();
  // Files reach the handlers through a finish alone, and none of these streams gets that far.
  EXPECT_TRUE(applied_now().empty());
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(upload_service, a_129th_put_is_too_many) {
  upload_client c(loopback);
  for (int k = 0; k < 128; ++k) ASSERT_EQ(c.put("store-" + std::to_string(k), "x"), done());
  // The count is checked before the 2 is sent, so the refusal can still carry its text. The 128
  // files already received are discarded with the connection, since no finish came.
  EXPECT_EQ(c.put("store-more", "x"), failed("too many files"));
  ASSERT_TRUE(connections_end());
  drain();
  EXPECT_TRUE(applied_now().empty());
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(upload_service, bundles_then_a_get_on_the_same_connection) {
  const auto content = drav_test::bundle_content(
      {{"store-a", std::string(5000, 'a')}, {"nobody", "n"}, {"store-b", ""}});
  struct row {
    drav_test::lzma_settings settings;
  } rows[] = {{{}}, {{3, 0, 2, 1u << 16, false}}, {{4, 4, 0, 1u << 12, true}}};
  // The same content is packed with different settings and has to give the same files each time.
  for (const auto& r : rows) {
    applied.clear();
    upload_client c(loopback);
    EXPECT_EQ(c.put("lzma", drav_test::lzma_alone(content, r.settings)), done());
    // This get works only if the bundle was consumed to its exact length: one byte left over would
    // be read as the next operation.
    EXPECT_EQ(c.get("served").text, std::string(3000, 's') + "end");
    c.finish();
    EXPECT_EQ(c.read_until_closed(5s), std::string());
    ASSERT_TRUE(connections_end());
    drain();
    EXPECT_EQ(applied_now(),
              (std::vector<std::string>{"store-a=" + std::string(5000, 'a'), "store-b="}));
    EXPECT_TRUE(names_in(temp.path()).empty());
  }
}

// The first row announces one file too many. The second holds a good file before a bad name, and
// the good one must go too. The third is cut at 14 bytes, where count, name length and the seven
// letters of the name need 15. The last is an otherwise valid bundle of no files, so its
// dictionary alone is at fault.
TEST_F(upload_service, bundles_that_cannot_be_applied_are_dropped_whole) {
  struct row {
    std::string bundle;
  } rows[] = {
      {drav_test::lzma_alone(be32_text(129))},
      {drav_test::lzma_alone(drav_test::bundle_content({{"store-a", "a"}, {"../x", "b"}}))},
      {drav_test::lzma_alone(drav_test::bundle_content({{"store-a", "a"}}).substr(0, 14))},
      {drav_test::lzma_alone(be32_text(1) + be32_text(300) + std::string(300, 'n'))},
      // A dictionary beyond what the unit gives.
      {drav_test::lzma_alone(be32_text(0), {3, 0, 2, 1u << 27, true})},
  };
  for (const auto& r : rows) {
    upload_client c(loopback);
    // The 2 has already been sent when a bundle is decoded, so its errors close the connection
    // without a text.
    EXPECT_EQ(c.put("lzma", r.bundle), closed());
  }
  ASSERT_TRUE(connections_end());
  drain();
  EXPECT_TRUE(applied_now().empty());
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST_F(upload_service, stop_ends_a_connection_idle_mid_put_promptly) {
  upload_client c(loopback);
  c.send_raw(std::string(1, '\1') + wire_string("store-x"));
  ASSERT_EQ(c.read_reply().status, 2);
  // Nine of the 100 announced bytes arrive, which leaves the connection's thread blocked in a
  // receive.
  c.send_raw(be32_text(100) + "only part");
  while (names_in(temp.path()).empty()) std::this_thread::sleep_for(5ms);
  const auto before = std::chrono::steady_clock::now();
  manager.stop();
  // Shutting the socket down wakes that receive; without it the thread would sit there until the
  // 60-second timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // No wait is needed here, because stop joins the connection's thread and the session has removed
  // its file by then.
  EXPECT_TRUE(names_in(temp.path()).empty());
  EXPECT_EQ(c.read_until_closed(5s), std::string());
}

TEST_F(upload_service, stop_ends_a_get_that_waits_for_the_main_thread) {
  // The main thread is busy until the test lets it go.
  std::promise<void> release;
  // Occupies the queue's thread, so the lookup posted by the get stays queued behind it.
  struct busy : mivo::work {
    explicit busy(std::shared_future<void> f) : go(std::move(f)) {}
    void run() override { go.wait(); }
    std::shared_future<void> go;
  };
  std::shared_future<void> go = release.get_future().share();
  mivo::the_work_queue.post(new busy(go));
  upload_client c(loopback);
  c.send_raw(drav_test::get_request("served"));
  // Gives the session time to read the request and start waiting for the lookup.
  std::this_thread::sleep_for(100ms);
  // Stop runs on the main thread: here it stands in for that.
  const auto before = std::chrono::steady_clock::now();
  manager.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  release.set_value();
  // The abandoned lookup runs now, after the stop. It has to return without touching the manager.
  drain();
  // The connection was shut down with the wait: nothing more reaches it.
  EXPECT_EQ(c.read_until_closed(5s), std::string());
}

TEST_F(upload_service, at_most_four_connections) {
  std::vector<upload_client> open;
  for (int k = 0; k < 4; ++k) {
    open.emplace_back(loopback);
    // Each is served: its thread exists.
    EXPECT_EQ(open.back().put("store-" + std::to_string(k), "x"), done());
  }
  upload_client fifth(loopback);
  // The fifth connection is accepted and then closed without a byte, rather than left waiting in
  // the backlog.
  EXPECT_EQ(fifth.read_until_closed(5s), std::string());
  open.pop_back();
  // Its thread ends, and a new connection is served again.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The service notices the closed peer a little later, and until that thread has finished its
  // place stays taken.
  while (manager.service()->connections() > 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  upload_client again(loopback);
  EXPECT_EQ(again.get("served").status, 1);
}

TEST_F(upload_service, a_silent_peer_times_out) {
  manager.stop();
  // A connection takes its timeout when it is accepted, so the value has to be set before the
  // client connects.
  mivo::upload_service::set_io_timeout(200ms);
  manager.start();
  upload_client c(loopback);
  c.send_raw(std::string(1, '\1') + wire_string("store-x"));
  ASSERT_EQ(c.read_reply().status, 2);
  const auto before = std::chrono::steady_clock::now();
  // The timeout strikes after the 2, while the session waits for the size, so the peer sees a
  // close and no text.
  EXPECT_EQ(c.read_until_closed(5s), std::string());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // The client keeps its end open, so the thread may spend up to a second more dropping input
  // before it ends.
  ASSERT_TRUE(connections_end());
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(upload_manager_lifecycle, start_twice_and_stop_twice) {
  mivo::upload_manager m;
  m.start();
  EXPECT_THROW(m.start(), net::socket::already_open);
  m.stop();
  EXPECT_THROW(m.stop(), net::socket::not_open);
  // Listening again right away.
  m.start();
  // A successful connect shows that the port could be bound again straight after the stop.
  upload_client c(loopback);
  m.stop();
}

}  // namespace
