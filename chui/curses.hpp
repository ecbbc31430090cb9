// The one way the toolkit and its users include curses: functions only, no
// pseudo-function macros, so names like move() and hline() stay usable.
#pragma once
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS
#endif
#include <curses.h>

namespace chui {

// Line-drawing cells as the alternate-character-set letter of a VT100. The
// curses ACS_* values only exist once a screen is set up; these are plain
// constants, so the painter and a fake terminal work without curses, and the
// curses backend turns them into the terminal's own ACS characters.
constexpr chtype acs_hline = A_ALTCHARSET | 'q';
constexpr chtype acs_vline = A_ALTCHARSET | 'x';
constexpr chtype acs_ulcorner = A_ALTCHARSET | 'l';
constexpr chtype acs_urcorner = A_ALTCHARSET | 'k';
constexpr chtype acs_llcorner = A_ALTCHARSET | 'm';
constexpr chtype acs_lrcorner = A_ALTCHARSET | 'j';
constexpr chtype acs_ltee = A_ALTCHARSET | 't';
constexpr chtype acs_rtee = A_ALTCHARSET | 'u';
constexpr chtype acs_ttee = A_ALTCHARSET | 'w';
constexpr chtype acs_btee = A_ALTCHARSET | 'v';
constexpr chtype acs_plus = A_ALTCHARSET | 'n';

}  // namespace chui
