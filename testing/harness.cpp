/*
 * Gives tests a disposable setting in which to run the daemon: a temporary directory with
 * parameter files and recording shell scripts, child processes whose output goes to files, and a
 * veth pair whose far end lies in a network namespace of its own. Parameters gather in memory and
 * reach the disk only through write(), so that call comes before the daemon is started. A started
 * process is held by a child_process, which keeps the exit status once it has been collected and
 * kills what is still running when it goes out of scope. Questions to the daemon travel as UDP
 * datagrams over loopback or the veth pair. Failed system calls mostly surface as exceptions built
 * from errno, which is why errno is saved around close() on many error paths.
 */
#include "testing/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/mcmd_peer.hpp"

#ifndef DRAV_DAEMON_PATH
#error "DRAV_DAEMON_PATH names the dravd the tests run"
#endif

namespace drav_test {

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// one that comes true during the last sleep still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds overall) {
  const auto deadline = std::chrono::steady_clock::now() + overall;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

namespace {

// Reads errno at the moment of the throw, so a caller must not let another system call, such as
// close(), overwrite it first.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Callback for nftw. remove() takes both files and empty directories, so a directory must be
// visited after its contents; a non-zero result ends the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Writes one line per entry in the map's order, by name and then index: TICK-DELAY with index 0
// and value 1000 becomes TICK-DELAY#0=1000 and CR LF. Values are not escaped, so they must not
// hold line breaks.
std::string param_text(const std::map<std::pair<std::string, int>, std::string>& entries) {
  std::string out = "# ParamFile (DRAV:1.1.1.1)\r\n";
  for (const auto& [key, value] : entries)
    out += key.first + "#" + std::to_string(key.second) + "=" + value + "\r\n";
  return out;
}

// Inside single quotes the shell gives no character a meaning except the closing quote. Each quote
// in the text therefore ends the string, adds an escaped quote and opens a new string: it's
// becomes 'it'\''s'.
std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// --- rtnetlink, just enough to make a veth pair ---

struct nl_message {
  // The whole message, header first. It may move as it grows, so an open attribute is remembered
  // by its offset and not by a pointer.
  std::vector<uint8_t> buf;

  explicit nl_message(uint16_t type, uint16_t flags) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = 1;
    append(&h, sizeof h);
  }
  // Pads with zeros to the next multiple of four after the data, so whatever is added next starts
  // aligned, as netlink requires.
  void append(const void* p, std::size_t n) {
    const std::size_t at = buf.size();
    buf.resize(NLMSG_ALIGN(at + n), 0);
    std::memcpy(buf.data() + at, p, n);
  }
  // Opens an attribute that holds others. The returned offset must go to end_attr() once the
  // contents are in; until then the length field is zero.
  std::size_t begin_attr(uint16_t type) {
    std::size_t at = buf.size();
    rtattr a{};
    a.rta_type = type;
    append(&a, sizeof a);
    return at;
  }
  // The length runs from the attribute's own header to the present end of the buffer, so it takes
  // in everything added since begin_attr().
  void end_attr(std::size_t at) {
    auto* a = reinterpret_cast<rtattr*>(buf.data() + at);
    a->rta_len = static_cast<unsigned short>(buf.size() - at);
  }
  // The recorded length leaves out the padding while the buffer includes it: "veth" with its final
  // zero is 5 bytes, giving a length of 9 in 12 bytes of buffer.
  void attr(uint16_t type, const void* p, std::size_t n) {
    const std::size_t at = buf.size();
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    buf.resize(NLMSG_ALIGN(at + RTA_LENGTH(n)), 0);
    std::memcpy(buf.data() + at, &a, sizeof a);
    std::memcpy(buf.data() + at + RTA_LENGTH(0), p, n);
  }
  void attr(uint16_t type, const std::string& s) { attr(type, s.c_str(), s.size() + 1); }
  // Must come after the last attribute, since the header's length is the size of the buffer at
  // this moment.
  void finish() { reinterpret_cast<nlmsghdr*>(buf.data())->nlmsg_len = static_cast<uint32_t>(buf.size()); }
};

// Sends one request and waits for one acknowledgement. The message must carry NLM_F_ACK, or a
// successful request would bring no answer and recv() would block.
void netlink_exchange(nl_message& m) {
  m.finish();
  int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (s < 0) fail_errno("netlink socket");
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s, m.buf.data(), m.buf.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    int e = errno;
    ::close(s);
    errno = e;
    fail_errno("netlink send");
  }
  // Aligned because the bytes are read below through a pointer to nlmsghdr.
  alignas(nlmsghdr) uint8_t answer[4096];
  ssize_t n = ::recv(s, answer, sizeof answer, 0);
  int e = errno;
  ::close(s);
  errno = e;
  if (n < 0) fail_errno("netlink receive");
  const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
  // An acknowledgement has the type NLMSG_ERROR too, with an error of zero, so this type is
  // expected on success as well as on failure.
  if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != NLMSG_ERROR)
    throw std::runtime_error("netlink: unexpected answer");
  const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
  if (err->error != 0) {
    // The kernel reports the error as a negative errno value, so -17 becomes 17, which is EEXIST.
    errno = -err->error;
    fail_errno("netlink: veth pair");
  }
}

