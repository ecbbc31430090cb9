#include "uiclient/value_text.hpp"

#include <clocale>
#include <locale.h>

#include <sstream>
#include <stdexcept>

#include "framework/ipv4.hpp"

namespace mivo {

namespace {

// The texts are those of the C locale whatever locale the program set up for
// its terminal.
locale_t c_locale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

[[noreturn]] void parse_failed() { throw std::runtime_error("Invalid data failed to parse"); }

std::istringstream input(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return in;
}

// A stream happily wraps "-5" into a huge unsigned number; an identifier or a
// count typed with a sign is refused instead.
void refuse_sign(std::istringstream& in) {
  in >> std::ws;
  if (in.peek() == '-') parse_failed();
}

}  // namespace

std::string time_text(time_t t) {
  tm broken{};
  if (!::gmtime_r(&t, &broken)) throw std::runtime_error("unexpected");
  char buf[32];
  locale_t loc = c_locale();
  std::size_t n = loc ? ::strftime_l(buf, sizeof buf, "%x %X", &broken, loc)
                      : ::strftime(buf, sizeof buf, "%x %X", &broken);
  return std::string(buf, n);
}

fec_rate::fec_rate(unsigned code) {
  static const int rates[][2] = {{1, 1}, {1, 2}, {3, 4},   {7, 8}, {2, 3},
                                 {5, 6}, {21, 44}, {5, 16}, {5, 16}};
  if (code >= sizeof rates / sizeof rates[0])
    throw std::runtime_error("Unsupported FEC Rate(" + std::to_string(code) + ")");
  numerator = rates[code][0];
  denominator = rates[code][1];
}

namespace {

void parse(std::istringstream& in, unsigned& v) {
  refuse_sign(in);
  if (!(in >> v)) parse_failed();
}

template <typename Tag>
void parse(std::istringstream& in, number<unsigned, Tag>& v) {
  unsigned raw;
  parse(in, raw);
  v = number<unsigned, Tag>(raw);
}

void parse(std::istringstream& in, double& v) {
  if (!(in >> v)) parse_failed();
}

// As the daemon's parameter files write addresses; text after the fourth
// number is ignored.
void parse(std::istringstream& in, uiclient::ip_address& v) {
  uint32_t value = 0;
  if (!parse_ipv4(in.str(), value)) parse_failed();
  v = uiclient::ip_address(value);
}

}  // namespace

template <typename T>
void from_text(const std::string& text, T& out) {
  auto in = input(text);
  T v{};
  parse(in, v);
  out = v;
}

template void from_text<unsigned>(const std::string&, unsigned&);
template void from_text<uiclient::service_area_id>(const std::string&, uiclient::service_area_id&);
template void from_text<uiclient::service_bound_id>(const std::string&, uiclient::service_bound_id&);
template void from_text<double>(const std::string&, double&);
template void from_text<uiclient::ip_address>(const std::string&, uiclient::ip_address&);

}  // namespace mivo
