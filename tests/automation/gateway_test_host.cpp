// A gateway host for the tests: the engine in gateway mode (program mode 5) with its
// command line, run as the shipped hosts run.

#include "host_main.h"

int main(int argc, char *argv[]) { return host_main(argc, argv, PROG_MODE_GATEWAY); }