// Creates both ends with one request: the outer attributes describe the local end, and those
// nested under VETH_INFO_PEER the other, which is born directly in the namespace of peer_ns_fd.
void create_veth(const std::string& local, const std::string& peer, int peer_ns_fd) {
  // With NLM_F_EXCL a name already taken is an error instead of a change to the existing link.
  nl_message m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  m.append(&info, sizeof info);
  m.attr(IFLA_IFNAME, local);
  std::size_t linkinfo = m.begin_attr(IFLA_LINKINFO);
  m.attr(IFLA_INFO_KIND, std::string("veth"));
  std::size_t data = m.begin_attr(IFLA_INFO_DATA);
  std::size_t peer_info = m.begin_attr(VETH_INFO_PEER);
  // The peer's description begins with an ifinfomsg of its own, ahead of its attributes, just as
  // the outer message does.
  m.append(&info, sizeof info);
  m.attr(IFLA_IFNAME, peer);
  const uint32_t fd = static_cast<uint32_t>(peer_ns_fd);
  m.attr(IFLA_NET_NS_FD, &fd, sizeof fd);
  // All three nests end at the same byte, so they are closed together after the last attribute,
  // each counting from its own header.
  m.end_attr(peer_info);
  m.end_attr(data);
  m.end_attr(linkinfo);
  netlink_exchange(m);
}

void interface_ioctl(int s, unsigned long request, ifreq& r, const std::string& what) {
  if (::ioctl(s, request, &r) != 0) fail_errno(what + " " + r.ifr_name);
}

// Takes the address in host byte order. Copying the bytes avoids writing to a sockaddr through a
// pointer of another type; the two structures have the same size.
void set_sockaddr(sockaddr& out, uint32_t address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  std::memcpy(&out, &a, sizeof a);
}

// Address, mask and up, in the calling thread's namespace.
void configure_interface(const std::string& name, uint32_t address, int prefix) {
  // The socket carries no traffic; it only gives the ioctls a handle, and it ties them to the
  // namespace the thread is in when it is created.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail_errno("socket");
  try {
    ifreq r{};
    std::strncpy(r.ifr_name, name.c_str(), IFNAMSIZ - 1);
    // Address zero means bring the interface up and nothing more, as is done for lo in a new
    // namespace.
    if (address != 0) {
      set_sockaddr(r.ifr_addr, address);
      interface_ioctl(s, SIOCSIFADDR, r, "address");
      // Prefix 24 shifts by 8 and gives 0xFFFFFF00. Prefix 0 is taken apart because shifting a
      // 32-bit value by 32 is undefined. The mask is set after the address, since setting an
      // address makes the kernel pick a mask by itself.
      const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
      set_sockaddr(r.ifr_netmask, mask);
      interface_ioctl(s, SIOCSIFNETMASK, r, "netmask");
    }
    // The current flags are read first so that the others survive. The read also replaces the
    // address or mask left in r, as these fields share one union.
    interface_ioctl(s, SIOCGIFFLAGS, r, "flags");
    r.ifr_flags |= IFF_UP | IFF_RUNNING;
    interface_ioctl(s, SIOCSIFFLAGS, r, "up");
  } catch (...) {
    ::close(s);
    throw;
  }
  ::close(s);
}

// A new link drops what is sent before the kernel has brought it fully up:
// the pair is ready once a TCP connection across it completes quickly.
bool connects_quickly(uint32_t address, uint16_t port) {
  // Non-blocking, so that the wait is the 50 ms given to poll() below and not the kernel's much
  // longer connect timeout.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) fail_errno("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int error = 0;
    socklen_t n = sizeof error;
    // A refused connection also makes the socket writable, so SO_ERROR decides. Giving up after 50
    // ms and trying with a new socket is quicker than waiting for TCP to resend a lost SYN, which
    // takes about a second.
    ok = ::poll(&p, 1, 50) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &n) == 0 &&
         error == 0;
  }
  ::close(s);
  return ok;
}

// Forgets the neighbour entry of address on interface name (the probe's
// ARP exchange must not outlive it: a test may change a hardware address).
void forget_neighbour(const std::string& name, uint32_t address) {
  // Best effort: a failure here, or an entry that does not exist, is passed over in silence.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  arpreq r{};
  set_sockaddr(r.arp_pa, address);
  std::strncpy(r.arp_dev, name.c_str(), sizeof r.arp_dev - 1);
  ::ioctl(s, SIOCDARP, &r);
  ::close(s);
}

