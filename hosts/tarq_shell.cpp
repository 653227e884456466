// The shell of the management server's host: opens its session to the local server.

#include "host_main.h"

int main(int argc, char *argv[]) { return host_main(argc, argv, PROG_MODE_SHELL); }
