/*
 * The command history file: loading it into a line editor and saving the editor's
 * lines to it, in the line editor's own format (a "# <time> <group>" line before each
 * command line; times in local time, to the second).
 *
 * Several clients of one user share the default history file. A save of that file adds
 * to what the file holds now the lines this client typed since it last read or wrote
 * the file, each at its place in time order; the newest lines that fit the line
 * editor's history buffer are kept. Lines another client saved meanwhile therefore
 * stay, also one with the same text and time as one of this client's: lines are
 * counted, not matched as a set. A "history clear"
 * since the last load or save also drops the lines the file held then (not those
 * another client added since). The read, the merge and the write run under the lock of
 * tessor_file_merge.h, and the file is replaced through a temporary file. A file named
 * otherwise is written whole, as the editor holds it.
 *
 * The baseline (the lines of the default file when this client last read or wrote it)
 * is process-wide and belongs to the engine thread.
 *
 * Not for: the history command's forms (tessor_local), recall.
 */
#ifndef VELORIN_PEMB_TESSOR_HISTORY_H
#define VELORIN_PEMB_TESSOR_HISTORY_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct GetLine;

/* Load the history file 'expanded' into 'gl' (comment prefix "#"), replacing its lines;
 * the default file is read once, and the lines of that read are the editor's and the
 * baseline of the next save. 0; 274 when the editor cannot load the file (a missing
 * file loads nothing and is no failure). */
PEMB_EXPORT status_t tessor_history_load(struct GetLine *gl, const xmlChar *expanded);

/* Save the lines of 'gl' to 'file' ("~" expanded here) as the module says; records the
 * file's time. 0; the status of a failed read of the file as it is now (nothing
 * written) or of the write. */
PEMB_EXPORT status_t tessor_history_save(struct GetLine *gl, const xmlChar *file);

/* The history of the editor was cleared ("history clear"). */
PEMB_EXPORT void tessor_history_cleared(void);

/* Forget the baseline (start-up). */
PEMB_EXPORT void tessor_history_forget_baseline(void);

#endif
