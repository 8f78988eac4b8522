/*
 * Hands the command line to `brackmoor::run` and returns its result.
 */
#include "desktop/run.hpp"

int main(int argc, char** argv) { return brackmoor::run(argc, argv); }
