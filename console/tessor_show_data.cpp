// Show data: a typed node path after "show" becomes a subtree filter and a retrieval.
//
// The line is tokenized with the core tokenizer; an optional datastore name comes first,
// then node names, each list followed by its key values in key order ("*" leaves a key
// out) and a leaf-list by one value. parse_show_node consumes one node at a time and is
// shared with completion, which runs it in tab mode: then nothing is built and the
// position of the key or value being typed is reported instead.

#include "pemb/tessor_show_data.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_show_extern.h"
#include "qorv/log.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"

namespace {

// Holds a token chain for one scope, so that the early returns in send_show_data and
// convert_show_input_to_tabstate all release it. The struct can still be copied, and a copy would
// free the same chain twice, so keep it a local that is not passed by value.
struct ChainGuard {
    tk_chain_t *tkc;
    ~ChainGuard() { tk_free_chain(tkc); }
};

bool debug_at(log_debug_t level) { return log_get_system_log_level() >= level; }

// The current token as the last one read.
void note_token(show_cvtparms_t *parms, const tk_token_t *tk) {
    // This is the position as the tokenizer reports it, while keyoffset goes through key_offset
    // and is one less. Code that combines the two has to allow for that.
    parms->curtoken_pos = tk_get_token_linepos(tk);
    parms->curtoken_len = tk_get_token_len(tk);
}

// The test keeps the unsigned subtraction from wrapping: position 5 gives 4, position 1 gives 0,
// and 0 stays 0.
uint32_t key_offset(const tk_token_t *tk) {
    const uint32_t pos = tk_get_token_linepos(tk);
    return pos > 0 ? pos - 1 : 0;
}

// Looks the token up as the next node of the path; 0 with parms->curobj moved.
status_t find_path_obj(session_cb_t *session_cb, show_cvtparms_t *parms, const xmlChar *name,
                       const tk_token_t *tk) {
    // Once the path has a current node, names are looked up among its children. The first name of
    // a path finds curobj still null and goes to the top-level search below.
    if (parms->curobj != nullptr) {
        status_t res = STATUS_OK;
        obj_template_t *child = find_child_obj(session_cb, parms->curobj, name, &res);
        if (child == nullptr) {
            // An ambiguous name is kept apart from a plain miss because parse_show_node treats it
            // differently: it ends a normal parse, but completion carries on with it.
            if (res == STATUS_MULTIPLE_MATCHES_FOUND) {
                return res;
            }
            log_debug3("\r\nNo child obj of '%s' found for '%s' (%s)",
                       C(obj_get_name(parms->curobj)), C(name), get_error_string(res));
            return STATUS_UNKNOWN_OBJECT;
        }
        // The parent is checked, not the child: a state leaf under a configuration node
        // is found, and then refused with its own message (258).
        if (!obj_is_data_db(parms->curobj) || !ok_for_show_data(parms->dstype, parms->curobj)) {
            log_debug3("\r\nFilter child obj not allowed");
            return STATUS_UNKNOWN_OBJECT;
        }
        // The flag latches. One state node anywhere on the path leaves it set for the nodes after
        // it, and send_show_data tests it once the whole path is read.
        if (!obj_get_config_flag_deep(child)) {
            parms->nonconfig = true;
        }
        parms->curobj = child;
        return STATUS_OK;
    }
    parms->toptoken_pos = tk_get_token_linepos(tk);
    parms->toptoken_len = tk_get_token_len(tk);
    obj_template_t *top = find_top_obj(session_cb, name);
    if (top == nullptr) {
        log_debug("\r\nNo top obj found for '%s'", C(name));
        return STATUS_UNKNOWN_OBJECT;
    }
    if (!obj_is_data_db(top) || !ok_for_show_data(parms->dstype, top)) {
        parms->curobj = nullptr;
        log_debug("\r\nFilter top obj not allowed");
        return STATUS_UNKNOWN_OBJECT;
    }
    if (!obj_get_config_flag_deep(top)) {
        parms->nonconfig = true;
    }
    parms->curobj = top;
    // topobj stays at the first node while curobj moves down with each later name; completion is
    // given both.
    parms->topobj = top;
    return STATUS_OK;
}

// A list's key values in key order; fewer tokens than keys is no error.
status_t parse_keys(tk_chain_t *tkc, show_cvtparms_t *parms, val_value_t *listval) {
    bool keys_read = false;
    bool wildcard = false;
    for (obj_key_t *key = obj_first_key(parms->curobj); key != nullptr; key = obj_next_key(key)) {
        if (tk_next_token(tkc) == nullptr) {
            // The line ended inside the keys, so the caller's loop has to stop. For a list with
            // two keys and one typed value, the first pass adds a leaf and the second ends here.
            // When every key has a value, done stays false and the next parse_show_node call
            // decides.
            parms->done = true;
            break;
        }
        tk_advance(tkc);
        const tk_token_t *tk = tk_cur_token(tkc);
        note_token(parms, tk);
        parms->values_seen = true;
        if (parms->tabmode) {
            parms->keyobj = key->keyobj;
            parms->keytext = tk_get_token_val(tk);
            parms->keyoffset = key_offset(tk);
            continue;
        }
        const xmlChar *text = tk_get_token_val(tk);
        if (tk_get_token_type(tk) == TK_TT_STAR && text != nullptr && text[0] == '*' &&
            text[1] == 0) {
            wildcard = true;
            continue;
        }
        status_t res = STATUS_OK;
        val_value_t *keyval = val_make_simval_obj(key->keyobj, text, &res);
        if (keyval == nullptr || res != STATUS_OK) {
            if (!parms->quiet) {
                log_error("\nError: Invalid value for key leaf '%s'\n",
                          C(obj_get_name(key->keyobj)));
            }
            // The leaf has not been added to listval yet, so nothing else would free it. After
            // val_add_child it goes with the list.
            val_free_value(keyval);
            // A null leaf with an OK status must not pass for success, so it is reported as a
            // memory failure.
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
        val_add_child(keyval, listval);
        keys_read = true;
    }
    // An index needs typed values. With "a *" the list holds the first key leaf alone and no index
    // is built; with nothing but stars, or no tokens at all, keys_read is false and the filter
    // matches on the list name.
    if (!parms->tabmode && keys_read && !wildcard) {
        // Fewer keys than the list has is a wider filter, not an error.
        status_t res = val_gen_index_chain(parms->curobj, listval);
        return res == STATUS_MISSING_INDEX_COMPONENT ? static_cast<status_t>(STATUS_OK) : res;
    }
    return STATUS_OK;
}

// Tokenizes 'text' into a new chain; *res set on failure.
tk_chain_t *make_chain(const xmlChar *text, const char *nomem_msg, status_t *res) {
    // The caller owns the returned chain. A null return comes with *res set to an error, which
    // lets callers test the pointer and return the status.
    tk_chain_t *tkc = tk_new_chain();
    if (tkc == nullptr) {
        log_error("%s", nomem_msg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = tk_setup_chain_cli(tkc, text);
    if (*res == STATUS_OK) {
        *res = tk_tokenize_input(tkc, nullptr);
    }
    if (*res != STATUS_OK) {
        // The caller's guard only receives the returned pointer, so a chain that failed to set up
        // or tokenize has to be freed here.
        tk_free_chain(tkc);
        return nullptr;
    }
    return tkc;
}

// Steps 1 to 8 of the data road; on success the retrieval is out (or nothing was parsed).
status_t send_show_data(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *args,
                        std::string *badname) {
    // Declared before the chain guard and therefore destroyed after it, so the text the chain was
    // set up from outlives the chain.
    std::unique_ptr<xmlChar, void (*)(void *)> copy(xml_strdup(args), free);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    log_debug4("\nAttempting to convert show parameters '%s' to subtree filter", C(copy.get()));
    status_t res = STATUS_OK;
    ChainGuard chain{make_chain(copy.get(), "\nError: could not malloc token chain\n", &res)};
    if (chain.tkc == nullptr) {
        return res;
    }
    tk_chain_t *tkc = chain.tkc;
    if (tk_next_token(tkc) == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    uint8_t dstype = PEMB_DS_NONE;
    const xmlChar *first = tk_next_val(tkc);
    // Words of one or two characters are not tried as datastore names and are read as nodes.
    if (server_cb->show_datastore && first != nullptr && xml_strlen(first) > 2) {
        dstype = static_cast<uint8_t>(match_datastore_name(server_cb, session_cb, first));
        if (dstype != PEMB_DS_NONE) {
            // The word is consumed only when it matched. Otherwise it is still the next token and
            // becomes the first node of the path.
            tk_advance(tkc);
        }
    }
    show_cvtparms_t parms = {};
    // The parser's own messages are held back because do_show_data prints one line from the
    // status, or hands the input to the raw callback instead.
    parms.quiet = true;
    parms.dstype = dstype;
    // The lookups read the datastore type from the session.
    session_cb->show_mode = dstype;
    const bool path = tk_next_token(tkc) != nullptr;
    if (path) {
        // One node is taken per pass. For a container, a list with one key, and a key value, the
        // first pass makes the root, the second adds the list with its key leaf below it, and the
        // third finds no token and sets done.
        while (res == STATUS_OK && !parms.done) {
            res = parse_show_node(session_cb, tkc, &parms);
        }
    }
    // Ownership is taken before the status is tested, so the part of the tree built ahead of a
    // failing node is freed as well.
    std::unique_ptr<val_value_t, void (*)(val_value_t *)> filter(parms.rootval, val_free_value);
    if (res == STATUS_MULTIPLE_MATCHES_FOUND && tk_cur_token(tkc) != nullptr) {
        *badname = C(tk_get_token_val(tk_cur_token(tkc)));
    }
    if (res != STATUS_OK) {
        log_debug("\nFailed to get subtree filter from line (%s)", get_error_string(res));
        return res;
    }
    if (filter != nullptr && debug_at(LOG_LEVEL_DEBUG)) {
        log_debug("\nConverted show input to subtree filter:");
        val_dump_value(filter.get(), 0, LOG_LEVEL_DEBUG);
    }
    if (path && filter == nullptr && dstype == PEMB_DS_NONE) {
        return STATUS_OK;
    }
    // State data may be asked for when no datastore is named or when it is the operational one;
    // with any other datastore the request stops before it is sent.
    if (dstype != PEMB_DS_NONE && dstype != PEMB_DS_OPERATIONAL && parms.nonconfig) {
        log_error("\nError: datastire does not contain any non-config data\n");
        return STATUS_INVALID_VALUE;
    }
    // The filter is given up before the result is known, so it is not freed here even when the
    // call fails.
    res = do_show_data_sget(server_cb, session_cb, filter.release(),
                            static_cast<qorv_datastore_t>(dstype));
    if (res == STATUS_OK) {
        // A datastore alone records no target: its reply prints as plain data.
        session_cb->show_data_obj = path ? parms.curobj : nullptr;
        session_cb->show_mode = dstype;
    }
    return res;
}

}  // namespace

// Callers repeat this until done is set or an error comes back. On error the new value is freed,
// while nodes attached by earlier calls stay under rootval for the caller to free.
status_t parse_show_node(session_cb_t *session_cb, tk_chain_t *tkc, show_cvtparms_t *parms) {
    if (session_cb == nullptr || tkc == nullptr || parms == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (tk_next_token(tkc) == nullptr) {
        // Running out of tokens is an error only when no node was parsed at all; after at least
        // one node it is the normal end of the path.
        if (!parms->tabmode && parms->rootval == nullptr) {
            return STATUS_MISSING_PARAMETER;
        }
        parms->done = true;
        return STATUS_OK;
    }
    tk_advance(tkc);
    const tk_token_t *tk = tk_cur_token(tkc);
    note_token(parms, tk);
    const xmlChar *name = tk_get_token_val(tk);
    status_t res = find_path_obj(session_cb, parms, name, tk);
    if (res == STATUS_MULTIPLE_MATCHES_FOUND) {
        if (!parms->tabmode) {
            // Guessing one of several children would retrieve data nobody asked for.
            if (!parms->quiet) {
                log_error("\r\nError: '%s' matches more than one node\n", C(name));
            }
            return res;
        }
        // Completion: the path stays where it was, the token is taken as typed text.
        parms->values_seen = true;
        res = STATUS_OK;
    }
    if (res == STATUS_UNKNOWN_OBJECT && !parms->quiet) {
        log_error("\r\nError: No object found matching '%s'\n", C(name));
    }
    if (res != STATUS_OK) {
        return res;
    }
    // Cleared only after another name was accepted. The call that merely finds the end of the line
    // returns earlier, so the last key seen survives for completion.
    parms->keyobj = nullptr;
    parms->keytext = nullptr;
    parms->keyoffset = 0;
    obj_template_t *obj = parms->curobj;
    val_value_t *newval = nullptr;
    // A leaf-list name at the end of the line does not enter this branch and is handled by the
    // tests below, without a value.
    if (obj_is_leaf_list(obj) && tk_next_token(tkc) != nullptr) {
        tk_advance(tkc);
        const tk_token_t *vtk = tk_cur_token(tkc);
        note_token(parms, vtk);
        parms->values_seen = true;
        if (parms->tabmode) {
            parms->keyobj = obj;
            parms->keytext = tk_get_token_val(vtk);
            parms->keyoffset = key_offset(vtk);
            return STATUS_OK;
        }
        newval = val_make_simval_obj(obj, tk_get_token_val(vtk), &res);
        if (newval == nullptr || res != STATUS_OK) {
            if (!parms->quiet) {
                log_error("\r\nError: make simval failed for value '%s'\n",
                          C(tk_get_token_val(vtk)));
            }
            val_free_value(newval);
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
    } else if (obj_is_leafy(obj)) {
        if (parms->tabmode) {
            return STATUS_OK;
        }
        // An empty node with the leaf's name selects the leaf in a subtree filter without
        // comparing its value.
        newval = xml_val_new_flag(obj_get_name(obj), obj_get_nsid(obj));
        if (newval == nullptr) {
            log_error("\nError: malloc failed for new value\n");
            return STATUS_INTERNAL_MEM;
        }
    } else {
        if (!parms->tabmode) {
            newval = val_new_value();
            if (newval == nullptr) {
                log_error("\nError: malloc failed for new value\n");
                return STATUS_INTERNAL_MEM;
            }
            val_init_from_template(newval, obj);
        }
        if (obj_is_list(obj)) {
            // In tab mode newval is still null here, which parse_keys allows for.
            res = parse_keys(tkc, parms, newval);
            if (res != STATUS_OK) {
                val_free_value(newval);
                return res;
            }
        }
    }
    if (parms->tabmode) {
        return STATUS_OK;
    }
    // Each value hangs below the previous one, so the filter is a single chain of nodes with key
    // leaves at the lists. Freeing rootval frees it all.
    if (parms->curval != nullptr) {
        val_add_child(newval, parms->curval);
    }
    parms->curval = newval;
    if (parms->rootval == nullptr) {
        parms->rootval = newval;
    }
    return STATUS_OK;
}

status_t do_show_data(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *args) {
    if (server_cb == nullptr || session_cb == nullptr || args == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Receives a copy of the ambiguous word, because the token chain is gone by the time the
    // message is printed.
    std::string badname;
    status_t res = send_show_data(server_cb, session_cb, args, &badname);
    if (res == STATUS_OK) {
        return res;
    }
    if (res == STATUS_SKIPPED) {
        res = STATUS_UNKNOWN_PARAMETER;
    }
    // Any failure above, a bad path included, gives the raw callback a chance at the same line.
    // Its status is returned as it is and no message is printed here.
    if (server_cb->show_raw_handler) {
        return pemb_check_extern_show_raw(server_cb, session_cb, args);
    }
    if (res == STATUS_MULTIPLE_MATCHES_FOUND) {
        log_error("\nError: %s for '%s'\n", get_error_string(res), badname.c_str());
        return res;
    }
    log_error("\nError: %s\n", get_error_string(res));
    return res;
}

status_t convert_show_input_to_tabstate(server_cb_t *server_cb, session_cb_t *session_cb,
                                        const xmlChar *text, show_tabstate_t *tabstate) {
    if (server_cb == nullptr || session_cb == nullptr || text == nullptr || tabstate == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    ChainGuard chain{make_chain(text, "\r\nError: could not malloc token chain\n", &res)};
    if (chain.tkc == nullptr) {
        return res;
    }
    tk_chain_t *tkc = chain.tkc;
    if (tk_next_token(tkc) == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // Steps over the first word of the line, which do_show_data does not get in its args; the
    // datastore name or path starts at the next token.
    if (tk_advance(tkc) != STATUS_OK || tk_cur_token(tkc) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const uint32_t textlen = xml_strlen(text);
    const bool ends_blank = textlen > 1 && xml_isspace(text[textlen - 1]);
    uint8_t dstype = PEMB_DS_NONE;
    if (server_cb->show_datastore && tk_next_token(tkc) != nullptr) {
        const xmlChar *word = tk_next_val(tkc);
        // A word still being typed may be a datastore name of any length.
        if (word != nullptr && (!ends_blank || xml_strlen(word) > 2)) {
            dstype = static_cast<uint8_t>(match_datastore_name(server_cb, session_cb, word));
            if (dstype != PEMB_DS_NONE) {
                tk_advance(tkc);
            }
        }
    }
    show_cvtparms_t parms = {};
    parms.quiet = true;
    parms.tabmode = true;
    parms.dstype = dstype;
    note_token(&parms, tk_cur_token(tkc));
    session_cb->show_mode = dstype;
    if (tk_next_token(tkc) != nullptr) {
        while (!parms.done) {
            res = parse_show_node(session_cb, tkc, &parms);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    // The caller's state is filled only after the whole path parsed; the returns above leave it
    // untouched. keytext is not handed over, since the chain is freed on return.
    tabstate->topobj = parms.topobj;
    tabstate->toptoken_pos = parms.toptoken_pos;
    tabstate->toptoken_len = parms.toptoken_len;
    tabstate->curobj = parms.curobj;
    tabstate->keyobj = parms.keyobj;
    tabstate->keyoffset = parms.keyoffset;
    tabstate->curtoken_pos = parms.curtoken_pos;
    tabstate->curtoken_len = parms.curtoken_len;
    tabstate->ends_with_blank = ends_blank;
    tabstate->values_seen = parms.values_seen;
    tabstate->nonconfig = parms.nonconfig;
    tabstate->dstype = parms.dstype;
    return STATUS_OK;
}

// A non-null show_data_obj is the mark that a retrieval with a node path was sent. A datastore
// alone leaves it null and so does not count.
bool show_data_mode(session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->show_data_obj != nullptr;
}

// show_mode keeps its value, but show_nonconfig_data turns false because it tests the object
// first.
void clear_show_data_mode(session_cb_t *session_cb) {
    if (session_cb != nullptr) {
        session_cb->show_data_obj = nullptr;
    }
}

bool show_nonconfig_data(session_cb_t *session_cb) {
    return show_data_mode(session_cb) && session_cb->show_mode == PEMB_DS_NONE;
}
