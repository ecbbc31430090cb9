// The console's one top-level window: a header row (page title, service
// area, transmit state) over the current page, and the history of page
// names that Esc and E&xit walk back.
#pragma once
#include <deque>
#include <memory>
#include <string>

#include "chui/event_loop.hpp"
#include "chui/label.hpp"
#include "chui/window.hpp"

namespace mivo {

class msg_navigate : public chui::msg {
 public:
  explicit msg_navigate(std::string name_) : name(std::move(name_)) {}
  std::string name;  // a page name, or "<back>"
};

class main_window : public chui::window {
 public:
  explicit main_window(chui::event_loop* loop);

  bool on_message(chui::msg* m) override;

  // Shows the named page, or goes back with "<back>".
  void navigate(const std::string& name);
  // The page of that name, hidden, as a child of parent; throws for a name
  // that is not a page.
  static std::unique_ptr<chui::window> create_page(chui::window* parent, const std::string& name);

  const std::deque<std::string>& history() const { return history_; }
  chui::window* page() const { return page_; }
  const chui::label& title_label() const { return *title_label_; }
  const chui::label& tx_label() const { return *tx_label_; }
  const chui::label& area_label() const { return *area_label_; }

 private:
  void show_page(std::unique_ptr<chui::window> next);

  chui::label* title_label_;
  chui::window* page_ = nullptr;
  chui::label* tx_label_;
  chui::label* area_label_;
  std::deque<std::string> history_;
};

}  // namespace mivo
