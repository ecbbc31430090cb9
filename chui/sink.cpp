#include "chui/sink.hpp"

namespace chui {

sink::sink() { live_set().insert(this); }

sink::~sink() { live_set().erase(this); }

bool sink::on_message(msg*) { return false; }

sink::live_set_type& sink::live_set() {
  // Made on first use, so a sink built during static initialisation finds
  // it, and it outlives every sink made after it.
  static live_set_type set;
  return set;
}

bool sink::is_live(const sink* s) { return live_set().count(s) != 0; }

}  // namespace chui
