// The interactive client.

#include "host_main.h"

int main(int argc, char *argv[]) { return host_main(argc, argv, PROG_MODE_CLIENT); }
