/*
 * Keeps a header row of three labels above the current page and swaps that page by name. A move
 * runs through navigate(), called by the constructor and on msg_navigate: create_page() builds the
 * new page, show_page() puts it in place of the old one, and then the history changes. An
 * exception from create_page() therefore leaves the old page and the history alone and is shown in
 * a box. Status messages touch only the other two labels.
 */
#include "console/main_window.hpp"

#include <stdexcept>

#include "chui/message_dialog.hpp"
#include "console/base_page.hpp"
#include "console/config_page.hpp"
#include "console/operations_page.hpp"
#include "console/literal_text.hpp"
#include "console/log_pages.hpp"
#include "console/sif_table_page.hpp"
#include "console/status.hpp"
#include "console/status_page.hpp"

namespace mivo {

namespace {

// Rectangles here hold edges, not sizes: an 80x24 terminal gives {0, 0, 80, 24}.
chui::rect screen_of(chui::event_loop* loop) {
  const chui::point size = loop->term().size();
  return {0, 0, size.x, size.y};
}

}  // namespace

main_window::main_window(chui::event_loop* loop)
    : chui::window(loop, "MainWindow", chui::ws_visible, screen_of(loop)) {
  const int cols = width();
  title_label_ = new chui::label(this, "Main Menu", -1, {0, 0, 20, 1});
  tx_label_ = new chui::label(this, "unknown", -1, {cols - 10, 0, cols, 1});
  area_label_ = new chui::label(this, "N/A", -1, {20, 0, cols - 13, 1});
  // Must follow the labels, since show_page() writes the page's title into title_label_.
  navigate("main");
}

bool main_window::on_message(chui::msg* m) {
  if (auto* n = dynamic_cast<msg_navigate*>(m)) {
    navigate(n->name);
    return true;
  }
  if (auto* s = dynamic_cast<msg_partial_status*>(m)) {
    tx_label_->set_text(s->state == 0 ? "tx disable" : s->state == 1 ? "tx enable" : "unknown");
    area_label_->set_text(literal_text(s->text));
    return true;
  }
  return chui::window::on_message(m);
}

std::unique_ptr<chui::window> main_window::create_page(chui::window* parent, const std::string& name) {
  if (name == "main") return std::make_unique<main_page>(parent);
  if (name == "configpage") return std::make_unique<config_page>(parent);
  if (name == "operationspage") return std::make_unique<operations_page>(parent);
  if (name == "statuspage" || name == "unit-status") return std::make_unique<unit_status_page>(parent);
  if (name == "eventlog") return std::make_unique<event_log_page>(parent);
  if (name == "trackinglog") return std::make_unique<tracking_log_page>(parent);
  if (name == "serviceareas") return std::make_unique<sif_table_page>(parent);
  throw std::runtime_error("Cannot navigate to specified location!");
}

void main_window::navigate(const std::string& name) {
  try {
    if (name == "<back>") {
      // With one entry left there is no page to go back to, so going back becomes the log-out
      // question; answer 3 ends the loop with code 0, another answer changes nothing.
      if (history_.size() < 2) {
        if (chui::message_box(this, "Are You Sure?", "This will log you out!", 3) == 3) loop()->quit(0);
        return;
      }
      // The history changes only once the page it names stands.
      auto previous = create_page(this, history_[history_.size() - 2]);
      show_page(std::move(previous));
      // From {"main", "configpage"}, index 0 was shown, and dropping the last entry leaves
      // {"main"}.
      history_.pop_back();
      return;
    }
    auto next = create_page(this, name);
    show_page(std::move(next));
    history_.push_back(name);
  } catch (const std::exception& e) {
    chui::message_box(this, "Navigation Failed!", e.what(), 1);
  }
}

void main_window::show_page(std::unique_ptr<chui::window> next) {
  // On the first call page_ is null and the delete does nothing.
  delete page_;
  page_ = next.release();
  title_label_->set_text(page_->text());
  page_->move({0, 1, client_width(), client_height()});
  page_->show();
  loop()->set_focus(page_);
}

}  // namespace mivo
