/*
 * The test recorder of a server control block: typed commands and their replies
 * recorded as test steps.
 *
 * So far only the recorder context's life cycle exists, and it records nothing.
 *
 * Not for: running suites (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_RECORD_TEST_H
#define VELORIN_PEMB_TESSOR_RECORD_TEST_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Reset the block's recorder context. */
PEMB_EXPORT void record_test_init(struct server_cb_t_ *server_cb);
/* Free the recorder's data. */
PEMB_EXPORT void record_test_cleanup(struct server_cb_t_ *server_cb);

#endif
