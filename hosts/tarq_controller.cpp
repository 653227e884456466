// The controller: sends RPCs to many sessions on behalf of a controlling program.

#include "host_main.h"

int main(int argc, char *argv[]) { return host_main(argc, argv, PROG_MODE_CONTROLLER); }
