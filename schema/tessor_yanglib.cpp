// YANG library cache: each server's last modules-state and SID information on disk.

#include "pemb/tessor_yanglib.h"

#include <cstdlib>
#include <string>

#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "tessor_schema_file.h"

using schema_file::text_or;

namespace {

// Both names are resolved per server address and port by qorvmod_get_yanglib_filespec. The files
// count only beside the identifier stored for the same address and port: the readers below look
// that identifier up before they open either file, and set_yanglib_cache replaces it before it
// writes a new list.
constexpr const char *kModstateFile = "modstate.xml";
constexpr const char *kSidinfoFile = "sidinfo.xml";

// Address and port of the session's transport; 274 when either is missing.
status_t server_key(session_cb_t *session_cb, const xmlChar **address, uint16_t *port) {
    // The address is borrowed from the transport record, not copied, so it is usable only while
    // that record keeps it; callers use it within the same call and never free it. An empty string
    // counts as a missing address, port 0 as a missing port.
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr || scb->peeraddr == nullptr || *scb->peeraddr == 0 || scb->peerport == 0) {
        return STATUS_OPERATION_FAILED;
    }
    *address = scb->peeraddr;
    *port = scb->peerport;
    return STATUS_OK;
}

// The arguments checked (233), the cache on (2001 when off: nothing to do) and the
// server's key found (274 when not).
status_t cache_key(server_cb_t *server_cb, session_cb_t *session_cb, bool args_ok,
                   const xmlChar **address, uint16_t *port) {
    // The arguments come first because the switch test reads server_cb. The switch comes before
    // the address so that a session without a known peer still gets 2001, not 274, when the cache
    // is off.
    if (server_cb == nullptr || session_cb == nullptr || !args_ok) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!server_cb->with_yanglib_cache) {
        return STATUS_SKIPPED;
    }
    return server_key(session_cb, address, port);
}

// Reads one cache file in three steps, path, buffer and XML parse against obj, each run only if
// the one before succeeded. The caller owns the returned tree. The result is either a value with
// STATUS_OK or null with an error, never a mix.
val_value_t *read_yanglib_server_file(const xmlChar *address, uint16_t port, const char *file,
                                      obj_template_t *obj, status_t *res) {
    xmlChar *path = nullptr;
    *res = qorvmod_get_yanglib_filespec(address, port, X(file), &path);
    val_value_t *value = nullptr;
    if (*res == STATUS_OK) {
        char *buffer = nullptr;
        *res = qorv_file_to_buffer(path, &buffer);
        if (*res == STATUS_OK) {
            dlq_hdrT resQ;
            dlq_createSQue(&resQ);
            *res = xml_parse_buffer(X(buffer), obj, &resQ);
            // The parser hands its result over in a queue. The first entry becomes the result, and
            // whatever is left is cleaned up before the local queue goes out of scope.
            value = static_cast<val_value_t *>(dlq_deque(&resQ));
            val_clean_valQ(&resQ);
            // A parse that reports success but yields no value becomes an error here, because
            // do_get_yanglib_cache tests only the status before it stores the pointer.
            if (*res == STATUS_OK && value == nullptr) {
                *res = STATUS_OPERATION_FAILED;
            }
            if (*res != STATUS_OK) {
                val_free_value(value);
                value = nullptr;
            }
        }
        free(buffer);
    }
    if (*res == STATUS_OK) {
        log_debug3("\nRead yanglib file '%s' OK", C(path));
    } else {
        // The path is still null when the file name could not be resolved, so the bare name is
        // logged instead.
        log_debug("\nCould not read yanglib file '%s' (%s)", path != nullptr ? C(path) : file,
                  get_error_string(*res));
    }
    free(path);
    return value;
}

