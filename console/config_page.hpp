// The configuration menu: each button reads a setting from the daemon,
// shows it in a dialog and sends the change.
#pragma once
#include "console/base_page.hpp"

namespace mivo {

class config_page : public base_page {
 public:
  explicit config_page(chui::window* parent);
  bool on_command(chui::msg_command* m) override;
};

}  // namespace mivo
