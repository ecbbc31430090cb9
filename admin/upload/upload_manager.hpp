// The daemon's file service on TCP port 49152 and the registry of the
// handlers that serve its names. A peer gets named files, puts named files
// or a compressed bundle of them, and finishes; what it put is handed as
// one batch to the handlers (or to the application install) on the main
// thread.
//
// Handlers are added on the main thread before the service starts and
// removed after it stops: the constructors of the managers that serve
// names, and dravd's main for "flash" and "active".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/manager.hpp"
#include "framework/upload_handler_fn.hpp"
#include "framework/work.hpp"

namespace mivo {

// One received file: open for reading and writing at offset 0 once whole.
// A descriptor of 0 means the record holds none (a handler took it over).
struct uploaded_file {
  std::string name;
  std::string temp_path;
  int fd = 0;
};
using upload_batch = std::vector<uploaded_file>;

// Closes each record's descriptor and deletes its temporary file, unless a
// handler took them over; empties the batch.
void discard_files(upload_batch& files);

struct upload_handler {
  std::string pattern;
  upload_handler_fn function = nullptr;
  void* context = nullptr;
};

class upload_service;

class upload_manager : public manager_impl<upload_manager, manager> {
 public:
  static constexpr uint16_t port = 49152;

  upload_manager();
  ~upload_manager() override;

  void start() override;
  void stop() override;

  // False, and nothing changes, when the same three are registered already.
  bool add_handler(const std::string& pattern, upload_handler_fn function, void* context);
  // False when the three are not registered.
  bool remove_handler(const std::string& pattern, upload_handler_fn function, void* context);
  // The first registration whose pattern matches name, or null.
  const upload_handler* find_handler(const std::string& name) const;
  // Equal from the start until a '?' or '*' of the pattern, which takes any
  // rest of the name; otherwise both must end together.
  static bool matches(const std::string& pattern, const std::string& name);

  // Main thread. Leaves an open readable descriptor in *fd or throws
  // ("invalid name" for a name nobody serves).
  void open_for_download(const std::string& name, int* fd);
  // Main thread. Hands one uploaded file to its handler; nothing when no
  // pattern matches.
  void dispatch(const std::string& name, const std::string& temp_path, int* fd);

  // The files of one finished connection, applied on the main thread: to
  // the application install when the first is "manifest", else each to
  // its handler in order until one throws. Whatever no handler kept is
  // deleted afterwards.
  class apply_files : public work {
   public:
    explicit apply_files(upload_batch files) : files_(std::move(files)) {}
    ~apply_files() override;
    void run() override;
    upload_batch& files() { return files_; }

   private:
    upload_batch files_;
  };

  // The running service, null while stopped; for tests.
  upload_service* service() const { return service_.get(); }

 private:
  std::vector<upload_handler> registry_;
  std::unique_ptr<upload_service> service_;
};

}  // namespace mivo
