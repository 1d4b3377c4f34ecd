/*
 * Hands control to run() and exits with status 0 afterwards.
 */
#include "lib.h"

int main() { kelvane_viewer_lib::run(); }