// Sets out only at the very end, after the schema object is found and the file is read, so a
// failure leaves it untouched. sidinfo picks which of the two members is filled; the other stays
// null from calloc. The caller releases the result with free_yanglib_cache.
status_t do_get_yanglib_cache(const xmlChar *address, uint16_t port, bool sidinfo,
                              yanglib_cache_t **out) {
    auto *cache = static_cast<yanglib_cache_t *>(calloc(1, sizeof(yanglib_cache_t)));
    if (cache == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = STATUS_OK;
    obj_template_t *obj = nullptr;
    if (!sidinfo) {
        // The file is parsed against this object, so a missing module or object ends the call
        // before the disk is touched. The two cases keep separate status codes.
        qorv_module_t *mod = qorv_find_module(X("ietf-yang-library"), nullptr);
        obj = mod != nullptr ? qorv_find_object(mod, X("modules-state")) : nullptr;
        res = mod == nullptr ? static_cast<status_t>(STATUS_MODULE_NOT_FOUND)
              : obj == nullptr ? static_cast<status_t>(STATUS_DEFINITION_NOT_FOUND)
                               : static_cast<status_t>(STATUS_OK);
    } else {
        obj = yang_cbor_sidinfo_obj();
        res = obj == nullptr ? static_cast<status_t>(STATUS_DEFINITION_NOT_FOUND)
                             : static_cast<status_t>(STATUS_OK);
    }
    val_value_t *value = nullptr;
    if (res == STATUS_OK) {
        value = read_yanglib_server_file(address, port, sidinfo ? kSidinfoFile : kModstateFile,
                                         obj, &res);
    }
    if (res != STATUS_OK) {
        free_yanglib_cache(cache);
        return res;
    }
    log_debug2(sidinfo ? "\nGot sidinfo file for %s:%u" : "\nGot modstate file for %s:%u",
               C(address), port);
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        val_dump_value(value, 0, LOG_LEVEL_DEBUG3);
    }
    (sidinfo ? cache->sidinfo : cache->modules_state) = value;
    *out = cache;
    return STATUS_OK;
}

// Write a value tree as the whole of one cache file (replaced atomically).
status_t write_yanglib_file(const xmlChar *address, uint16_t port, const char *file,
                            const val_value_t *value, std::string *path_out) {
    xmlChar *path = nullptr;
    // The path is copied to the caller before the tree is turned into XML, so an error message can
    // name the file even when the write fails. If the path cannot be built, path_out stays as it
    // was.
    status_t res = qorvmod_get_yanglib_filespec(address, port, X(file), &path);
    if (res != STATUS_OK) {
        return res;
    }
    *path_out = C(path);
    free(path);
    xmlChar *buff = nullptr;
    uint32_t len = 0;
    res = xml_wr_buff(value, nullptr, true, true, false, false, 0, 2, &buff, &len);
    if (res == STATUS_OK) {
        res = schema_file::write_whole_file(*path_out, C(buff), len);
    }
    free(buff);
    return res;
}

}  // namespace

// Frees the record together with both trees it owns. Null is accepted, so a caller may pass on the
// pointer that get_yanglib_cache cleared.
void free_yanglib_cache(yanglib_cache_t *cache) {
    if (cache != nullptr) {
        val_free_value(cache->modules_state);
        val_free_value(cache->sidinfo);
        free(cache);
    }
}

