// Typed readers and writers of parameter values. A reader finds its key
// through the fallback chain, converts the text, and reports every failure,
// a missing key included, as one error that names the key; the destination
// keeps its value when a read fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "framework/enum_text.hpp"
#include "framework/ipv4.hpp"
#include "framework/param_file.hpp"

namespace mivo {

namespace param {

class read_value_error : public std::runtime_error {
 public:
  read_value_error(const param_key& key, const std::string& cause);
};

// Size of the character field read_word fills, the NUL included.
constexpr std::size_t word_size = 256;

void read_string(const param_file& file, const param_key& key, std::string& out);
void read_word(const param_file& file, const param_key& key, char (&out)[word_size]);
void read_int(const param_file& file, const param_key& key, int& out);
void read_unsigned(const param_file& file, const param_key& key, unsigned& out);
void read_double(const param_file& file, const param_key& key, double& out);
void read_bool(const param_file& file, const param_key& key, bool& out);
void read_ipv4(const param_file& file, const param_key& key, uint32_t& out);

template <typename F>
void guarded_read(const param_key& key, F&& read) {
  try {
    read();
  } catch (const std::exception& e) {
    throw read_value_error(key, e.what());
  }
}

template <text_enum E>
void read_enum(const param_file& file, const param_key& key, E& out) {
  guarded_read(key, [&] {
    E value{};
    parse_enum(file.get(key), value);
    out = value;
  });
}

void write_string(param_file& file, const param_key& key, const std::string& value);
void write_int(param_file& file, const param_key& key, int value);
void write_double(param_file& file, const param_key& key, double value);
void write_bool(param_file& file, const param_key& key, bool value);
void write_ipv4(param_file& file, const param_key& key, uint32_t address);

template <text_enum E>
void write_enum(param_file& file, const param_key& key, E value) {
  write_string(file, key, enum_text(value));
}

}  // namespace param
}  // namespace mivo