// Numbers the pairs made by this process, so that several can exist at once under different names;
// atomic because they may be created from different threads.
std::atomic<int> veth_counter{0};

}  // namespace

// --- temp_dir ---

temp_dir::temp_dir() {
  // A TMPDIR that is set but empty counts as not set.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/drav-test-XXXXXX";
  // mkdtemp() writes the chosen name over the X characters, so it needs a writable,
  // zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) fail_errno("mkdtemp " + pattern);
  path_ = name.data();
}

// FTW_DEPTH visits a directory's contents before the directory itself, which remove_entry() relies
// on. FTW_PHYS keeps the walk from following symbolic links out of the tree.
temp_dir::~temp_dir() { ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// A file that cannot be opened reads as an empty string and raises no error; calls() and
// stdin_of() thus give empty results for a program that was never run.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Flushing before the test brings out errors that buffering would hide until the destructor,
  // such as a full disk.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// --- installation ---

installation::installation() {
  // config_root() is joined to file names below without a slash between, so it has to end in one.
  if (::mkdir(config_root().c_str(), 0755) != 0) fail_errno("mkdir config");
  if (::mkdir(bin_dir().c_str(), 0755) != 0) fail_errno("mkdir bin");
  if (::mkdir((dir() + "/calls").c_str(), 0755) != 0) fail_errno("mkdir calls");
  if (::mkdir(temp_path().c_str(), 0700) != 0) fail_errno("mkdir tmp");
  // The empty files a factory reset leaves behind.
  write_file(config_root() + "service-areas", std::string("#sam1\0", 6));
  // The length is given because the literal holds zero bytes, at the first of which a plain
  // conversion would stop: CAM, a one and five zeros make 9.
  write_file(coordinated_map(), std::string("CAM\x01\0\0\0\0\0", 9));
  set(root, "ACTIVE-CONFIG", active_path());
  set(root, "DEFAULT-CONFIG", default_path());
  set(root, "CONFIG-ROOT", config_root());
  set(root, "COORDINATED-AREA-MAP", coordinated_map());
  set(root, "LOG-FILE-PATH", event_log());
  set(root, "TRACKING-FILE-PATH", tracking_log());
  // The unit's own network settings; the daemon never applies them itself.
  set(defaults, "IP-ADDRESS", "127.0.0.1");
  set(defaults, "SUBNET-MASK", "255.0.0.0");
  set(defaults, "DEFAULT-GATEWAY", "127.0.0.1");
  set(defaults, "MANAGEMENT-NETWORK-IDENTIFIER", "0");
  set(defaults, "MANAGEMENT-MULTICAST-ADDRESS", "239.192.0.1");
  set(defaults, "ETHERNET-MODE", "false");
  set(defaults, "ETHERNET-DEVICE", "lo");
  // A ROAM controller nobody plays: its requests are refused at once.
  set(defaults, "ACU-TYPE", "roam");
  set(defaults, "ACU-CONFIG", "udp 127.0.0.1 4800");
  // No shoreline files: the database stays closed and allows everywhere.
  set(root, "SHORELINE-MAP-DATA", dir() + "/shoreline.dat");
  set(root, "SHORELINE-MAP-INDEX", dir() + "/shoreline.idx");
  // Roaming settings; no modem is configured, so none is ever asked.
  set(defaults, "TICK-DELAY", "1000");
  set(defaults, "TRACKING-PERIOD", "60");
  set(defaults, "REMOTE-MODEM-ADDRESS", "0.0.0.0");
  set(defaults, "REMOTE-MODEM-TYPE", "TMQ410");
  set(defaults, "MCMD-RETRY-COUNT", "3");
  set(defaults, "MCMD-RETRY-DELAY", "500");
  set(defaults, "SHORELINE-INHIBIT", "0");
  set(defaults, "STEALTH-MODE", "false");
  // Nothing goes to a management server until one tells the unit its address.
  set(defaults, "REGISTRATION-THRESHOLD", "10");
  set(defaults, "REGISTRATION-SHORT-INTERVAL", "10000");
  set(defaults, "REGISTRATION-LONG-INTERVAL", "300000");
  set(defaults, "PERIODIC-UPDATE-INTERVAL", "60000");
}

// A second call with the same name and index replaces the value. Nothing reaches the disk until
// write().
void installation::set(file which, const std::string& name, const std::string& value, int index) {
  files_[which][{name, index}] = value;
}

void installation::erase(file which, const std::string& name, int index) {
  files_[which].erase({name, index});
}

// Can be called again after more set() or erase() calls. When no active configuration is wanted,
// the file is removed, so one from an earlier write or from the daemon does not linger.
void installation::write() const {
  write_file(root_path(), param_text(files_[root]));
  write_file(default_path(), param_text(files_[defaults]));
  if (write_active_)
    write_file(active_path(), param_text(files_[active]));
  else
    ::unlink(active_path().c_str());
}

// Unlike set(), this writes at once. The directory part of the path must already exist.
void installation::put(const std::string& relative, const std::string& contents) const {
  write_file(dir() + "/" + relative, contents);
}

// Puts a shell script in bin/ that records each call as one line, its own name and then every
// argument, each followed by the byte 037. Spaces and empty arguments survive this; a newline or
// the byte 037 inside an argument would upset what calls() reads back.
void installation::add_stand_in(const std::string& name, int exit_status, bool capture_stdin) {
  const std::string record = dir() + "/calls/" + name;
  std::string script = "#!/bin/sh\n";
  script += "{ printf '%s\\037' " + single_quoted(name) +
            "; for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> " +
            single_quoted(record + ".calls") + "\n";
  // By its full path: the stand-ins run with PATH naming bin/ alone.
  if (capture_stdin) script += "/bin/cat >> " + single_quoted(record + ".stdin") + "\n";
  script += "exit " + std::to_string(exit_status) + "\n";
  const std::string path = bin_dir() + "/" + name;
  write_file(path, script);
  // A file made through a stream has no execute permission, so it is added afterwards.
  if (::chmod(path.c_str(), 0755) != 0) fail_errno("chmod " + path);
}

// One inner vector per call, oldest first, with the program's name at index 0 and its arguments
// from index 1.
std::vector<std::vector<std::string>> installation::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(read_file(dir() + "/calls/" + name + ".calls"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> argv;
    std::size_t start = 0;
    // Each field ends with the separator, so nothing is lost after the last one: ls, 037, -l, 037
    // yields "ls" and "-l".
    for (std::size_t at; (at = line.find('\037', start)) != std::string::npos; start = at + 1)
      argv.push_back(line.substr(start, at - start));
    out.push_back(std::move(argv));
  }
  return out;
}

// The input of successive calls runs together without a mark between them, because the script
// appends.
std::string installation::stdin_of(const std::string& name) const {
  return read_file(dir() + "/calls/" + name + ".stdin");
}

std::vector<std::string> installation::environment() const {
  std::vector<std::string> env{"DRAVD_CONFIG_PATH=" + root_path(), "PATH=" + bin_dir(),
                               "TMPDIR=" + temp_path()};
  // The sanitizers' settings of the test run hold for the daemon as well:
  // a leak or undefined behaviour there fails the test as it would here.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

// --- exit status ---

std::string exit_status::text() const {
  return exited ? "exit status " + std::to_string(code) : "signal " + std::to_string(code);
}

exit_status exited_with(int code) { return exit_status{true, code}; }
exit_status killed_by(int signal) { return exit_status{false, signal}; }

// --- child_process ---

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             const std::string& output_dir, const std::string& working_dir) {
  // Gives each child its own output files, even when several share a directory.
  static std::atomic<int> serial{0};
  const std::string stem = output_dir + "/child-" + std::to_string(serial++);
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_text, which must be complete before this loop: a later insertion
  // could move the strings.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Whatever the test process was handed by its own parent stays there: the
  // child starts with 0, 1 and 2 alone, so what it holds later is its own.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // File actions run in the order they were added, so relative output paths are opened before the
  // directory changes, whereas a relative program path is resolved after it.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    // posix_spawn() returns the error number instead of setting errno, which fail_errno() reads.
    errno = rc;
    fail_errno("spawn " + program);
  }
}

