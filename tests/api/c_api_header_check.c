/* The public C header alone, in a C11 translation unit: it must need nothing else. */
#include "pemb/c_api_vudevir.h"

#include <stddef.h>

int c_api_header_check(void);

int c_api_header_check(void) {
    ymodule_type *module = NULL;
    return ymoduleName(module) == NULL && yError() == 4 ? 0 : 1;
}
