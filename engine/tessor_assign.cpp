// Result files of assignments.

#include "pemb/tessor_assign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/val_dump.h"
#include "qorv/xml_wr.h"

namespace {

// The text form of a result: created exclusively, so that a file made meanwhile by
// someone else is never overwritten either.
status_t write_text_result(const char *path, const xmlChar *text) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The status is taken from errno before logging, since the log call may itself change
        // errno.
        status_t res = errno_to_status();
        log_error("\nError: assignment file '%s' could not be opened\n", path);
        return res;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        status_t res = errno_to_status();
        // The descriptor is still ours when fdopen fails; once fdopen succeeds, fclose releases
        // the stream and the descriptor together.
        close(fd);
        log_error("\nError: assignment file '%s' could not be opened\n", path);
        return res;
    }
    status_t res = STATUS_OK;
    if (fputs(reinterpret_cast<const char *>(text), fp) == EOF || fputc('\n', fp) == EOF) {
        res = errno_to_status();
        log_error("\nError: assignment file '%s' could not be written\n", path);
    }
    // Buffered text may reach the disk only in fclose, so a full disk can first show up here. The
    // stream is closed after a failed write too, and then the earlier error is the one returned.
    if (fclose(fp) != 0 && res == STATUS_OK) {
        res = errno_to_status();
        log_error("\nError: assignment file '%s' could not be closed\n", path);
    }
    return res;
}

// The format is chosen from the path: XML and JSON go to their own writers, text is split by the
// shape of the value, and a path of no known format is refused as an invalid value.
status_t write_value_result(const char *path, const session_vars_t *vars, val_value_t *val,
                            bool with_meta) {
    const int32_t indent = vars->defindent;
    switch (qorv_get_file_result_format(X(path))) {
    case QORV_FILE_FMT_XML:
        return xml_wr_file(X(path), val, nullptr, false, true, true, with_meta, false, 0, indent);
    case QORV_FILE_FMT_JSON: return json_wr_file2(X(path), val, 0, indent, with_meta);
    case QORV_FILE_FMT_TEXT: {
        if (val_is_simple(val)) {
            // A single value is its text on one line, as a text result is.
            xmlChar *text = val_make_sprintf_string(val);
            if (text == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            status_t res = write_text_result(path, text);
            free(text);
            return res;
        }
        // A value with children is dumped through the alternate log, which must be open before the
        // dump and closed after it.
        status_t res = log_alt_open(path);
        if (res != STATUS_OK) {
            log_error("\nError: assignment file '%s' could not be opened (%s)\n", path,
                      get_error_string(res));
            return res;
        }
        val_dump_value_max(val, 0, indent, DUMP_VAL_ALT_LOG, vars->display_mode, with_meta,
                           false, LOG_LEVEL_INFO);
        log_alt_close();
        return STATUS_OK;
    }
    case QORV_FILE_FMT_NONE:
        log_error("\nError: assignment file '%s' has no known data format (.xml, .json, .txt)\n",
                  path);
        return STATUS_INVALID_VALUE;
    default: return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
}

}  // namespace

// Answers true only while file_result_guard is set. The error is already logged by then, so a
// caller just has to stop.
bool result_file_exists(const server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->result_filename == nullptr ||
        !server_cb->file_result_guard) {
        return false;
    }
    const char *path = C(server_cb->result_filename);
    struct stat st = {};
    // lstat looks at the link itself, so a dangling symbolic link counts as an existing file. A
    // failure of lstat for another reason also gives false.
    if (lstat(path, &st) != 0) {
        return false;
    }
    log_error("\nError: assignment file '%s' already exists\n", path);
    return true;
}

// A value wins over text when both are given. Once server_cb is known to be set, each path ends in
// clear_result, failures included, so the same pending file name is not used for the next line.
status_t output_file_result(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val,
                            const xmlChar *text, bool with_meta) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (server_cb->result_filename == nullptr) {
        clear_result(server_cb);
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    const char *path = C(server_cb->result_filename);
    log_debug2("\n*** output file result to '%s'", path);
    status_t res = STATUS_OK;
    if (result_file_exists(server_cb)) {
        res = STATUS_DATA_EXISTS;
    } else if (val != nullptr) {
        res = write_value_result(path, session_settings(session_cb), val, with_meta);
    } else if (text != nullptr) {
        res = write_text_result(path, text);
    } else {
        res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    clear_result(server_cb);
    return res;
}
