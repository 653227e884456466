/*
 * The guard of the test-suites file: every save of the loaded suites over that file
 * (delete, delete-test, save, the end of a recording) is made against what the file
 * holds. The default file is saved as the merge of its suites with what other clients
 * saved (tessor_file_merge.h), which keeps theirs; but a suite is deleted from it only
 * when this client read it. The guard remembers which files this client read or wrote,
 * and how each looked then; before a change it takes in the suites of a file it never
 * read (one that cannot be read is refused and left as it is). A file the setting names
 * elsewhere is written whole, so one that another client changed since is refused.
 *
 * Not for: loading and saving themselves (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UT_GUARD_H
#define VELORIN_PEMB_TESSOR_UT_GUARD_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* The path that a load or a save of 'file' reaches: the file found by the test-suites
 * file search, else the name as given; expanded ("~"). A heap copy, or NULL with *res. */
PEMB_EXPORT xmlChar *tessor_ut_file_path(const xmlChar *file, status_t *res);
/* After a load or a save of 'path' (as tessor_ut_file_path gives it): the loaded suites
 * hold every suite the file now has. */
PEMB_EXPORT void tessor_ut_mark_file(const xmlChar *path);
/* Forget every file: the loaded suites are gone (and with them the baseline of the
 * test-suites file's merge). */
PEMB_EXPORT void tessor_ut_forget_files(void);

/* Before a change of the loaded suites that will be saved to 'file' (NULL: the
 * test-suite-file setting). 0 when such a save keeps every suite of the file: it does
 * not exist, it is as this client read or wrote it, it is the default file (merged), or
 * its suites are now loaded (taken in). Otherwise an error is printed and nothing
 * changed: 2002 another client changed a file that is not the default since; the load's
 * status when it could not be taken in. */
PEMB_EXPORT status_t tessor_ut_take_in_file(struct server_cb_t_ *server_cb, const xmlChar *file);
/* The save after such a change: 2002 (with the error) when a file that is not the
 * default is no longer as this client read or wrote it; else tessor_ut_save and its
 * status. */
PEMB_EXPORT status_t tessor_ut_save_guarded(struct server_cb_t_ *server_cb, const xmlChar *file);

#endif
