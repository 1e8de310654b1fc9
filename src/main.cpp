/*
 * Hands the main thread to run, which ends the process itself.
 */
#include "lib/run.hpp"

int main() { dorvane_lib::run(); }
