/*
 * Exercises param_file through its public calls: reading text, tracking states across clear and
 * set, searching the fallback chain and replacing a file on disk. dump flattens a file into one
 * string of names, indexes, values and states, so a single comparison also catches a wrong order
 * or an entry too many. Two table-driven suites cover the reader's format and the states; the
 * single tests cover calls in combination. Disk tests work in a temp_folder of their own, put
 * bytes there with spill and look at the result with slurp, so the exact bytes are compared
 * without going through param_file's own reader.
 */
#include "framework/param_file.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/harness.hpp"

namespace mivo {
namespace {

using namespace std::string_literals;

// Every entry as "name|index|value|state", in the file's order.
std::string dump(const param_file& file) {
  std::string out;
  for (auto it = file.begin(); it != file.end(); ++it)
    out += it->first + "|" + std::to_string(it->second.index) + "|" + it->second.value + "|" +
           std::to_string(it->second.state) + ";";
  return out;
}

// Holds a temporary folder for the length of one test. The path comes back as a std::string by
// value, so a c_str() taken from it is good until the end of the full expression, which is long
// enough for file.write((dir / "p").c_str()) but not for keeping the pointer.
class temp_folder {
 public:
  std::string operator/(const std::string& name) const { return dir_.path() + "/" + name; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before a test compares them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  drav_test::temp_dir dir_;
};

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened comes back as an empty
// string, not as an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when spill returns. An existing file is truncated and keeps its mode.
void spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// text is a std::string and not a plain pointer because one case holds a NUL byte, written with
// the s suffix; entries is in the form dump gives.
struct reader_case {
  const char* what;
  std::string text;
  std::string entries;
};

// GoogleTest finds this by the argument's namespace and prints the case's description in place of
// the raw bytes of the struct.
void PrintTo(const reader_case& c, std::ostream* os) { *os << c.what; }

class reader_lines : public testing::TestWithParam<reader_case> {};

TEST_P(reader_lines, read_as_the_format_says) {
  param_file file;
  file.read_text(GetParam().text);
  EXPECT_EQ(dump(file), GetParam().entries) << GetParam().what;
}

// The last field of an expected entry is its state. A key read once into the fresh file is 0,
// while "A#0=1\nA#0=2\nA#0=2\n" ends in 2: the second line changes the value, and the third equals
// what is held and leaves the state alone. Index 4294967295 is 2^32 - 1 and comes back as -1 in
// the int.
INSTANTIATE_TEST_SUITE_P(
    param_file, reader_lines,
    testing::Values(
        reader_case{"empty", "", ""},
        reader_case{"comments and blank lines",
                    "# ParamFile (DRAV:1.1.1.1)\r\n\r\n   \t\r\n  # A#0=1\r\n#B#0=2\n", ""},
        reader_case{"written form", "# ParamFile (DRAV:1.1.1.1)\r\nA#0=1\r\nB#2=x y\r\n",
                    "A|0|1|0;B|2|x y|0;"},
        reader_case{"last line without a line end", "A#0=1\nB#0=2", "A|0|1|0;B|0|2|0;"},
        reader_case{"leading white space before the name", " \t\v\fA#0=1\n", "A|0|1|0;"},
        reader_case{"'=' in the name", "A=B#0=C\n", "A=B|0|C|0;"},
        reader_case{"space before '#' is part of the name", "NAME #0=x\n", "NAME |0|x|0;"},
        reader_case{"index without digits", "A#=5\nB#x=6\n", "A|0|5|0;B|0|6|0;"},
        reader_case{"index with white space, sign and trailing text",
                    "A# 7=1\nB#-2=2\nC#3 junk=3\n", "A|7|1|0;B|-2|2|0;C|3|3|0;"},
        reader_case{"unsigned index wraps back", "A#4294967295=1\n", "A|-1|1|0;"},
        reader_case{"white space after '=' skipped, trailing space kept",
                    "A#0=  two  words \r\n", "A|0|two  words |0;"},
        reader_case{"'#' and '=' inside the value", "A#0=x#1=y\n", "A|0|x#1=y|0;"},
        reader_case{"tab ends the value", "A#0=a\tb\n", "A|0|a|0;"},
        reader_case{"bytes of 0x7F and more end the value", "A#0=caf\xC3\xA9\nB#0=\x7F" "x\n",
                    "A|0|caf|0;B|0||0;"},
        reader_case{"NUL ends the value", "A#0=x\0y\n"s, "A|0|x|0;"},
        reader_case{"empty value", "A#0=\r\n", "A|0||0;"},
        reader_case{"line without index or value is skipped", "JUNK\nA#0\nB#0=1\n", "B|0|1|0;"},
        reader_case{"duplicate key keeps the last value", "A#0=1\nA#0=2\nA#0=2\n", "A|0|2|2;"},
        reader_case{"names in byte order, indexes in order added",
                    "b#0=1\nB#1=2\nB#0=3\n\x80#0=4\nA#0=5\n",
                    "A|0|5|0;B|1|2|0;B|0|3|0;b|0|1|0;\x80|0|4|0;"}));

// The limit counts the whole line without its line end: "A#0=" takes 4 of the 511 bytes, which
// leaves 507 for the value.
TEST(param_file, line_of_511_bytes_is_whole_and_a_longer_one_ends_the_read) {
  const std::string head = "A#0=";
  const std::string fits = head + std::string(param_file::max_line - head.size(), 'v');
  param_file file;
  file.read_text(fits + "\nB#0=1\n");
  EXPECT_EQ(file.get({"A", 0}), fits.substr(head.size()));
  EXPECT_EQ(file.get({"B", 0}), "1");

  // This line has 604 bytes. Its first 511 still give A a value of 507 bytes, and B on the
  // following line is not reached.
  param_file cut;
  cut.read_text(head + std::string(600, 'v') + "\nB#0=1\n");
  EXPECT_EQ(cut.get({"A", 0}).size(), param_file::max_line - head.size());
  EXPECT_EQ(cut.count("B"), 0u);
}

TEST(param_file, read_reports_only_a_file_it_cannot_open) {
  temp_folder dir;
  param_file file;
  EXPECT_FALSE(file.read((dir / "missing").c_str()));
  spill(dir / "p", "A#0=1\n");
  file.set("Z", 0, "kept");
  EXPECT_TRUE(file.read((dir / "p").c_str()));
  EXPECT_EQ(dump(file), "A|0|1|0;Z|0|kept|0;");  // read does not clear first
}

// Change tracking: a sequence of operations and the entry it leaves.
struct tracking_case {
  const char* what;
  std::vector<std::string> steps;  // "set V", "clear", "remove"
  std::string entries;
};

void PrintTo(const tracking_case& c, std::ostream* os) { *os << c.what; }

class change_tracking : public testing::TestWithParam<tracking_case> {};

// A step that is neither "clear" nor "remove" is taken as a set, and substr(4) drops the "set " in
// front: "set a" stores "a". A step shorter than four characters would make substr throw.
TEST_P(change_tracking, leaves_the_state) {
  param_file file;
  for (const std::string& s : GetParam().steps) {
    if (s == "clear")
      file.clear();
    else if (s == "remove")
      file.remove("K", 0);
    else
      file.set("K", 0, s.substr(4));
  }
  EXPECT_EQ(dump(file), GetParam().entries) << GetParam().what;
}

// The state after a set depends on the value still held by the removed entry. Starting from "a",
// clear gives 3; setting "a" again then gives 1, and setting "b" gives 2. A second clear with no
// set in between erases the entry, so a removed value lasts for one round.
INSTANTIATE_TEST_SUITE_P(
    param_file, change_tracking,
    testing::Values(
        tracking_case{"new", {"set a"}, "K|0|a|0;"},
        tracking_case{"same value twice keeps added", {"set a", "set a"}, "K|0|a|0;"},
        tracking_case{"other value", {"set a", "set b"}, "K|0|b|2;"},
        tracking_case{"clear", {"set a", "clear"}, "K|0|a|3;"},
        tracking_case{"clear, same value", {"set a", "clear", "set a"}, "K|0|a|1;"},
        tracking_case{"clear, other value", {"set a", "clear", "set b"}, "K|0|b|2;"},
        tracking_case{"unchanged stays after the same value",
                      {"set a", "clear", "set a", "set a"}, "K|0|a|1;"},
        tracking_case{"two clears erase", {"set a", "clear", "clear"}, ""},
        tracking_case{"remove", {"set a", "remove"}, "K|0|a|3;"},
        tracking_case{"remove, same value", {"set a", "remove", "set a"}, "K|0|a|1;"}));

// A removed entry is hidden from value and count, yet find and get still reach it, and it goes on
// covering the fallback's entry of the same key until it is erased.
TEST(param_file, removed_entries_stay_visible_to_lookups_only) {
  param_file fallback;
  fallback.set("K", 0, "from fallback");
  param_file file(&fallback);
  file.set("K", 0, "old");
  file.set("K", 1, "other index");
  EXPECT_FALSE(file.remove("K", 2));
  file.clear();

  std::string v = "untouched";
  EXPECT_FALSE(file.value("K", 0, v));
  EXPECT_EQ(v, "untouched");
  EXPECT_EQ(file.count("K"), 0u);
  EXPECT_TRUE(file.is_changed("K", 0));
  EXPECT_TRUE(file.is_modified("K"));
  EXPECT_NE(file.find("K", 0), file.end());
  EXPECT_EQ(file.get({"K", 0}), "old");

  file.set("K", 0, "old");
  EXPECT_FALSE(file.is_changed("K", 0));
  // is_modified takes the name alone, so one moved index is enough to make it true, whatever the
  // state of the others.
  EXPECT_TRUE(file.is_modified("K"));  // index 1 is still removed
  EXPECT_EQ(file.count("K"), 1u);
  ASSERT_TRUE(file.value("K", 0, v));
  EXPECT_EQ(v, "old");

  // Index 0 is unchanged and index 1 removed at this point. The first clear marks index 0 removed
  // and erases index 1; the second erases index 0 as well, and get then reaches the fallback.
  file.clear();
  file.clear();
  EXPECT_EQ(file.get({"K", 0}), "from fallback");
  EXPECT_FALSE(file.is_changed("K", 0));
  EXPECT_FALSE(file.is_modified("K"));
}

TEST(param_file, lookup_follows_the_fallback_chain_to_its_end) {
  // The files are declared from the end of the chain backwards because each fallback is a plain
  // pointer that the holder does not own; active is destroyed first and root last.
  param_file root, defaults(&root), active(&defaults);
  root.set("R", 0, "root");
  root.set("D", 0, "root");
  root.set("A", 0, "root");
  defaults.set("D", 0, "default");
  defaults.set("A", 0, "default");
  active.set("A", 0, "active");
  active.set("X", 1, "index one");

  EXPECT_EQ(active.get({"R", 0}), "root");
  EXPECT_EQ(active.get({"D", 0}), "default");
  EXPECT_EQ(active.get({"A", 0}), "active");
  EXPECT_EQ(defaults.get({"A", 0}), "default");
  EXPECT_EQ(active.get({"X", 1}), "index one");

  param_file::position pos;
  // X exists with index 1, but the index is part of the address, so asking for index 0 finds
  // nothing in the chain.
  EXPECT_FALSE(active.lookup({"X", 0}, pos));
  EXPECT_FALSE(active.lookup({"MISSING", 0}, pos));
  try {
    active.get({"TICK-DELAY", 0});
    FAIL() << "no exception";
  } catch (const param::not_found& e) {
    EXPECT_STREQ(e.what(), "parameter not found (TICK-DELAY)");
    EXPECT_EQ(e.name, "TICK-DELAY");
  }
}

// Names come out by unsigned byte value: 'A', 'B', 'b', then 0x80. B#1 stays ahead of B#0 because
// it was added first, index -1 is written as 4294967295, and the removed GONE gets no line.
TEST(param_file, write_gives_the_exact_bytes_in_byte_order) {
  temp_folder dir;
  param_file file;
  file.set("b", 0, "lower");
  file.set("\x80", 0, "high byte");
  file.set("B", 1, "x#1=y z ");
  file.set("B", 0, "second added");
  file.set("A", -1, "wraps");
  file.set("GONE", 0, "x");
  file.remove("GONE", 0);
  const std::string path = dir / "active.conf";
  ASSERT_TRUE(file.write(path.c_str()));
  EXPECT_EQ(slurp(path),
            "# ParamFile (DRAV:1.1.1.1)\r\n"
            "A#4294967295=wraps\r\n"
            "B#1=x#1=y z \r\n"
            "B#0=second added\r\n"
            "b#0=lower\r\n"
            "\x80#0=high byte\r\n");

  param_file back;
  ASSERT_TRUE(back.read(path.c_str()));
  EXPECT_EQ(dump(back), "A|-1|wraps|0;B|1|x#1=y z |0;B|0|second added|0;b|0|lower|0;"
                        "\x80|0|high byte|0;");

  // A file without entries still replaces the old one, leaving just the header line.
  param_file empty;
  ASSERT_TRUE(empty.write(path.c_str()));
  EXPECT_EQ(slurp(path), "# ParamFile (DRAV:1.1.1.1)\r\n");
}

// The old file starts as 0644, so finding 0600 afterwards shows that the mode belongs to the new
// file and is not taken over from the one it replaced.
TEST(param_file, write_replaces_the_file_owner_only_and_leaves_nothing_behind) {
  temp_folder dir;
  const std::string path = dir / "active.conf";
  spill(path, "OLD#0=1\n");
  ::chmod(path.c_str(), 0644);
  param_file file;
  file.set("SNMP-PASSWORD", 0, "secret");
  ASSERT_TRUE(file.write(path.c_str()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"active.conf"});
}

TEST(param_file, failed_write_keeps_the_old_file) {
  temp_folder dir;
  param_file file;
  file.set("A", 0, "1");
  EXPECT_FALSE(file.write((dir / "no/such/folder/p").c_str()));

  // The rename over a folder fails: the temporary file must go again.
  std::filesystem::create_directory(dir / "taken");
  spill(dir / "taken/inside", "x");
  EXPECT_FALSE(file.write((dir / "taken").c_str()));
  // names() does not descend into subfolders, so the file inside "taken" is not listed; a leftover
  // copy beside the folder would be.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});

  // A line the reader would cut short (and stop at) is refused.
  const std::string path = dir / "p";
  spill(path, "OLD#0=1\r\n");
  // "LONG#0=" adds 7 bytes to the 511 of the value, which makes a line of 518, over the reader's
  // limit.
  file.set("LONG", 0, std::string(param_file::max_line, 'v'));
  EXPECT_FALSE(file.write(path.c_str()));
  EXPECT_EQ(slurp(path), "OLD#0=1\r\n");
}

TEST(param_file, write_through_a_link_keeps_the_link) {
  struct {
    const char* what;
    bool target_exists;
    bool relative;
  } cases[] = {
      {"existing target", true, false},
      {"target not there yet", false, false},
      {"relative link to a missing target", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder dir;
    if (c.target_exists) spill(dir / "real", "OLD#0=1\r\n");
    // A relative target counts from the folder of the link, not from the working directory of the
    // process. Taking "real" as it stands would put the file elsewhere, and the slurp below would
    // find nothing.
    const std::string to = c.relative ? "real" : dir / "real";
    ASSERT_EQ(::symlink(to.c_str(), (dir / "link").c_str()), 0);
    param_file file;
    file.set("A", 0, "1");
    ASSERT_TRUE(file.write((dir / "link").c_str()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(slurp(dir / "real"), "# ParamFile (DRAV:1.1.1.1)\r\nA#0=1\r\n");
  }
}

// A copy goes when its name is the target's name, a dot and exactly six letters or digits, and its
// mode is 0600. The kept cases miss one of these: five characters, seven, a dash among the six,
// mode 0644, another file's name, or a short suffix.
TEST(param_file, copies_left_by_cut_off_writes_go_with_the_next_write) {
  struct stray_case {
    const char* name;
    mode_t mode;
    bool removed;
  };
  const stray_case cases[] = {
      {"real.Ab12Cd", 0600, true},   {"real.zzzzzz", 0600, true},  {"real.Ab12C", 0600, false},
      {"real.Ab12Cde", 0600, false}, {"real.Ab-2Cd", 0600, false}, {"real.Ab12Cd", 0644, false},
      {"other.Ab12Cd", 0600, false}, {"real.bak", 0600, false},
  };
  for (bool at_start : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (at_start ? " at start" : " on write"));
      temp_folder dir;
      // Through a link: the copies lie beside the link's target.
      ASSERT_EQ(::symlink("real", (dir / "link").c_str()), 0);
      spill(dir / "real", "OLD#0=1\r\n");
      spill(dir / c.name, "");
      // The mode of a file made by spill depends on the umask, so it is set explicitly.
      ASSERT_EQ(::chmod((dir / c.name).c_str(), c.mode), 0);
      if (at_start) {
        param_file::remove_stray_copies((dir / "link").c_str());
      } else {
        param_file file;
        file.set("A", 0, "1");
        ASSERT_TRUE(file.write((dir / "link").c_str()));
      }
      std::vector<std::string> expected{"link", "real"};
      if (!c.removed) expected.push_back(c.name);
      // A kept name belongs in its sorted place, as "other.Ab12Cd" does between "link" and "real",
      // to match the order names() gives.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(dir.names(), expected);
    }
  }
}

// The written value stops before its '\n'. The '\r' ahead of that stays and is followed by the
// line's own "\r\n", hence "\r\r\n"; the reader ends the value at the first '\r'. If the '\n' were
// written, the rest would read back as a second setting.
TEST(param_file, value_with_a_line_end_writes_no_line_of_its_own) {
  param_file file;
  file.set("ACU-CONFIG", 0, "tcp 10.0.0.1\r\nLOG-FILE-PATH#0=/etc/passwd");
  EXPECT_EQ(file.text(), "# ParamFile (DRAV:1.1.1.1)\r\nACU-CONFIG#0=tcp 10.0.0.1\r\r\n");
  param_file back;
  back.read_text(file.text());
  EXPECT_EQ(dump(back), "ACU-CONFIG|0|tcp 10.0.0.1|0;");
}

// The two sequences the configuration command runs: a reload (clear, read)
// and a save (clear, set what the managers hold, write).
TEST(param_file, reload_and_save_track_what_moved) {
  temp_folder dir;
  const std::string path = dir / "active.conf";
  spill(path, "KEEP#0=1\r\nMOVE#0=1\r\nDROP#0=1\r\n");
  param_file active;
  ASSERT_TRUE(active.read(path.c_str()));

  spill(path, "KEEP#0=1\r\nMOVE#0=2\r\nNEW#0=1\r\n");
  // clear marks the three entries removed, and the read then settles them: KEEP has the same value
  // and becomes 1, MOVE goes from 1 to 2 and becomes state 2, NEW is added with 0, and DROP, which
  // the text no longer has, stays at 3.
  active.clear();
  ASSERT_TRUE(active.read(path.c_str()));
  EXPECT_EQ(dump(active), "DROP|0|1|3;KEEP|0|1|1;MOVE|0|2|2;NEW|0|1|0;");
  EXPECT_FALSE(active.is_changed("KEEP", 0));
  EXPECT_TRUE(active.is_changed("MOVE", 0));
  EXPECT_TRUE(active.is_changed("NEW", 0));
  EXPECT_TRUE(active.is_changed("DROP", 0));
  EXPECT_EQ(active.get({"DROP", 0}), "1");

  // DROP was removed already and is erased here; KEEP, MOVE and NEW become removed. The sets bring
  // back KEEP and add SAVED, so the write leaves out MOVE and NEW.
  active.clear();
  active.set("KEEP", 0, "1");
  active.set("SAVED", 0, "x");
  ASSERT_TRUE(active.write(path.c_str()));
  EXPECT_EQ(slurp(path), "# ParamFile (DRAV:1.1.1.1)\r\nKEEP#0=1\r\nSAVED#0=x\r\n");
  // MOVE and NEW, removed since the last clear, are erased now, and the two saved entries take
  // their turn as removed.
  active.clear();
  EXPECT_EQ(dump(active), "KEEP|0|1|3;SAVED|0|x|3;");
}

}  // namespace
}  // namespace mivo
