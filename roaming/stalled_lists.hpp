// The rule both transfer protocols end a hopeless transfer by: a modem that
// keeps losing packets would otherwise hold the main thread for ever.
#pragma once
#include <cstdint>

namespace tessel {

// Failure lists in a row that leave the smallest missing count where it
// was; a list that lowers it starts the count again.
class stalled_lists {
 public:
  static constexpr uint32_t limit = 10;

  // A new transfer.
  void restart() { *this = stalled_lists{}; }
  // Takes a list of missing packets (more than none); true when it is the
  // stalled list too many.
  bool exhausted_by(uint32_t missing) {
    if (missing < fewest_missing_) {
      fewest_missing_ = missing;
      stalled_ = 0;
      return false;
    }
    return ++stalled_ >= limit;
  }

 private:
  uint32_t fewest_missing_ = UINT32_MAX;
  uint32_t stalled_ = 0;
};

}  // namespace tessel
