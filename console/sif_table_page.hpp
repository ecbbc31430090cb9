// The service-area page: the daemon's service-area table a screenful at a
// time, the modem's current area marked, and the manual handoff.
#pragma once
#include "chui/button.hpp"
#include "chui/dialog.hpp"
#include "chui/list_view.hpp"
#include "uiclient/records.hpp"

namespace mivo {

// Appends one row of the table; the current area's id is marked with '*'.
void format_service_area(chui::list_view& list, const uiclient::service_area& area,
                         const service_area_id& current);

class sif_table_page : public chui::dialog {
 public:
  class msg_refresh : public chui::msg {};

  struct block {
    int n = 0;
    int total = 0;
  };

  explicit sif_table_page(chui::window* parent);

  bool on_message(chui::msg* m) override;
  bool on_command(chui::msg_command* m) override;
  bool on_char(int key) override;
  bool on_size() override;

  // One list request of at most max rows from skip on, each appended.
  static block read_areas(int skip, int max, chui::list_view& list, const service_area_id& current);
  // Reads the page shown into the emptied list.
  void load_page();

  int page = 0;
  chui::list_view* list;
  bool full = false;
  service_area_id current_area{0};

 private:
  void manual_handoff();
  // Runs one of the page's actions; any failure is the "Error Occured" box.
  template <typename F>
  void act(F&& f);
  void go_next();
  void go_prev();
  void reload();

  chui::button* next_;
  chui::button* prev_;
  chui::button* refresh_;
  chui::button* handoff_;
  chui::button* exit_;
};

}  // namespace mivo
