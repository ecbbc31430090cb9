// A dialog for one value: an edit with its label, or for bool a check box.
#pragma once
#include "chui/checkbox.hpp"
#include "chui/edit.hpp"
#include "chui/label.hpp"
#include "console/standard_dialog.hpp"
#include "framework/ip_address.hpp"

namespace mivo {

// The edit's text of a value: unsigned decimal, the IPv4 text, and for a
// double the shortest text that reads back as the same double.
std::string value_text(unsigned v);
std::string value_text(const ip_address& v);
std::string value_text(double v);

// Instances: <unsigned, 18>, <ip_address, 18>, <double, 18>, <bool, 12>.
template <typename T, int W>
class edit_value_dialog : public standard_dialog {
 public:
  // text: the label before the edit, or the check box's own.
  edit_value_dialog(chui::window* parent, const char* title, const char* text);

  bool on_init() override;
  bool validate(bool ok) override;

  T value{};

 private:
  chui::control* control_;
};

using network_identifier_dialog = edit_value_dialog<unsigned, 18>;
using multicast_address_dialog = edit_value_dialog<ip_address, 18>;
using shoreline_dialog = edit_value_dialog<double, 18>;
using stealth_mode_dialog = edit_value_dialog<bool, 12>;

}  // namespace mivo