// With caching off this returns STATUS_OK and a null out pointer, so callers must test the pointer
// as well as the status. Otherwise the stored identifier must equal module_set_id before a file is
// opened.
status_t get_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb,
                           const xmlChar *module_set_id, bool sidinfo, yanglib_cache_t **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    const xmlChar *address = nullptr;
    uint16_t port = 0;
    status_t res = cache_key(server_cb, session_cb, module_set_id != nullptr && out != nullptr,
                             &address, &port);
    if (res != STATUS_OK) {
        return res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
    }
    log_debug2("\nGet yanglib cache: Start check for addr '%s' port %u ID '%s'", C(address),
               port, C(module_set_id));
    xmlChar *stored = nullptr;
    res = qorvmod_get_yanglib_id(address, port, &stored);
    if (res != STATUS_OK) {
        // Without a stored identifier nothing cached can be trusted: nothing is read.
        log_debug("\nDid not get yanglib ID for addr '%s' port %u ID '%s' (%s)", C(address),
                  port, C(module_set_id), get_error_string(res));
        free(stored);
        return STATUS_NOT_FOUND;
    }
    // With 'A1' stored and 'B2' asked for, the call ends here and the files stay on disk;
    // replacing them is left to set_yanglib_cache.
    if (xml_strcmp(stored, module_set_id) != 0) {
        log_debug("\nGot wrong yanglib ID for addr '%s' port %u ID '%s' (%s)", C(address), port,
                  C(module_set_id), C(stored));
        free(stored);
        return STATUS_WRONG_VERSION;
    }
    free(stored);
    return do_get_yanglib_cache(address, port, sidinfo, out);
}

