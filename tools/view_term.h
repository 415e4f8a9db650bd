// The terminal as the browser draws on it, over ncurses, whose header is kept to view_term.cpp:
// its names (filter, trace, ...) would clash with ours.
#pragma once

#include <string>

namespace term {

enum Attr : unsigned { kPlain = 0, kReverse = 1, kBold = 2, kEvent = 4 };
enum Key : int {
    kNone = -1,
    kUp = 0x1000,
    kDown,
    kPageUp,
    kPageDown,
    kHome,
    kEnd,
    kEnter,
    kBackspace,
    kResize,
    kEscape,
};

// Takes the terminal (keys from /dev/tty when standard input is not one); false when it cannot.
// colour is set when colours are used: the terminal has them and NO_COLOR is not set.
bool open(bool& colour);
// Gives the terminal back: the cursor, the screen, the modes.
void close();
// A key, or kNone after a short wait with none.
int key();
int lines();
int cols();
void erase();
void refresh();
// text at row y, column x, cut at width columns; every octet outside printable ASCII as '.'.
void put(int y, int x, const std::string& text, int width, unsigned attr = kPlain);
void cursor(bool visible, int y = 0, int x = 0);

}  // namespace term
