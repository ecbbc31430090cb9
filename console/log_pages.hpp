// The event log and tracking log pages: the daemon's logs as tables, newest
// record first, one screenful a page, each page read anew in blocks of at
// most ten records.
#pragma once
#include <string>

#include "chui/list_view.hpp"
#include "console/base_page.hpp"
#include "uiclient/records.hpp"

namespace mivo {

// The display texts of an event's level and category.
const char* event_level_text(unsigned level);
const char* event_category_text(unsigned category);

// Appends one tracking row; false (with the reason in the Position cell)
// when the entry's carrier cannot be decoded. A time that cannot be shown
// throws.
bool format_tracking_entry(chui::list_view& list, const tracking_entry& e);

// What both pages share: the paging over a log whose newest record is read
// first, Prev, Next, Refresh, E&xit and the keys for them.
class log_page : public base_page {
 public:
  log_page(chui::window* parent, const char* title);

  bool on_size() override;
  bool on_command(chui::msg_command* m) override;
  bool on_char(int key) override;

  // Reads the page shown into the list.
  void load_page();

  int page = 0;
  int last = -1;  // the newest record's number as the newest page last saw it
  bool at_end = false;
  chui::list_view* list;

 protected:
  // One block: count < 0 reads |count| records down from start (negative:
  // from the newest); appends a row per record, sets total and returns the
  // number of records.
  virtual int read_block(int start, int count, int& total) = 0;
  // load_page, a failure shown in the refresh box.
  void refresh_now();
};

class event_log_page : public log_page {
 public:
  class msg_refresh : public chui::msg {};

  explicit event_log_page(chui::window* parent);
  bool on_message(chui::msg* m) override;
  bool on_command(chui::msg_command* m) override;

  static int read_events(int start, int count, int& total, chui::list_view& list);

 protected:
  int read_block(int start, int count, int& total) override {
    return read_events(start, count, total, *list);
  }

 private:
  void clear_log();
};

class tracking_log_page : public log_page {
 public:
  class msg_refresh : public chui::msg {};

  explicit tracking_log_page(chui::window* parent);
  bool on_message(chui::msg* m) override;

  static int read_entries(int start, int count, int& total, chui::list_view& list);

 protected:
  int read_block(int start, int count, int& total) override {
    return read_entries(start, count, total, *list);
  }
};

}  // namespace mivo
