// Client-side validation of parameter sets.

#include "pemb/tessor_valid.h"

#include "qorv/val_util.h"
#include "qorv/xpath_val.h"

status_t tessor_valid_cli_input(server_cb_t_ *, val_value_t *valset, obj_template_t *obj) {
    if (valset == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (obj == nullptr) {
        obj = valset->obj;
    }
    status_t res = val_remove_false_when(valset);
    if (res != STATUS_OK) {
        return res;
    }
    return val_instance_check(valset, obj);
}
