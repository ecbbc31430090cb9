// The handler registry, the apply step and the application install, in
// process: recording handlers, files in a temporary folder, a recorder in
// place of the signals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/upload/application_install.hpp"
#include "admin/upload/upload_manager.hpp"
#include "admin/upload/upload_session.hpp"
#include "framework/errors.hpp"
#include "framework/work.hpp"
#include "testing/harness.hpp"

namespace {

using drav_test::read_file;
using drav_test::write_file;
using mivo::upload_manager;


// Shared by the free handler functions, which have no fixture to write to; SetUp clears it so that
// one test does not see the calls of another.
std::vector<std::string> handled;  // "name:download" per call

// Adds the text behind context when there is one, which shows which registration was called. It
// leaves the descriptor alone, so the file is still deleted with its batch.
bool record(void* context, bool download, const char* name, char*, int*) {
  handled.push_back(std::string(name) + (download ? ":get" : ":put") +
                    (context ? ":" + *static_cast<std::string*>(context) : ""));
  return true;
}

bool refuse(void*, bool, const char* name, char*, int*) {
  handled.push_back(std::string(name) + ":refused");
  throw std::runtime_error("refused");
}

// Plays a handler that takes the file over: the 0 written back marks the record as holding no
// descriptor, and discarding then leaves its temporary file in place.
bool keep_descriptor(void*, bool, const char*, char*, int* fd) {
  ::close(*fd);
  *fd = 0;
  return true;
}

std::vector<std::string> stopped;
void record_stop(const char* name) { stopped.push_back(name); }

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class upload_registry : public ::testing::Test {
 protected:
  // The recorder is in place before a test body runs, so an install in a test sends no signal to
  // real processes. The previous stopper is kept for TearDown to put back.
  void SetUp() override {
    handled.clear();
    stopped.clear();
    old_stopper = mivo::set_program_stopper(&record_stop);
  }
  void TearDown() override { mivo::set_program_stopper(old_stopper); }

  // A received file, as the service leaves it: open at offset 0.
  mivo::uploaded_file received(const std::string& name, const std::string& content) {
    // The serial number keeps two records of the same name apart on disk, which the test with a
    // repeated file in one batch needs.
    const std::string path = dir.path() + "/" + name + "-" + std::to_string(serial++);
    write_file(path, content);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Not merely >= 0: a descriptor of 0 would read as a record that holds none.
    EXPECT_GT(fd, 0);
    return {name, path, fd};
  }

  drav_test::temp_dir dir;
  // Its constructor publishes it as the instance that apply_files looks up, so handlers added here
  // are the ones a batch reaches. It is not started, so no port is opened.
  upload_manager manager;
  mivo::program_stopper old_stopper = nullptr;
  int serial = 0;
};

TEST(upload_pattern, matches_as_far_as_the_first_wildcard) {
  // The rows cover both ways the comparison can stop: at a wildcard of the pattern, where the rest
  // of either string no longer counts, and at the end of the pattern, where the name must end too.
  // A '*' in the name is an ordinary character, so "ab" does not match "a*".
  struct row {
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {"modem-config-*", "modem-config-12", true},
      {"modem-config-*", "modem-config-", true},
      {"modem-config-*", "modem-config-x", true},
      {"modem-config-*", "modem", false},
      {"modem-config-*", "modem-confiX-1", false},
      {"flash", "flash", true},
      {"flash", "flashy", false},
      {"flash", "flas", false},
      {"flash", "", false},
      {"s*x", "s", true},
      {"s*x", "sabc", true},
      {"s*x", "t", false},
      {"a?", "a", true},
      {"ab", "a*", false},
      {"a*", "a*", true},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(upload_manager::matches(r.pattern, r.name), r.match)
        << r.pattern << " against " << r.name;
}

TEST_F(upload_registry, add_remove_and_find) {
  std::string one = "one", two = "two";
  EXPECT_TRUE(manager.add_handler("service-bounds-*", &record, &one));
  EXPECT_FALSE(manager.add_handler("service-bounds-*", &record, &one));
  // Same pattern, another context: a second registration, found second.
  EXPECT_TRUE(manager.add_handler("service-bounds-*", &record, &two));
  // This exact pattern comes after two wildcard ones that also match "service-bounds-7". It is
  // found only once both are removed, since order decides and not how close the match is.
  EXPECT_TRUE(manager.add_handler("service-bounds-7", &refuse, nullptr));
  const mivo::upload_handler* h = manager.find_handler("service-bounds-7");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->context, &one);
  EXPECT_EQ(manager.find_handler("service"), nullptr);

  EXPECT_TRUE(manager.remove_handler("service-bounds-*", &record, &one));
  EXPECT_FALSE(manager.remove_handler("service-bounds-*", &record, &one));
  EXPECT_EQ(manager.find_handler("service-bounds-7")->context, &two);
  EXPECT_TRUE(manager.remove_handler("service-bounds-*", &record, &two));
  EXPECT_EQ(manager.find_handler("service-bounds-7")->function, &refuse);
}

// Answers with the path behind context, and with a refusal when that path is empty. It leaves the
// descriptor at 0, so open_for_download has to open the path itself.
bool serve_path(void* context, bool, const char*, char* path, int*) {
  const auto* p = static_cast<std::string*>(context);
  if (p->empty()) return false;
  std::snprintf(path, mivo::upload_path_size, "%s", p->c_str());
  return true;
}

TEST_F(upload_registry, open_for_download_opens_the_handlers_path) {
  std::string path = dir.path() + "/served";
  write_file(path, "content");
  std::string none;
  std::string missing = dir.path() + "/missing";
  manager.add_handler("served", &serve_path, &path);
  manager.add_handler("refused", &serve_path, &none);
  manager.add_handler("missing", &serve_path, &missing);
  int fd = -1;
  manager.open_for_download("served", &fd);
  char buffer[16] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 7);
  ::close(fd);
  // "refused" has a handler that returns false and "unknown" has no handler at all; the caller
  // gets the same text for both.
  for (const char* name : {"refused", "unknown"}) {
    try {
      manager.open_for_download(name, &fd);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid name");
    }
  }
  // The handler accepts this name, so the failure comes from opening its path and carries the
  // system error, not "invalid name".
  EXPECT_THROW(manager.open_for_download("missing", &fd), posix::error);
}

