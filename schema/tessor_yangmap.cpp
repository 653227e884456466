// Yangmap files.

#include "pemb/tessor_yangmap.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mgr/mgr_load.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {

struct yangmap_t {
    std::string source;     // expanded file name
    val_value_t *value;     // owned
};

obj_template_t *yangmap_obj = nullptr;
std::vector<yangmap_t> yangmaps;

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

}  // namespace

status_t yangmap_init(void) {
    if (yangmap_obj != nullptr) {
        return STATUS_OK;
    }
    qorv_module_t *mod = nullptr;
    status_t res = qorvmod_load_module(X("harvane-yangmap"), nullptr, nullptr, &mod);
    if (res != STATUS_OK) {
        return res;
    }
    yangmap_obj = qorv_find_object(mod, X("yangmap"));
    return yangmap_obj != nullptr ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
}

status_t yangmap_load(const xmlChar *filespec) {
    if (filespec == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (yangmap_obj == nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    status_t res = STATUS_OK;
    xmlChar *full = qorv_get_source(filespec, &res);
    if (full == nullptr || res != STATUS_OK) {
        free(full);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    std::string source(reinterpret_cast<const char *>(full));
    free(full);
    for (const yangmap_t &map : yangmaps) {
        if (map.source == source) {
            log_debug("\nSkipping duplicate yangmap '%s'", source.c_str());
            return STATUS_OK;
        }
    }
    val_value_t *value = mgr_load_extern_file_ex(X(source.c_str()), yangmap_obj, 0, &res);
    if (value == nullptr || res != STATUS_OK) {
        val_free_value(value);
        if (res == STATUS_OK) {
            res = STATUS_OPERATION_FAILED;
        }
        log_error("\nError: Failed to parse yangmap file '%s' (%s)", source.c_str(),
                  get_error_string(res));
        return res;
    }
    try {
        yangmaps.push_back(yangmap_t{source, value});
    } catch (...) {
        val_free_value(value);
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

void yangmap_cleanup(void) {
    for (yangmap_t &map : yangmaps) {
        val_free_value(map.value);
    }
    yangmaps.clear();
    yangmaps.shrink_to_fit();
    // The module goes with the core library's registry; look it up again next time.
    yangmap_obj = nullptr;
}

status_t yangmap_session_pre_setup(session_cb_t_ *, mgr_scb_t_ *) { return STATUS_OK; }

status_t yangmap_session_setup(session_cb_t_ *) { return STATUS_OK; }

status_t yangmap_check_edit(session_cb_t_ *, val_value_t_ *, uint32_t) { return STATUS_OK; }
