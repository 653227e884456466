// Shared pieces of the schema folder: leaf texts of replies, a session's transport, checked
// module file names, module cache paths and whole-file copies.
#ifndef VELORIN_PEMB_TESSOR_SCHEMA_FILE_H
#define VELORIN_PEMB_TESSOR_SCHEMA_FILE_H

#include <string>

#include "qorv/xml_util.h"
#include "status/status.h"

struct ses_cb_t_;
struct session_cb_t_;
struct val_value_t_;

namespace schema_file {

inline const char *text_or(const xmlChar *text, const char *fallback) {
    return text != nullptr ? C(text) : fallback;
}

// "name@revision.ext" or "name.ext" (an empty revision counts as none).
std::string module_file_name(const xmlChar *module, const xmlChar *revision, const char *ext);

// The module cache's file of the module: its folder (or ".") and "name@revision.yang".
std::string cache_file_path(const xmlChar *module, const xmlChar *revision);

// The text of the child leaf 'name' (any namespace), or NULL when it is missing or was
// not read cleanly.
const xmlChar *child_str(const val_value_t_ *parent, const char *name);

// Copy 'source' to 'target' through a temporary file renamed over the target at the end,
// so no half-written module file is ever seen. 0; 100 a file cannot be opened; 103 a
// read, write or the rename failed.
status_t copy_whole_file(const char *source, const std::string &target);

// Write 'data' as the whole content of 'target' the same way.
status_t write_whole_file(const std::string &target, const char *data, size_t len);

// The same two for files of a session's own folder: scratch space that goes with the
// session, so written in place without the temporary name and the flush to disk (a
// warm-cache connect copies every module there); a failed write removes the file.
status_t copy_scratch_file(const char *source, const std::string &target);
status_t write_scratch_file(const std::string &target, const char *data, size_t len);

}  // namespace schema_file

#endif
