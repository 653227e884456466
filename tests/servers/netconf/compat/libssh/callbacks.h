/* See libssh.h next to this file. */
#include "libssh.h"
