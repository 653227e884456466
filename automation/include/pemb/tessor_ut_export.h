/*
 * YAML export of one loaded test suite for a test tool outside the client: the suite,
 * one default server, and every test with its steps, each step with its command, the
 * reply it expects and, as literal blocks, its recorded request and reply.
 *
 * Written with libyaml's emitter: every string reads back as the same string with a
 * YAML 1.1 loader; null appears only where a value is absent. The document goes to a
 * temporary file that replaces the target only when it is complete.
 *
 * Not for: the test-suites file itself (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UT_EXPORT_H
#define VELORIN_PEMB_TESSOR_UT_EXPORT_H

#include "pemb/pemb_export.h"
#include "pemb/tessor_ut_types.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* The export file's name: 'export_file' expanded when given and not empty, else
 * "pemb_velorin_<suite>.yaml" in the current folder. NULL with *res on failure (228 a
 * suite name that cannot be part of a file name). */
PEMB_EXPORT xmlChar *filespec_for_export(const xmlChar *export_file, const xmlChar *suite_name,
                                         status_t *res);

/* Export the loaded suite 'suite_name' to 'export_file' (NULL or empty: the default
 * name). 0; 257 while a suite runs; 233 no suite name; 274 no such suite; 106 a reply
 * file name too long; the write's status (the old file is then kept). */
PEMB_EXPORT status_t tessor_ut_export(struct server_cb_t_ *server_cb, const xmlChar *suite_name,
                                      const xmlChar *export_file);

#endif
