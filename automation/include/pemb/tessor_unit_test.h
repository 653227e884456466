/*
 * Test suites of a server control block: loading, running against expected replies,
 * saving.
 *
 * So far only the runner context's life cycle exists, and it holds no suites.
 *
 * Not for: recording new tests (tessor_record_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UNIT_TEST_H
#define VELORIN_PEMB_TESSOR_UNIT_TEST_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Start the block's test-suite runner context. */
PEMB_EXPORT void tessor_ut_init(struct server_cb_t_ *server_cb);
/* Free the block's test suites. */
PEMB_EXPORT void tessor_ut_cleanup(struct server_cb_t_ *server_cb);

#endif
