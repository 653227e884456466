// The client's module cache: modules fetched from servers, kept for later sessions.

#include "pemb/tessor_cache.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <unistd.h>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/val.h"
#include "tessor_schema_file.h"

using schema_file::text_or;

namespace {

// Null and the zero-length string both count as "no revision" here, so callers need not normalise
// before they compare.
bool empty_text(const xmlChar *text) { return text == nullptr || *text == 0; }

// The files of the folder this run wrote itself. The folder is shared: other runs saved
// the rest, and another running program may be reading them, so the end of a run that
// does not save its copies takes away these and nothing else.
std::set<std::string> &written_here() {
    static std::set<std::string> names;
    return names;
}

std::string cache_file_name(const xmlChar *module, const xmlChar *revision) {
    return schema_file::module_file_name(module, revision, ".yang");
}

// Two absent revisions match, and an absent one never matches a present one: null equals "", but
// null does not equal "2024-01-15".
bool same_revision(const xmlChar *a, const xmlChar *b) {
    if (empty_text(a) || empty_text(b)) {
        return empty_text(a) && empty_text(b);
    }
    return xml_strcmp(a, b) == 0;
}

// Without a session there is no failure record to ask, so the entry counts as not failed and may
// be deleted or shown.
bool in_failedQ(server_cb_t *server_cb, session_cb_t *session_cb,
                const qorvmod_search_result_t *sr) {
    return session_cb != nullptr && check_failedptr(sr->module, sr->revision, server_cb, session_cb);
}

// Unlinks the entry before freeing it, as the queue would otherwise keep a pointer to freed
// memory. Texts that belong to the entry are gone afterwards, so module and revision must not be
// used again if they came from it.
void drop_index_entry(const xmlChar *module, const xmlChar *revision) {
    qorvmod_search_result_t *sr = check_this_module_in_cache(module, revision);
    if (sr != nullptr) {
        dlq_remove(sr);
        qorvmod_free_search_result(sr);
    }
}

// Remove one entry's file and entry; failures reported as the command reports them.
status_t delete_entry(server_cb_t *server_cb, qorvmod_search_result_t *sr, const char *blanks) {
    // The entry goes with its file: its texts are not used after the removal.
    const std::string module = C(sr->module);
    status_t res = delete_a_module_from_cache(server_cb, sr->module, sr->revision);
    if (res != STATUS_OK) {
        log_error("\nError: module not deleted from cache%s'%s'\n", blanks, module.c_str());
        log_error_append("(%s)", get_error_string(res));
    }
    return res;
}

}  // namespace

// Gate for names that become part of a path in the cache folder. The first character must be a
// letter or underscore and a slash is refused throughout, so a name such as "../x" cannot lead out
// of the folder. A null module fails, while an absent revision is accepted.
bool module_file_name_ok(const xmlChar *module, const xmlChar *revision) {
    if (module == nullptr || !(isalpha(*module) || *module == '_')) {
        return false;
    }
    for (const xmlChar *p = module + 1; *p != 0; ++p) {
        if (!(isalnum(*p) || *p == '_' || *p == '-' || *p == '.')) {
            return false;
        }
    }
    if (empty_text(revision)) {
        return true;
    }
    // A pattern for shape only: 'd' stands for a digit and the dashes for themselves. "2024-99-99"
    // passes, as no calendar check is made.
    static const char kForm[] = "dddd-dd-dd";
    for (size_t i = 0; i < sizeof kForm - 1; ++i) {
        const bool digit = kForm[i] == 'd';
        // The test for the terminator comes first, so a short text ends the loop before anything
        // past its end is read: "2024-01-1" fails at index 9.
        if (revision[i] == 0 || (digit ? !isdigit(revision[i]) : revision[i] != '-')) {
            return false;
        }
    }
    // All ten places matched; the text must also end there, so "2024-01-15x" is refused.
    return revision[sizeof kForm - 1] == 0;
}

