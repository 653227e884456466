// Where the value writers and dumps send their text: a user file (replaced atomically),
// a heap buffer or a caller's function.
#include <cstdio>

#include "qorv/atomic_file.h"
#include "val/val_internal.h"

namespace qorv_val {

status_t write_document(Out &out, const WrOpts &opts, const std::function<status_t()> &body) {
    if (opts.startindent > 0) {
        out.buf.append(static_cast<size_t>(opts.startindent), ' ');
    }
    status_t res = body();
    if (opts.indent > 0) {
        out.put('\n');
    }
    if (!out.flush()) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

status_t write_file_atomic(const xmlChar *filespec, const std::function<status_t(Out &)> &body) {
    if (!filespec || !*filespec) {
        return STATUS_INTERNAL_PTR;
    }
    qorv::AtomicFile file;
    if (file.begin(cs(filespec)) != STATUS_OK) {
        return STATUS_SYS_CANNOT_OPEN_FILE;  // what the XML and JSON file writers report
    }
    Out out;
    out.sink = [&file](const char *d, size_t n) { return file.write(d, n); };
    status_t res = body(out);
    // A left-out node (228) is reported but the rest of the file is still good.
    const bool good = res == STATUS_OK || res == STATUS_INVALID_NAME;
    if (!out.flush() && good) {
        res = STATUS_SYS_CANNOT_WRITE_FILE;
    }
    if (res != STATUS_OK && res != STATUS_INVALID_NAME) {
        return res;  // the file's destructor drops the temporary file
    }
    status_t cres = file.commit();
    return cres != STATUS_OK ? cres : res;
}

status_t take_buffer(const Out &out, xmlChar **buff, uint32_t *len) {
    if (out.buf.size() > UINT32_MAX - 1) {
        return STATUS_TOO_BIG;
    }
    *buff = dup_view(out.buf);
    if (!*buff) {
        return STATUS_INTERNAL_MEM;
    }
    if (len) {
        *len = static_cast<uint32_t>(out.buf.size());
    }
    return STATUS_OK;
}

void sink_to(Out &out, wr_fn_t fn, void *cookie) {
    out.sink = [fn, cookie](const char *d, size_t n) { return fn(cookie, d, n); };
}

}  // namespace qorv_val
