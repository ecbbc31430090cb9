// Parameter files: named values addressed by name and index, read from and
// written to a plain text format, with per-entry change tracking so that a
// reload can tell which settings moved, and a fallback file in which a
// missing key is looked up next (active, then default, then root).
#pragma once
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mivo {

// White space as the C locale has it, whatever locale the process runs in.
inline bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The address of one value; every key the daemon uses has index 0.
struct param_key {
  const char* name;
  int index;
};

// The file a settings write replaces: through a symbolic link to its
// target, so an installation that links its settings elsewhere keeps the
// link, also when the target does not exist yet.
std::string settings_write_target(const char* path);

class param_file {
 public:
  enum state : int {
    state_added = 0,      // created by set, not changed since
    state_unchanged = 1,  // dropped by clear, then set again to the same value
    state_changed = 2,    // set to a different value than it held
    state_removed = 3,    // dropped by clear (or remove), not set since
  };

  struct entry {
    int state;
    int index;
    std::string value;
  };

  // std::string orders its bytes as unsigned char, which is the byte order
  // the file is written in; equal names keep their insertion order.
  using entry_map = std::multimap<std::string, entry>;
  using position = entry_map::const_iterator;

  // The longest line the reader takes; a longer one ends the read.
  static constexpr std::size_t max_line = 511;
  static constexpr const char* header = "# ParamFile (DRAV:1.1.1.1)";

  param_file() = default;
  explicit param_file(param_file* fallback) : fallback_(fallback) {}
  param_file(const param_file&) = delete;
  param_file& operator=(const param_file&) = delete;

  param_file* fallback() const noexcept { return fallback_; }
  void set_fallback(param_file* fallback) noexcept { fallback_ = fallback; }

  // The entry of that name and index in this file only, or end().
  position find(const std::string& name, int index) const;
  position begin() const noexcept { return entries_.begin(); }
  position end() const noexcept { return entries_.end(); }

  void set(const std::string& name, int index, const std::string& value);
  bool remove(const std::string& name, int index);
  void clear();

  bool is_changed(const std::string& name, int index) const;
  bool is_modified(const std::string& name) const;
  unsigned count(const std::string& name) const;
  bool value(const std::string& name, int index, std::string& out) const;

  // Adds the entries of a text file through set; false only when the file
  // cannot be opened.
  bool read(const char* path);
  // The same reader over text already in memory.
  void read_text(std::string_view text);

  // Replaces the file at path with text() as one step: a failed write
  // leaves the old file in place. Created readable by the owner only.
  bool write(const char* path) const;
  // A write cut off half-way (the daemon killed) leaves its copy beside the
  // file it replaces: "<name>.XXXXXX", six letters or digits, owner-only.
  // Removes every such copy of the file at path (through its link); write
  // does so before it makes its own.
  static void remove_stray_copies(const char* path);
  // The bytes write() puts in the file.
  std::string text() const;

  // Searches this file, then the fallback chain to its end.
  bool lookup(const param_key& key, position& out) const;
  // The value text found by lookup; throws param::not_found.
  const std::string& get(const param_key& key) const;

 private:
  entry_map::iterator find_mutable(const std::string& name, int index);
  void read_line(std::string_view line);

  entry_map entries_;
  param_file* fallback_ = nullptr;
};

namespace param {

class not_found : public std::runtime_error {
 public:
  explicit not_found(const std::string& name_)
      : std::runtime_error("parameter not found (" + name_ + ")"), name(name_) {}
  std::string name;
};

}  // namespace param
}  // namespace mivo
