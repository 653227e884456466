// vexa-app: hosts server instrumentation libraries as a sub-agent of the management server.

#include "vexa_app.h"

int main(int argc, char **argv) {
    return vexa_app_exit_code(vexa_app_run(argc, argv));
}
