// Whole-daemon test support: a temporary installation, the daemon (or any
// program) as a child process, a second network namespace for peers that
// bind the daemon's own fixed ports, and readiness by asking.
#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/mcmd_peer.hpp"

namespace drav_test {

using namespace std::chrono_literals;

// Asks the condition every 10 ms until it holds or the time is out; what
// tests wait on instead of sleeping.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds overall);

// A folder under $TMPDIR (else /tmp), removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// An installation of the daemon in a temporary folder:
//   dravd.conf (root), default.conf, active.conf, events.log, tracking.log,
//   config/ (CONFIG-ROOT, with an empty service-area file and an empty
//   coordinated-area map), bin/ (the only PATH: recording stand-ins).
class installation {
 public:
  enum file { root, defaults, active };

  installation();

  const std::string& dir() const { return dir_.path(); }
  std::string root_path() const { return dir() + "/dravd.conf"; }
  std::string default_path() const { return dir() + "/default.conf"; }
  std::string active_path() const { return dir() + "/active.conf"; }
  std::string config_root() const { return dir() + "/config/"; }
  std::string coordinated_map() const { return config_root() + "coordinated-areas"; }
  std::string event_log() const { return dir() + "/events.log"; }
  std::string tracking_log() const { return dir() + "/tracking.log"; }
  std::string bin_dir() const { return dir() + "/bin"; }
  // The daemon's TMPDIR: where its temporary files go.
  std::string temp_path() const { return dir() + "/tmp"; }

  void set(file which, const std::string& name, const std::string& value, int index = 0);
  void erase(file which, const std::string& name, int index = 0);
  // No active file is written (and one written before is removed).
  void without_active() { write_active_ = false; }
  // Writes the three parameter files in the daemon's format.
  void write() const;
  // A file inside the installation, by path relative to dir().
  void put(const std::string& relative, const std::string& contents) const;

  // bin/<name>: records each call's arguments (and, if asked, its standard
  // input) and exits with the given status.
  void add_stand_in(const std::string& name, int exit_status = 0, bool capture_stdin = false);
  // The argument vectors of every call so far, argv[0] as the bare name.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;
  std::string stdin_of(const std::string& name) const;

  // DRAVD_CONFIG_PATH, PATH and TMPDIR for the daemon, and the sanitizer
  // options of the test run where they are set.
  std::vector<std::string> environment() const;

 private:
  temp_dir dir_;
  std::map<std::pair<std::string, int>, std::string> files_[3];
  bool write_active_ = true;
};

struct exit_status {
  bool exited = false;  // else ended by a signal
  int code = 0;         // exit status, or the signal number
  std::string text() const;
  bool operator==(const exit_status&) const = default;
};
exit_status exited_with(int code);
exit_status killed_by(int signal);

// A program started without a shell, standard input from /dev/null and its
// output in files. Only this child is ever signalled.
class child_process {
 public:
  // working_dir empty: the test's own.
  child_process(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& output_dir,
                const std::string& working_dir = "");
  ~child_process();
  // A child already started, its output in these files.
  child_process(pid_t pid, std::string out_path, std::string err_path);
  child_process(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the child to end on its own.
  std::optional<exit_status> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended within grace.
  exit_status stop(std::chrono::milliseconds grace = 5000ms);
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  friend class peer_namespace;
  child_process() = default;
  bool reap(int options);
  pid_t pid_ = -1;
  std::optional<exit_status> status_;
  std::string out_path_;
  std::string err_path_;
};

// The daemon built with these tests. It runs in the installation folder,
// where it keeps the files it makes in its working directory.
const char* daemon_path();
child_process start_daemon(const installation& inst, const std::vector<std::string>& args = {});
// Starts the daemon and returns once it answers on 127.0.0.1:49155; throws
// (with its exit status and standard error) when it ends or stays silent.
child_process start_daemon_answering(const installation& inst,
                                     std::chrono::milliseconds overall = 10000ms);

// The daemon in a PID and mount namespace of its own with a fresh /proc,
// beside one process for each of names (sleep, started under that name),
// so that a scan of its process list sees those and nothing else. Each of
// them that ends while the daemon runs, or shortly after, is written to
// record as "<name> exit <code>" or "<name> signal <number>". The child is
// the namespace's outside end: SIGTERM reaches the daemon; its exit status
// is the daemon's (128 + the signal when one ended it). The others end
// with the namespace.
child_process start_daemon_beside(const installation& inst, const std::vector<std::string>& names,
                                  const std::string& record);

// Asks address:port with an empty multicommand request until the version-0
// empty reply comes back or the time is up.
bool wait_until_answering(uint32_t address, uint16_t port,
                          std::chrono::milliseconds overall = 10000ms);

// Asking the daemon under test on 127.0.0.1:49155, one command a datagram:
// its reply entry, or nothing within the time.
std::optional<bytes> try_ask(int code, const bytes& payload, std::chrono::milliseconds timeout);
// The same; throws when no reply comes within 3 s.
bytes ask(int code, const bytes& payload = {});
// The events of an event-log read reply, each "severity category text", in
// the reply's order (newest first for a backwards page, which carries the
// total after its count). Throws when bytes are left over or missing.
std::vector<std::string> event_texts(const bytes& reply, bool backwards);

// A second network namespace, joined to the test's own by a veth pair. The
// test's end gets local_address, the peer's end peer_address (both /prefix,
// both up). Code run through run() creates its sockets inside the peer
// namespace, where they stay; their descriptors work from any thread.
class peer_namespace {
 public:
  peer_namespace(const std::string& local_address, const std::string& peer_address,
                 int prefix = 24);
  ~peer_namespace();
  peer_namespace(const peer_namespace&) = delete;
  peer_namespace& operator=(const peer_namespace&) = delete;

  uint32_t local_address() const { return local_; }
  uint32_t peer_address() const { return peer_; }
  const std::string& local_interface() const { return local_name_; }

  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    return std::async(std::launch::async, [this, &fn] {
             enter();
             return fn();
           }).get();
  }
  // A program started inside the peer namespace (fork, join, exec), with
  // standard input from /dev/null and its output in files of output_dir.
  child_process start(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::string& output_dir);
  // A UDP socket bound to address:port inside the peer namespace, with
  // IP_RECVTOS set.
  int open_udp_socket(uint32_t address, uint16_t port);
  // The test's end of the pair takes this hardware address; it is taken
  // down for the change and brought up again.
  void set_local_hardware_address(const std::array<uint8_t, 6>& mac);
  // A default route through the peer in the test's namespace: without one
  // a limited broadcast (255.255.255.255) has no way out.
  void route_default_via_peer();

 private:
  void enter() const;
  int ns_fd_ = -1;
  uint32_t local_;
  uint32_t peer_;
  std::string local_name_;
  std::string peer_name_;
};

}  // namespace drav_test
