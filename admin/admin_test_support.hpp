// Test support for the system manager: a recording process runner, recorded
// pauses, the event log in a temporary folder, the daemon's main thread run
// by a thread of the test, and a running root configured from a parameter
// file.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "admin/reset_unit.hpp"
#include "admin/system_manager.hpp"
#include "framework/event_log.hpp"
#include "framework/multicommand_server.hpp"
#include "framework/param_file.hpp"
#include "framework/process_runner.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"

namespace admin_test {

using namespace std::chrono_literals;
using drav_test::bytes;

// Every program the code under test starts, and what it was fed.
class recording_runner : public mivo::process_runner {
 public:
  struct call {
    std::vector<std::string> argv;
    std::string input;
    bool wait;
  };

  int run(const std::vector<std::string>& argv, const std::string& input, bool wait) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({argv, input, wait});
    return outcome ? outcome(argv) : 0;
  }
  std::vector<call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls()) out.push_back(c.argv);
    return out;
  }
  // The status each call returns; 0 when unset.
  std::function<int(const std::vector<std::string>&)> outcome;

 private:
  mutable std::mutex mutex_;
  std::vector<call> calls_;
};

// The waits, recorded instead of slept.
inline std::mutex pauses_mutex;
inline std::vector<int> pauses;
inline void record_pause(int seconds) {
  std::lock_guard lock(pauses_mutex);
  pauses.push_back(seconds);
}
inline std::vector<int> recorded_pauses() {
  std::lock_guard lock(pauses_mutex);
  return pauses;
}

struct logged {
  uint32_t severity;
  uint32_t category;
  std::string text;
  bool operator==(const logged&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const logged& e) {
  return out << "(" << e.severity << ", " << e.category << ") \"" << e.text << "\"";
}

inline std::vector<logged> events_of(mivo::event_log_file& log) {
  std::vector<logged> out;
  mivo::event e{};
  for (int64_t k = 0; log.read(k, e); ++k) out.push_back({e.severity, e.category, e.text_string()});
  return out;
}

// The event log as a file the test reads back.
class event_log_in {
 public:
  explicit event_log_in(const std::string& dir) : path(dir + "/events.log") {
    file.open(path.c_str());
    mivo::attach_event_log(&file);
  }
  ~event_log_in() { mivo::detach_event_log(&file); }
  std::vector<logged> events() { return events_of(file); }

  std::string path;
  mivo::event_log_file file;
};

// Runs fn as a work item on the queue's thread and waits for it.
inline void on_main(std::function<void()> fn) {
  struct item : mivo::work {
    std::function<void()> fn;
    std::promise<void> done;
    void run() override {
      try {
        fn();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    }
  };
  auto* work = new item;
  work->fn = std::move(fn);
  auto result = work->done.get_future();
  mivo::the_work_queue.post(work);
  if (result.wait_for(10s) != std::future_status::ready) throw std::runtime_error("main thread stalled");
  result.get();
}

// The unit's settings as a parameter file; the device must exist in the
// test's namespace for start to read its hardware address.
inline void write_unit_settings(mivo::param_file& params, const std::string& device,
                                const std::string& leave_out = "") {
  const std::pair<const char*, std::string> settings[] = {
      {"IP-ADDRESS", "192.168.1.20"},
      {"SUBNET-MASK", "255.255.255.0"},
      {"DEFAULT-GATEWAY", "192.168.1.1"},
      {"MANAGEMENT-NETWORK-IDENTIFIER", "7"},
      {"MANAGEMENT-MULTICAST-ADDRESS", "239.192.0.1"},
      {"ETHERNET-MODE", "false"},
      {"ETHERNET-DEVICE", device},
  };
  for (const auto& [name, value] : settings)
    if (name != leave_out) params.set(name, 0, value);
}

// A reset that would end the test's process is a failure of the test.
inline void process_must_not_end(int status) {
  ADD_FAILURE() << "the process would have ended with status " << status;
}

// A root running on the queue's thread, its programs recorded, its waits
// not slept.
class running_unit : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(pauses_mutex);
      pauses.clear();
    }
    mivo::set_runner(&tools);
    old_pause = mivo::system_manager::set_pause(&record_pause);
    mivo::set_process_exit(&process_must_not_end);
    write_unit_settings(params, device());
    adjust(params);
    root = std::make_unique<mivo::system_manager>();
    // Only the root itself runs here, not its log manager: events go to the test's file.
    mivo::attach_event_log(&log.file);
    queue = std::thread([] { mivo::the_work_queue.run(); });
    on_main([this] {
      root->configure({&params, true});
      root->start();
    });
  }

  void TearDown() override {
    on_main([this] {
      if (root->discovery_socket() != -1) root->stop();
    });
    // Stopped from inside, so the queue is surely running when it stops.
    on_main([] { mivo::the_work_queue.stop(); });
    queue.join();
    root.reset();
    mivo::multicommand::set_interface_address(0, 0);
    mivo::multicommand::set_multicast_address(0);
    mivo::multicommand::set_network_identifier(0);
    mivo::system_manager::set_pause(old_pause);
    mivo::set_runner(nullptr);
    mivo::set_process_exit(nullptr);
  }

  virtual std::string device() { return "lo"; }
  virtual void adjust(mivo::param_file&) {}

  // Sends one command to the unit's multicommand port and returns its
  // reply entry.
  bytes ask(int code, const bytes& payload) {
    namespace wire = drav_test::mcmd;
    auto answer = client.ask(wire::datagram(0, 'C', {{code, payload}}), loopback, 49155, 5s);
    if (!answer) throw std::runtime_error("no reply to command " + std::to_string(code));
    auto reply = wire::parse(answer->data);
    if (reply.lists.size() != 1 || reply.lists[0].size() != 1)
      throw std::runtime_error("not one reply entry");
    return reply.lists[0][0].data;
  }

  // Waits until the queue has run everything posted so far.
  void settle() { on_main([] {}); }

  const uint32_t loopback = drav_test::ipv4("127.0.0.1");
  drav_test::temp_dir dir;
  event_log_in log{dir.path()};
  recording_runner tools;
  mivo::system_manager::pause_fn old_pause = nullptr;
  mivo::param_file params;
  std::unique_ptr<mivo::system_manager> root;
  std::thread queue;
  drav_test::udp_peer client{loopback, 0};
};

}  // namespace admin_test
