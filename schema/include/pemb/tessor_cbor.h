/*
 * SID information of the YANG-to-CBOR mapping. Today only the output object of the SID
 * request is asked for, and the client has none yet.
 */
#ifndef VELORIN_PEMB_TESSOR_CBOR_H
#define VELORIN_PEMB_TESSOR_CBOR_H

#include "pemb/pemb_export.h"

struct obj_template_t_;

/* The output object of "get-yang-sid-data"; NULL while the client has no such module. */
PEMB_EXPORT struct obj_template_t_ *yang_cbor_sidinfo_obj(void);

#endif