// Takes over a process that was forked elsewhere. It must be a direct child of this process, as
// waitpid() accepts no other.
child_process::child_process(pid_t pid, std::string out_path, std::string err_path)
    : pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}

child_process::child_process(child_process&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)) {
  // Without this the moved-from object's destructor would kill the process that now belongs to the
  // new one.
  other.pid_ = -1;
}

child_process::~child_process() {
  // Once the status has been collected, the kernel may give the pid to another process, so no
  // signal is sent after that.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(0);
  }
}

// With options 0 this blocks until the child ends; with WNOHANG it only looks. The status is
// stored because a child can be collected just once, and later calls answer from the stored value.
bool child_process::reap(int options) {
  if (status_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, options);
  } while (r < 0 && errno == EINTR);
  if (r < 0) fail_errno("waitpid");
  if (r == 0) return false;
  status_ = WIFEXITED(raw) ? exited_with(WEXITSTATUS(raw)) : killed_by(WTERMSIG(raw));
  return true;
}

bool child_process::running() { return !reap(WNOHANG); }

// Looks at the child before the clock, so a zero timeout still notices one that has already ended.
std::optional<exit_status> child_process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

// Asks with SIGTERM, then forces with SIGKILL after the grace period. A child that had already
// ended keeps its own status, and one that had to be forced reports signal 9.
exit_status child_process::stop(std::chrono::milliseconds grace) {
  if (!status_ && !reap(WNOHANG)) {
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }
  return *status_;
}

