/*
 * Builds, fills and reads back a dialog that edits one value of type T. The constructor makes a
 * check box for bool and otherwise a label with an edit; on_init puts value into that control, and
 * validate takes it back when the dialog is accepted. The branches are chosen at compile time, so
 * the casts to checkbox exist in the bool instance alone, where the control is one.
 */
#include "console/edit_value_dialog.hpp"

#include <charconv>
#include <type_traits>

#include "chui/paint_context.hpp"
#include "framework/param_values.hpp"
#include "uiclient/value_text.hpp"

namespace mivo {

namespace {

// The check box instance has its size from the start; the edit instances
// are sized to their label and edit once those stand.
template <typename T, int W>
chui::point initial_size() {
  if constexpr (std::is_same_v<T, bool>)
    return {W + 15, 6};
  else
    return {0, 0};
}

}  // namespace

std::string value_text(unsigned v) { return std::to_string(v); }
std::string value_text(const ip_address& v) { return format_ipv4(v.value); }

std::string value_text(double v) {
  // A stream's six digits would send back 12.3457 for an untouched 12.3456789.
  char buffer[32];
  // to_chars writes no terminating zero, so the string is cut at r.ptr. The shortest form of a
  // double needs at most 24 characters and fits the buffer.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

template <typename T, int W>
edit_value_dialog<T, W>::edit_value_dialog(chui::window* parent, const char* title, const char* text)
    : standard_dialog(parent, title, initial_size<T, W>()) {
  if constexpr (std::is_same_v<T, bool>) {
    control_ = new chui::checkbox(this, text, 100, {1, 1, 1 + W, 2});
  } else {
    const int x = chui::text_width(text) + 2;
    new chui::label(this, text, -1, {1, 1, x, 2});
    control_ = new chui::edit(this, "", 10, {x, 1, x + W, 2});
    // A label text 10 columns wide gives x = 12 and, with W = 18, a dialog 12 + 18 + 3 = 33
    // columns wide.
    move(centred(loop(), {x + W + 3, 6}));
  }
}

template <typename T, int W>
bool edit_value_dialog<T, W>::on_init() {
  if constexpr (std::is_same_v<T, bool>)
    static_cast<chui::checkbox*>(control_)->set_checked(value);
  else
    control_->set_text(value_text(value));
  return true;
}

template <typename T, int W>
bool edit_value_dialog<T, W>::validate(bool ok) {
  if (!ok) return true;
  if constexpr (std::is_same_v<T, bool>)
    value = static_cast<chui::checkbox*>(control_)->checked();
  else
    from_text(control_->text(), value);
  return true;
}

// The template bodies are not in the header, so a new combination of T and W has to be
// instantiated here or it will not link.
template class edit_value_dialog<unsigned, 18>;
template class edit_value_dialog<ip_address, 18>;
template class edit_value_dialog<double, 18>;
template class edit_value_dialog<bool, 12>;

}  // namespace mivo
