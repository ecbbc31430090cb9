// Texts the user interfaces show for values, and values they parse from the
// operator's text.
#pragma once
#include <ctime>
#include <string>

#include "uiclient/records.hpp"

namespace mivo {

// UTC as month/day/two-digit year and 24-hour time: 01/31/08 13:05:09.
std::string time_text(time_t t);

// The FEC rate of a modem status code; codes above 8 throw.
struct fec_rate {
  fec_rate() = default;
  explicit fec_rate(unsigned code);
  int numerator = 0;
  int denominator = 0;
};

// Reads one value from the start of the text; what follows it is ignored.
// Throws "Invalid data failed to parse" and leaves out unchanged when no value
// is there. Instances: uiclient::service_area_id, uiclient::service_bound_id,
// unsigned, double, uiclient::ip_address (dotted quad).
template <typename T>
void from_text(const std::string& text, T& out);

}  // namespace mivo