// Adds an index entry without looking for an existing one or checking the file; the caller does
// both first. The entry belongs to this function until it is queued, hence the free on the failed
// path copy, and to the index from then on.
status_t do_savedcahedQ_copy(const xmlChar *module, const xmlChar *revision) {
    qorvmod_search_result_t *sr = qorvmod_new_search_result_str(module, revision);
    if (sr == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // An index entry stands for a file in place: found, not to be fetched, and named by
    // its path as the folder's scan names it (a session takes the copy from there).
    sr->source = xml_strdup(X(schema_file::cache_file_path(module, revision).c_str()));
    if (sr->source == nullptr) {
        qorvmod_free_search_result(sr);
        return STATUS_INTERNAL_MEM;
    }
    sr->res = STATUS_OK;
    dlq_enque(sr, get_modsavedcacheQ());
    return STATUS_OK;
}

// Linear search for the first entry with the same module and an equal revision, where null and ""
// are equal. The result still belongs to the index: the caller must not free it while it is
// queued, nor use it after the entry is dropped.
qorvmod_search_result_t *check_this_module_in_cache(const xmlChar *module,
                                                    const xmlChar *revision) {
    if (module == nullptr) {
        return nullptr;
    }
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(get_modsavedcacheQ()));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (sr->module != nullptr && xml_strcmp(sr->module, module) == 0 &&
            same_revision(sr->revision, revision)) {
            log_debug3("\n%s@%s.yang exists in cache directory.", C(module),
                       text_or(revision, ""));
            return sr;
        }
    }
    return nullptr;
}

// Saves the source file under its cache name and indexes it. STATUS_OK does not prove that a copy
// was made: it is also returned when caching is switched off, when the module is already indexed,
// and when the file was already in the folder.
status_t copy_module_to_cache(const xmlChar *module, const xmlChar *revision,
                              const xmlChar *source) {
    if (module == nullptr || source == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (!tessor_vars_get_autoload_cache()) {
        return STATUS_OK;
    }
    if (revision != nullptr) {
        log_debug2("\n copy_module_to_cache, %s@%s@%s", C(module), C(revision), C(source));
    } else {
        log_debug2("\n copy_module_to_cache, %s@@%s", C(module), C(source));
    }
    // The name is checked before any path is built from it, so a refused name touches neither the
    // folder nor the index.
    if (!module_file_name_ok(module, revision)) {
        return STATUS_INVALID_VALUE;
    }
    if (check_this_module_in_cache(module, revision) != nullptr) {
        return STATUS_OK;
    }
    const std::string path = schema_file::cache_file_path(module, revision);
    if (access(path.c_str(), F_OK) == 0) {
        // Another program saved it since this one read the folder: it is indexed here,
        // and stays that program's.
        return do_savedcahedQ_copy(module, empty_text(revision) ? nullptr : revision);
    }
    status_t res = schema_file::copy_whole_file(C(source), path);
    if (res == STATUS_SYS_CANNOT_WRITE_FILE) {
        log_error("\nError: copy to temp file failed");
    }
    if (res != STATUS_OK) {
        return res;
    }
    // An empty revision is stored as null, so code that tests the entry's revision only for null,
    // as the listing does, sees it as absent.
    res = do_savedcahedQ_copy(module, empty_text(revision) ? nullptr : revision);
    if (res != STATUS_OK) {
        // No entry means no file: the index and the folder stay in step.
        remove(path.c_str());
        return res;
    }
    // Recorded only once both file and entry exist. This record is what lets tessor_cache_cleanup
    // remove the file at the end of the run.
    written_here().insert(cache_file_name(module, revision));
    return res;
}

// Removes the file first and the index entry after it, so an entry is not lost while its file
// stays behind. On success the module sets are told as well, when there is a server block.
status_t delete_a_module_from_cache(server_cb_t *server_cb, const xmlChar *module,
                                    const xmlChar *revision) {
    if (!module_file_name_ok(module, revision)) {
        return STATUS_INVALID_VALUE;
    }
    // The caller's texts may belong to the index entry removed below.
    const std::string name = C(module);
    const std::string rev = revision != nullptr ? C(revision) : "";
    // From here both pointers refer to the local copies, which stay valid after drop_index_entry
    // frees the entry. A null revision stays null.
    module = X(name.c_str());
    revision = revision != nullptr ? X(rev.c_str()) : nullptr;
    const std::string path = schema_file::cache_file_path(module, revision);
    if (remove(path.c_str()) != 0) {
        // errno is read straight after the failed remove, before the logging calls can change it.
        const status_t res = errno == ENOENT ? static_cast<status_t>(STATUS_NOT_FOUND)
                                             : errno_to_status();
        log_warn("\nWarning: remove cache file '%s' failed (%s)", path.c_str(),
                 get_error_string(res));
        // A file that is already gone leaves an entry that stands for nothing, so the entry is
        // dropped though the result is still STATUS_NOT_FOUND. After other failures, such as a
        // denied permission, the file may still be there and its entry is kept.
        if (res == STATUS_NOT_FOUND) {
            drop_index_entry(module, revision);
        }
        return res;
    }
    log_debug("\n delete_a_module_from_cache: Module: %s, rev: %s", C(module),
              text_or(revision, ""));
    // The name must leave the record too: if another program later saves a file of that name, this
    // run's cleanup would otherwise take it for its own.
    written_here().erase(cache_file_name(module, revision));
    drop_index_entry(module, revision);
    if (server_cb != nullptr) {
        (void)check_deleted_module_in_module_set(server_cb, module, revision);
    }
    return STATUS_OK;
}

// Lists the index, not the folder, and leaves out modules that failed in this session. For module
// "abc" with revision "2024-01-15", brief mode gives "abc", normal mode "abc@2024-01-15", and full
// mode the path of the file.
void show_tessor_cache(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    bool first = true;
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(get_modsavedcacheQ()));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (sr->module == nullptr || in_failedQ(server_cb, session_cb, sr)) {
            continue;
        }
        std::string line = C(sr->module);
        switch (mode) {
        case HELP_MODE_BRIEF:
            break;
        case HELP_MODE_NORMAL:
            if (sr->revision != nullptr) {
                line += std::string("@") + C(sr->revision);
            }
            break;
        case HELP_MODE_FULL:
            line += std::string(" ") + text_or(qorvmod_get_quibdir(), "") + "/.tessor_cache/" +
                    schema_file::module_file_name(sr->module, sr->revision, ".yang");
            break;
        default:
            (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
            break;
        }
        if (first) {
            log_info("\n%s", line.c_str());
            first = false;
        } else {
            log_info_append("\n%s", line.c_str());
        }
    }
    // The flag is still set when no line was printed, so the message also appears when the index
    // has entries but each was skipped.
    if (first) {
        log_info("\nThe module cache is empty");
    }
}