// There is no identifier to compare here, so whatever is cached under the publisher's name is
// accepted, provided a server directory and a stored identifier exist. The name takes the place of
// the address. Unlike in get_yanglib_cache, a cache that is switched off is an error.
status_t get_publisher_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb,
                                     bool sidinfo, yanglib_cache_t **out) {
    if (server_cb == nullptr || session_cb == nullptr || out == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    *out = nullptr;
    const publisher_cxt_t *cxt = session_cb->cur_publisher;
    if (!server_cb->with_yanglib_cache || cxt == nullptr || cxt->name == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    log_debug2("\nGet publisher yanglib cache: Start check for addr '%s' ", C(cxt->name));
    // The context keeps neither port nor identifier: both are looked up each time.
    uint16_t port = 0;
    status_t res = qorvmod_find_yanglib_server_dir(cxt->name, &port);
    if (res != STATUS_OK) {
        log_debug("\nDid not get publisher server for addr '%s' (%s)", C(cxt->name),
                  get_error_string(res));
        return res;
    }
    xmlChar *stored = nullptr;
    res = qorvmod_get_yanglib_id(cxt->name, port, &stored);
    // Only the status of the lookup is used, so the string is freed before the test and both
    // outcomes share one free.
    free(stored);
    if (res != STATUS_OK) {
        log_debug("\nDid not get yanglib ID for addr '%s' port %u ID (%s)", C(cxt->name), port,
                  get_error_string(res));
        return res;
    }
    return do_get_yanglib_cache(cxt->name, port, sidinfo, out);
}

// Stores a server's list under its identifier. If the same identifier is already on disk, nothing
// is written and modules_state is not looked at. A null modules_state stores a new identifier
// alone. The tree is only read and stays the caller's.
status_t set_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb,
                           const xmlChar *module_set_id, val_value_t *modules_state) {
    const xmlChar *address = nullptr;
    uint16_t port = 0;
    status_t res = cache_key(server_cb, session_cb, module_set_id != nullptr, &address, &port);
    if (res != STATUS_OK) {
        return res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
    }
    log_debug2("\nSet yanglib cache: Start check for addr '%s' port %u ID '%s'", C(address),
               port, C(module_set_id));
    xmlChar *stored = nullptr;
    // A lookup that fails is treated like a server seen for the first time, not as an error.
    if (qorvmod_get_yanglib_id(address, port, &stored) == STATUS_OK && stored != nullptr) {
        if (xml_strcmp(stored, module_set_id) == 0) {
            log_debug2("\nSkip replace yanglib: Got same ID for addr '%s' ID '%s'", C(address),
                       C(module_set_id));
            free(stored);
            return STATUS_OK;
        }
        log_debug2("\nReplace yanglib: Got new ID '%s' for addr '%s' old ID '%s'",
                   C(module_set_id), C(address), C(stored));
    } else {
        log_debug2("\nSetup new yanglib: ID '%s' for addr '%s'", C(module_set_id), C(address));
    }
    free(stored);
    // The old identifier's files go with it, so a failed write below never leaves the
    // new identifier next to the old list or the old SID information.
    res = qorvmod_set_yanglib_id(address, port, module_set_id, true);
    if (res != STATUS_OK || modules_state == nullptr) {
        return res;
    }
    std::string path;
    res = write_yanglib_file(address, port, kModstateFile, modules_state, &path);
    if (res != STATUS_OK) {
        log_error("\nError: could not write yanglib modstate file '%s' (%s)", path.c_str(),
                  get_error_string(res));
    }
    return res;
}

// Adds SID information to an entry that must already have an identifier, so set_yanglib_cache has
// to run first; otherwise the result is 274. sid_reply is renamed in place, which the caller will
// see in its own tree, and it is not freed here.
status_t set_yanglib_cache_sidinfo(server_cb_t *server_cb, session_cb_t *session_cb,
                                   val_value_t *sid_reply) {
    const xmlChar *address = nullptr;
    uint16_t port = 0;
    status_t res = cache_key(server_cb, session_cb, sid_reply != nullptr, &address, &port);
    if (res != STATUS_OK) {
        return res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
    }
    log_debug2("\nSet yanglib cache_sidinfo: Start check for addr '%s' port %u", C(address),
               port);
    xmlChar *stored = nullptr;
    if (qorvmod_get_yanglib_id(address, port, &stored) != STATUS_OK || stored == nullptr) {
        log_debug("\nNo yanglib found for addr '%s'", C(address));
        free(stored);
        return STATUS_OPERATION_FAILED;
    }
    log_debug3("\nFound yanglib: ID '%s' for addr '%s'", C(stored), C(address));
    free(stored);
    // Stored as the RPC's own output, in its module's namespace, so that reading it back
    // against that object finds every node known.
    obj_template_t *output = yang_cbor_sidinfo_obj();
    res = output != nullptr ? val_set_qname(sid_reply, obj_get_nsid(output), X("output"))
                            : val_set_name(sid_reply, X("output"));
    std::string path;
    if (res == STATUS_OK) {
        res = write_yanglib_file(address, port, kSidinfoFile, sid_reply, &path);
    }
    if (res != STATUS_OK) {
        log_error("\nError: could not write yanglib sidinfo file '%s' (%s)", path.c_str(),
                  get_error_string(res));
    }
    return res;
}

// get_valset turns the text from line + len onwards into a value set, whose children choose
// between clearing everything and deleting one server's entry. The value set is owned here and
// freed on each return.
status_t do_yanglib_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    log_debug3("\nStart do_yanglib_cache: %s\n", text_or(line, ""));
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == STATUS_SKIPPED) {
        res = STATUS_OK;
    }
    if (res != STATUS_OK) {
        val_free_value(valset);
        return res;
    }
    val_value_t *clear =
        valset != nullptr ? val_find_child(valset, X("tessor"), X("clear")) : nullptr;
    val_value_t *del = valset != nullptr ? val_find_child(valset, X("tessor"), X("delete"))
                                         : nullptr;
    // Null asks for the whole cache to be cleared. That happens without a value set, with an empty
    // one, or with 'clear' in it. 'clear' is tested before 'delete', so with both given everything
    // goes. A 'delete' without a string ends in the missing-parameter error.
    if (valset == nullptr || val_get_first_child(valset) == nullptr || clear != nullptr) {
        qorvmod_clear_yanglib_cache(nullptr);
    } else if (del != nullptr && val_get_str(del) != nullptr) {
        qorvmod_clear_yanglib_cache(val_get_str(del));
    } else {
        res = STATUS_MISSING_PARAMETER;
    }
    val_free_value(valset);
    return res;
}

void show_yanglib_cache(server_cb_t *server_cb, session_cb_t *, help_mode_t mode) {
    if (server_cb == nullptr) {
        (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
        return;
    }
    if (server_cb->with_yanglib_cache) {
        qorvmod_show_yanglib_cache(mode);
    } else {
        log_info("\nYANG Library caching is not enabled\n");
    }
}
