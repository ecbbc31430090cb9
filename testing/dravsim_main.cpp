// dravsim: a voyage for a newcomer to watch. In a network namespace of its
// own it starts dravd on the sample installation, with the tests' fake
// modem (type 58) and fake ROAM controller in a second namespace behind a
// veth pair, then sails the vessel along a fixed route through the sample
// areas and prints what the daemon does: what reached the modem and the
// antenna, and each new event. Nothing it sends leaves the machine.
//
//   dravsim <dravd> <folder> [--alone]
//
// folder: where the daemon runs and where sim.pid names the process whose
// namespace tools/enter joins. --alone: the daemon by itself, no peers.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_modem.hpp"
#include "testing/fake_roam_acu.hpp"
#include "testing/harness.hpp"
#include "testing/mcmd_peer.hpp"
#include "testing/own_namespace.hpp"

namespace {

using namespace drav_test;
using namespace std::chrono_literals;

// The sample installation's modem and ROAM controller live here; the
// daemon's end of the pair is the unit's own sample address.
constexpr const char* unit_address = "192.168.1.20";
constexpr const char* peer_address = "192.168.1.1";
constexpr uint16_t acu_port = 4800;
constexpr auto step_time = 2500ms;
constexpr int steps_per_leg = 4;

std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

void write_pid_file(const std::string& folder) {
  const std::string path = folder + "/sim.pid";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
    std::fclose(f);
  }
}

struct waypoint {
  double longitude;
  double latitude;
  const char* note;
};

// Out from the open Atlantic, through the European approaches (a bound
// change in place), into the North Sea (a handoff), down to its southern
// bight (another bound) and into a port approach where transmit is
// forbidden; then back the same way, and again.
const waypoint route[] = {
    {-40.0, 45.0, "open Atlantic"},
    {-25.0, 47.0, "open Atlantic"},
    {-15.0, 48.0, "European approaches"},
    {-8.0, 55.0, "north of Ireland"},
    {2.0, 53.5, "southern North Sea"},
    {4.1, 51.95, "port approach"},
};

std::string degrees(double v, char positive, char negative) {
  char text[32];
  std::snprintf(text, sizeof text, "%7.3f%c", std::fabs(v), v < 0 ? negative : positive);
  return text;
}

std::string micro_degrees(int32_t v, char positive, char negative) {
  return degrees(v / 1e6, positive, negative);
}

void say(const char* who, const std::string& what) {
  std::printf("%-8s %s\n", who, what.c_str());
  std::fflush(stdout);
}

const char* severity_name(const std::string& digit) {
  static const char* names[] = {"Critical", "Major", "Minor", "Warning", "Informational"};
  const int n = std::atoi(digit.c_str());
  return n >= 0 && n < 5 ? names[n] : "?";
}

// What the daemon did since the last look, from what the fakes received
// and from its event log.
class watcher {
 public:
  watcher(const fake_modem& modem, const fake_roam_acu& acu) : modem_(modem), acu_(acu) {}

  void report() {
    const auto transmits = modem_.payloads(0x20);
    for (; transmits_seen_ < transmits.size(); ++transmits_seen_) {
      const bytes& p = transmits[transmits_seen_];
      const int state = p.empty() ? -1 : p[0];
      if (state != last_transmit_)
        say("modem", state == 1 ? "may transmit" : "transmit inhibited");
      last_transmit_ = state;
    }
    const auto tables = modem_.payloads(0x30);
    for (; tables_seen_ < tables.size(); ++tables_seen_) {
      const bytes& p = tables[tables_seen_];
      const unsigned n = p.size() > 5 ? p[5] : 0;
      say("modem", "modulation table of " + std::to_string(n) + " entries written in place");
    }
    const auto images = modem_.images();
    for (; images_seen_ < images.size(); ++images_seen_) {
      const bytes& text = images[images_seen_].data;
      say("modem", "configuration received, " + std::to_string(text.size()) + " bytes:");
      std::string line;
      for (uint8_t c : text) {
        if (c == '\n') {
          say("", "  " + line);
          line.clear();
        } else if (c != '\r') {
          line += static_cast<char>(c);
        }
      }
    }
    const auto pointings = acu_.pointings();
    for (; pointings_seen_ < pointings.size(); ++pointings_seen_) {
      const auto& p = pointings[pointings_seen_];
      std::string order = p.text;
      for (char& c : order)
        if (c == '\n') c = ';';
      while (!order.empty() && order.back() == ';') order.pop_back();
      say("antenna", "pointed at " + micro_degrees(p.longitude, 'E', 'W') + ": " + order);
    }
    report_events();
  }

