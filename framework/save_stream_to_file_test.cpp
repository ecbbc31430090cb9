/*
 * Runs save_stream_to_file on real files in a temporary folder and checks content, mode and the
 * names left behind. Listing the folder after each copy is what shows that the temporary file is
 * gone, whether the copy succeeded or threw. The modes are checked under a umask set by the test,
 * so the results do not hang on the environment.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/errors.hpp"
#include "framework/upload_handler_fn.hpp"
#include "testing/harness.hpp"

namespace {

using drav_test::read_file;
using drav_test::write_file;
using mivo::save_stream_to_file;
using mivo::stored_as;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
  ::closedir(d);
  return out;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the result
// compares directly with an octal mode.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Sets the umask of the whole process for one scope and puts the old one back at its end.
struct umask_of {
  explicit umask_of(mode_t m) : old(::umask(m)) {}
  ~umask_of() { ::umask(old); }
  mode_t old;
};

TEST(save_stream_to_file, copies_from_the_current_position_and_replaces_the_file) {
  drav_test::temp_dir dir;
  const std::string source = dir.path() + "/source";
  const std::string dest = dir.path() + "/dest";
  // The 3003 bytes after the prefix exceed the 1024-byte copy buffer, so the copy loop has to go
  // round several times.
  write_file(source, "skip:" + std::string(3000, 'x') + "end");
  write_file(dest, "old");
  int fd = ::open(source.c_str(), O_RDONLY);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  {
    umask_of mask(027);
    save_stream_to_file(dest, fd);
  }
  // The source stays the caller's.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
  EXPECT_EQ(read_file(dest), std::string(3000, 'x') + "end");
  // A plain file is created with 0666, and the umask 027 leaves 0640 of it.
  EXPECT_EQ(mode_of(dest), 0640u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"source", "dest"}));
}

TEST(save_stream_to_file, a_failing_copy_keeps_the_old_file_and_leaves_no_stray) {
  drav_test::temp_dir dir;
  const std::string dest = dir.path() + "/dest";
  write_file(dest, "old");
  // A descriptor that cannot be read.
  int fd = ::open((dir.path() + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
  for (stored_as how : {stored_as::plain, stored_as::settings}) {
    // The read fails once the temporary file exists, so this takes the path that closes and
    // unlinks it.
    EXPECT_THROW(save_stream_to_file(dest, fd, how), posix::error);
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dest", "other"}));
  }
  ::close(fd);
  // A folder that is not there.
  int source = ::open(dest.c_str(), O_RDONLY);
  // Here the temporary file itself cannot be created, and the error is thrown without a retry.
  EXPECT_THROW(save_stream_to_file(dir.path() + "/missing/dest", source), posix::error);
  ::close(source);
}

TEST(save_stream_to_file, settings_are_written_0600_through_a_link_that_stays) {
  drav_test::temp_dir dir;
  const std::string source = dir.path() + "/source";
  write_file(source, "A#0=1\r\n");
  ASSERT_EQ(::mkdir((dir.path() + "/real").c_str(), 0700), 0);
  const std::string link = dir.path() + "/active.conf";
  // Relative, and to a target not there yet.
  ASSERT_EQ(::symlink("real/active.conf", link.c_str()), 0);
  int fd = ::open(source.c_str(), O_RDONLY);
  {
    // With nothing masked out, 0600 can only come from the mode given at creation.
    umask_of mask(0);
    save_stream_to_file(link, fd, stored_as::settings);
  }
  ::close(fd);
  struct stat st {};
  // lstat looks at the link itself; a rename over the link would have left a regular file here.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir.path() + "/real/active.conf"), "A#0=1\r\n");
  EXPECT_EQ(mode_of(dir.path() + "/real/active.conf"), 0600u);
  EXPECT_EQ(names_in(dir.path() + "/real"), (std::set<std::string>{"active.conf"}));
}

}  // namespace
