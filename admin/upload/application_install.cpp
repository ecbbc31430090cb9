/*
 * Turns an uploaded batch into installed programs. The first record is parsed as the manifest, the
 * others are checked against it by name and MD5, and then each is copied beside its target and
 * renamed over it. The checks come before the first write to a target directory, and the whole
 * batch is staged before the first rename. Success leaves by throwing terminate, after the batch
 * is discarded and the stopper has been called. The stopper is an atomic pointer that
 * set_program_stopper swaps; null selects the signal version.
 */
#include "admin/upload/application_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "admin/upload/upload_session.hpp"
#include "framework/errors.hpp"
#include "framework/work.hpp"

namespace mivo {

namespace {

constexpr std::size_t max_manifest_line = 254;

[[noreturn]] void invalid_manifest() { throw std::runtime_error("invalid manifest"); }

// Absolute, and no component can climb out of it.
bool acceptable_directory(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  std::size_t start = 0;
  // For "/x/.." the components are "", "x" and "..", and the last one refuses the path. Whole
  // components are compared, so "/x..y/..z" passes.
  while (start <= dir.size()) {
    std::size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    if (dir.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    // Separators are skipped as a run, so no field is empty: ",,dravd,,4755" gives "dravd" and
    // "4755". The '\r' of a CRLF line goes the same way.
    i = line.find_first_not_of(",\r\n", i);
    if (i == std::string::npos) break;
    std::size_t end = line.find_first_of(",\r\n", i);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

void stop_by_signal(const char* name) {
  for (pid_t pid : processes_named("/proc", name, ::getpid())) ::kill(pid, SIGTERM);
}

std::atomic<program_stopper> stopper{nullptr};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      posix::throw_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string stage_suffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // sizeof counts the terminating NUL, 37 in all, and both bounds are inclusive, so the last index
  // drawn is 35, the '9'.
  std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
  std::string out = ".install-";
  for (int k = 0; k < 6; ++k) out += letters[pick(random)];
  return out;
}

// A new file beside target holding what the descriptor holds from offset 0.
std::string stage(const std::string& target, int source, int mode) {
  std::string path;
  int out = -1;
  for (int tries = 0; out < 0; ++tries) {
    path = target + stage_suffix();
    out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    // Only a name that is already taken is tried again with a new suffix; another error, or the
    // 101st collision, is thrown.
    if (out < 0 && (errno != EEXIST || tries >= 100)) posix::throw_error(errno);
  }
  try {
    posix::check(::lseek(source, 0, SEEK_SET));
    char buffer[1024];
    for (;;) {
      ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) posix::throw_error(errno);
      if (n == 0) break;
      write_all(out, buffer, static_cast<std::size_t>(n));
    }
    // The content is flushed before the caller renames the stage, so the target's name is not
    // given to data still waiting to be written.
    posix::check(::fsync(out));
    const int done = out;
    // Cleared before close, so that a failing close does not make the handler below close the same
    // number again, which another thread may have been given by then.
    out = -1;
    posix::check(::close(done));
  } catch (...) {
    if (out >= 0) ::close(out);
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

}  // namespace

void read_manifest(const std::string& path, manifest& into) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) throw std::runtime_error("failed to open manifest");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  std::string line;
  bool last = false;
  while (!last) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
      // Tested before the character is added: 254 characters and a newline still make a whole
      // line, and only a 255th character cuts it. The part read so far is parsed as usual.
      if (line.size() == max_manifest_line) {
        // A longer line is cut here, and nothing after it is read.
        last = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    if (c == EOF) {
      if (line.empty()) break;
      last = true;
    }
    if (line.empty() || line[0] == ';') continue;
    const auto fields = fields_of(line);
    if (fields.size() < 4) invalid_manifest();
    const std::string& name = fields[0];
    if (!valid_upload_name(name) || !acceptable_directory(fields[2])) invalid_manifest();
    manifest_entry e;
    // Read as octal and cut to the permission bits: "4755" becomes 0755, and "9", which has no
    // octal digit, becomes 0.
    e.mode = static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 8)) & 0777;
    e.directory = fields[2];
    e.md5 = fields[3];
    // A repeated name replaces the earlier entry, so the last line for it counts.
    into[name] = e;
  }
}

std::string md5_of_file(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 not available");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string out;
  char hex[3];
  for (unsigned int k = 0; k < length; ++k) {
    std::snprintf(hex, sizeof hex, "%02x", digest[k]);
    out += hex;
  }
  return out;
}

std::vector<pid_t> processes_named(const std::string& proc_root, const std::string& name,
                                   pid_t self) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    const char* p = e->d_name;
    if (!*p || std::strspn(p, "0123456789") != std::strlen(p)) continue;
    const long pid = std::strtol(p, nullptr, 10);
    if (pid <= 0 || pid == self) continue;
    std::ifstream comm(proc_root + "/" + p + "/comm");
    std::string text;
    // A process can end between the directory read and this one; its entry is then passed over.
    if (!std::getline(comm, text)) continue;
    if (text == name) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

program_stopper set_program_stopper(program_stopper s) { return stopper.exchange(s); }

void install_application(upload_batch& files) {
  manifest wanted;
  read_manifest(files.front().temp_path, wanted);

  std::set<std::string> seen;
  for (std::size_t k = 1; k < files.size(); ++k) {
    const auto& f = files[k];
    auto it = wanted.find(f.name);
    // Each entry is matched by one file: a repeat is one too many.
    if (it == wanted.end() || !seen.insert(f.name).second)
      throw std::runtime_error("Extra files in application upload");
    if (md5_of_file(f.temp_path) != it->second.md5)
      throw std::runtime_error("MD5 file checksum failed for application file");
  }
  // The names accepted above are distinct and all in the manifest, so equal counts mean that no
  // entry lacks its file. A manifest without entries matches a batch that holds nothing else.
  if (files.size() - 1 != wanted.size())
    throw std::runtime_error("Files missing in application upload");

  // Every file is staged beside its target before any target is replaced,
  // so a failure replaces nothing.
  std::vector<std::pair<std::string, std::string>> staged;  // stage, target
  try {
    for (std::size_t k = 1; k < files.size(); ++k) {
      const auto& f = files[k];
      const manifest_entry& e = wanted.at(f.name);
      const std::string target = e.directory + "/" + f.name;
      // stage removes its own file when it fails, so this list holds finished copies only, and
      // they are what the handler below has to delete.
      staged.emplace_back(stage(target, f.fd, e.mode), target);
    }
  } catch (...) {
    for (const auto& s : staged) ::unlink(s.first.c_str());
    throw;
  }
  for (const auto& s : staged) {
    if (::rename(s.first.c_str(), s.second.c_str()) != 0) {
      // Kept first, because the unlink calls may change errno.
      const int code = errno;
      for (const auto& left : staged) ::unlink(left.first.c_str());
      posix::throw_error(code);
    }
  }
  discard_files(files);

  program_stopper stop = stopper.load();
  if (!stop) stop = &stop_by_signal;
  stop("dravc");
  stop("lcd");
  throw terminate();
}

}  // namespace mivo
