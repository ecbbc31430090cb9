/*
 * Speaks the controller's text protocol over the connection that fake_line_acu holds. take_command
 * cuts one command off the buffered input and reply_to turns it into the reply text, storing
 * written values so that later reads return them. The setters change the same state under mutex_,
 * while reply_to takes no lock itself, so its caller has to hold that mutex.
 */
#include "testing/fake_orbit_acu.hpp"

namespace drav_test {

fake_orbit_acu::fake_orbit_acu(int listening_fd) : fake_line_acu(listening_fd) {
  values_["os/satset/lon"] = "0.000";
  values_["ms/rcv/freq"] = "950.000";
  values_["ms/nbr/ifbw"] = "150";
  values_["os/polcmd"] = "hl";
  values_["od/shipc(lat,lon)"] = "-33.5,151.25";
  values_["od/shipm/comp"] = "123.4";
  // Comes after the values are stored, so no read can find them missing.
  start();
}

// Stops here because the maps and overrides are gone once this destructor ends.
fake_orbit_acu::~fake_orbit_acu() { stop(); }

void fake_orbit_acu::set_imu(char status, int seconds_left) {
  std::lock_guard lock(mutex_);
  imu_status_ = status;
  imu_left_ = seconds_left;
}
void fake_orbit_acu::set_mode(const std::string& mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}
void fake_orbit_acu::set_value(const std::string& path, const std::string& v) {
  std::lock_guard lock(mutex_);
  values_[path] = v;
}
std::string fake_orbit_acu::value(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(path);
  return it == values_.end() ? "" : it->second;
}
void fake_orbit_acu::refuse(const std::string& part, const std::string& reason) {
  std::lock_guard lock(mutex_);
  refusals_[part] = reason;
}
void fake_orbit_acu::accept_all() {
  std::lock_guard lock(mutex_);
  refusals_.clear();
}

// Leaves pending untouched until a whole command is there; text keeps its newline, which reply_to
// cuts off.
bool fake_orbit_acu::take_command(std::string& pending, std::string& text) {
  const auto lf = pending.find('\n');
  if (lf == std::string::npos) return false;
  text = pending.substr(0, lf + 1);
  pending.erase(0, lf + 1);
  return true;
}

std::string fake_orbit_acu::reply_to(const std::string& text) {
  // "$0cw/os/satset/lon/12.000$\n" -> verb "cw", path and value.
  std::string body = text.substr(0, text.size() - 1);
  if (!body.empty() && body.front() == '$') body.erase(0, 1);
  if (!body.empty() && body.back() == '$') body.pop_back();
  const bool imu = body.find("imus(st,ti)") != std::string::npos;
  // The count constructor is needed for the NUL: a "\0" literal would convert to an empty string.
  const std::string end = imu ? std::string("\xff") : std::string(1, '\0');
  // Refusals are matched against the whole command before its syntax is checked, so they win over
  // every other reply.
  for (const auto& [part, reason] : refusals_)
    if (text.find(part) != std::string::npos) return "$N:" + reason + end;
  if (body.size() < 4 || body[0] != '0') return "$N:syntax" + end;
  const std::string verb = body.substr(1, 2);
  const std::string rest = body.substr(body.find('/') + 1);
  if (imu) return "$Y:" + std::string(1, imu_status_) + "," + std::to_string(imu_left_) + end;
  if (verb == "cr" && rest == "od/mode") return "$Y:" + mode_ + end;
  if (verb == "cw") {
    if (rest == "od/mode/acqs") return "$Y:acqs" + end;
    static const char* const settable[] = {"ms/rcv/lnbv", "os/satset/lon", "ms/rcv/freq",
                                           "ms/nbr/ifbw", "os/polcmd"};
    for (const char* path : settable) {
      // The added slash makes the whole path match: "os/satset/lon/12.000" stores "12.000" under
      // "os/satset/lon".
      const std::string p = std::string(path) + "/";
      if (rest.compare(0, p.size(), p) == 0) {
        values_[path] = rest.substr(p.size());
        return "$Y:ok" + end;
      }
    }
    return "$N:unknown" + end;
  }
  auto it = values_.find(rest);
  if (verb == "cr" && it != values_.end()) return "$Y:" + it->second + end;
  return "$N:unknown" + end;
}

}  // namespace drav_test
