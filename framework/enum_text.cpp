/*
 * Holds the number and text pairs that the enum_text.hpp templates search, and hands them out
 * through enum_table overloads picked by the argument's type; its value is ignored.
 */
#include "framework/enum_text.hpp"

namespace mivo {

namespace {

constexpr enum_pair modem_types[] = {
    {52, "TMQ410"},
    {58, "TMQ8200"},
};

constexpr enum_pair enabled_states[] = {
    {1, "enabled"},
    {0, "disabled"},
};

constexpr enum_pair service_area_error_kinds[] = {
    {0, "SFM file"},
    {1, "Config file (modem)"},
    {2, "SBM file"},
    {3, "Orbital Invalid Position"},
    {4, "Invalid Inclination"},
    {5, "Invalid Frequency"},
    {6, "Invalid Bandwidth"},
    {7, "Invalid Description"},
    {8, "Invalid Extended Options"},
};

}  // namespace

// The spans view arrays of static storage, so they stay valid after the return.
std::span<const enum_pair> enum_table(modem_type) { return modem_types; }
std::span<const enum_pair> enum_table(enabled_state) { return enabled_states; }
std::span<const enum_pair> enum_table(service_area_error_kind) { return service_area_error_kinds; }

}  // namespace mivo
