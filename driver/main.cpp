/*
 * Hands the command line to lnkshow_main and returns its exit status.
 */
#include "driver/lnkshow.h"

int main(int argc, char** argv) {
    return lnkshow_main(argc, argv);
}
