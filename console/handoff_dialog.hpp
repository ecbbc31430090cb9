// The manual handoff's dialog: the area and bound to hand off to, the two
// forcing flags, and the bounds of the typed area as the daemon lists them.
#pragma once
#include <string>
#include <vector>

#include "chui/checkbox.hpp"
#include "chui/edit.hpp"
#include "chui/list_view.hpp"
#include "console/standard_dialog.hpp"
#include "framework/number.hpp"

namespace mivo {

class handoff_dialog : public standard_dialog {
 public:
  struct bound_row {
    service_bound_id id;
    std::string name;
  };

  explicit handoff_dialog(chui::window* parent);

  bool on_init() override;
  bool on_message(chui::msg* m) override;
  bool validate(bool ok) override;

  // The bound list anew for area, from its first row; a failure leaves it
  // empty.
  void load_service_bounds();

  chui::list_view* list;
  std::vector<bound_row> bounds;
  bool manual = false;
  bool force = false;
  service_area_id area{0};
  service_bound_id bound{0};

 private:
  void page_down();
  void page_up();

  chui::edit* area_edit_;
  chui::edit* bound_edit_;
  chui::checkbox* manual_box_;
  chui::checkbox* force_box_;
};

}  // namespace mivo
