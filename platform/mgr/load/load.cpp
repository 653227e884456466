// File and buffer loaders over the core library's XML reader.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mgr/mgr_load.h"
#include "qorv/log.h"
#include "qorv/xml_rd.h"

namespace {

constexpr status_t kReaderStartFailed = 212;

const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

void set(status_t *res, status_t v) {
    if (res != nullptr) *res = v;
}

bool readable(const xmlChar *filespec, bool *missing) {
    *missing = false;
    if (filespec == nullptr || filespec[0] == 0) return false;
    struct stat st {};
    if (::stat(C(filespec), &st) != 0) {
        *missing = errno == ENOENT;
        return false;
    }
    return S_ISREG(st.st_mode) && ::access(C(filespec), R_OK) == 0;
}

val_value_t *load(const xmlChar *filespec, obj_template_t *obj, bool missing_ok, status_t *res) {
    bool missing = false;
    if (!readable(filespec, &missing)) {
        set(res, missing && missing_ok ? static_cast<status_t>(STATUS_OK) : kReaderStartFailed);
        return nullptr;
    }
    status_t r = STATUS_OK;
    val_value_t *val = xml_parse_file(filespec, obj, &r);
    set(res, r);
    return val;
}

// Reads a raw node's text and puts the result in place of the text.
status_t expand_one(val_value_t *raw) {
    if (val_get_extra(raw)->intern_buf == nullptr) return STATUS_OK;
    dlq_hdrT q;
    dlq_createSQue(&q);
    status_t res = xml_parse_buffer(raw->extra->intern_buf, raw->obj, &q);
    if (res != STATUS_OK && dlq_empty(&q)) return res;
    // The text may hold the node's own element, or only its content.
    auto *first = static_cast<val_value_t *>(dlq_firstEntry(&q));
    val_value_t *holder = nullptr;
    if (dlq_count(&q) == 1 && first->name != nullptr && raw->name != nullptr &&
        std::strcmp(C(first->name), C(raw->name)) == 0) {
        holder = static_cast<val_value_t *>(dlq_deque(&q));
    } else {
        holder = val_new_value();
        if (holder == nullptr) {
            val_clean_valQ(&q);
            return STATUS_INTERNAL_MEM;
        }
        holder->btyp = QORV_BT_CONTAINER;
        while (auto *child = static_cast<val_value_t *>(dlq_deque(&q))) val_add_child(child, holder);
    }
    std::free(raw->extra->intern_buf);
    raw->extra->intern_buf = nullptr;
    raw->btyp = holder->btyp == QORV_BT_INTERN ? QORV_BT_CONTAINER : holder->btyp;
    if (holder->str != nullptr) {
        // A copy: the reader may keep a text in its node's own block.
        xmlChar *text = xml_strdup(holder->str);
        if (text == nullptr) {
            val_free_value(holder);
            return STATUS_INTERNAL_MEM;
        }
        if ((raw->flags & VAL_FL_STR_INNODE) == 0) std::free(raw->str);
        raw->flags &= ~VAL_FL_STR_INNODE;
        raw->str = text;
    }
    val_move_children(holder, raw);
    val_free_value(holder);
    return res;
}

}  // namespace

extern "C" {

val_value_t *mgr_load_extern_file(const xmlChar *filespec, obj_template_t *obj, status_t *res) {
    return load(filespec, obj, false, res);
}

val_value_t *mgr_load_extern_file_ex(const xmlChar *filespec, obj_template_t *obj, uint32_t flags,
                                     status_t *res) {
    (void)flags;
    return load(filespec, obj, false, res);
}

val_value_t *mgr_load_extern_file_ex2(const xmlChar *filespec, obj_template_t *obj, bool use_rawxml,
                                      bool keep_rawxml) {
    (void)keep_rawxml;
    status_t res = STATUS_OK;
    val_value_t *val = load(filespec, obj, false, &res);
    // The reader has logged why the text is no value; a file it could not even open
    // is said here, unless the caller falls back to sending the file as it is.
    if (val == nullptr && res == kReaderStartFailed && !use_rawxml) {
        log_error("\nError: cannot read '%s' (%s)", filespec ? C(filespec) : "", get_error_string(res));
    }
    return val;
}

val_value_t *mgr_load_extern_file_ex3(const xmlChar *filespec, obj_template_t *obj, bool use_rawxml,
                                      bool keep_rawxml, bool missing_ok, status_t *res) {
    (void)use_rawxml;
    (void)keep_rawxml;
    return load(filespec, obj, missing_ok, res);
}

val_value_t *mgr_load_xml_buffer(const xmlChar *buffer, obj_template_t *obj, status_t *res) {
    if (buffer == nullptr) {
        set(res, STATUS_INTERNAL_PTR);
        return nullptr;
    }
    status_t r = STATUS_OK;
    val_value_t *val = xml_parse_buffer_one(C(buffer), std::strlen(C(buffer)), obj, &r);
    set(res, r);
    return val;
}

status_t mgr_load_expand_rawxml(val_value_t *val) {
    if (val == nullptr) return STATUS_INTERNAL_PTR;
    // Iterative walk: expanded nodes hold fresh trees that need no second look.
    std::vector<val_value_t *> todo{val};
    status_t first = STATUS_OK;
    while (!todo.empty()) {
        val_value_t *v = todo.back();
        todo.pop_back();
        if (val_is_raw_xml(v)) {
            status_t res = expand_one(v);
            if (res != STATUS_OK && first == STATUS_OK) first = res;
            continue;
        }
        for (val_value_t *c = val_get_first_child(v); c != nullptr; c = val_get_next_child(c)) {
            todo.push_back(c);
        }
    }
    return first;
}

}  // extern "C"
