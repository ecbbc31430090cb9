// The console's small modal dialogs. Each fills its controls from its
// fields when first shown and takes them back in validate; Cancel and Esc
// never check or change anything.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "chui/checkbox.hpp"
#include "chui/edit.hpp"
#include "console/standard_dialog.hpp"
#include "framework/ip_address.hpp"

namespace mivo {

// What the ACU configuration edit shows: the text between the first and
// second and between the third and fourth double quote (the two passwords
// of an "slb-stx" configuration) as '*'.
std::string masked_acu_config(const std::string& config);

// An edit that holds the real configuration and draws it masked.
class acu_config_edit : public chui::edit {
 public:
  using chui::edit::edit;
  bool on_paint(chui::paint_context& pc) override;
};

class acu_config_dialog : public standard_dialog {
 public:
  explicit acu_config_dialog(chui::window* parent);
  bool on_init() override;
  // Sends the settings (set_acu) and keeps the dialog open with the
  // daemon's refusal.
  bool validate(bool ok) override;

  std::string type;
  std::string configuration;

 private:
  chui::edit* type_edit_;
  acu_config_edit* config_edit_;
};

class modem_config_dialog : public standard_dialog {
 public:
  explicit modem_config_dialog(chui::window* parent);
  bool on_init() override;
  bool on_command(chui::msg_command* m) override;
  bool validate(bool ok) override;

  uint8_t type = 0;
  ip_address address{0};

 private:
  chui::checkbox* tmq_;
  chui::checkbox* pnq_;
  chui::edit* address_edit_;
};

class network_dialog : public standard_dialog {
 public:
  explicit network_dialog(chui::window* parent);
  bool on_init() override;
  bool validate(bool ok) override;

  ip_address address{0};
  ip_address mask{0};
  ip_address gateway{0};

 private:
  chui::edit* edits_[3];
};

class password_dialog : public standard_dialog {
 public:
  explicit password_dialog(chui::window* parent);
  bool validate(bool ok) override;

  // The refusal text for a password typed as p1 and repeated as p2, or
  // nullptr when it is accepted.
  static const char* refusal(const std::string& p1, const std::string& p2);

  std::string password;

 private:
  chui::edit* first_;
  chui::edit* second_;
};

class general_dialog : public standard_dialog {
 public:
  // Starts with the local date and time.
  explicit general_dialog(chui::window* parent);
  bool on_init() override;
  bool validate(bool ok) override;

  std::string date;
  std::string time;

 private:
  chui::edit* date_edit_;
  chui::edit* time_edit_;
};

class factory_default_dialog : public standard_dialog {
 public:
  explicit factory_default_dialog(chui::window* parent);
  bool validate(bool ok) override;

  bool reset_service_database = false;

 private:
  chui::checkbox* box_;
};

class reset_dialog : public standard_dialog {
 public:
  explicit reset_dialog(chui::window* parent);
  bool validate(bool ok) override;

  int level = 0;  // 0 soft, 1 firm, 2 hard

 private:
  chui::checkbox* boxes_[3];
};

class handoff_mode_dialog : public standard_dialog {
 public:
  explicit handoff_mode_dialog(chui::window* parent);
  bool on_init() override;
  bool validate(bool ok) override;

  bool automatic = false;

 private:
  chui::checkbox* box_;
};

class about_dialog : public standard_dialog {
 public:
  explicit about_dialog(chui::window* parent);

  // Collects a line; when it goes, the line becomes a centred label of the
  // dialog at {x, row, x + width, row + 1} (a negative width: the text's
  // own, left-aligned).
  class label_stream : public std::ostringstream {
   public:
    label_stream(about_dialog* dialog, int x, int row, int width)
        : dialog_(dialog), x_(x), row_(row), width_(width) {}
    ~label_stream() override;

   private:
    about_dialog* dialog_;
    int x_, row_, width_;
  };
};

}  // namespace mivo
