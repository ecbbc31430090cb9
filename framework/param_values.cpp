/*
 * Converts between the text a param_file holds and typed values. A reader gets the text through
 * file.get, converts it and touches the destination last, inside guarded_read, which turns a
 * std::exception on the way into a read_value_error for the key. The writers make their text and
 * hand it to write_string, so they share the change tracking of param_file::set.
 */
#include "framework/param_values.hpp"

#include <cstring>
#include <locale>
#include <sstream>

namespace mivo {

namespace {

// Settings read the same whatever locale the process runs in.
std::istringstream input(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return in;
}

// A text that does not convert is reported by the text itself.
[[noreturn]] void refuse(const std::string& text) { throw std::runtime_error(text); }

// The text needs to begin with a number, after optional white space; what follows is ignored, so
// "5000ms" gives 5000. A value out of range fails too: "2147483648" is refused as an int. A failed
// extraction may still store into value, which is why it is a local.
template <typename T>
T number_from(const std::string& text) {
  auto in = input(text);
  T value{};
  if (!(in >> value)) refuse(text);
  return value;
}

}  // namespace

namespace param {

// The index is shown as the file writes it, unsigned: -1 appears as 4294967295.
read_value_error::read_value_error(const param_key& key, const std::string& cause)
    : std::runtime_error("Failed to read parameter '" + std::string(key.name) + "#" +
                         std::to_string(static_cast<unsigned>(key.index)) +
                         "' with error: " + cause) {}

void read_string(const param_file& file, const param_key& key, std::string& out) {
  guarded_read(key, [&] { out = file.get(key); });
}

void read_word(const param_file& file, const param_key& key, char (&out)[word_size]) {
  guarded_read(key, [&] {
    const std::string& text = file.get(key);
    std::size_t first = 0;
    while (first < text.size() && is_space(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t last = first;
    while (last < text.size() && !is_space(static_cast<unsigned char>(text[last]))) ++last;
    // No word, or one the field cannot hold with its NUL.
    if (last == first || last - first >= word_size) refuse(text);
    std::memcpy(out, text.data() + first, last - first);
    out[last - first] = '\0';
  });
}

void read_int(const param_file& file, const param_key& key, int& out) {
  guarded_read(key, [&] { out = number_from<int>(file.get(key)); });
}

void read_unsigned(const param_file& file, const param_key& key, unsigned& out) {
  guarded_read(key, [&] {
    const std::string& text = file.get(key);
    // A stream would take "-1" and wrap it to the largest unsigned.
    std::size_t first = 0;
    while (first < text.size() && is_space(static_cast<unsigned char>(text[first]))) ++first;
    // This also refuses "-0", although its value would fit.
    if (first < text.size() && text[first] == '-') refuse(text);
    out = number_from<unsigned>(text);
  });
}

void read_double(const param_file& file, const param_key& key, double& out) {
  guarded_read(key, [&] { out = number_from<double>(file.get(key)); });
}

// The first character alone decides: "t" and "True" are true, while "yes", "1", " true" and an
// empty text are false. No text is refused, so a failure here comes from the lookup.
void read_bool(const param_file& file, const param_key& key, bool& out) {
  guarded_read(key, [&] {
    const std::string& text = file.get(key);
    out = !text.empty() && (text[0] == 't' || text[0] == 'T');
  });
}

void read_ipv4(const param_file& file, const param_key& key, uint32_t& out) {
  guarded_read(key, [&] {
    const std::string& text = file.get(key);
    uint32_t value;
    if (!parse_ipv4(text, value)) refuse(text);
    out = value;
  });
}

void write_string(param_file& file, const param_key& key, const std::string& value) {
  file.set(key.name, key.index, value);
}

void write_int(param_file& file, const param_key& key, int value) {
  write_string(file, key, std::to_string(value));
}

// The stream's default of six significant digits applies: 1234567 is stored as "1.23457e+06" and
// reads back as 1234570.
void write_double(param_file& file, const param_key& key, double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  write_string(file, key, out.str());
}

void write_bool(param_file& file, const param_key& key, bool value) {
  write_string(file, key, value ? "true" : "false");
}

void write_ipv4(param_file& file, const param_key& key, uint32_t address) {
  write_string(file, key, format_ipv4(address));
}

}  // namespace param
}  // namespace mivo
