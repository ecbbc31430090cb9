/*
 * Speaks the antenna controller's text protocol and turns its replies into scaled 32-bit values.
 * Every exchange goes through command(), which writes one text, reads to the terminator and throws
 * on a refusal; the set and read methods wrap whole runs of them in transaction(). set_satellite
 * first asks for the IMU status and the tracking mode, and goes on only if both leave state_ at
 * ready. A settling IMU starts a chain of re-polls: pending_ holds the one outstanding, alive_ the
 * token that tells it whether the driver may still be used.
 */
#include "acu/orbit_al_7xxx.hpp"

#include <cmath>
#include <cstdio>
#include <thread>

namespace mivo::acu {

namespace orbit {

namespace {

[[noreturn]] void malformed(const char* prefix) {
  throw exception(exception::bad_reply, std::string(prefix) + "malformed reply)");
}

// The product is cut toward zero and tested as a double, because casting an out-of-range double to
// int32_t is undefined. With factor 1,000,000 a value of 2148 gives 2,148,000,000, above
// 2,147,483,647, and is refused.
int32_t scale(float v, double factor, const char* prefix) {
  const double scaled = std::trunc(static_cast<double>(v) * factor);
  if (!std::isfinite(scaled) || scaled < -2147483648.0 || scaled > 2147483647.0)
    malformed(prefix);
  return static_cast<int32_t>(scaled);
}

}  // namespace

std::string check_reply(const std::string& reply, const char* prefix) {
  // Replies of three characters or fewer have no value text, and substr(3) would throw on the
  // shorter ones; both "" and "$Y" give an empty string.
  const std::string rest = reply.size() > 3 ? reply.substr(3) : std::string();
  if (reply.compare(0, 2, "$N") == 0)
    throw exception(exception::refused, std::string(prefix) + rest + ")");
  return rest;
}

std::string three_decimals(int32_t micro) {
  char text[64];
  // The narrowing to float decides the last digit: 1450005550 becomes about 1450.00549 and prints
  // 1450.005, where a double would print 1450.006.
  std::snprintf(text, sizeof text, "%0.3f",
                static_cast<double>(static_cast<float>(micro * 0.000001)));
  return text;
}

int if_bandwidth_class(int32_t hertz) {
  const int32_t khz = hertz / 1000;
  return khz <= 69 ? 50 : khz <= 180 ? 150 : 300;
}

int32_t scaled_value(const std::string& value, double factor, const char* prefix) {
  float v = 0;
  if (std::sscanf(value.c_str(), "%f", &v) != 1) malformed(prefix);
  return scale(v, factor, prefix);
}

void ship_position(const std::string& value, int32_t& latitude, int32_t& longitude) {
  const char* const prefix = "gps read failed (";
  float lat = 0, lon = 0;
  if (std::sscanf(value.c_str(), "%f,%f", &lat, &lon) != 2) malformed(prefix);
  // Both numbers are scaled before either output is written, so a bad longitude leaves the
  // caller's latitude as it was.
  const int32_t a = scale(lat, 1000000.0, prefix);
  const int32_t b = scale(lon, 1000000.0, prefix);
  latitude = a;
  longitude = b;
}

int polarisation_of(const std::string& value) {
  if (value.find("hl") != std::string::npos) return 1;
  if (value.find("vl") != std::string::npos) return 2;
  return 0;
}

std::vector<std::string> lnb_values(const std::string& options) {
  std::vector<std::string> out;
  if (options.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = options.find(';', start);
    const std::string item = options.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t at = item.find("lnbv=");
    if (at != std::string::npos) {
      const std::string v = item.substr(at + 5);
      // 108 is the most that set_satellite's 128-byte buffer takes: 17 characters before the
      // value, 2 after it and the NUL.
      bool ok = !v.empty() && v.size() <= 108;
      // '$' frames a command, so one inside the value would end it early. Read as unsigned char, a
      // byte such as 0x80 is 128 and fails the upper limit.
      for (unsigned char c : v) ok = ok && c >= 32 && c < 127 && c != '$';
      if (!ok) throw exception(exception::refused, "set rcv/lnbv failed (invalid value)");
      out.push_back(v);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace orbit

// A re-poll holds the driver's token of the time it was made: the timer's
// cancel cannot reach one already posted, so a close or the destructor
// leaves that one stale, and it then does nothing.
class orbit_al_7xxx::repoll : public work {
 public:
  explicit repoll(token t) : alive(std::move(t)) {}
  void run() override {
    orbit_al_7xxx* driver = *alive;
    if (!driver) return;
    // Cleared before the poll, or schedule_repoll would take this item for one still outstanding
    // and the chain would end here.
    driver->pending_ = nullptr;
    driver->transaction([driver] { driver->poll_imu_status(); });
  }
  token alive;
};

orbit_al_7xxx::~orbit_al_7xxx() {
  drop_repolls();
  *alive_ = nullptr;
}

void orbit_al_7xxx::release() { delete this; }

void orbit_al_7xxx::after_open() { state_ = settling; }

void orbit_al_7xxx::before_close() {
  state_ = closed;
  drop_repolls();
}

void orbit_al_7xxx::drop_repolls() {
  if (!pending_) return;
  if (timers_->cancel(pending_)) {
    delete pending_;
  } else {
    // Posted already: it runs later and must find nobody.
    *alive_ = nullptr;
    // Later re-polls need a live token of their own; the stale item keeps the old one, now null.
    alive_ = std::make_shared<orbit_al_7xxx*>(this);
  }
  pending_ = nullptr;
}

void orbit_al_7xxx::schedule_repoll() {
  if (pending_) return;  // one chain is enough
  auto* item = new repoll(alive_);
  timers_->schedule_after(queue_, item, interval_from_ms(repoll_delay_.count()));
  pending_ = item;
}

std::string orbit_al_7xxx::command(const char* text, const char* prefix, char terminator) {
  write(text);
  char reply[reply_size];
  read_until(reply, sizeof reply, terminator);
  return orbit::check_reply(reply, prefix);
}

void orbit_al_7xxx::poll_imu_status() {
  std::string value;
  try {
    value = command("$0vr/od/imus(st,ti)$\n", "", '\xff');
  } catch (const exception&) {
    return;  // a refusal changes nothing
  }
  char status = 0;
  int left = 0;
  // Only the number decides, not the status character: "A,5" means settling, "A,0" ready. A reply
  // that does not scan leaves state_ alone and schedules nothing.
  if (std::sscanf(value.c_str(), "%1c,%d", &status, &left) != 2) return;
  if (left == 0) {
    state_ = ready;
  } else {
    state_ = settling;
    schedule_repoll();
  }
}

void orbit_al_7xxx::imu_ready() {
  poll_imu_status();
  if (state_ != ready) throw exception(exception::refused, "ACU not ready for set command");
}

void orbit_al_7xxx::check_tracking_mode() {
  bool tracking = false;
  try {
    tracking = command("$0cr/od/mode$\n", "").find("stept") != std::string::npos;
  } catch (const exception&) {
  }
  // A refused mode query counts as not tracking. The state is not final: the next set polls the
  // IMU again, which can bring it back to ready before the mode is asked.
  state_ = tracking ? ready : not_tracking;
  if (!tracking) throw exception(exception::refused, "ACU not ready for set command");
}

void orbit_al_7xxx::set_satellite(const satellite& s) {
  // Every value is checked before anything is sent.
  const std::vector<std::string> lnb = orbit::lnb_values(s.options);
  transaction([&] {
    imu_ready();
    check_tracking_mode();
    for (const auto& v : lnb) {
      char text[128];
      std::snprintf(text, sizeof text, "$0cw/ms/rcv/lnbv/%s$\n", v.c_str());
      command(text, "set rcv/lnbv failed (");
    }
    command(("$0cw/os/satset/lon/" + orbit::three_decimals(s.longitude) + "$\n").c_str(),
            "set satlon failed (");
    command(("$0cw/ms/rcv/freq/" + orbit::three_decimals(s.frequency) + "$\n").c_str(),
            "set if-freq failed (");
    command(("$0cw/ms/nbr/ifbw/" + std::to_string(orbit::if_bandwidth_class(s.bandwidth)) +
             "$\n").c_str(),
            "set if-bw failed (");
    // Anything but horizontal or vertical has no command.
    const char* pol = s.polarisation == 1 ? "$0cw/os/polcmd/hl$\n"
                      : s.polarisation == 2 ? "$0cw/os/polcmd/vl$\n"
                                            : nullptr;
    // By now the LNB values, longitude, frequency and bandwidth have gone out; only the
    // polarisation and acquire commands are held back.
    if (!pol) throw exception(exception::refused, "Unknown polarization");
    command(pol, "set polarity failed (");
    std::this_thread::sleep_for(acquire_wait_);
    command("$0cw/od/mode/acqs$\n", "acquire command failed (");
  });
}

void orbit_al_7xxx::get_position(vessel_position& out) {
  transaction([&] {
    int32_t latitude = 0, longitude = 0;
    orbit::ship_position(command("$0cr/od/shipc(lat,lon)$\n", "gps read failed ("), latitude,
                         longitude);
    // Stored before the compass is asked: if that read fails, the caller has the new position with
    // its old heading.
    out.latitude = latitude;
    out.longitude = longitude;
    const char* const prefix = "compass read failed (";
    out.heading = orbit::scaled_value(command("$0cr/od/shipm/comp$\n", prefix), 1000000.0, prefix);
  });
}

void orbit_al_7xxx::get_satellite(satellite& out) {
  transaction([&] {
    const char* const position = "sat position read failed (";
    out.longitude =
        orbit::scaled_value(command("$0cr/os/satset/lon$\n", position), 1000000.0, position);
    out.polarisation = orbit::polarisation_of(command("$0cr/os/polcmd$\n", position));
    const char* const freq = "if freq read failed (";
    out.frequency = orbit::scaled_value(command("$0cr/ms/rcv/freq$\n", freq), 1000000.0, freq);
    // This one command goes without its "$" framing.
    out.bandwidth = orbit::scaled_value(command("0cr/ms/nbr/ifbw\n", freq), 1000.0, freq);
  });
}

}  // namespace mivo::acu
