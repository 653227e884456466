/*
 * Test suites of a server control block: loading, running against expected replies,
 * saving.
 *
 * So far only the runner context's life cycle exists, and it holds no suites: loading
 * reports a missing file, and a file that exists cannot be taken in yet (273), so it
 * is never overwritten either.
 *
 * Not for: recording new tests (tessor_record_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UNIT_TEST_H
#define VELORIN_PEMB_TESSOR_UNIT_TEST_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Start the block's test-suite runner context. */
PEMB_EXPORT void tessor_ut_init(struct server_cb_t_ *server_cb);
/* Free the block's test suites. */
PEMB_EXPORT void tessor_ut_cleanup(struct server_cb_t_ *server_cb);
/* A test suite runs on the block (none can run before suites can be loaded). */
PEMB_EXPORT bool tessor_ut_active(struct server_cb_t_ *server_cb);

/* Load the test suites of 'file' (NULL: the settings' file). 'named' tells that the
 * file was named explicitly. 0; 226 when the file does not exist; 273 when it exists
 * (suites cannot be read yet); 2 for a NULL block. */
PEMB_EXPORT status_t tessor_ut_load(struct server_cb_t_ *server_cb, const xmlChar *file,
                                    bool named);
/* Write every loaded suite to 'file'. 273 (nothing can be loaded, so nothing is
 * written); 233 for a NULL block. */
PEMB_EXPORT status_t tessor_ut_save(struct server_cb_t_ *server_cb, const xmlChar *file);

#endif