std::string child_process::output() const { return read_file(out_path_); }
std::string child_process::errors() const { return read_file(err_path_); }

const char* daemon_path() { return DRAV_DAEMON_PATH; }

// The installation's directory is both the daemon's working directory and the place where its
// output files go.
child_process start_daemon(const installation& inst, const std::vector<std::string>& args) {
  return child_process(daemon_path(), args, inst.environment(), inst.dir(), inst.dir());
}

// Returns only once the daemon has replied to an empty question. If it ends early or stays silent,
// the exception carries its exit status and its error output.
child_process start_daemon_answering(const installation& inst,
                                     std::chrono::milliseconds overall) {
  child_process daemon = start_daemon(inst);
  const bytes probe = mcmd::datagram(0, 'C', {});
  const bytes expected = {0x00, 'D', 0x00};
  const auto deadline = std::chrono::steady_clock::now() + overall;
  udp_peer asker(ipv4("127.0.0.1"), 0);
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before each probe, so a daemon that fails at startup is reported at once and not
    // after the whole time has passed.
    if (!daemon.running())
      throw std::runtime_error("dravd ended before answering (" + daemon.stop().text() +
                               "): " + daemon.errors());
    auto reply = asker.ask(probe, ipv4("127.0.0.1"), 49155, 100ms);
    if (reply && reply->data == expected) return daemon;
  }
  // Stopped before its error output is read, so that the message includes what it wrote while
  // shutting down.
  const std::string status = daemon.stop().text();
  throw std::runtime_error("dravd did not answer (" + status + "): " + daemon.errors());
}

// --- the daemon in a PID namespace of its own ---

namespace {

// Everything the forked side needs, made before the fork: after it only
// calls that are safe in the child of a threaded process are made.
struct beside_plan {
  std::deque<std::string> texts;  // grows without moving what it holds
  std::vector<char*> daemon_argv;
  std::vector<char*> envp;
  std::vector<std::vector<char*>> companion_argv;
  std::vector<const char*> companion_names;
  const char* out = nullptr;
  const char* err = nullptr;
  const char* record = nullptr;
  std::vector<pid_t> companion_pids;  // sized before the fork
};

// Each process has its own copy after fork(): the outside one holds the namespace's first process,
// and that one holds the daemon. It is set before the handler is installed.
volatile sig_atomic_t forward_to = 0;
void forward_signal(int sig) {
  // kill() with pid 0 would signal the caller's whole process group, hence the test.
  if (forward_to > 0) ::kill(forward_to, sig);
}

void catch_and_forward(int sig) {
  // SA_RESTART is left out, so a forwarded signal interrupts waitpid() with EINTR; the loops that
  // wait have to try again.
  struct sigaction sa {};
  sa.sa_handler = &forward_signal;
  ::sigaction(sig, &sa, nullptr);
}

// Formats by hand because snprintf() is not among the functions allowed after forking a threaded
// process. Digits come out last first, so 137 is stored as 7, 3, 1 and copied back in reverse. A
// negative value is written as 0.
void append_number(char* line, std::size_t& at, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) line[at++] = digits[--n];
}

// Appends a line such as "name signal 15". The name is cut at 100 characters, so with " signal ",
// a number of up to three digits and the newline it stays well within 160 bytes.
void record_end(const beside_plan& plan, const char* name, int raw) {
  char line[160];
  std::size_t at = 0;
  for (const char* p = name; *p && at < 100; ++p) line[at++] = *p;
  const char* how = WIFEXITED(raw) ? " exit " : " signal ";
  for (const char* p = how; *p; ++p) line[at++] = *p;
  append_number(line, at, WIFEXITED(raw) ? WEXITSTATUS(raw) : WTERMSIG(raw));
  line[at++] = '\n';
  int fd = ::open(plan.record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, line, at);
    (void)ignored;
    ::close(fd);
  }
}

