/*
 * Wraps one curses screen, held in file-level state, behind plain functions and key codes. A
 * successful open() must come before the drawing and key calls, and close() ends the screen and
 * clears that state. Text from put() collects in curses' window until refresh() sends it, while
 * key() turns curses' codes into the header's and passes other characters through.
 */
#include "tools/view_term.h"

#include <curses.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace term {

namespace {
FILE* tty = nullptr;
SCREEN* screen = nullptr;
bool colours = false;
constexpr short kEventPair = 1;
}  // namespace

bool open(bool& colour) {
    // Standard input may be a pipe, so keys then come from the terminal itself; if that cannot be
    // opened, stdin is used after all.
    tty = ::isatty(STDIN_FILENO) != 0 ? nullptr : std::fopen("/dev/tty", "r");
    screen = newterm(nullptr, stdout, tty != nullptr ? tty : stdin);
    if (screen == nullptr) {
        if (tty != nullptr) std::fclose(tty);
        tty = nullptr;
        return false;
    }
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    // getch gives up after 50 ms with ERR, which key() returns as kNone.
    timeout(50);
    colours = std::getenv("NO_COLOR") == nullptr && has_colors();
    if (colours) {
        start_color();
        use_default_colors();
        init_pair(kEventPair, COLOR_RED, -1);
    }
    colour = colours;
    return true;
}

void close() {
    if (screen == nullptr) return;
    curs_set(1);
    endwin();
    delscreen(screen);
    screen = nullptr;
    // Closed after delscreen, since the screen reads its keys from this file.
    if (tty != nullptr) std::fclose(tty);
    tty = nullptr;
}

int key() {
    const int k = getch();
    switch (k) {
        case ERR:
            return kNone;
        case KEY_UP:
            return kUp;
        case KEY_DOWN:
            return kDown;
        case KEY_PPAGE:
            return kPageUp;
        case KEY_NPAGE:
            return kPageDown;
        case KEY_HOME:
            return kHome;
        case KEY_END:
            return kEnd;
        case KEY_ENTER:
        case '\n':
        case '\r':
            return kEnter;
        case KEY_BACKSPACE:
        case 127:
        case 8:
            return kBackspace;
        case KEY_RESIZE:
            return kResize;
        case 27:
            return kEscape;
        default:
            return k;
    }
}

int lines() {
    return LINES;
}
int cols() {
    return COLS;
}
void erase() {
    ::erase();
}
void refresh() {
    ::refresh();
}

void put(int y, int x, const std::string& text, int width, unsigned attr) {
    if (width <= 0) return;
    std::string s;
    for (const char c : text) {
        if (static_cast<int>(s.size()) >= width) break;
        const auto u = static_cast<unsigned char>(c);
        // One character per octet keeps the size of s equal to the columns used; a two-octet UTF-8
        // letter becomes two dots.
        s += u >= 0x20 && u < 0x7F ? c : '.';
    }
    int a = 0;
    if ((attr & kReverse) != 0) a |= A_REVERSE;
    if ((attr & kBold) != 0) a |= A_BOLD;
    if ((attr & kEvent) != 0) a |= colours ? COLOR_PAIR(kEventPair) | A_BOLD : A_BOLD;
    attron(a);
    mvaddnstr(y, x, s.c_str(), width);
    attroff(a);
}

void cursor(bool visible, int y, int x) {
    curs_set(visible ? 1 : 0);
    if (visible) move(y, x);
}

}  // namespace term
