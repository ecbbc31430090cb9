/*
 * Turns event, tracking and service-area records into ordered lists of titled pages for the
 * panel's browsers. The page builders pass coded fields through lookup functions and numbers
 * through fixed-decimal formatting, and spread a description over as many pages as wrapping needs.
 * Codes outside a text table become a fallback text, while unknown modem rates or modulations
 * throw and carrier_text turns the exception into a text. Nothing is kept between calls.
 */
#include "panel/record_pages.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "uiclient/value_text.hpp"

namespace {

constexpr uint8_t modem_type_52 = 52;
constexpr uint8_t modem_type_58 = 58;

// Each wrapped line gets its own page under the same title; an empty text still gives one page,
// with an empty line.
void add_wrapped(std::vector<page>& pages, const std::string& title, const std::string& text) {
  for (const std::string& line : word_wrap(text, 16)) pages.emplace_back(title, line);
}

// 64 bytes hold any finite float at the decimals used here: at most 39 digits, a point, six
// decimals and a sign.
std::string fixed(float value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value));
  return buf;
}

// Reads four bytes, high byte first: 56 6D 3E 80 gives 1450000000. They are widened before
// shifting because a top byte of 0x80 or more, shifted by 24, would not fit a signed int. The
// caller keeps at + 3 inside the block.
uint32_t block_u32(const mivo::uiclient::tracking_entry& e, std::size_t at) {
  return (uint32_t{e.block[at]} << 24) | (uint32_t{e.block[at + 1]} << 16) | (uint32_t{e.block[at + 2]} << 8) |
         e.block[at + 3];
}

// The code comes from four bits, so 8 to 15 can arrive and must throw rather than index past the
// table.
mivo::fec_rate type_52_rate(unsigned code) {
  static const int rates[][2] = {{5, 16}, {21, 44}, {1, 2}, {2, 3}, {3, 4}, {7, 8}, {19, 20}, {1, 1}};
  if (code >= std::size(rates)) throw std::runtime_error("Unsupported FEC Rate(" + std::to_string(code) + ")");
  mivo::fec_rate r;
  r.numerator = rates[code][0];
  r.denominator = rates[code][1];
  return r;
}

// Three bits select the entry, so 6 and 7 can arrive and throw.
int bits_per_symbol(unsigned code) {
  static const int bits[] = {1, 2, 2, 3, 4, 3};
  if (code >= std::size(bits)) throw std::runtime_error("Unsupported Modulation");
  return bits[code];
}

std::string log_time_text(uint32_t t) { return strip_slashes(mivo::time_text(static_cast<time_t>(t))); }

}  // namespace

// The bound 5 must match the table's length, so a new text needs both changed.
std::string severity_text(int severity) {
  static const char* const texts[] = {"Fatal", "Major", "Minor", "Warning", "Info"};
  return severity >= 0 && severity < 5 ? texts[severity] : "N/A";
}

std::string category_text(int category) {
  static const char* const texts[] = {"System", "Map", "ACU", "Modem", "Config"};
  return category >= 0 && category < 5 ? texts[category] : "N/A";
}

std::string polarisation_text(int polarisation) {
  static const char* const texts[] = {"None", "Horizontal", "Vertical"};
  return polarisation >= 0 && polarisation < 3 ? texts[polarisation] : "(Invalid)";
}

std::string carrier_text(const mivo::uiclient::tracking_entry& e) {
  // Other types return before the block is read, because the offsets below hold for these two
  // only.
  if (e.modem_type != modem_type_52 && e.modem_type != modem_type_58) return "N/A";
  try {
    const bool type_58 = e.modem_type == modem_type_58;
    const unsigned code = e.block[2];
    // The same four bits mean different rates by type: code 2 is 3/4 for type 58 but 1/2 for type
    // 52.
    const mivo::fec_rate rate = type_58 ? mivo::fec_rate(code & 0x0F) : type_52_rate(code & 0x0F);
    const int bits = bits_per_symbol((code >> 4) & 0x07);
    const uint32_t data_rate = block_u32(e, type_58 ? 12 : 14);
    const uint32_t frequency = block_u32(e, type_58 ? 6 : 8);
    // Symbols are the data rate divided by code rate and bits per symbol: 1000000 at 3/4 with two
    // bits gives 1000000 * 4 / (3 * 2) = 666666.67.
    const double symbols = static_cast<double>(data_rate) * rate.denominator / (rate.numerator * bits);
    // Cutting the fraction here makes that example print 666.666KHz, not 666.667KHz.
    const int64_t symbol_rate = static_cast<int64_t>(symbols);
    return fixed(static_cast<float>(frequency / 1e9), 3) + "GHz " +
           fixed(static_cast<float>(static_cast<double>(symbol_rate) / 1000.0), 3) + "KHz";
  } catch (const std::exception&) {
    return "<Exception>";
  }
}

std::string satellite_text(int32_t position) {
  // The lowest int32_t marks a missing position.
  if (position == std::numeric_limits<int32_t>::min()) return "n/a";
  const float degrees = static_cast<float>(std::fabs(position / 1e6));
  return fixed(degrees, 1) + (position < 0 ? "W" : "E");
}

std::vector<page> event_pages(const event_record& e) {
  std::vector<page> pages;
  pages.emplace_back("TIME", log_time_text(e.time));
  pages.emplace_back("LEVEL", severity_text(e.severity));
  pages.emplace_back("CATEGORY", category_text(e.category));
  add_wrapped(pages, "DESCRIPTION", e.text);
  return pages;
}

std::vector<page> tracking_pages(const mivo::uiclient::tracking_entry& e) {
  std::string position = "n/a";
  // With zero flags the text stays n/a, and the missing comma selects the single-page form below.
  if (e.flags != 0)
    position = fixed(static_cast<float>(e.position.longitude * 0.000001), 6) + "," +
               fixed(static_cast<float>(e.position.latitude * 0.000001), 6);
  std::vector<page> pages;
  pages.emplace_back("TIME", log_time_text(e.time));
  if (position.find(',') == std::string::npos) {
    pages.emplace_back("VESSEL POSITION", position);
  } else {
    auto [lon, lat] = split_position(position);
    pages.emplace_back("VESSEL POSITION", lon);
    pages.emplace_back("VESSEL POSITION", lat);
  }
  pages.emplace_back("SAT POSITION", satellite_text(e.satellite_position));
  pages.emplace_back("CARRIER", carrier_text(e));
  pages.emplace_back("Tx STATE", e.transmit ? "Enabled" : "Disabled");
  return pages;
}

std::vector<page> service_area_pages(const mivo::uiclient::service_area& a) {
  std::vector<page> pages;
  pages.emplace_back("ID", std::to_string(a.id.value()));
  // The sign moves into the letter, and zero counts as east. No value means missing here, unlike
  // in satellite_text.
  const float degrees = static_cast<float>(std::fabs(a.orbital_position / 1e6));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f%c", static_cast<double>(degrees), a.orbital_position < 0 ? 'W' : 'E');
  pages.emplace_back("SAT POSITION", buf);
  pages.emplace_back("Tx POLARIZATION", polarisation_text(a.polarisation));
  // The bandwidth is cut to whole KHz: 36999 shows as 36KHz.
  std::snprintf(buf, sizeof buf, "%.3fGHz %dKHz", static_cast<double>(static_cast<float>(a.frequency / 1e9)),
                static_cast<int>(a.bandwidth / 1000));
  pages.emplace_back("CARRIER", buf);
  add_wrapped(pages, "DESCRIPTION", a.description);
  return pages;
}
