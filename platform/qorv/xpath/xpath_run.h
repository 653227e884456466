// Glue between the public pcb/result records and the evaluator. Internal.
#ifndef VELORIN_QORV_XPATH_RUN_H
#define VELORIN_QORV_XPATH_RUN_H

#include <string>
#include <utility>
#include <vector>

#include "qorv/val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "xpath/xpath_eval.h"

struct obj_template_t_;
struct qorv_module_t_;

namespace qxp {

// A YANG path parsed by xpath_yang_parse_path_ex2 and resolved by validation.
struct PathPred {
    std::string prefix, name;  // key leaf; empty name with 'dot' or 'position'
    std::string value;
    bool dot = false;          // [.='v']
    bool wildcard = false;     // [key=*]: no value
    uint32_t position = 0;     // [n]
};

struct PathStep {
    std::string prefix, name;
    std::vector<PathPred> preds;
    uint32_t pos = 0;
    struct qorv_module_t_ *mod = nullptr;   // module named by the prefix
    struct obj_template_t_ *obj = nullptr;  // after validation
};

struct PathInfo {
    bool parsed = false;
    bool validated = false;
    uint32_t source = 0;
    struct qorv_module_t_ *mod = nullptr;
    std::vector<PathStep> steps;
    struct obj_template_t_ *target = nullptr;
};

// Text of a simple value as XPath and paths show it (identityrefs as prefix:name).
std::string val_text(const val_value_t_ *v);

}  // namespace qxp

struct xpath_impl_t_ {
    qxp::ExprPtr ast;
    std::string errmsg;
    std::vector<std::pair<std::string, std::string>> bindings;
    qxp::PathInfo path;
};

namespace qxp {

// Namespace URI of a prefix used in the pcb's expression: the caller's bindings, "xml",
// the pcb's module and its imports, then (unless plain XML names) any loaded module's
// prefix or name.
bool resolve_pcb_prefix(const xpath_pcb_t *pcb, const std::string &prefix, std::string &uri);

// Fill name mode, prefix resolution and the work bound of 'env' from the pcb.
void prepare_env(xpath_pcb_t *pcb, EvalEnv &env);

// Evaluate the pcb's expression in 'env' and build the result record. 'valnodes':
// result nodes are value nodes (fill xpath_resnode_t.node).
xpath_result_t *run(xpath_pcb_t *pcb, EvalEnv &env, bool logerrors, bool valnodes,
                    status_t *res);

// Value of variable 'name' through the pcb's callback (xpath_val.cpp). 'valtree': the
// evaluation walks value trees, so complex variables can become node-sets.
status_t var_to_value(xpath_pcb_t *pcb, const std::string &name, const xpath_node_ops_t *valtree,
                      Value &out);

}  // namespace qxp

#endif
