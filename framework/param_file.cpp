#include "framework/param_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <climits>
#include <iterator>

#include "framework/errors.hpp"
#include "framework/posix_io.hpp"

namespace mivo {

namespace {

// Excludes tab and "\r", so a value read from a line with a "\r\n" ending stops before the "\r".
bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// A value with a line end in it would otherwise put lines of its own into
// the file; the reader stops a value at the first byte outside printable
// ASCII anyway, so cutting here changes nothing it reads back.
std::string_view written_value(const std::string& value) {
  return std::string_view(value).substr(0, value.find('\n'));
}

// Turns the exception into a result so that write still gets to close and unlink its temporary
// file.
bool write_all(int fd, const std::string& data) {
  try {
    posix::write_fully(fd, data.data(), data.size());
    return true;
  } catch (const posix::error&) {
    return false;
  }
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Syncing the folder makes a rename in it last through a power loss; syncing the file alone does
  // not cover its name.
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Follows symbolic links by hand, because a rename onto a link would replace the link and leave
// the file behind it as it was. The hop limit ends a circle of links.
std::string settings_write_target(const char* path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    // A negative result also means the ordinary end: the path is no link or does not exist yet. A
    // full buffer may hold a name cut short, so it is not followed.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) break;
    std::string next(link, static_cast<std::size_t>(n));
    // A relative link counts from the folder that holds it: /etc/a pointing to b/c gives /etc/b/c.
    target = next[0] == '/' ? next : folder_of(target) + "/" + next;
  }
  return target;
}

param_file::entry_map::iterator param_file::find_mutable(const std::string& name, int index) {
  auto [first, last] = entries_.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second.index == index) return it;
  return entries_.end();
}

param_file::position param_file::find(const std::string& name, int index) const {
  auto [first, last] = entries_.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second.index == index) return it;
  return entries_.end();
}

void param_file::set(const std::string& name, int index, const std::string& value) {
  auto it = find_mutable(name, index);
  if (it == entries_.end()) {
    entries_.emplace(name, entry{state_added, index, value});
  } else if (it->second.value == value) {
    // A removed entry set again to its old value is back where it was; an added or changed one
    // keeps its state.
    if (it->second.state == state_removed) it->second.state = state_unchanged;
  } else {
    it->second.value = value;
    it->second.state = state_changed;
  }
}

bool param_file::remove(const std::string& name, int index) {
  auto it = find_mutable(name, index);
  if (it == entries_.end()) return false;
  // The value is kept so that a later set can tell whether the entry came back the same.
  it->second.state = state_removed;
  return true;
}

// Works in two steps. The first call only marks entries as removed, so a read after it turns equal
// values to unchanged and different ones to changed, and leaves missing ones removed. The next
// call erases those still marked.
void param_file::clear() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.state == state_removed) {
      it = entries_.erase(it);
    } else {
      it->second.state = state_removed;
      ++it;
    }
  }
}

bool param_file::is_changed(const std::string& name, int index) const {
  auto it = find(name, index);
  return it != entries_.end() && it->second.state != state_unchanged;
}

bool param_file::is_modified(const std::string& name) const {
  auto [first, last] = entries_.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second.state != state_unchanged) return true;
  return false;
}

unsigned param_file::count(const std::string& name) const {
  unsigned n = 0;
  auto [first, last] = entries_.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second.state != state_removed) ++n;
  return n;
}

bool param_file::value(const std::string& name, int index, std::string& out) const {
  auto it = find(name, index);
  if (it == entries_.end() || it->second.state == state_removed) return false;
  out = it->second.value;
  return true;
}

bool param_file::read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  read_text(text);
  return true;
}

void param_file::read_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // Leaves out the "\n" but counts the "\r", as the length check in write does.
    std::size_t len = (nl == std::string_view::npos ? text.size() : nl) - pos;
    if (len > max_line) {
      // An overlong line is taken cut short and ends the read.
      read_line(text.substr(pos, max_line));
      return;
    }
    read_line(text.substr(pos, len));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

void param_file::read_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size() || line[i] == '#') return;

  // Lines without an index or without a value are skipped.
  std::size_t hash = line.find('#', i);
  if (hash == std::string_view::npos) return;
  // Searching only after the '#' lets a name contain '=': a=b#1=x gives name a=b, index 1 and
  // value x.
  std::size_t eq = line.find('=', hash + 1);
  if (eq == std::string_view::npos) return;

  std::string name(line.substr(i, hash - i));
  // strtol needs the end of the text marked; a copy of the line's rest
  // keeps it from running past the line.
  std::string rest(line.substr(hash + 1));
  long index = std::strtol(rest.c_str(), nullptr, 10);

  std::size_t v = eq + 1;
  while (v < line.size() && is_space(static_cast<unsigned char>(line[v]))) ++v;
  std::size_t e = v;
  while (e < line.size() && is_printable(static_cast<unsigned char>(line[e]))) ++e;

  // Indexes are written unsigned; the conversion wraps them back.
  set(name, static_cast<int>(index), std::string(line.substr(v, e - v)));
}

std::string param_file::text() const {
  std::string out = header;
  out += "\r\n";
  for (const auto& [name, e] : entries_) {
    if (e.state == state_removed) continue;
    out += name;
    out += '#';
    out += std::to_string(static_cast<unsigned>(e.index));
    out += '=';
    out += written_value(e.value);
    out += "\r\n";
  }
  return out;
}

bool param_file::write(const char* path) const {
  // A line the reader would cut short would also end its read and so lose
  // every setting after it: refuse the write and keep the old file.
  for (const auto& [name, e] : entries_) {
    if (e.state == state_removed) continue;
    std::size_t line = name.size() + 1 + std::to_string(static_cast<unsigned>(e.index)).size() +
                       1 + written_value(e.value).size() + 1;  // the "\r" counts
    if (line > max_line) return false;
  }
  const std::string data = text();
  const std::string target = settings_write_target(path);
  // Has to come before mkostemp, since the new temporary file would match the same pattern and be
  // deleted.
  remove_stray_copies(target.c_str());
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return false;
  // The data must be on disk before the rename, or a crash could leave the settings name on an
  // incomplete file.
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // False here means only that the folder sync failed; the new file is already in place.
  return sync_folder(folder_of(target));
}

void param_file::remove_stray_copies(const char* path) {
  const std::string target = settings_write_target(path);
  const std::string folder = folder_of(target);
  // For /etc/app.conf this is "app.conf.", and a match has exactly six letters or digits after it.
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  const std::string base = target.substr(target.rfind('/') + 1) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != base.size() + 6 || name.substr(0, base.size()) != base) continue;
    bool pattern = true;
    for (char c : name.substr(base.size()))
      pattern = pattern && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    const std::string stray = folder + "/" + std::string(name);
    struct stat st {};
    // Only what the writer itself makes: a regular file readable by its owner alone.
    if (pattern && ::lstat(stray.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 07777) == 0600)
      ::unlink(stray.c_str());
  }
  ::closedir(dir);
}

bool param_file::lookup(const param_key& key, position& out) const {
  const std::string name(key.name);
  // The nearest file that holds the entry wins, and out is set only on success.
  for (const param_file* f = this; f != nullptr; f = f->fallback_) {
    auto it = f->find(name, key.index);
    if (it != f->entries_.end()) {
      out = it;
      return true;
    }
  }
  return false;
}

// The reference points into the entry itself, so a later set shows through it and a clear that
// erases the entry ends it.
const std::string& param_file::get(const param_key& key) const {
  position it;
  if (!lookup(key, it)) throw param::not_found(key.name);
  return it->second.value;
}

}  // namespace mivo
