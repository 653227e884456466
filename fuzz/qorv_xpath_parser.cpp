// Fuzz target: XPath expressions and YANG paths as typed by users or read from servers.
// Each input is compiled and, when it compiles, evaluated over a small value tree with a
// low work bound, so the parser, the evaluator and the conversions all see hostile text;
// it is also parsed as an instance identifier and as a RESTCONF URL path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_yang.h"

namespace {

val_value_t *make_tree() {
    val_value_t *root = xml_val_new_struct(X("data"), 0);
    val_value_t *top = xml_val_new_struct(X("top"), 0);
    val_add_child(top, root);
    for (int i = 0; i < 4; ++i) {
        val_value_t *e = xml_val_new_struct(X("entry"), 0);
        val_add_child(xml_val_new_cstring(X("k"), 0, X(std::to_string(i).c_str())), e);
        val_add_child(xml_val_new_cstring(X("name"), 0, X("n é")), e);
        val_add_meta(e, 0, X("a"), X("1.5"));
        val_add_child(e, top);
    }
    return root;
}

val_value_t *getvar(xpath_pcb_t *, const xmlChar *name, status_t *res) {
    static val_value_t *v = xml_val_new_cstring(X("v"), 0, X("42"));
    *res = name && name[0] == 'v' ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
    return *res == STATUS_OK ? v : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static val_value_t *tree = make_tree();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    xpath_pcb_t *pcb = xpath_new_pcb_ex(X(text.c_str()), getvar, nullptr);
    if (!pcb) return 0;
    pcb->max_steps = 20000;
    xpath_pcb_t *copy = xpath_clone_pcb(pcb);
    if (pcb->parseres == STATUS_OK) {
        status_t res = STATUS_OK;
        val_value_t *ctx = val_get_first_child(val_get_first_child(tree));
        xpath_result_t *r = xpath1_eval_expr(copy ? copy : pcb, ctx, tree, false, false, &res);
        if (r) {
            (void)xpath_cvt_boolean(r);
            (void)xpath_cvt_number(r);
            free(xpath_cvt_string(r, &res));
            for (xpath_resnode_t *rn = xpath_get_first_resnode(r); rn; rn = xpath_get_next_resnode(rn))
                (void)xpath_first_resnode_valptr(rn);
        }
        xpath_free_result(r);
    }
    // The same text as a YANG path and as a RESTCONF URL path (no modules are loaded, so
    // resolution ends at the first step; the parsers see everything).
    if (xpath_yang_parse_path_ex2(pcb, nullptr, XP_SRC_DATA_PATH, false) == STATUS_OK) {
        obj_template_t *targ = nullptr;
        (void)xpath_yang_validate_path_ex(pcb, qorv_get_gen_root(), false, false, &targ);
    }
    status_t res = STATUS_OK;
    free(xpath_convert_url_to_path(X(text.c_str()), QORV_MATCH_ONE_NOCASE, true, XP_URL_RESTCONF, &res));
    obj_template_t *obj = nullptr;
    (void)xpath_find_schema_target_restconf(X(text.c_str()), &obj);
    xpath_free_pcb(copy);
    xpath_free_pcb(pcb);
    return 0;
}
