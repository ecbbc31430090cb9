// libFuzzer entry for the upload service's stream reader and the manifest
// reader. The first byte chooses: the rest as a connection's stream, the
// rest compressed into a bundle put followed by a get (so the bundle
// reader sees valid LZMA), or the rest as a manifest. Replies must be well
// formed and no temporary file may stay behind.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "admin/upload/application_install.hpp"
#include "admin/upload/upload_session.hpp"
#include "testing/upload_peer.hpp"

namespace {

const std::string served = "FLASHDATA";

const std::string& temp_folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/drav-upload-fuzz-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    ::setenv("TMPDIR", name, 1);
    return std::string(name);
  }();
  return folder;
}

bool folder_empty(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  ::closedir(d);
  return empty;
}

uint32_t be32_at(const std::string& s, std::size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// Status 1, status 2 (alone, or with the served file), and at most one
// final 0 with a text the service can give.
void check_replies(const std::string& out) {
  static const std::set<std::string> texts = {"invalid name", "unexpected operation",
                                              "too many files"};
  const std::string file = drav_test::wire_string(served);
  std::size_t at = 0;
  while (at < out.size()) {
    const uint8_t status = uint8_t(out[at++]);
    if (status == 1) continue;
    if (status == 2) {
      if (out.compare(at, file.size(), file) == 0) at += file.size();
      continue;
    }
    if (status != 0 || out.size() - at < 4) std::abort();
    const uint32_t length = be32_at(out, at);
    if (out.size() - at - 4 != length) std::abort();
    if (!texts.count(out.substr(at + 4))) std::abort();
    return;
  }
}

void run_stream(const std::string& stream) {
  mivo::memory_transport transport(stream);
  mivo::upload_session::hooks hooks;
  hooks.open_for_download = [](const std::string& name) {
    if (name != "flash") throw std::runtime_error("invalid name");
    int fd = ::memfd_create("served", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, served.data(), served.size()) != ssize_t(served.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
      std::abort();
    return fd;
  };
  hooks.finish = [](mivo::upload_batch files) { mivo::discard_files(files); };
  {
    mivo::upload_session session(transport, hooks);
    session.serve();
  }
  check_replies(transport.output());
  if (!folder_empty(temp_folder())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      run_stream(rest);
      break;
    case 1: {
      const std::string packed = drav_test::lzma_alone(rest);
      run_stream(std::string(1, '\1') + drav_test::wire_string("lzma") +
                 drav_test::wire_string(packed) + drav_test::get_request("flash"));
      break;
    }
    default: {
      const std::string path = temp_folder() + "/manifest";
      FILE* f = std::fopen(path.c_str(), "we");
      if (!f) std::abort();
      std::fwrite(rest.data(), 1, rest.size(), f);
      std::fclose(f);
      mivo::manifest m;
      try {
        mivo::read_manifest(path, m);
        for (const auto& [name, e] : m)
          if (!mivo::valid_upload_name(name) || e.directory.empty() || e.directory[0] != '/' ||
              (e.mode & ~0777) != 0)
            std::abort();
      } catch (const std::runtime_error&) {
      }
      ::unlink(path.c_str());
      break;
    }
  }
  return 0;
}