// Follows the shell's convention: a daemon killed by signal 9 becomes exit code 137. A test
// therefore sees that code as an ordinary exit, not as killed_by(9).
int exit_code_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The first process of the namespace: starts the companions and the
// daemon, reaps them all, and ends with the daemon's status once the
// companions that were signalled have had a moment to be seen ending.
// A SIGKILL to the outside end (a test's child_process going out of scope)
// cannot be forwarded: the namespace ends with it instead, else its daemon
// would run on unowned. outside_alive is the read end of a pipe whose
// write end only the outside end holds: hung up, it is already gone.
[[noreturn]] void namespace_init(beside_plan& plan, int outside_alive) {
  // Requested before the pipe is examined: if the outside process ends after this call the signal
  // arrives, and if it ended earlier the pipe shows it. The reverse order would leave a gap
  // between the two.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(126);
  pollfd hung_up{outside_alive, POLLIN, 0};
  // Nothing is ever written to the pipe, so zero means that its write end is still open.
  if (::poll(&hung_up, 1, 0) != 0) ::_exit(126);
  ::close(outside_alive);
  // The /proc inherited from outside shows the outer namespace's processes; a new mount is needed
  // to show the ones in here.
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    ::_exit(121);
  std::vector<pid_t>& companions = plan.companion_pids;
  for (std::size_t k = 0; k < companions.size(); ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execve(plan.companion_argv[k][0], plan.companion_argv[k].data(), plan.envp.data());
      ::_exit(127);
    }
    companions[k] = pid;
  }
  pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execve(plan.daemon_argv[0], plan.daemon_argv.data(), plan.envp.data());
    ::_exit(127);
  }
  forward_to = daemon;
  catch_and_forward(SIGTERM);
  int daemon_raw = 0;
  bool daemon_ended = false;
  timespec started{};
  for (;;) {
    int raw = 0;
    // Blocks while the daemon lives. Once it has ended, the loop polls instead, so that the grace
    // period below can run out.
    pid_t pid = ::waitpid(-1, &raw, daemon_ended ? WNOHANG : 0);
    if (pid < 0 && errno == EINTR) continue;
    // With EINTR dealt with above, an error here means that no children remain, and the loop ends
    // without using up the grace period.
    if (pid < 0) break;
    if (pid == 0) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      // Half a second after the daemon's end the loop stops waiting. When this process then exits,
      // the kernel kills whatever is left in the namespace, and those ends are not recorded.
      if ((now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000 > 500)
        break;
      timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    if (pid == daemon) {
      daemon_raw = raw;
      daemon_ended = true;
      ::clock_gettime(CLOCK_MONOTONIC, &started);
      continue;
    }
    // As the namespace's first process this one also inherits orphans, which are reaped but match
    // no companion and leave no record.
    for (std::size_t k = 0; k < companions.size(); ++k)
      if (companions[k] == pid) record_end(plan, plan.companion_names[k], raw);
  }
  ::_exit(exit_code_of(daemon_raw));
}

}  // namespace

// The process returned is the outside one, which passes SIGTERM inward and ends with the daemon's
// code. Codes 120 to 126 mark setup steps: 120 output files, 121 mounting /proc, 122 unshare, 123
// private mounts, 124 pipe or fork, 125 waiting, 126 the outside process gone or the death signal
// refused. Code 127 means that a program could not be executed.
child_process start_daemon_beside(const installation& inst, const std::vector<std::string>& names,
                                  const std::string& record) {
  static std::atomic<int> serial{0};
  const std::string stem = inst.dir() + "/beside-" + std::to_string(serial++);
  std::string sleep_path = ::access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
  const std::string companion_dir = inst.dir() + "/companions";
  ::mkdir(companion_dir.c_str(), 0755);

  beside_plan plan;
  // Stores a text in the plan and returns a pointer to it, which stays valid as further texts are
  // added because a deque does not move its elements when it grows at the end.
  auto keep = [&](std::string text) {
    plan.texts.push_back(std::move(text));
    return plan.texts.back().data();
  };
  plan.out = keep(stem + ".out");
  plan.err = keep(stem + ".err");
  plan.record = keep(record);
  plan.daemon_argv = {keep(daemon_path()), nullptr};
  for (const auto& e : inst.environment()) plan.envp.push_back(keep(e));
  plan.envp.push_back(nullptr);
  for (const auto& name : names) {
    // The process list shows the name the program was started under.
    const std::string link = companion_dir + "/" + name;
    ::unlink(link.c_str());
    if (::symlink(sleep_path.c_str(), link.c_str()) != 0) fail_errno("symlink " + link);
    // The companion is sleep, run through the link for 1000 seconds unless something ends it
    // sooner.
    plan.companion_argv.push_back({keep(link), keep("1000"), nullptr});
    plan.companion_names.push_back(keep(name));
  }

  plan.companion_pids.assign(names.size(), -1);

  pid_t pid = ::fork();
  if (pid < 0) fail_errno("fork");
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(plan.out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(plan.err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // CLONE_NEWPID leaves the caller where it is and applies only to children forked later, so the
    // second fork below is what creates the namespace's process 1.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(122);
    // The new /proc stays in this mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(123);
    int alive[2];
    // The child closes its copy of the write end, leaving this process as the sole holder; its
    // death, however it comes, then hangs up the read end.
    if (::pipe2(alive, O_CLOEXEC) != 0) ::_exit(124);
    pid_t init = ::fork();
    if (init == 0) {
      ::close(alive[1]);
      namespace_init(plan, alive[0]);
    }
    if (init < 0) ::_exit(124);
    ::close(alive[0]);
    forward_to = init;
    catch_and_forward(SIGTERM);
    int raw = 0;
    // SIGTERM interrupts the wait each time it is forwarded, so EINTR only means wait again.
    while (::waitpid(init, &raw, 0) < 0)
      if (errno != EINTR) ::_exit(125);
    ::_exit(exit_code_of(raw));
  }
  return child_process(pid, stem + ".out", stem + ".err");
}

// --- readiness ---

bool wait_until_answering(uint32_t address, uint16_t port, std::chrono::milliseconds overall) {
  const bytes probe = mcmd::datagram(0, 'C', {});
  const bytes expected = {0x00, 'D', 0x00};
  const auto deadline = std::chrono::steady_clock::now() + overall;
  // Not bound to loopback, so the kernel can choose the source address that fits the route to the
  // given address.
  udp_peer asker(INADDR_ANY, 0);
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = asker.ask(probe, address, port, 100ms);
    if (reply && reply->data == expected) return true;
    if (!reply) continue;
    // Anything else (a late answer to an earlier probe) is dropped.
  }
  return false;
}