TEST_F(upload_registry, a_batch_goes_to_the_handlers_in_order_and_is_deleted_after) {
  std::string tag = "ctx";
  manager.add_handler("service-areas", &record, nullptr);
  manager.add_handler("flash", &record, &tag);
  manager.add_handler("kept", &keep_descriptor, nullptr);
  // "manifest" is fourth here, so no install starts: only the first record's name is compared.
  // Like "nobody" it has no handler, which is no error, and its file is deleted with the others.
  std::vector<mivo::uploaded_file> files = {received("service-areas", "a"),
                                            received("nobody", "b"), received("flash", "c"),
                                            received("manifest", "d"), received("kept", "e")};
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.temp_path);
  {
    // The item gets a copy of the records and closes their descriptors when the block ends. The
    // tests below therefore use the paths saved before, not the descriptors in files.
    upload_manager::apply_files apply(files);
    apply.run();
  }
  // Two calls for five files: two names have no handler, and keep_descriptor records nothing.
  EXPECT_EQ(handled, (std::vector<std::string>{"service-areas:put", "flash:put:ctx"}));
  // A handler that took the descriptor keeps the file too.
  for (std::size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(exists(paths[k]), k == 4) << k;
}

TEST_F(upload_registry, a_raising_handler_ends_the_batch) {
  manager.add_handler("first", &refuse, nullptr);
  manager.add_handler("second", &record, nullptr);
  std::vector<mivo::uploaded_file> files = {received("first", "a"), received("second", "b")};
  {
    // The inner block ends the item's life before the files are looked for, because its destructor
    // is what deletes them. That includes the second file, which was never handed out.
    upload_manager::apply_files apply(files);
    EXPECT_THROW(apply.run(), std::runtime_error);
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"first:refused"}));
  EXPECT_FALSE(exists(files[0].temp_path));
  EXPECT_FALSE(exists(files[1].temp_path));
}

