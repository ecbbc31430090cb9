/*
 * Runs the boot counter functions against real files in a temporary directory. The tests compare
 * the file's exact text as well as the counts read back, because the format has to stay the one
 * existing units use. Bad files are checked both for the error and for being left untouched.
 */
#include "acu/snmp_boot_counter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "testing/harness.hpp"

namespace mivo::acu {
namespace {

using drav_test::read_file;
using drav_test::write_file;

class BootCounter : public testing::Test {
 protected:
  // dir has to stay declared before path, whose initialiser uses it.
  drav_test::temp_dir dir;
  std::string path = dir.path() + "/snmpv3_boot_counter";
};

TEST_F(BootCounter, EngineIdIsWrittenNibbleByNibble) {
  EXPECT_EQ(boot_counter_key("snmpGet"), "GCFNFMG@DGFEGD");
  // The explicit length is needed because the literal starts with a zero byte. 0xff gives 64 + 15
  // twice, "OO".
  EXPECT_EQ(boot_counter_key(std::string("\x00\xff", 2)), "@@OO");
}

TEST_F(BootCounter, MissingFileOrEntryReadsZero) {
  EXPECT_EQ(get_boot_counter(path, "snmpGet"), 0u);
  // DGFEGD is "Get", which is also the tail of the key for "snmpGet", so this shows that keys are
  // compared whole.
  write_file(path, "# counters\nDGFEGD 7\n");
  EXPECT_EQ(get_boot_counter(path, "snmpGet"), 0u);
  EXPECT_EQ(get_boot_counter(path, "Get"), 7u);
}

TEST_F(BootCounter, SaveKeepsOtherLinesAndReplacesItsOwn) {
  write_file(path, "# kept comment\nDGFEGD 7\nGCFNFMG@DGFEGD 41\n");
  save_boot_counter(path, "snmpGet", 42);
  EXPECT_EQ(read_file(path), "# kept comment\nDGFEGD 7\nGCFNFMG@DGFEGD 42\n");
  save_boot_counter(path, "other", 1);
  EXPECT_EQ(get_boot_counter(path, "other"), 1u);
  EXPECT_EQ(get_boot_counter(path, "snmpGet"), 42u);
  struct stat st;
  EXPECT_NE(::stat((path + ".tmp").c_str(), &st), 0) << "the temporary file is renamed away";
}

TEST_F(BootCounter, FirstSaveMakesTheFile) {
  save_boot_counter(path, "snmpGet", 1);
  EXPECT_EQ(read_file(path), "GCFNFMG@DGFEGD 1\n");
}

TEST_F(BootCounter, CountStopsAtTheLargestSignedValue) {
  save_boot_counter(path, "snmpGet", 4000000000u);
  EXPECT_EQ(get_boot_counter(path, "snmpGet"), max_boot_counter);
}

TEST_F(BootCounter, DamagedFileIsRefusedNamingItAndLeftAsItWas) {
  // In order: no count, a count that is no number, lower case in the key, an odd key length, one
  // above the limit, a sign, and eleven digits.
  for (const std::string text :
       {"GCFNFMG@DGFEGD\n", "GCFNFMG@DGFEGD x1\n", "gcfnfmg DGFEGD 1\n", "GCF 1\n",
        "GCFNFMG@DGFEGD 2147483648\n", "GCFNFMG@DGFEGD -1\n", "GCFNFMG@DGFEGD 99999999999\n"}) {
    write_file(path, text);
    EXPECT_THAT([&] { get_boot_counter(path, "snmpGet"); },
                testing::ThrowsMessage<std::runtime_error>("Damaged boot counter file " + path))
        << text;
    EXPECT_THROW(save_boot_counter(path, "snmpGet", 1), std::runtime_error) << text;
    EXPECT_EQ(read_file(path), text);
  }
}

TEST_F(BootCounter, UnreadableFileIsRefusedNamingIt) {
  // A directory can be opened for reading but not read, so the failure comes from read and not
  // from open.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_THAT([&] { get_boot_counter(path, "snmpGet"); },
              testing::ThrowsMessage<std::runtime_error>("Cannot read boot counter file " + path));
  ::rmdir(path.c_str());
}

}  // namespace
}  // namespace mivo::acu
