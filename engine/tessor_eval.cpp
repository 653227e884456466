// Scripts, conditionals and loops: run, if, elif, else, end, while and eval.

#include "pemb/tessor_eval.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_shell.h"
#include "pemb/tessor_util.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/var.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"

namespace {

// Each parameter lookup in these handlers (expr, docroot, script, maxloops, P1 to P9) passes this
// module name, so it has to match the module that defines the commands' input.
constexpr const char *kClientModule = "tessor";

// Frees its value when the scope ends, which lets the handlers return early from any check. Hand
// it on by pointer or release(): the implicit copy would leave two owners of one value and free it
// twice.
struct ValOwner {
    val_value_t *val = nullptr;
    ~ValOwner() { val_free_value(val); }
    // Gives the value up to the caller and nulls the pointer first, so the destructor that still
    // runs later has nothing left to free.
    val_value_t *release() {
        val_value_t *v = val;
        val = nullptr;
        return v;
    }
};

struct PcbOwner {
    xpath_pcb_t *pcb = nullptr;
    ~PcbOwner() { xpath_free_pcb(pcb); }
};

struct ResultOwner {
    xpath_result_t *result = nullptr;
    ~ResultOwner() { xpath_free_result(result); }
};

// The input of an expression command: the value set, its expression and its docroot
// (given, or an empty "data" container of our own).
struct ExprInput {
    // Must outlive expr, and docroot too when that was given as input, because both point into
    // this set. A docroot that has to last longer is detached first, as do_while does.
    ValOwner valset;
    const xmlChar *expr = nullptr;
    val_value_t *docroot = nullptr;   // inside valset, or owned_root
    ValOwner owned_root;
};

// Parses the text after the command word, at line + len, and fills *in. A missing set or expr
// gives STATUS_MISSING_PARAMETER, while any other parse status goes back unchanged. On STATUS_OK
// both expr and docroot are non-null, which the callers rely on without checking again. On failure
// *in may be half filled, and its owners release whatever was already stored.
status_t read_expr_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len, ExprInput *in) {
    status_t res = STATUS_OK;
    in->valset.val = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    if (in->valset.val == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // A value carries its own status besides the one from the parse, so the set, expr and docroot
    // are each checked before their content is used.
    if (in->valset.val->res != STATUS_OK) {
        return in->valset.val->res;
    }
    val_value_t *expr = val_find_child(in->valset.val, X(kClientModule), X("expr"));
    if (expr == nullptr || val_get_str(expr) == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (expr->res != STATUS_OK) {
        return expr->res;
    }
    in->expr = val_get_str(expr);
    in->docroot = val_find_child(in->valset.val, X(kClientModule), X("docroot"));
    if (in->docroot != nullptr && in->docroot->res != STATUS_OK) {
        return in->docroot->res;
    }
    if (in->docroot == nullptr) {
        in->owned_root.val = xml_val_new_struct(X("data"), xmlns_nc_id());
        if (in->owned_root.val == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        in->docroot = in->owned_root.val;
    }
    return STATUS_OK;
}

// The variable callback and the runstack context let the expression refer to script variables.
// NULL is treated by the callers as out of memory; a syntax error still yields a block, with the
// error in its parseres, so parseres has to be looked at before evaluation.
xpath_pcb_t *new_pcb(server_cb_t *server_cb, const xmlChar *expr) {
    return xpath_new_pcb_ex(expr, xpath_getvar_fn, server_cb->runstack_context);
}

// The expression's result, or NULL with *res set; a syntax error of the expression is
// reported as the evaluation's failure.
xpath_result_t *evaluate(xpath_pcb_t *pcb, val_value_t *docroot, status_t *res) {
    if (pcb->parseres != STATUS_OK) {
        *res = pcb->parseres;
        log_error("\nError: invalid XPath expression '%s' (%s)", C(pcb->exprstr),
                  get_error_string(*res));
        return nullptr;
    }
    *res = STATUS_OK;
    // The docroot serves as both context node and root, so relative and absolute paths start from
    // the same tree.
    xpath_result_t *result = xpath1_eval_expr(pcb, docroot, docroot, true, false, res);
    if (*res != STATUS_OK) {
        xpath_free_result(result);
        return nullptr;
    }
    // The caller owns the result. It can be NULL even with STATUS_OK, so callers test the pointer
    // as well as the status: if and elif take NULL as false, and eval accepts it only when no
    // assignment waits.
    return result;
}

// Shared body of if and elif: reads the input, decides whether the expression counts at all, and
// passes the outcome to the runstack, which keeps the block state. The input is read before the
// skip tests, so a missing expr is an error even in a branch that is not taken.
status_t if_or_elif(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len, bool is_if) {
    ExprInput in;
    status_t res = read_expr_input(server_cb, session_cb, rpc, line, len, &in);
    if (res != STATUS_OK) {
        return res;
    }
    PcbOwner pcb{new_pcb(server_cb, in.expr)};
    if (pcb.pcb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    // Inside a branch that is not taken, or after a taken branch, the expression is
    // not looked at: an expression that would fail there is not reported.
    if (is_if && !runstack_get_cond_state(rcxt)) {
        // The if is still reported to the runstack, as false, so that the block is known there and
        // its own end has something to close.
        return runstack_handle_if(rcxt, false);
    }
    if (!is_if && runstack_get_if_used(rcxt)) {
        // An earlier branch of this block was taken. For "if true, elif X, else", X is never
        // evaluated and the elif is entered as false.
        return runstack_handle_elif(rcxt, false);
    }
    ResultOwner result{evaluate(pcb.pcb, in.docroot, &res)};
    if (res != STATUS_OK) {
        return res;
    }
    // XPath's boolean conversion applies: an empty node set, the number 0, NaN and an empty string
    // are false, so "if" on a path asks whether the path selects anything.
    const bool cond = result.result != nullptr && xpath_cvt_boolean(result.result);
    return is_if ? runstack_handle_if(rcxt, cond) : runstack_handle_elif(rcxt, cond);
}

// else and end take no input: parsing gives 2001 and no value set.
status_t no_input_command(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len, bool is_else) {
    status_t res = STATUS_OK;
    ValOwner valset{get_valset(server_cb, session_cb, rpc, line + len, &res)};
    // STATUS_SKIPPED is the wanted outcome here, meaning that nothing followed the command word.
    // Only then is the runstack touched; it fails when no block is open to match.
    if (res == STATUS_SKIPPED) {
        runstack_context_t *rcxt = server_cb->runstack_context;
        res = is_else ? runstack_handle_else(rcxt) : runstack_handle_end(rcxt);
        if (res != STATUS_OK) {
            log_error("\nError: '%s' without a matching block\n", is_else ? "else" : "end");
        }
        return res;
    }
    // Input was given and parsed, but these commands accept none.
    if (res == STATUS_OK && valset.val != nullptr) {
        return STATUS_INVALID_VALUE;
    }
    return res;
}

// The result of eval as a value named "data" in the NETCONF base namespace.
val_value_t *result_value(const xpath_result_t *result, status_t *res) {
    *res = STATUS_OK;
    const xmlns_id_t nc = xmlns_nc_id();
    switch (result->restype) {
    case XPATH_RESULT_NODESET: {
        // An empty node set becomes a bare flag rather than an empty container, which gives
        // hand_to_assignment an empty value to turn into text.
        if (result->nodecount == 0 || dlq_empty(&result->nodeQ)) {
            return xml_val_new_flag(X("data"), nc);
        }
        val_value_t *data = xml_val_new_struct(X("data"), nc);
        if (data == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        for (xpath_resnode_t *node = xpath_get_first_resnode(result); node != nullptr;
             node = xpath_get_next_resnode(node)) {
            // The nodes belong to the tree that was searched, and do_eval may free that tree
            // before the value is used, so the container gets clones. Result entries without a
            // value are passed over.
            val_value_t *copy = node->node != nullptr ? val_clone(node->node) : nullptr;
            if (copy != nullptr) {
                val_add_child(copy, data);
            }
        }
        return data;
    }
    case XPATH_RESULT_NUMBER: {
        xmlChar *text = xpath_cvt_string(result, res);
        if (text == nullptr) {
            return nullptr;
        }
        status_t vres = STATUS_OK;
        // The number goes through its XPath text: a result of 3 becomes "3", which is then parsed
        // into a generic number value. The text is freed only after the fallback below, which
        // needs it too.
        val_value_t *val = val_make_simval_obj(val_get_gen_number_data_obj(), text, &vres);
        if (val == nullptr || vres != STATUS_OK) {
            // NaN and the infinities have no float64 text: kept as their XPath text.
            val_free_value(val);
            val = xml_val_new_cstring(X("data"), nc, text);
        }
        free(text);
        if (val == nullptr) {
            *res = STATUS_INTERNAL_MEM;
        }
        return val;
    }
    case XPATH_RESULT_STRING:
    case XPATH_RESULT_BOOLEAN: {
        const xmlChar *text = result->restype == XPATH_RESULT_BOOLEAN
                                  ? X(result->boo ? "true" : "false")
                                  : (result->str != nullptr ? result->str : X(""));
        val_value_t *val = xml_val_new_cstring(X("data"), nc, text);
        if (val == nullptr) {
            *res = STATUS_INTERNAL_MEM;
        }
        return val;
    }
    case XPATH_RESULT_NONE:
    default: return xml_val_new_flag(X("data"), nc);
    }
}

// A pending assignment takes the converted result: simple values as their text, a
// lone complex child as itself, any other container whole.
status_t hand_to_assignment(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *val) {
    // Owns val from here on, and each path either frees it or passes it on. Traced by shape: the
    // number 3 is assigned as "3"; a container with one leaf holding "eth0" is assigned as "eth0";
    // a container with one list entry gives that entry; a container with two children goes over
    // whole.
    val_value_t *take = val;
    if (!val_is_simple(val) && val_child_cnt(val) == 1) {
        val_value_t *child = val_get_first_child(val);
        if (val_is_simple(child)) {
            take = child;
        } else {
            // The child has to be unhooked before its container is freed, or it would be freed
            // along with it.
            val_remove_child(child);
            val_free_value(val);
            return finish_result_assign(server_cb, session_cb, child, nullptr);
        }
    }
    if (val_is_simple(take) || val_is_empty_type(take)) {
        xmlChar *text = val_make_sprintf_string(take);
        // take may be a child of val, so the text is made first and neither pointer may be used
        // after this.
        val_free_value(val);
        if (text == nullptr) {
            // With no text to assign, the pending assignment is dropped here, so that it does not
            // stay behind and catch the result of a later command.
            clear_result(server_cb);
            return STATUS_INTERNAL_MEM;
        }
        status_t res = finish_result_assign(server_cb, session_cb, nullptr, text);
        free(text);
        return res;
    }
    return finish_result_assign(server_cb, session_cb, val, nullptr);
}

// A result can be waiting to go to a variable or to a file; either name being set counts.
bool assignment_waits(const server_cb_t *server_cb) {
    return server_cb->result_name != nullptr || server_cb->result_filename != nullptr;
}

}  // namespace

// Opens a script and pushes it as a new runstack level; it does not run the script's lines itself.
// A given script_name is searched for and wins over cmd, whose script_path is used as it stands.
// STATUS_OK means the level is in place with its parameters set.
status_t do_start_script(server_cb_t *server_cb, const xmlChar *script_name, val_value_t *valset,
                         const custom_cmd_t *cmd) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    std::string path;
    if (script_name != nullptr) {
        status_t res = STATUS_OK;
        xmlChar *found = qorvmod_find_script_file(script_name, &res);
        if (found == nullptr) {
            if (res == STATUS_OPERATION_FAILED) {
                log_error("\nError: script '%s' cannot be read (%s)", C(script_name),
                          qorv_file_strerror(errno));
            }
            // The search can come back empty without an error of its own, which is turned into
            // STATUS_NOT_FOUND so that the caller does not see success.
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_NOT_FOUND);
        }
        path = C(found);
        free(found);
    } else if (cmd != nullptr && cmd->script_path != nullptr) {
        path = C(cmd->script_path);
    } else {
        return STATUS_OPERATION_FAILED;
    }
    if (valset == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    FILE *fp = qorv_file_fopen(path.c_str(), "r", QORV_FILE_REGULAR);
    if (fp == nullptr) {
        log_error("\nError: script '%s' cannot be read (%s)", path.c_str(),
                  qorv_file_strerror(errno));
        return STATUS_MISSING_FILE;
    }
    // Until the push succeeds the file is closed here. After it the file belongs to the new level,
    // so later failures undo everything with runstack_pop and do not call fclose.
    status_t res = runstack_push(rcxt, X(path.c_str()), fp);
    if (res != STATUS_OK) {
        fclose(fp);
        return res;
    }
    // With no script_name, cmd is non-null at this point, since the path could only have come from
    // it. Scripts started by name get no input file.
    if (script_name == nullptr && cmd->input_file != nullptr) {
        // The script reads its input file after this handler returns.
        res = runstack_set_level_file(rcxt, cmd->input_file);
        if (res != STATUS_OK) {
            runstack_pop(rcxt);
            return res;
        }
    }
    // Parameters P1 to P9 become the variables "1" to "9", so P2 is read in the script as $2.
    // Absent ones are skipped without shifting the rest: with only P1 and P3 given, 1 and 3 are
    // set. This has to follow the push, because the variables are local to the current level.
    for (char k = '1'; k <= '9'; ++k) {
        const char parm[] = {'P', k, 0};
        const char varname[] = {k, 0};
        val_value_t *val = val_find_child(valset, X(kClientModule), X(parm));
        if (val == nullptr) {
            continue;
        }
        res = var_set_str(rcxt, X(varname), 1, val, VAR_TYP_LOCAL);
        if (res != STATUS_OK) {
            runstack_pop(rcxt);
            return res;
        }
    }
    return STATUS_OK;
}

status_t do_run(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    ValOwner valset{get_valset(server_cb, session_cb, rpc, line + len, &res)};
    if (res != STATUS_OK) {
        return res;
    }
    val_value_t *script = val_find_child(valset.val, X(kClientModule), X("script"));
    if (script == nullptr || val_get_str(script) == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    if (script->res != STATUS_OK) {
        return script->res;
    }
    // No command definition is passed, so the script is found by name. The value set goes along
    // because it also holds P1 to P9.
    res = do_start_script(server_cb, val_get_str(script), valset.val, nullptr);
    if (res != STATUS_OK) {
        log_error("\nError: cannot run script '%s' (%s)\n", C(val_get_str(script)),
                  get_error_string(res));
    }
    return res;
}

status_t do_if(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
               const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return if_or_elif(server_cb, session_cb, rpc, line, len, true);
}

status_t do_elif(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return if_or_elif(server_cb, session_cb, rpc, line, len, false);
}

status_t do_else(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return no_input_command(server_cb, session_cb, rpc, line, len, true);
}

status_t do_end(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return no_input_command(server_cb, session_cb, rpc, line, len, false);
}

// Sets the loop up without evaluating its condition: the parsed expression, its docroot and the
// pass limit go to the runstack. What the loop needs on later passes must therefore not be owned
// by this handler's locals once it succeeds.
status_t do_while(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    ExprInput in;
    status_t res = read_expr_input(server_cb, session_cb, rpc, line, len, &in);
    if (res != STATUS_OK) {
        return res;
    }
    // The loop keeps its docroot for every pass: taken out of the input set, which
    // goes when this handler returns.
    ValOwner root;
    if (in.owned_root.val != nullptr) {
        root.val = in.owned_root.release();
    } else {
        // A docroot given as input is still a child of the value set; without the detach, both the
        // set and root would free it.
        val_remove_child(in.docroot);
        root.val = in.docroot;
    }
    uint32_t maxloops = RUNSTACK_DEFAULT_MAXLOOPS;
    val_value_t *maxval = val_find_child(in.valset.val, X(kClientModule), X("maxloops"));
    if (maxval != nullptr) {
        if (maxval->res != STATUS_OK) {
            return maxval->res;
        }
        maxloops = static_cast<uint32_t>(maxval->unum);
    }
    PcbOwner pcb{new_pcb(server_cb, in.expr)};
    if (pcb.pcb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // evaluate() is not called here, so the syntax check it would make is done now and a malformed
    // condition is refused before a loop is opened.
    if (pcb.pcb->parseres != STATUS_OK) {
        log_error("\nError: invalid XPath expression '%s' (%s)", C(in.expr),
                  get_error_string(pcb.pcb->parseres));
        return pcb.pcb->parseres;
    }
    res = runstack_handle_while(server_cb->runstack_context, maxloops, pcb.pcb, root.val);
    // The runstack takes over the expression and docroot only on success. On failure both owners
    // keep their pointers and free them on return.
    if (res == STATUS_OK) {
        pcb.pcb = nullptr;
        root.release();
    }
    return res;
}

status_t do_eval(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Declared outside the inner block because the converted value has to outlive the input, the
    // expression and the raw result, which are all released before the assignment is made.
    ValOwner data;
    status_t res = STATUS_OK;
    {
        ExprInput in;
        res = read_expr_input(server_cb, session_cb, rpc, line, len, &in);
        // Declaration order matters: locals are destroyed in reverse, so the result goes first,
        // then the expression, and last the input tree that result nodes may point into.
        PcbOwner pcb;
        ResultOwner result;
        if (res == STATUS_OK) {
            pcb.pcb = new_pcb(server_cb, in.expr);
            if (pcb.pcb == nullptr) {
                res = STATUS_INTERNAL_MEM;
            }
        }
        if (res == STATUS_OK) {
            result.result = evaluate(pcb.pcb, in.docroot, &res);
        }
        // An expression that yields nothing is acceptable when eval is used alone, but a waiting
        // assignment needs a value.
        if (res == STATUS_OK && result.result == nullptr && assignment_waits(server_cb)) {
            res = STATUS_INVALID_VALUE;
        }
        if (res == STATUS_OK && result.result != nullptr) {
            data.val = result_value(result.result, &res);
        }
        if (res != STATUS_OK) {
            // No result to give: the assignment waiting for one is dropped.
            log_error("\nError: XPath evaluation failed (%s)", get_error_string(res));
            clear_result(server_cb);
            return res;
        }
    }
    // Without a waiting assignment the value is dropped, and its owner frees it on return.
    if (!assignment_waits(server_cb) || data.val == nullptr) {
        return STATUS_OK;
    }
    // release() comes with the call because hand_to_assignment takes ownership even when it fails.
    res = hand_to_assignment(server_cb, session_cb, data.release());
    if (res != STATUS_OK) {
        log_error("\nError: XPath evaluation failed (%s)", get_error_string(res));
    }
    return res;
}
