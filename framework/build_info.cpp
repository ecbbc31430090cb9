/*
 * Hands out the facts fixed when the program was compiled and lays them out as a labelled banner.
 * The revision date alone is parsed, on first use, and then shared. The banner takes each value
 * through the accessors and leaves the line end to its caller; print_version_banner asks for CR LF
 * and writes to standard output.
 */
#include "framework/build_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build_facts.h"

namespace build_info {

const int8_t* version() {
  static const int8_t record[4] = {1, 1, 3, 0};
  return record;
}

const char* revision() { return DRAV_REVISION; }
const char* revision_id() { return DRAV_REVISION_ID; }
const char* revision_date_text() { return DRAV_REVISION_DATE; }
const char* compiler() { return __VERSION__; }
const char* user() { return DRAV_BUILD_USER; }
const char* date() { return __DATE__; }
const char* timestamp() { return __DATE__ " " __TIME__; }

// Fields are found by their dashes, not by column. atoi stops at the first non-digit, so
// "2010-11-02 11:19:54 -0700" gives 2010, 11 and 2, and the time is ignored.
calendar_date parse_revision_date(const char* text) {
  calendar_date d;
  d.year = std::atoi(text);
  const char* p = std::strchr(text, '-');
  if (!p) return d;
  d.month = std::atoi(p + 1);
  p = std::strchr(p + 1, '-');
  if (!p) return d;
  d.day = std::atoi(p + 1);
  return d;
}

const calendar_date& revision_date() {
  static const calendar_date parsed = parse_revision_date(revision_date_text());
  return parsed;
}

const char* month_name(int month) {
  static const char* const names[] = {"January", "Febuary", "March",     "April",   "May",      "June",
                                      "July",    "August",  "September", "October", "November", "December"};
  // Also catches the 0 that a missing month field parses to.
  if (month < 1 || month > 12) return "???";
  return names[month - 1];
}

std::string banner(bool with_revision_id, const char* line_end) {
  const int8_t* v = version();
  const calendar_date& d = revision_date();
  std::string out;
  // v[0] is the marker and is not printed: 1, 1, 3, 0 becomes "1.3.0".
  out += "Version: " + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]) + line_end;
  out += std::string("Revision: ") + revision() + line_end;
  if (with_revision_id) out += std::string("Revision ID: ") + revision_id() + line_end;
  out += std::string("Revision Date: ") + month_name(d.month) + " " + std::to_string(d.day) + ", " +
         std::to_string(d.year) + line_end;
  out += std::string("Compiler: ") + compiler() + line_end;
  out += std::string("Build User: ") + user() + line_end;
  out += std::string("Build Date: ") + timestamp() + line_end;
  return out;
}

}  // namespace build_info

void print_version_banner() {
  std::fputs(build_info::banner(true, "\r\n").c_str(), stdout);
  std::fflush(stdout);
}
