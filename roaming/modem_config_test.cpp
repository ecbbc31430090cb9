/*
 * Checks the building blocks of a handoff's configuration text and the reading of an uploaded
 * file's number. Most tests are tables: a row holds the input and the exact expected result, and a
 * loop runs the rows and names the failing one. The text tests pass a ready hex string to the
 * writer, so a fault in the hex encoding shows in its own test and not in theirs. No modem or
 * manager is needed, since the writer takes any input stream and appends to a plain vector.
 */
#include "roaming/modem_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace mivo {
namespace {

// std::copy does not check the target's size, so the list may hold at most the entry's eight
// bytes. A shorter list leaves the rest as the type initialises them, and entry({}) below is
// expected to encode as sixteen zeros.
modulation_entry entry(std::initializer_list<uint8_t> b) {
  modulation_entry e;
  std::copy(b.begin(), b.end(), e.bytes.begin());
  return e;
}

const std::vector<modulation_entry> one_entry{entry({1, 2, 3, 4, 5, 6, 7, 8})};
// The count 01, then the bytes 1 to 8 at two digits each.
const std::string one_entry_hex = "010102030405060708";

TEST(HexEncodePoints, CountThenEveryByteInUpperCase) {
  EXPECT_EQ(hex_encode_points({}), "00");
  EXPECT_EQ(hex_encode_points(one_entry), one_entry_hex);
  // Reads as 02, then ABCDEF0010FF0AA0, then sixteen zeros. The bytes 0 and 0x0A show that the
  // leading zero digit is kept; without it the entries would not have a fixed width.
  EXPECT_EQ(hex_encode_points({entry({0xAB, 0xCD, 0xEF, 0, 0x10, 0xFF, 0x0A, 0xA0}), entry({})}),
            "02ABCDEF0010FF0AA00000000000000000");
  // The count is kept to 8 bits; every entry still follows.
  const std::string big = hex_encode_points(std::vector<modulation_entry>(258));
  // 258 is 0x102, whose low eight bits are 0x02. The length is still 2 + 258 * 16 = 4130 digits.
  EXPECT_EQ(big.substr(0, 2), "02");
  EXPECT_EQ(big.size(), 2u + 258 * 16);
}

TEST(IsManagedConfigKey, PrefixesByModemType) {
  struct row {
    uint32_t type;
    const char* line;
    bool managed;
  };
  // Matching starts at the line's first character and respects case, so an indented or lower-case
  // key passes as an ordinary line. The two sets of keys do not overlap: what type 58 supplies,
  // the other types copy from the file, and the reverse.
  const row rows[] = {
      {52, "SAT_ID#0=3", true},
      {52, "ETHER_IP_SNET#0=10.0.0.0", true},
      {52, "XR_NODE_ID#0=9", true},
      {52, "SAT_IDENTITY", true},  // a prefix, not a key
      {52, "SERVICE_AREA_ID#0=3", false},
      {52, "  SAT_ID#0=3", false},
      {52, "sat_id#0=3", false},
      {52, "", false},
      {99, "SAT_ID#0=3", true},  // any type but 58 is treated like 52
      {99, "SERVICE_AREA_ID#0=3", false},
      {58, "SERVICE_AREA_ID#0=3", true},
      {58, "SAT_ID#0=3", false},
      {58, "ETHER_IP_SNET#0=1", false},
      {58, "XR_NODE_ID#0=1", false},
      {58, "SERVICE_AREA", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(is_managed_config_key(r.type, r.line), r.managed) << r.type << " '" << r.line << "'";
}

// The writer appends, so starting from an empty vector makes the result exactly what one call
// produced.
std::string text_of(uint32_t type, uint32_t area, const std::string& hex, const std::string& file) {
  std::istringstream in(file);
  std::vector<char> text;
  write_modem_config(type, service_area_id(area), hex, in, text);
  return std::string(text.begin(), text.end());
}

// Managed lines vanish and the area line comes last. A register line with " C001" is cut after
// C001 and gets the hex there, so C00100 with the one-entry table becomes C001 followed by
// 010102030405060708. Without such a line one is appended, numbered one above the last register
// line's index, as with #4 and then #2, which give #3.
TEST(WriteModemConfig, TextsOfTheRules) {
  struct row {
    const char* what;
    uint32_t type;
    uint32_t area;
    std::string hex;
    std::string file;
    std::string text;
  };
  const row rows[] = {
      {"the register line completed in place", 52, 7, one_entry_hex,
       "KEY_A#0=1\nSAT_ID#0=3\nXR_REG_EXTRA#2 = C00100\n",
       "KEY_A#0=1\nXR_REG_EXTRA#2 = C001010102030405060708\nSAT_ID#0=7\n"},
      {"without a register line one is appended", 52, 7, one_entry_hex, "KEY_A#0=1\nSAT_ID#0=3\n",
       "KEY_A#0=1\nXR_REG_EXTRA#0       = C001010102030405060708\nSAT_ID#0=7\n"},
      {"no file at all", 52, 7, "00", "", "XR_REG_EXTRA#0       = C00100\nSAT_ID#0=7\n"},
      {"type 58 keeps SAT_ID and supplies SERVICE_AREA_ID", 58, 3, "00",
       "SAT_ID#0=3\nSERVICE_AREA_ID#0=3\n",
       "SAT_ID#0=3\nXR_REG_EXTRA#0       = C00100\nSERVICE_AREA_ID#0=3\n"},
      {"type 52 keeps SERVICE_AREA_ID", 52, 3, "00", "SERVICE_AREA_ID#0=9\nXR_NODE_ID#0=2\n",
       "SERVICE_AREA_ID#0=9\nXR_REG_EXTRA#0       = C00100\nSAT_ID#0=3\n"},
      {"indented keys are not managed", 52, 1, "00", "  SAT_ID#0=3\n",
       "  SAT_ID#0=3\nXR_REG_EXTRA#0       = C00100\nSAT_ID#0=1\n"},
      {"the index is one character: 12 reads as 1", 52, 1, "00", "XR_REG_EXTRA#12 = 1234\n",
       "XR_REG_EXTRA#12 = 1234\nXR_REG_EXTRA#2       = C00100\nSAT_ID#0=1\n"},
      {"the last register line sets the index", 52, 1, "00", "XR_REG_EXTRA#4 = 1\nXR_REG_EXTRA#2 = 2\n",
       "XR_REG_EXTRA#4 = 1\nXR_REG_EXTRA#2 = 2\nXR_REG_EXTRA#3       = C00100\nSAT_ID#0=1\n"},
      {"the index follows the line's first #", 52, 1, "00", "A#5 XR_REG_EXTRA#1 = 1\n",
       "A#5 XR_REG_EXTRA#1 = 1\nXR_REG_EXTRA#6       = C00100\nSAT_ID#0=1\n"},
      {"a register line without a digit keeps the index", 52, 1, "00", "XR_REG_EXTRA#x = 1\n",
       "XR_REG_EXTRA#x = 1\nXR_REG_EXTRA#0       = C00100\nSAT_ID#0=1\n"},
      {"both C001 lines completed, no line appended", 52, 1, one_entry_hex,
       "XR_REG_EXTRA#1 = C001FF C001EE\nXR_REG_EXTRA#3 = C001\n",
       "XR_REG_EXTRA#1 = C001010102030405060708\nXR_REG_EXTRA#3 = C001010102030405060708\nSAT_ID#0=1\n"},
      {"C001 outside a register line is copied as it is", 52, 1, "00", "OTHER#0 = C001AA\n",
       "OTHER#0 = C001AA\nXR_REG_EXTRA#0       = C00100\nSAT_ID#0=1\n"},
      {"C001 without its space is not the register", 52, 1, "00", "XR_REG_EXTRA#1 =C001AA\n",
       "XR_REG_EXTRA#1 =C001AA\nXR_REG_EXTRA#2       = C00100\nSAT_ID#0=1\n"},
      {"empty lines are dropped, a last line without its end kept", 52, 1, "00", "\n\nA=1\n\nB=2",
       "A=1\nB=2\nXR_REG_EXTRA#0       = C00100\nSAT_ID#0=1\n"},
      {"carriage returns stay, except on a cut line", 52, 1, "00",
       "A=1\r\nSAT_ID#0=3\r\nXR_REG_EXTRA#2 = C00111\r\n\r\n",
       "A=1\r\nXR_REG_EXTRA#2 = C00100\n\r\nSAT_ID#0=1\n"},
      {"the area is written signed", 52, 4294967295u, "00", "", "XR_REG_EXTRA#0       = C00100\nSAT_ID#0=-1\n"},
      {"so in the type 58 line", 58, 2147483648u, "00", "",
       "XR_REG_EXTRA#0       = C00100\nSERVICE_AREA_ID#0=-2147483648\n"},
  };
  // The row's text names the failure, since the compared strings alone do not tell which rule
  // broke.
  for (const row& r : rows) EXPECT_EQ(text_of(r.type, r.area, r.hex, r.file), r.text) << r.what;
}

// A stream that failed to open yields no lines, so an area without a file still gets a register
// line and its area line.
TEST(WriteModemConfig, AFileThatDidNotOpenReadsAsEmpty) {
  std::ifstream missing("/nonexistent/modem-config-1");
  std::vector<char> text;
  write_modem_config(52, service_area_id(1), "00", missing, text);
  EXPECT_EQ(std::string(text.begin(), text.end()), "XR_REG_EXTRA#0       = C00100\nSAT_ID#0=1\n");
}

TEST(ModemConfigFileNumber, NamesOfUploads) {
  struct row {
    const char* name;
    bool ok;
    int64_t number;
  };
  // The accepted numbers reach from the signed range up to the top of the unsigned one: 4294967295
  // passes and 4294967296 does not. The digits or the minus sign must follow the prefix directly,
  // so a blank or a plus sign is refused.
  const row rows[] = {
      {"modem-config-7", true, 7},
      {"modem-config-007", true, 7},
      {"modem-config-12abc", true, 12},
      {"modem-config--5", true, -5},
      {"modem-config-4294967295", true, 4294967295},
      {"modem-config-4294967296", false, 0},
      {"modem-config--2147483649", false, 0},
      {"modem-config-99999999999999999999", false, 0},
      {"modem-config-x", false, 0},
      {"modem-config-", false, 0},
      {"modem-config- 7", false, 0},
      {"modem-config-+7", false, 0},
      {"modem-config--", false, 0},
      {"modem-config7", false, 0},
      {"service-areas", false, 0},
  };
  for (const row& r : rows) {
    int64_t n = 0;
    EXPECT_EQ(modem_config_file_number(r.name, n), r.ok) << r.name;
    // The number is compared on success alone; what a refused name leaves in n is not part of the
    // test.
    if (r.ok) {
      EXPECT_EQ(n, r.number) << r.name;
    }
  }
}

}  // namespace
}  // namespace mivo
