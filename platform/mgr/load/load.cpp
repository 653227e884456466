// File and buffer loaders over the core library's XML reader.

#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mgr/mgr_load.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/xml_rd.h"

namespace {

constexpr status_t kReaderStartFailed = 212;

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

// False, with *res set, when the file cannot be read: 0 for a missing file that may be
// missing, else 212.
bool file_ok(const xmlChar *filespec, bool missing_ok, status_t *res) {
    bool missing = false;
    if (readable(filespec, &missing)) return true;
    set(res, missing && missing_ok ? static_cast<status_t>(STATUS_OK) : kReaderStartFailed);
    return false;
}

val_value_t *load(const xmlChar *filespec, obj_template_t *obj, bool missing_ok, status_t *res) {
    if (!file_ok(filespec, missing_ok, res)) return nullptr;
    status_t r = STATUS_OK;
    val_value_t *val = xml_parse_file(filespec, obj, &r);
    set(res, r);
    return val;
}

// The file as raw XML, sent later as it stands: the content of the request's input (one
// element or several siblings). What would break the message around it is refused: text
// that is not well-formed, and the end-of-message marker of base:1.0 framing. An XML
// declaration at the start is dropped, since it may not appear inside a message.
val_value_t *load_raw(const xmlChar *filespec, obj_template_t *obj, bool missing_ok, status_t *res) {
    if (!file_ok(filespec, missing_ok, res)) return nullptr;
    std::ifstream in(C(filespec), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        set(res, kReaderStartFailed);
        return nullptr;
    }
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.compare(start, 5, "<?xml") == 0) {
        size_t end = text.find("?>", start);
        start = end == std::string::npos ? start : end + 2;
    }
    text.erase(0, start);
    if (text.find("]]>]]>") != std::string::npos) {
        log_error("\nError: '%s' holds the end-of-message marker ]]>]]>; not sent as raw XML", C(filespec));
        set(res, STATUS_INVALID_VALUE);
        return nullptr;
    }
    // Well-formed as the content of an element; no network, no entity expansion.
    std::string wrapped = "<raw>" + text + "</raw>";
    if (wrapped.size() > static_cast<size_t>(INT32_MAX)) {
        log_error("\nError: '%s' is too large to send as raw XML", C(filespec));
        set(res, STATUS_INVALID_VALUE);
        return nullptr;
    }
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        const xmlError *e = xmlGetLastError();
        log_error("\nError: '%s' is not well-formed XML (%s)", C(filespec),
                  e != nullptr && e->message != nullptr ? e->message : "unreadable");
        set(res, STATUS_INVALID_VALUE);
        return nullptr;
    }
    std::string first_name;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            first_name = C(n->name);
            break;
        }
    }
    xmlFreeDoc(doc);
    const xmlChar *name = obj != nullptr ? obj_get_name(obj) : nullptr;
    if (name == nullptr) name = reinterpret_cast<const xmlChar *>(first_name.empty() ? "input" : first_name.c_str());
    val_value_t *val = val_make_rawxml_value(name, obj != nullptr ? obj_get_nsid(obj) : 0,
                                             reinterpret_cast<const xmlChar *>(text.c_str()));
    if (val == nullptr) {
        set(res, STATUS_INTERNAL_MEM);
        return nullptr;
    }
    val->obj = obj;  // mgr_load_expand_rawxml reads it against this object
    set(res, STATUS_OK);
    return val;
}

// Reads a raw node's text and puts the result in place of the text.
status_t expand_one(val_value_t *raw) {
    if (val_get_extra(raw)->intern_buf == nullptr) return STATUS_OK;
    dlq_hdrT q;
    dlq_createSQue(&q);
    val_extra_t *rx = val_own_extra(raw);
    status_t res = xml_parse_buffer(rx->intern_buf, raw->obj, &q);
    if (res != STATUS_OK && dlq_empty(&q)) return res;
    // The text may hold the node's own element, or only its content.
    auto *first = static_cast<val_value_t *>(dlq_firstEntry(&q));
    val_value_t *holder = nullptr;
    if (dlq_count(&q) == 1 && val_name(first) != nullptr && val_name(raw) != nullptr &&
        std::strcmp(C(val_name(first)), C(val_name(raw))) == 0) {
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
    std::free(rx->intern_buf);
    rx->intern_buf = nullptr;
    val_set_btyp(raw, holder->btyp == QORV_BT_INTERN ? QORV_BT_CONTAINER : holder->btyp);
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
    val_value_t *val = use_rawxml ? load_raw(filespec, obj, false, &res) : load(filespec, obj, false, &res);
    // The reader has logged why the text is no value; a file it could not even open
    // is said here, unless the caller falls back to sending the file as it is.
    if (val == nullptr && res == kReaderStartFailed && !use_rawxml) {
        log_error("\nError: cannot read '%s' (%s)", filespec ? C(filespec) : "", get_error_string(res));
    }
    return val;
}

val_value_t *mgr_load_extern_file_ex3(const xmlChar *filespec, obj_template_t *obj, bool use_rawxml,
                                      bool keep_rawxml, bool missing_ok, status_t *res) {
    (void)keep_rawxml;
    return use_rawxml ? load_raw(filespec, obj, missing_ok, res) : load(filespec, obj, missing_ok, res);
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
