// The facts each program carries about the build it came from.
#pragma once
#include <cstdint>
#include <string>

namespace build_info {

struct calendar_date {
  int day = 0;
  int month = 0;
  int year = 0;
};

// 01 01 03 00: marker byte, then major, minor and patch.
const int8_t* version();
const char* revision();
const char* revision_id();
const char* revision_date_text();
const calendar_date& revision_date();
const char* compiler();
const char* user();
const char* date();
const char* timestamp();

const char* month_name(int month);
// "2010-11-02 11:19:54 -0700": missing fields read as 0.
calendar_date parse_revision_date(const char* text);

// The banner's lines; the revision id line only when asked for.
std::string banner(bool with_revision_id, const char* line_end);

}  // namespace build_info

// The daemon's "--version" banner on standard output.
void print_version_banner();