void clear_cache(server_cb_t *server_cb, session_cb_t *session_cb) {
    dlq_hdrT *index = get_modsavedcacheQ();
    if (dlq_empty(index)) {
        return;
    }
    // The listing prints at info level, so without this test it would show up in sessions that did
    // not ask for debug output.
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3("\n Before clear_cache, show cache:");
        show_tessor_cache(server_cb, session_cb, HELP_MODE_FULL);
        log_debug3("\nRemoving all saved module sets");
    }
    if (server_cb != nullptr) {
        pemb_module_set_cleanup(server_cb);
    }
    // Entries of failed modules wait here. Putting them straight back on the index would keep it
    // from ever becoming empty, and the loop below would not end.
    dlq_hdrT kept;
    dlq_createSQue(&kept);
    while (!dlq_empty(index)) {
        // Once dequeued, the entry belongs to this loop. The index lookup inside delete_entry can
        // no longer find it, so the free below is its only one.
        auto *sr = static_cast<qorvmod_search_result_t *>(dlq_deque(index));
        if (in_failedQ(server_cb, session_cb, sr)) {
            dlq_enque(sr, &kept);
            continue;
        }
        (void)delete_entry(server_cb, sr, "  ");
        qorvmod_free_search_result(sr);
    }
    // The index is empty by now, so the kept entries return in their former order.
    dlq_block_enque(&kept, index);
    qorvmod_clean_search_result_queue(get_modcacheQ());
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3("\n After clear_cache, show cache:");
        show_tessor_cache(server_cb, session_cb, HELP_MODE_FULL);
    }
}

