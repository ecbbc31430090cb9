// Root of every message receiver, with the set of receivers still alive.
#pragma once
#include <set>

namespace chui {

class msg;

class sink {
 public:
  using live_set_type = std::set<const sink*>;

  sink();
  sink(const sink&) = delete;
  sink& operator=(const sink&) = delete;
  virtual ~sink();
  virtual bool on_message(msg* m);

  // Every sink constructed and not yet destroyed; delivery checks targets
  // against it, so a message for a destroyed window is never delivered.
  static live_set_type& live_set();
  static bool is_live(const sink* s);
};

}  // namespace chui
