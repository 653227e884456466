// Output pipes: the pipe objects of the client's module.

#include "pemb/tessor_pipe.h"

#include "qorv/qorv.h"

namespace {

obj_template_t *pipe_obj = nullptr;

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

}  // namespace

status_t tessor_pipe_init(void) {
    qorv_module_t *mod = qorv_find_module(X("tessor"), nullptr);
    if (mod == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    pipe_obj = qorv_find_object(mod, X("pipe"));
    return pipe_obj != nullptr ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
}

obj_template_t *tessor_pipe_get_obj(void) { return pipe_obj; }