// End-of-run counterpart of copy_module_to_cache. With saving switched on the files stay and only
// the lists in memory are emptied; with it off, this run's own files are removed first, which
// needs both the index and the record of written names still filled.
void tessor_cache_cleanup(server_cb_t *server_cb, session_cb_t *session_cb) {
    qorvmod_clean_search_result_queue(get_modcacheQ());
    if (!tessor_vars_get_autoload_save_cache()) {
        // The copies this run made go, but those of modules that failed here; what other
        // runs saved stays.
        auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(get_modsavedcacheQ()));
        while (sr != nullptr) {
            // The removal takes the entry off the index.
            auto *next = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr));
            if (sr->module != nullptr &&
                written_here().count(cache_file_name(sr->module, sr->revision)) != 0 &&
                !in_failedQ(server_cb, session_cb, sr)) {
                (void)delete_entry(server_cb, sr, "  ");
            }
            sr = next;
        }
    }
    written_here().clear();
    qorvmod_clean_search_result_queue(get_modsavedcacheQ());
}

void clean_cacheresultQ(session_cb_t *session_cb) {
    // The header test skips a session whose result queue was not set up.
    if (session_cb != nullptr && dlq_is_header(&session_cb->cacheresultQ)) {
        qorvmod_clean_search_result_queue(&session_cb->cacheresultQ);
    }
}

// Runs the cache command: "clear" wins over "delete" when both are given, and with neither the
// call does nothing and returns STATUS_OK. The parameters are parsed from the text that starts len
// characters into the line.
status_t do_cache(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    log_debug3("\ndo_cache: %s", text_or(line, ""));
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK || valset == nullptr) {
        val_free_value(valset);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_MISSING_PARAMETER);
    }
    if (val_find_child(valset, X("tessor"), X("clear")) != nullptr) {
        clear_cache(server_cb, session_cb);
        val_free_value(valset);
        return STATUS_OK;
    }
    val_value_t *del = val_find_child(valset, X("tessor"), X("delete"));
    if (del == nullptr || val_get_str(del) == nullptr) {
        val_free_value(valset);
        return STATUS_OK;
    }
    // Both texts point into valset, so it is freed only after the last message that prints them.
    const xmlChar *module = val_get_str(del);
    val_value_t *revval = val_find_child(valset, X("tessor"), X("revision"));
    const xmlChar *revision = revval != nullptr ? val_get_str(revval) : nullptr;
    if (!empty_text(revision)) {
        log_debug3("\n delete_cache, %s@%s", C(module), C(revision));
    } else {
        log_debug3("\n delete_cache, %s", C(module));
    }
    // Nothing deleted is never reported as success: 225 unless an entry was removed.
    res = STATUS_NOT_FOUND;
    auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(get_modsavedcacheQ()));
    while (sr != nullptr) {
        auto *next = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr));
        if (sr->module == nullptr || xml_strcmp(sr->module, module) != 0) {
            sr = next;
            continue;
        }
        if (!empty_text(sr->revision)) {
            // The entry has a revision but the command gave none. The search stops instead of
            // guessing which revision was meant, and the result stays STATUS_NOT_FOUND.
            if (empty_text(revision)) {
                log_warn("\nWarning: module '%s' revision is missing.", C(module));
                break;
            }
            // A different revision is only warned about and the search goes on. With 2023-01-01
            // and 2024-01-01 cached in that order, deleting 2024-01-01 warns at the first entry
            // and removes the second.
            if (xml_strcmp(sr->revision, revision) != 0) {
                log_warn("\nWarning: module '%s' revision '%s' is wrong.", C(module),
                         C(revision));
                sr = next;
                continue;
            }
            res = delete_entry(server_cb, sr, " ");
            break;
        }
        // An entry without a revision is deleted only when the command names none either;
        // otherwise it is passed over without a warning.
        if (empty_text(revision)) {
            res = delete_entry(server_cb, sr, " ");
            break;
        }
        sr = next;
    }
    if (res == STATUS_NOT_FOUND) {
        log_error("\nError: module '%s' not deleted from cache (%s)\n", C(module),
                  get_error_string(res));
    }
    val_free_value(valset);
    return res;
}
