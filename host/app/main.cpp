/*
 * Hands the command line to qv::run and returns its exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return qv::run(argc, argv); }