TEST(manifest_reader, reads_lines_as_the_installer_writes_them) {
  drav_test::temp_dir dir;
  const std::string path = dir.path() + "/manifest";
  // Modes are expected in decimal: 493 is octal 755 and 420 is octal 644. Fields past the fourth
  // are ignored, and of two lines for "a" the second remains. A lone '\r' is not an empty line and
  // has no fields, so it is invalid. In the long row "a,644,/x," takes 9 of the 254 characters,
  // which leaves 245 for the digest, and the line for "b" is not reached.
  struct row {
    std::string text;
    std::string error;  // empty: read
    std::map<std::string, std::string> entries;  // name -> "mode dir md5"
  } rows[] = {
      {"", "", {}},
      {"; comment\n\n;another\n", "", {}},
      {"dravd,755,/opt/drav,abc\n", "", {{"dravd", "493 /opt/drav abc"}}},
      {",,dravd,,4755,/opt,abc,extra\r\n", "", {{"dravd", "493 /opt abc"}}},
      {"a, 17,/x,1\na,644,/y,2\n", "", {{"a", "420 /y 2"}}},
      {"a,9,/x,1", "", {{"a", "0 /x 1"}}},
      {"a,644,/x\n", "invalid manifest", {}},
      {"a,644,/x,1\r\n\r\n", "invalid manifest", {}},
      {"a,644,x/y,1\n", "invalid manifest", {}},
      {"a,644,/x/../etc,1\n", "invalid manifest", {}},
      {"a,644,/x/..,1\n", "invalid manifest", {}},
      {"../a,644,/x,1\n", "invalid manifest", {}},
      {"a/b,644,/x,1\n", "invalid manifest", {}},
      {"a,644,/x..y/..z,1\n", "", {{"a", "420 /x..y/..z 1"}}},
      // A long line is cut at 254 characters and ends the manifest.
      {"a,644,/x," + std::string(260, 'f') + "\nb,644,/y,2\n", "",
       {{"a", "420 /x " + std::string(254 - 9, 'f')}}},
  };
  for (const auto& r : rows) {
    write_file(path, r.text);
    mivo::manifest m;
    try {
      mivo::read_manifest(path, m);
      EXPECT_EQ(r.error, "") << r.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), r.error) << r.text;
      // What an invalid manifest left in the map is not compared; entries before the bad line may
      // already be there.
      continue;
    }
    std::map<std::string, std::string> got;
    for (const auto& [name, e] : m)
      got[name] = std::to_string(e.mode) + " " + e.directory + " " + e.md5;
    EXPECT_EQ(got, r.entries) << r.text;
  }
  try {
    mivo::manifest m;
    mivo::read_manifest(dir.path() + "/none", m);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open manifest");
  }
}

