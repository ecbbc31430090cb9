// Typed identifiers: a number wrapped in a type of its own, so a service
// area's identifier cannot be passed where a bound's is meant.
#pragma once
#include <compare>
#include <istream>
#include <ostream>
#include <type_traits>

namespace mivo {

template <typename T, typename Tag>
class number {
 public:
  using value_type = T;

  constexpr number() noexcept = default;
  constexpr explicit number(T v) noexcept : value_(v) {}

  constexpr T value() const noexcept { return value_; }

  friend constexpr bool operator==(number, number) noexcept = default;
  friend constexpr auto operator<=>(number, number) noexcept = default;

 private:
  T value_{};
};

template <typename T, typename Tag>
std::ostream& operator<<(std::ostream& os, number<T, Tag> n) {
  return os << n.value();
}

// Reads a decimal number as a stream reads a T; an unsigned identifier
// refuses a sign rather than wrapping "-1" into a huge value. The
// identifier is left as it was when the read fails.
template <typename T, typename Tag>
std::istream& operator>>(std::istream& is, number<T, Tag>& n) {
  if constexpr (std::is_unsigned_v<T>) {
    if (is.flags() & std::ios_base::skipws) is >> std::ws;
    if (is.peek() == '-') {
      is.setstate(std::ios_base::failbit);
      return is;
    }
  }
  T v{};
  if (is >> v) n = number<T, Tag>(v);
  return is;
}

struct service_area_id_tag {};
struct service_bound_id_tag {};

using service_area_id = number<unsigned, service_area_id_tag>;
using service_bound_id = number<unsigned, service_bound_id_tag>;

}  // namespace mivo
