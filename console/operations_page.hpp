// The operations menu: handoff and stealth modes, the log and service-area
// pages, and the unit reset.
#pragma once
#include "console/base_page.hpp"

namespace mivo {

class operations_page : public base_page {
 public:
  explicit operations_page(chui::window* parent);
  bool on_command(chui::msg_command* m) override;
};

}  // namespace mivo