// --- asking the daemon ---

std::optional<bytes> try_ask(int code, const bytes& payload, std::chrono::milliseconds timeout) {
  const uint32_t loopback = ipv4("127.0.0.1");
  // A new socket on a port the kernel picks for each question, so a late answer to an earlier one
  // cannot be mistaken for this one's.
  udp_peer peer(loopback, 0);
  auto reply = peer.ask(mcmd::datagram(0, 'C', {{code, payload}}), loopback, 49155, timeout);
  if (!reply) return std::nullopt;
  // Only the first item of the first list is returned; a reply without one throws from at().
  return mcmd::parse(reply->data).lists.at(0).at(0).data;
}

// For questions that must be answered: three seconds of silence become an exception, where
// try_ask() returns nullopt.
bytes ask(int code, const bytes& payload) {
  auto data = try_ask(code, payload, 3000ms);
  if (!data) throw std::runtime_error("no reply to " + std::to_string(code));
  return *data;
}

std::vector<std::string> event_texts(const bytes& reply, bool backwards) {
  std::vector<std::string> out;
  // Status, count, and a backwards page's total.
  std::size_t at = 5 + (backwards ? 4 : 0);
  // Byte 0 is the status and bytes 1 to 4 hold the number of events, so the first event starts at
  // 5, or at 9 on a backwards page.
  const uint32_t n = be32_at(reply, 1);
  for (uint32_t i = 0; i < n; ++i) {
    // Each event has a 10-byte head: four bytes that are skipped here, two that are printed as
    // numbers, and the length of the text. With a 4-byte text an event at 5 takes 14 bytes, and
    // the next one starts at 19.
    const std::size_t len = be32_at(reply, at + 6);
    if (reply.size() < at + 10 + len) throw std::runtime_error("event runs past the reply");
    out.push_back(std::to_string(reply.at(at + 4)) + " " + std::to_string(reply.at(at + 5)) + " " +
                  std::string(reply.begin() + static_cast<long>(at + 10),
                              reply.begin() + static_cast<long>(at + 10 + len)));
    at += 10 + len;
  }
  // The events must fill the reply exactly, so a wrong count or length is noticed even when every
  // text could be read.
  if (at != reply.size()) throw std::runtime_error("bytes after the last event");
  return out;
}

// --- peer_namespace ---

peer_namespace::peer_namespace(const std::string& local_address, const std::string& peer_address,
                               int prefix)
    : local_(ipv4(local_address)), peer_(ipv4(peer_address)) {
  const int n = veth_counter++;
  local_name_ = "drvt" + std::to_string(n);
  peer_name_ = "drvp" + std::to_string(n);
  // A fresh thread unshares and leaves; its namespace lives on through the fd.
  ns_fd_ = std::async(std::launch::async, [] {
             if (::unshare(CLONE_NEWNET) != 0) fail_errno("unshare network namespace");
             // thread-self and not self, because /proc/self shows the main thread's namespace,
             // which has not changed.
             int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
             if (fd < 0) fail_errno("open peer namespace");
             // In a new network namespace even the loopback interface starts out down.
             configure_interface("lo", 0, 0);
             return fd;
           }).get();
  // The destructor does not run for an object whose constructor throws, so the handler below has
  // to close the namespace itself.
  try {
    create_veth(local_name_, peer_name_, ns_fd_);
    configure_interface(local_name_, local_, prefix);
    run([&] { configure_interface(peer_name_, peer_, prefix); });
    // Binds to port 0, so the kernel picks a free port that getsockname() reads afterwards. No one
    // calls accept(): the kernel completes the connections by itself as long as the backlog has
    // room.
    const int listener = run([&] {
      int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(peer_);
      if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 64) != 0) {
        if (l >= 0) ::close(l);
        fail_errno("probe listener");
      }
      return l;
    });
    sockaddr_in bound{};
    socklen_t bound_size = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &bound_size);
    // When ten seconds pass without a quick connection the loop simply ends, and construction goes
    // on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connects_quickly(peer_, ntohs(bound.sin_port)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ::close(listener);
    // The probe made each end learn the other's hardware address, so the entry is removed on both
    // sides.
    forget_neighbour(local_name_, peer_);
    run([&] { forget_neighbour(peer_name_, local_); });
  } catch (...) {
    ::close(ns_fd_);
    throw;
  }
}

