// SID information of the YANG-to-CBOR mapping: only what the YANG library cache asks.

#include "pemb/tessor_cbor.h"

// The SID request's module is not part of the client yet, so no object can be given:
// reading a cached "sidinfo.xml" then ends with "definition not found".
struct obj_template_t_ *yang_cbor_sidinfo_obj(void) { return nullptr; }