 private:
  void report_events() {
    constexpr int page = 20;
    auto reply = try_ask(0xE5, cat({be32(0xFFFFFFFF), be32(static_cast<uint32_t>(-page))}), 500ms);
    if (!reply || reply->size() < 9) return;
    const bytes& r = *reply;
    const uint32_t total = uint32_t{r[5]} << 24 | uint32_t{r[6]} << 16 | uint32_t{r[7]} << 8 | r[8];
    std::vector<std::string> newest;
    try {
      newest = event_texts(r, true);
    } catch (const std::exception&) {
      return;
    }
    if (total < events_seen_) events_seen_ = 0;  // the log was cleared
    const std::size_t fresh = std::min<std::size_t>(total - events_seen_, newest.size());
    for (std::size_t i = fresh; i-- > 0;) {
      const std::string& e = newest[i];
      const auto first = e.find(' ');
      const auto second = e.find(' ', first + 1);
      say("event", std::string(severity_name(e.substr(0, first))) + ": " + e.substr(second + 1));
    }
    events_seen_ = total;
  }

  const fake_modem& modem_;
  const fake_roam_acu& acu_;
  std::size_t transmits_seen_ = 0;
  int last_transmit_ = -1;
  std::size_t tables_seen_ = 0;
  std::size_t images_seen_ = 0;
  std::size_t pointings_seen_ = 0;
  uint32_t events_seen_ = 0;
};

pid_t start(const std::string& daemon) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Ctrl-C reaches only the simulator, which ends the daemon in order.
    ::setpgid(0, 0);
    ::execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "dravsim: cannot run %s: %s\n", daemon.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  return pid;
}

// The daemon's exit status, once it has ended.
std::optional<int> ended(pid_t pid, int options) {
  int status = 0;
  if (::waitpid(pid, &status, options) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int sail(const std::string& daemon, const std::string& folder) {
  peer_namespace peers(unit_address, peer_address);
  fake_modem::script script;
  script.follow_images = true;
  fake_modem modem(peers, script);
  fake_roam_acu acu(peers.open_udp_socket(peers.peer_address(), acu_port));
  acu.set_identity("ROAM simulator,1.0,SIM-0001");
  acu.set_position(static_cast<int32_t>(route[0].longitude * 1e6),
                   static_cast<int32_t>(route[0].latitude * 1e6), 0);

  write_pid_file(folder);
  const pid_t pid = start(daemon);
  say("dravsim", "dravd is process " + std::to_string(pid) + "; modem (TMQ8200) and ROAM controller at " +
                     peer_address);
  say("dravsim", "console: tools/enter build/console/dravc   (Ctrl-C here ends the voyage)");
  if (!wait_until_answering(ipv4("127.0.0.1"), 49155, 20000ms)) say("dravsim", "dravd does not answer yet");

  watcher watch(modem, acu);
  const std::size_t legs = sizeof route / sizeof route[0];
  std::size_t at = 0;
  int direction = 1;
  std::optional<int> status;
  while (!stopping) {
    const waypoint& from = route[at];
    const std::size_t next_at = at + direction;
    const waypoint& to = route[next_at];
    const double heading =
        std::fmod(std::atan2(to.longitude - from.longitude, to.latitude - from.latitude) * 180 / M_PI + 360, 360);
    for (int s = 0; s < steps_per_leg && !stopping; ++s) {
      const double f = static_cast<double>(s) / steps_per_leg;
      const double lon = from.longitude + (to.longitude - from.longitude) * f;
      const double lat = from.latitude + (to.latitude - from.latitude) * f;
      acu.set_position(static_cast<int32_t>(std::lround(lon * 1e6)), static_cast<int32_t>(std::lround(lat * 1e6)),
                       static_cast<int32_t>(std::lround(heading * 1e6)));
      say("vessel", degrees(lat, 'N', 'S') + " " + degrees(lon, 'E', 'W') + "  heading " +
                        std::to_string(static_cast<int>(std::lround(heading))) + (s == 0 ? std::string("  ") + from.note : ""));
      for (auto until = std::chrono::steady_clock::now() + step_time;
           !stopping && std::chrono::steady_clock::now() < until;) {
        watch.report();
        if ((status = ended(pid, WNOHANG))) break;
        std::this_thread::sleep_for(250ms);
      }
      if (status) break;
    }
    if (status) break;
    at = next_at;
    if (at == 0 || at == legs - 1) direction = -direction;
  }
  if (!status) {
    ::kill(pid, SIGTERM);
    ended(pid, 0);
    say("dravsim", "voyage ended");
    return 0;
  }
  watch.report();
  say("dravsim", "dravd ended on its own with status " + std::to_string(*status));
  return *status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--alone") != 0) || argc > 4) {
    std::fprintf(stderr, "usage: dravsim <dravd> <folder> [--alone]\n");
    return 2;
  }
  const std::string daemon = argv[1];
  const std::string folder = argv[2];
  if (!drav_test::own_network_namespace()) {
    std::fprintf(stderr, "dravsim: cannot enter a network namespace of its own: %s\n", std::strerror(errno));
    return 1;
  }
  if (argc == 4) {
    write_pid_file(folder);
    ::execl(daemon.c_str(), daemon.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "dravsim: cannot run %s: %s\n", daemon.c_str(), std::strerror(errno));
    return 127;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  try {
    return sail(daemon, folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dravsim: %s\n", e.what());
    return 1;
  }
}