peer_namespace::~peer_namespace() {
  // Deleting the namespace (once its last socket is gone) deletes the pair.
  if (ns_fd_ >= 0) ::close(ns_fd_);
}

// Moves the calling thread alone, and nothing here brings it back.
void peer_namespace::enter() const {
  if (::setns(ns_fd_, CLONE_NEWNET) != 0) fail_errno("enter peer namespace");
}

// Forks by hand instead of using posix_spawn(), because the child has to enter the namespace
// between fork and exec.
child_process peer_namespace::start(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment,
                                     const std::string& output_dir) {
  static std::atomic<int> serial{0};
  child_process child;
  const std::string stem = output_dir + "/peer-child-" + std::to_string(serial++);
  child.out_path_ = stem + ".out";
  child.err_path_ = stem + ".err";
  // Everything the child needs is made before the fork: after it, only
  // system calls.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The originals close themselves at exec. The copies that dup2() makes on 0, 1 and 2 do not
  // inherit that flag and stay open for the program.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(child.out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(child.err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) {
    const int e = errno;
    for (int fd : {in, out, err})
      if (fd >= 0) ::close(fd);
    errno = e;
    fail_errno("open child output in " + output_dir);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Exit code 126 tells that the child could not be set up, and 127 that the program could not
    // be executed.
    if (::setns(ns_fd_, CLONE_NEWNET) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0)
      ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Keeps the error from fork(), which the calls to close() could overwrite.
  const int e = errno;
  ::close(in);
  ::close(out);
  ::close(err);
  if (pid < 0) {
    errno = e;
    fail_errno("fork " + program);
  }
  child.pid_ = pid;
  return child;
}

// A socket belongs for life to the namespace it was created in, so the caller can use the
// descriptor from its own.
int peer_namespace::open_udp_socket(uint32_t address, uint16_t port) {
  return run([&] { return drav_test::open_udp_socket(address, port); });
}

void peer_namespace::set_local_hardware_address(const std::array<uint8_t, 6>& mac) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail_errno("socket");
  try {
    ifreq r{};
    std::strncpy(r.ifr_name, local_name_.c_str(), IFNAMSIZ - 1);
    interface_ioctl(s, SIOCGIFFLAGS, r, "flags");
    // Saved in a variable because ifr_flags and ifr_hwaddr share one union, and writing the
    // address destroys the flags.
    const short flags = r.ifr_flags;
    // Down during the change, since a driver may refuse a new hardware address on a running
    // interface. This also removes routes through the interface, and a default route does not
    // return by itself, so route_default_via_peer() belongs after this call.
    r.ifr_flags = static_cast<short>(flags & ~IFF_UP);
    interface_ioctl(s, SIOCSIFFLAGS, r, "down");
    r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(r.ifr_hwaddr.sa_data, mac.data(), mac.size());
    interface_ioctl(s, SIOCSIFHWADDR, r, "hardware address");
    r.ifr_flags = flags;
    interface_ioctl(s, SIOCSIFFLAGS, r, "up");
  } catch (...) {
    ::close(s);
    throw;
  }
  ::close(s);
}

// Adds the route in the calling thread's namespace, with destination and mask both zero so that it
// matches every address.
void peer_namespace::route_default_via_peer() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail_errno("socket");
  rtentry route{};
  set_sockaddr(route.rt_gateway, peer_);
  set_sockaddr(route.rt_dst, 0);
  set_sockaddr(route.rt_genmask, 0);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  // A route that already exists counts as success, so the call can be repeated.
  const bool ok = ::ioctl(s, SIOCADDRT, &route) == 0 || errno == EEXIST;
  const int e = errno;
  ::close(s);
  errno = e;
  if (!ok) fail_errno("default route");
}

}  // namespace drav_test
