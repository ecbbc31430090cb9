/*
 * Turns the unit's raw numbers into short display strings. The functions share no state and depend
 * only on their arguments; those that need fixed decimals or several fields go through the bounded
 * format helper. Zero often means "nothing to show" and is tested before any arithmetic or
 * formatting that would use it.
 */
#include "panel/status_texts.hpp"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "panel/lcd_display.hpp"
#include "uiclient/value_text.hpp"

namespace {

// snprintf returns the length the full text would need, which can exceed the buffer. The length is
// therefore capped at 127, and longer text is cut rather than read past the end.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
  if (n < 0) throw std::runtime_error("format failed");
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

std::string status_text(const mivo::service_area_status& s) {
  return std::string("Tx:") + (s.transmit ? "On" : "Off") + " SA:" + std::to_string(s.area.value()) + "(" +
         std::to_string(s.bound.value()) + ")";
}

std::string position_text(const mivo::unit_status& u) {
  // Input is in millionths of a degree. The step through float limits precision: near 180
  // neighbouring floats lie about 0.000015 apart, so -179999999 shows as -180.000000.
  float longitude = static_cast<float>(u.position.longitude * 0.000001);
  float latitude = static_cast<float>(u.position.latitude * 0.000001);
  auto [lon, lat] = split_position(format("%.6f,%.6f", static_cast<double>(longitude), static_cast<double>(latitude)));
  std::string text = lon + " " + lat;
  if (u.coordinated_area != 0) text += " in coordinated area " + std::to_string(u.coordinated_area);
  // A NaN is not 0 either.
  if (!(u.coordinated_value == 0)) text += " (" + format("%.3f", u.coordinated_value) + ")";
  return text;
}

std::string heading_text(int32_t heading) {
  float degrees = static_cast<float>(heading) / 1000000.0f;
  return format("%.2f", static_cast<double>(degrees));
}

std::string poll_text(const mivo::poll_status& p) {
  // Returning here also keeps the divisions below from dividing by zero, even when an error text
  // is set.
  if (p.polls == 0) return "N/A";
  // In 64 bits: a count of failures times 100 passes 32 bits after a few
  // years of polls.
  uint64_t polls = p.polls;
  if (!p.text.empty()) {
    uint64_t failed = p.failed;
    return format("%" PRIu64 "%% failed (%" PRIu64 "/%" PRIu64 "), ", failed * 100 / polls, failed, polls) + p.text;
  }
  // Integer division rounds down: 3 of 4 gives 300 / 4 = 75%, while 2 of 3 gives 66%.
  uint64_t succeeded = static_cast<uint32_t>(p.polls - p.failed);
  return format("%" PRIu64 "%% succeeded (%" PRIu64 "/%" PRIu64 ")", succeeded * 100 / polls, succeeded, polls);
}

std::string server_text(uint32_t address, uint32_t version) {
  if (address == 0) return "unknown";
  std::string text = format("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
  // The lowest byte of version is not shown: 0x01020300 and 0x01020304 both read 1.2.3.
  if (version != 0) text += format(" (%u.%u.%u)", version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF);
  return text;
}

std::string uptime_text(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm broken{};
  // Read as a UTC time, the seconds give the time of day left after whole days: 90061 = 86400 +
  // 3661, hence 1 d 01:01:01. Local time would add the zone's offset.
  if (!::gmtime_r(&t, &broken)) throw std::runtime_error("unexpected");
  char clock[32];
  size_t n = std::strftime(clock, sizeof clock, "%X", &broken);
  return std::to_string(seconds / 86400) + " d " + std::string(clock, n);
}

std::string last_poll_text(uint32_t seconds) { return strip_slashes(mivo::time_text(static_cast<time_t>(seconds))); }

// version must have at least four elements; the first is not shown. to_string promotes int8_t to
// int, so the parts print as numbers and not as characters.
std::pair<std::string, std::string> about_rows(const int8_t* version, const char* revision,
                                               const build_info::calendar_date& date) {
  return {"Ver " + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." + std::to_string(version[3]) +
              "." + revision,
          std::to_string(date.month) + "/" + std::to_string(date.day) + "/" + std::to_string(date.year)};
}