TEST(process_scan, finds_exact_names_only_and_never_itself) {
  drav_test::temp_dir proc;
  // Builds a small proc tree, one folder for each process with its name and a newline in comm, so
  // the scan does not depend on what the machine runs.
  auto add = [&](const std::string& pid, const std::string& comm) {
    ::mkdir((proc.path() + "/" + pid).c_str(), 0755);
    write_file(proc.path() + "/" + pid + "/comm", comm + "\n");
  };
  add("10", "dravc");
  add("11", "lcdproc");
  add("12", "dravcx");
  add("13", "lcd");
  add("14", "dravc");
  add("15", "xdravc");
  add("self", "dravc");
  add("7x", "dravc");
  ::mkdir((proc.path() + "/16").c_str(), 0755);  // gone before its comm was read
  // readdir gives entries in no fixed order, so results are sorted before they are compared.
  auto sorted = [](std::vector<pid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Of the five entries whose comm is "dravc", 14 is passed as self, and "self" and "7x" are not
  // made of digits only, which leaves 10 and no 12 or 15.
  EXPECT_EQ(sorted(mivo::processes_named(proc.path(), "dravc", 14)), (std::vector<pid_t>{10}));
  EXPECT_EQ(sorted(mivo::processes_named(proc.path(), "lcd", 1)), (std::vector<pid_t>{13}));
  EXPECT_EQ(mivo::processes_named(proc.path() + "/none", "lcd", 1), std::vector<pid_t>{});
}

TEST(md5, of_a_file_and_of_one_that_cannot_be_read) {
  drav_test::temp_dir dir;
  write_file(dir.path() + "/f", "alpha\n");
  EXPECT_EQ(mivo::md5_of_file(dir.path() + "/f"), mivo::md5_of_file(dir.path() + "/f"));
  write_file(dir.path() + "/abc", "abc");
  EXPECT_EQ(mivo::md5_of_file(dir.path() + "/abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A file that cannot be opened adds no bytes, so the result is the digest of empty input and no
  // exception.
  EXPECT_EQ(mivo::md5_of_file(dir.path() + "/none"), "d41d8cd98f00b204e9800998ecf8427e");
}

class application_install : public upload_registry {
 protected:
  void SetUp() override {
    upload_registry::SetUp();
    target = dir.path() + "/app";
    ::mkdir(target.c_str(), 0755);
    // The old content lets a test tell a replaced target from an untouched one.
    write_file(target + "/dravd", "old daemon");
  }
  // Makes one manifest line whose digest fits content. The digest comes from md5_of_file, the
  // function the install uses too, so a file with the same content passes the check. The scratch
  // file is overwritten by each call.
  std::string line(const std::string& name, const std::string& content,
                   const std::string& mode = "755", const std::string& folder = "") {
    write_file(dir.path() + "/digest", content);
    return name + "," + mode + "," + (folder.empty() ? target : folder) + "," +
           mivo::md5_of_file(dir.path() + "/digest") + "\n";
  }
  // Runs the batch as the queue would; returns the failure's text, or
  // "terminate" when the install ended the daemon.
  std::string install(std::vector<mivo::uploaded_file> files) {
    // Taken before the batch is moved into the item; afterwards the parameter no longer holds the
    // records.
    paths.clear();
    for (const auto& f : files) paths.push_back(f.temp_path);
    // On the heap because run deletes the item itself when it throws terminate. In the other two
    // outcomes it is still alive and is deleted here, which also removes the temporary files that
    // temporaries_left looks for.
    auto* apply = new upload_manager::apply_files(std::move(files));
    try {
      apply->run();
    } catch (const mivo::terminate&) {
      // The item deleted itself, as the queue will not.
      return "terminate";
    } catch (const std::exception& e) {
      delete apply;
      return e.what();
    }
    delete apply;
    return "returned";
  }
  bool temporaries_left() const {
    for (const auto& p : paths)
      if (exists(p)) return true;
    return false;
  }
  // A stage is named after its target, as "dravd.install-" and six more characters, so it does not
  // begin with a dot and a forgotten one shows up in this list.
  std::vector<std::string> folder() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(target.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string target;
  std::vector<std::string> paths;
};

TEST_F(application_install, installs_every_file_stops_the_interfaces_and_ends) {
  // Staged files are created with open, which takes the umask out of the mode. A fixed 022 leaves
  // 755 and 644 whole on any machine, and the old mask is back before the first assertion can end
  // the test.
  const mode_t old_mask = ::umask(022);
  const std::string manifest = "; the application\n" + line("dravd", "new daemon", "4755") +
                               line("dravc", "new console", "644");
  // The files come in another order than their manifest lines, since they are looked up by name.
  const std::string outcome = install({received("manifest", manifest),
                                       received("dravc", "new console"),
                                       received("dravd", "new daemon")});
  ::umask(old_mask);
  EXPECT_EQ(outcome, "terminate");
  EXPECT_EQ(read_file(target + "/dravd"), "new daemon");
  EXPECT_EQ(read_file(target + "/dravc"), "new console");
  struct stat st {};
  ASSERT_EQ(::stat((target + "/dravd").c_str(), &st), 0);
  // The mask 07777 keeps the setuid bit in view, so this also shows that "4755" was cut to 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((target + "/dravc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(stopped, (std::vector<std::string>{"dravc", "lcd"}));
  EXPECT_FALSE(temporaries_left());
  // Nothing staged is left beside the targets.
  EXPECT_EQ(folder(), (std::vector<std::string>{"dravc", "dravd"}));
}

TEST_F(application_install, an_empty_manifest_installs_nothing_and_ends) {
  // With only a comment there are no entries, and the batch has no files beside the manifest: 0
  // equals 0, so the checks pass and the install runs on to its end.
  EXPECT_EQ(install({received("manifest", "; nothing\n")}), "terminate");
  EXPECT_EQ(stopped, (std::vector<std::string>{"dravc", "lcd"}));
  EXPECT_FALSE(temporaries_left());
}

TEST_F(application_install, a_batch_that_fails_a_check_installs_nothing) {
  const std::string good = line("dravd", "new daemon") + line("lcd", "new panel");
  // Only the digest is meant to differ, but the loop raises the whole line, so the name is put
  // back by its first 5 characters. The folder stays in upper case, which does not matter: the
  // digest is compared by exact text and fails before a folder is used.
  std::string upper = line("dravd", "new daemon");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper = "dravd" + upper.substr(5);
  // Each row is stopped by a different condition. With "dravd" sent twice the count is right, two
  // files for two entries, so only the record of names already seen can refuse it. In the last row
  // the checks pass and staging "lcd" fails on a folder that does not exist, after "dravd" was
  // staged.
  struct row {
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
  } rows[] = {
      {good, {{"dravd", "new daemon"}, {"lcd", "tampered"}},
       "MD5 file checksum failed for application file"},
      {upper, {{"dravd", "new daemon"}}, "MD5 file checksum failed for application file"},
      {good, {{"dravd", "new daemon"}, {"dravd", "new daemon"}},
       "Extra files in application upload"},
      {good, {{"dravd", "new daemon"}, {"other", "x"}}, "Extra files in application upload"},
      {good, {{"dravd", "new daemon"}}, "Files missing in application upload"},
      {line("dravd", "new daemon", "755", "relative/dir"), {{"dravd", "new daemon"}},
       "invalid manifest"},
      {"dravd,755,/x\n", {{"dravd", "new daemon"}}, "invalid manifest"},
      // Staging fails at the second file: the first is not replaced either.
      {good.substr(0, good.find('\n') + 1) +
           line("lcd", "new panel", "755", target + "/missing"),
       {{"dravd", "new daemon"}, {"lcd", "new panel"}},
       "No such file or directory (2)"},
  };
  // The rows share one target folder and one list of stopped programs, and neither is reset
  // between them. Each row relies on the ones before it having changed nothing.
  for (const auto& r : rows) {
    std::vector<mivo::uploaded_file> files{received("manifest", r.manifest)};
    for (const auto& [name, content] : r.files) files.push_back(received(name, content));
    EXPECT_EQ(install(std::move(files)), r.error) << r.manifest;
    EXPECT_EQ(read_file(target + "/dravd"), "old daemon");
    // Catches both a new program and a stage left behind, as the last row would leave if the copy
    // of "dravd" were not removed.
    EXPECT_EQ(folder(), (std::vector<std::string>{"dravd"}));
    EXPECT_TRUE(stopped.empty());
    EXPECT_FALSE(temporaries_left());
  }
}

}  // namespace
