// The test recorder of a server control block: typed commands and their replies
// recorded as the steps of a new test.

#include "pemb/tessor_record_test.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_register_rsp.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_ut_guard.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/xml_wr.h"

namespace {

// Turns what a user types, and what the server answers, into a replayable test kept in the server
// control block's recording context. A start builds a suite with one empty test and registers a
// reply callback. After set_cur_record_step_done(false) opens an input line, either its typed text
// or its completed values make at most one step, and the first conclusive reply fills in that
// step's result and files. A finish moves the test to the loaded suites and saves them, while a
// cancel deletes the recorded files. Two file-level slots carry state between the completion of a
// line and its recording.
struct FreeText {
    xmlChar *p = nullptr;
    ~FreeText() { free(p); }
};

// Releases the value set at scope exit, so the many early returns of do_record_test need no
// cleanup. Strings read out of the set die with it, and a copy of this struct would free the same
// value twice.
struct FreeVal {
    val_value_t *p = nullptr;
    ~FreeVal() { val_free_value(p); }
};

// Commands that make no step: the recorder's own and the ones that only steer input.
const char *const kNoStepCommands[] = {"test-suite", "while", "recall", "else",    "if",
                                       "end",        "run",   "run-script", "quit"};

// Commands whose interactively completed input is not rebuilt into a step.
const char *const kNoValsetCommands[] = {
    "source",    "select",      "varref",   "urltarget",   "locals",      "globals",
    "oids",      "files",       "scripts",  "commands",    "objects",     "var",
    "vars",      "modules",     "version",  "system",      "cli",         "local",
    "global",    "module",      "finish",   "resume",      "cancel",      "pause",
    "start",     "expr",        "alias",    "aliases",     "clear",       "save",
    "load",      "connected",   "running",  "session-vars", "cache",      "create-case",
    "add-case",  "remove-case", "delete-case", "show-case", "list-case",  "target"};

// N is deduced from the array itself, so a command can be added to either list without keeping a
// count in step.
template <size_t N>
bool name_in(const xmlChar *name, const char *const (&list)[N]) {
    for (const char *entry : list) {
        if (xml_strcmp(name, X(entry)) == 0) {
            return true;
        }
    }
    return false;
}

// The recorder works on rt_context, which is separate from the ut_context that holds the loaded
// and running suites. Only a finish carries a test from the first to the second.
tessor_ut_context_t *recorder(server_cb_t *server_cb) { return &server_cb->rt_context; }

// The step that the current line's completed input made: a later completion of the same
// line (connect asks for the password after the rest) rewrites its command.
struct valset_step_t {
    // There is one slot for the whole process, not one per control block, so the owner must be
    // compared before the slot is used or cleared.
    const server_cb_t *owner;
    // Borrowed from the test's step queue. The slot has to be forgotten before the recording is
    // freed, or it would point to a released step.
    tessor_ut_step_t *step;
    const obj_template_t *rpc;
};
valset_step_t g_valset_step = {nullptr, nullptr, nullptr};

// The current line's completed input held a value that cannot be rebuilt (its name):
// the line as typed makes the step when it gives that value, else no step is made.
struct complex_input_t {
    const server_cb_t *owner;
    std::string parm;
};
complex_input_t g_complex_input = {nullptr, {}};

// Clears only what belongs to this control block. Another block's pending completion stays in
// place, because both slots are shared.
void forget_valset_step(const server_cb_t *server_cb) {
    if (g_valset_step.owner == server_cb) {
        g_valset_step = {nullptr, nullptr, nullptr};
    }
    if (g_complex_input.owner == server_cb) {
        g_complex_input = {nullptr, {}};
    }
}

// False while paused as well as when idle. The reply callback stays registered during a pause, and
// this check is what makes steps and replies pass by unrecorded.
bool recording(server_cb_t *server_cb) {
    return server_cb != nullptr && recorder(server_cb)->state == TESSOR_UT_STATE_RC_RECORDING;
}

// The one test of the recorder's suite, or NULL.
tessor_ut_test_t *recorded_test(tessor_ut_context_t *context) {
    if (context->cur_suite == nullptr) {
        return nullptr;
    }
    return static_cast<tessor_ut_test_t *>(dlq_firstEntry(&context->cur_suite->testQ));
}

const xmlChar *cur_suite_name(tessor_ut_context_t *context) {
    return context->cur_suite != nullptr ? context->cur_suite->name : nullptr;
}

const xmlChar *cur_test_name(tessor_ut_context_t *context) {
    tessor_ut_test_t *test = recorded_test(context);
    return test != nullptr ? test->name : nullptr;
}

// Replies to requests the engine sends on its own (module loading, the refresh of the
// running copy, schema-mount and SID lookups) are no step's reply.
bool internal_reply(const session_cb_t *session_cb) {
    // A reply without a session is not treated as internal, so record_step_reply still takes it
    // for the current step.
    if (session_cb == nullptr) {
        return false;
    }
    switch (session_cb->command_mode) {
    case CMD_MODE_AUTOLOAD:
    case CMD_MODE_AUTOLOAD_GET_SCHEMA:
    case CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE:
    case CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER:
    case CMD_MODE_AUTOLOAD_MODULES_STATE:
    case CMD_MODE_AUTOLOAD_SUBMODULE:
    case CMD_MODE_AUTOCONFIG:
    case CMD_MODE_AUTONOTIF:
    case CMD_MODE_SM_INFO:
    case CMD_MODE_SID_INFO: return true;
    default: return false;
    }
}

// A suite holding one run-test entry and one empty test, both named by the start.
tessor_ut_suite_t *new_record_suite(const xmlChar *suite_name, const xmlChar *test_name) {
    // Everything is allocated before anything is queued. On a failure the parts are still
    // unlinked, so each can be freed on its own without being released a second time through the
    // suite.
    tessor_ut_suite_t *suite = new_suite();
    if (suite == nullptr) {
        return nullptr;
    }
    suite->name = xml_strdup(suite_name);
    // This indent is later passed to the writer of the reply and request files.
    suite->message_indent = 1;
    run_test_t *run_test = new_run_test(test_name);
    tessor_ut_test_t *test = new_test();
    if (test != nullptr) {
        test->name = xml_strdup(test_name);
        test->step_count = 0;
    }
    if (suite->name == nullptr || run_test == nullptr || test == nullptr ||
        test->name == nullptr) {
        free_run_test(run_test);
        free_test(test, false);
        free_suite(suite, false);
        return nullptr;
    }
    dlq_enque(run_test, &suite->run_testQ);
    dlq_enque(test, &suite->testQ);
    return suite;
}

// The request files of a discarded recording (free_step removes the record files).
void remove_request_files(tessor_ut_context_t *context) {
    // The file names are derived from the suite, test and step names, so this has to run while the
    // context still holds them, before free_context_cache.
    tessor_ut_suite_t *suite = context->cur_suite;
    tessor_ut_test_t *test = recorded_test(context);
    if (suite == nullptr || test == nullptr) {
        return;
    }
    for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
         step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
        if (step->record_file == nullptr) {
            continue;   // no data recorded, no request file
        }
        status_t res = STATUS_OK;
        FreeText req{fullspec_for_ut_data(suite->name, test->name, step->name, true, true, &res)};
        // A missing file is normal here: record_reply_data sets record_file for a data reply even
        // when no request came with it, and then no request file was written. Other unlink
        // failures give a warning, and the loop goes on.
        if (req.p != nullptr && res == STATUS_OK && unlink(CE(req.p)) != 0 && errno != ENOENT) {
            log_warn("\nWarning: remove request file '%s' failed (%s)", CE(req.p),
                     strerror(errno));
        }
    }
}

// Back to idle: the callback leaves the registry, the context is reset.
void end_recording(server_cb_t *server_cb, bool remove_files) {
    // The order matters. The request files need the step list, the unregister needs the
    // rsp_registered flag that record_test_init wipes, and the slots must drop their step pointer
    // before the steps are freed.
    tessor_ut_context_t *context = recorder(server_cb);
    if (remove_files) {
        remove_request_files(context);
    }
    if (context->rsp_registered) {
        pemb_rsp_unregister_callback(record_rsp_callback);
    }
    forget_valset_step(server_cb);
    free_context_cache(context, remove_files);
    record_test_init(server_cb);
}

// Begins a recording from idle. A refusal by check_test_record or an already existing test is
// reported in the log but returned as STATUS_OK, so the caller cannot tell from the status alone
// that recording is on.
status_t start_recording(server_cb_t *server_cb, const xmlChar *suite_name,
                         const xmlChar *test_name) {
    tessor_ut_context_t *context = recorder(server_cb);
    if (!check_test_record(context, suite_name, test_name, TEST_RECORD_OP_START)) {
        return STATUS_OK;
    }
    // The names become parts of reply-file names; the command's input refuses a "/",
    // this also "." and "..".
    for (const xmlChar *name : {suite_name, test_name}) {
        if (!tessor_ut_name_ok(name)) {
            log_error("\nError: invalid name '%s': a suite or test name holds no '/' and is "
                      "not '.' or '..'\n",
                      CE(name));
            return STATUS_INVALID_NAME;
        }
    }
    if (check_this_suite_test_exist(server_cb, suite_name, test_name)) {
        log_info("Use a different suite or test name.\n");
        return STATUS_OK;
    }
    // Built before the old context is cleared, so running out of memory here leaves the context as
    // it was.
    tessor_ut_suite_t *suite = new_record_suite(suite_name, test_name);
    if (suite == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free_context_cache(context, true);
    record_test_init(server_cb);
    dlq_enque(suite, &context->suiteQ);
    // A second pointer to the suite just queued in suiteQ. It is not a separate copy, and
    // recorded_test reads the test through it.
    context->cur_suite = suite;
    log_info("\nStart recording:  suite=%s test=%s\n", CE(suite_name), CE(test_name));
    context->state = TESSOR_UT_STATE_RC_RECORDING;
    if (!context->rsp_registered) {
        status_t res = pemb_rsp_register_callback(0, nullptr, record_rsp_callback, nullptr);
        if (res != STATUS_OK) {
            // Without the callback no reply would be recorded: no recording at all.
            end_recording(server_cb, true);
            return res;
        }
        context->rsp_registered = true;
    }
    return STATUS_OK;
}

// Closes a recording that is active or paused. Whether the recorded files survive depends on the
// move to the loaded suites, not on the save: once the test has been added, they stay even if
// writing the suite file fails.
status_t finish_recording(server_cb_t *server_cb, const xmlChar *suite_name,
                          const xmlChar *test_name) {
    tessor_ut_context_t *context = recorder(server_cb);
    if (!check_test_record(context, suite_name, test_name, TEST_RECORD_OP_FINISH)) {
        return STATUS_NOT_FOUND;
    }
    // cur_suite is set here, since check_test_record lets a finish through only when both names
    // match those of the current suite and test.
    tessor_ut_test_t *test = find_test(context->cur_suite, test_name);
    if (test == nullptr || test->step_count == 0) {
        log_info("\nAn empty test will be not be saved.");
        return do_cancel(server_cb, suite_name, test_name);
    }
    // The test-suites file keeps the suites this client never read, and a file another
    // client changed is not overwritten; the test stays loaded either way.
    const xmlChar *file = tessor_vars_get_test_suite_file();
    // Taken in before the recorded test is added. A failure is kept in guard and not returned at
    // once, so the test is still loaded and only the save is skipped.
    const status_t guard = tessor_ut_take_in_file(server_cb, file);
    status_t res = add_to_ut_suiteQ_testQ_runQ(server_cb, &context->suiteQ, suite_name,
                                               test_name);
    if (res == STATUS_OK) {
        // A control block that had no suites ready becomes ready now that the recorded one has
        // been added. Any other state is left alone.
        if (server_cb->ut_context.state == TESSOR_UT_STATE_INIT) {
            server_cb->ut_context.state = TESSOR_UT_STATE_READY;
        }
        res = guard != STATUS_OK ? guard : tessor_ut_save_guarded(server_cb, file);
        if (res == STATUS_OK) {
            log_info("\nFinish recording: suite %s test %s\n", CE(suite_name), CE(test_name));
            log_info("\nSaved recorded test to '%s'\n", CE(file));
        } else {
            log_error("\nSave recorded test to '%s' failed (%s)\n", CE(file),
                      get_error_string(res));
        }
        // False keeps the reply and request files, which the moved test still needs.
        end_recording(server_cb, false);
        return res;
    }
    // Not moved: the recording and its files go.
    end_recording(server_cb, true);
    return res;
}

// The text of one simple parameter on a command line; 0 or the print's status.
status_t parm_text(const val_value_t *val, std::string *out) {
    std::string text;
    bool quote = false;
    if (obj_is_password(val->obj)) {
        text = CE(val_get_str(val));
        quote = val_need_quotes(val_get_str(val));
    } else {
        // The first call has no buffer and only yields the length. The second one prints into a
        // buffer with one extra byte for the terminator, and the text is then cut to the reported
        // length.
        uint32_t len = 0;
        status_t res = val_sprintf_simval_nc(nullptr, val, &len);
        if (res != STATUS_OK) {
            return res;
        }
        std::vector<xmlChar> buff(len + 1, 0);
        res = val_sprintf_simval_nc(buff.data(), val, &len);
        if (res != STATUS_OK) {
            return res;
        }
        text.assign(reinterpret_cast<const char *>(buff.data()), len);
        quote = val_is_string(val) && val_need_quotes(X(text.c_str()));
    }
    if (quote) {
        // A value holding double quotes goes in single ones, so it reads back as typed.
        const char mark = text.find('"') != std::string::npos && text.find('\'') == std::string::npos
                              ? '\''
                              : '"';
        text = mark + text + mark;
    }
    *out += text;
    return STATUS_OK;
}

// The command line of a completed input value set: the command's name and each
// parameter not left at its default.
// A complex value (*complex names it) cannot be rebuilt: 258, nothing said.
status_t rebuild_line(obj_template_t *rpc, val_value_t *valset, std::string *line,
                      std::string *complex) {
    *line = CE(obj_get_name(rpc));
    for (val_value_t *child = val_get_first_child(valset); child != nullptr;
         child = val_get_next_child(child)) {
        // Defaults are left out, so the step holds what was given and not what the completion
        // filled in.
        if (val_set_by_default(child)) {
            continue;
        }
        *line += ' ';
        *line += CE(val_name(child));
        const qorv_btype_t btyp = val_get_basetype(child);
        if (btyp == QORV_BT_EMPTY) {
            continue;
        }
        if (typ_btype_is_simple(btyp)) {
            *line += '=';
            status_t res = parm_text(child, line);
            if (res != STATUS_OK) {
                return res;
            }
            continue;
        }
        if (btyp == QORV_BT_CONTAINER) {
            val_value_t *first = val_get_first_child(child);
            // The chosen datastore is itself an empty element inside the container, so its name
            // serves as the value: a source holding an empty running element becomes
            // source=running.
            if ((xml_strcmp(val_name(child), X("source")) == 0 ||
                 xml_strcmp(val_name(child), X("target")) == 0) &&
                first != nullptr && val_get_basetype(first) == QORV_BT_EMPTY) {
                *line += '=';
                *line += CE(val_name(first));
            }
            continue;
        }
        *complex = CE(val_name(child));
        return STATUS_INVALID_VALUE;
    }
    return STATUS_OK;
}

// Whether the typed line gives the parameter 'name' itself ("name=..." or "name ...").
bool line_gives_parm(const xmlChar *line, const std::string &name) {
    const std::string text = CE(line);
    // Looks at each occurrence until one stands as a word of its own. With the name config and the
    // line "edit-config config=@x", the match at 5 fails because a '-' precedes it, and the one at
    // 12 passes with a space before it and '=' after it.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        const bool starts = at == 0 || isspace(static_cast<unsigned char>(text[at - 1]));
        const bool ends = end == text.size() || text[end] == '=' ||
                          isspace(static_cast<unsigned char>(text[end]));
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// Write one reply file; a failure names the file.
status_t write_reply_file(const xmlChar *file, const val_value_t *val, int32_t indent) {
    xml_attrs_t attrs;
    xml_init_attrs(&attrs);
    status_t res = xml_wr_file(file, val, &attrs, false, true, true, true, false, 0, indent);
    xml_clean_attrs(&attrs);
    if (res != STATUS_OK) {
        log_error("\nError: could not write the reply file '%s' (%s)\n", CE(file),
                  get_error_string(res));
    }
    return res;
}

// The data of the current step's reply into its record file, the request into its
// request file.
status_t record_reply_data(tessor_ut_context_t *context, val_value_t *request,
                           val_value_t *reply) {
    tessor_ut_suite_t *suite = context->cur_suite;
    tessor_ut_test_t *test = recorded_test(context);
    tessor_ut_step_t *step = context->cur_step;
    // Set before any check or write, so this reply counts as the step's answer even if its file
    // cannot be written, and a later reply does not replace it.
    context->reply_done = true;
    if (suite == nullptr || test == nullptr || step == nullptr || reply == nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    FreeText record{fullspec_for_ut_data(suite->name, test->name, step->name, true, false, &res)};
    if (record.p == nullptr || res != STATUS_OK) {
        log_error("\nError: no reply file name for step '%s' (%s)\n", CE(step->name),
                  get_error_string(res));
        return res;
    }
    // The step owns its record file from now on: a discarded step takes it along.
    free(step->record_file);
    // Stored before the file is written, so a failed or partial write is still covered when the
    // step is discarded. It is also the mark remove_request_files looks for, so it has to be in
    // place before a request file exists.
    step->record_file = xml_strdup(record.p);
    res = write_reply_file(record.p, reply, suite->message_indent);
    if (res != STATUS_OK || request == nullptr) {
        return res;
    }
    // The last flag selects the request's file name in place of the reply's. A failure from here
    // on leaves the reply file already written in place.
    FreeText req{fullspec_for_ut_data(suite->name, test->name, step->name, true, true, &res)};
    if (req.p == nullptr || res != STATUS_OK) {
        log_error("\nError: no request file name for step '%s' (%s)\n", CE(step->name),
                  get_error_string(res));
        return res;
    }
    return write_reply_file(req.p, request, suite->message_indent);
}

}  // namespace

// Resets the context to idle by overwriting it, without freeing anything. On a context that has
// been used, the callback must be unregistered and the cache freed first, or the suites and the
// registration flag are lost.
void record_test_init(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    memset(context, 0, sizeof *context);
    // The zeroed bytes are not relied on as a queue: the head is created anew before anything can
    // be added to it.
    dlq_createSQue(&context->suiteQ);
    context->state = TESSOR_UT_STATE_NONE;
    // No input line is open yet, so nothing makes a step until set_cur_record_step_done(false) is
    // called.
    context->step_done = true;
}

void record_test_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    if (context->rsp_registered) {
        pemb_rsp_unregister_callback(record_rsp_callback);
        context->rsp_registered = false;
    }
    forget_valset_step(server_cb);
    // An unfinished recording leaves no reply files behind.
    remove_request_files(context);
    free_context_cache(context, true);
}

bool is_test_recording_on(server_cb_t *server_cb) { return recording(server_cb); }

// Passing false opens a new input line: the next recorded command may make a step, and the
// previous line's step can no longer be rewritten. Passing true closes the line, so that further
// calls for it make no step.
void set_cur_record_step_done(server_cb_t *server_cb, bool done) {
    if (server_cb != nullptr) {
        recorder(server_cb)->step_done = done;
        if (!done) {
            forget_valset_step(server_cb);
        }
    }
}

// Decides whether an operation fits the current state, and logs the reason when it does not. It
// changes nothing itself. Apart from a start from idle, both names must match the recording.
bool check_test_record(tessor_ut_context_t *context, const xmlChar *suite_name,
                       const xmlChar *test_name, test_record_op_t op) {
    if (context == nullptr) {
        return false;
    }
    const xmlChar *cur_suite = cur_suite_name(context);
    const xmlChar *cur_test = cur_test_name(context);
    // Any missing name makes this false, so xml_strcmp is reached only with four real strings.
    const bool same = suite_name != nullptr && test_name != nullptr && cur_suite != nullptr &&
                      cur_test != nullptr && xml_strcmp(suite_name, cur_suite) == 0 &&
                      xml_strcmp(test_name, cur_test) == 0;
    switch (context->state) {
    case TESSOR_UT_STATE_NONE:
        if (op == TEST_RECORD_OP_START) {
            return true;
        }
        log_info("\nRecording is already active");
        return false;
    case TESSOR_UT_STATE_RC_RECORDING:
        // A resume is refused here just as a pause is refused in the paused state, while cancel
        // and finish are accepted in both.
        if (same && (op == TEST_RECORD_OP_PAUSE || op == TEST_RECORD_OP_CANCEL ||
                     op == TEST_RECORD_OP_FINISH)) {
            return true;
        }
        log_info("\nRecording is active: suite=%s test=%s", CE(cur_suite), CE(cur_test));
        return false;
    case TESSOR_UT_STATE_RC_PAUSED:
        if (same && (op == TEST_RECORD_OP_RESUME || op == TEST_RECORD_OP_CANCEL ||
                     op == TEST_RECORD_OP_FINISH)) {
            return true;
        }
        log_info("\nRecording paused: suite=%s test=%s\n", CE(cur_suite), CE(cur_test));
        return false;
    default: (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); return same;
    }
}

// The names are printed after end_recording has freed the context, so the caller must pass strings
// that the context does not own. do_record_test passes its own copies for this reason.
status_t do_cancel(server_cb_t *server_cb, const xmlChar *suite_name, const xmlChar *test_name) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (!check_test_record(recorder(server_cb), suite_name, test_name, TEST_RECORD_OP_CANCEL)) {
        return STATUS_NOT_FOUND;
    }
    end_recording(server_cb, true);
    log_info("\nRecording canceled: suite=%s test=%s\n", CE(suite_name), CE(test_name));
    return STATUS_OK;
}

// Parses the record-test command from len characters into the line and carries out one action.
// When idle, only a start is possible. When a recording exists, cancel, finish, pause and resume
// are tested in that order and the first one present wins.
status_t do_record_test(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    const bool idle = context->state == TESSOR_UT_STATE_NONE;
    // Copies, not pointers into the context: a cancel or finish frees the recorded suite and test
    // while these names are still in use for messages.
    std::string cur_suite;
    std::string cur_test;
    if (!idle) {
        if (cur_suite_name(context) == nullptr || cur_test_name(context) == nullptr) {
            return STATUS_DEFINITION_NOT_FOUND;
        }
        cur_suite = CE(cur_suite_name(context));
        cur_test = CE(cur_test_name(context));
    }
    status_t res = STATUS_OK;
    FreeVal valset{get_valset(server_cb, session_cb, rpc, line + len, &res)};
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;   // get_valset said what was wrong
    }
    if (valset.p == nullptr) {
        if (idle) {
            log_error("\nError: Test recording not in progress\n");
        }
        return STATUS_NOT_FOUND;
    }
    auto parm = [&valset](const char *name) {
        return val_find_child(valset.p, nullptr, X(name));
    };
    auto text_of = [&parm](const char *name) -> const xmlChar * {
        val_value_t *val = parm(name);
        return val != nullptr ? val_get_str(val) : nullptr;
    };
    // Giving suite-name is enough to mean a start, without the start parameter.
    const bool start = parm("start") != nullptr || parm("suite-name") != nullptr;
    const xmlChar *test_name = text_of("test-name");
    if (test_name == nullptr && !start && idle) {
        log_error("\nError: Test recording not in progress\n");
        return STATUS_NOT_FOUND;
    }
    // A bare test-name counts as a start too. With a recording active, "test-name=t1" is refused
    // here, while from idle it gets further and fails below for want of a suite-name.
    if (!idle && (start || test_name != nullptr)) {
        log_error("\nError: One recording is already active: suite=%s test=%s\n",
                  cur_suite.c_str(), cur_test.c_str());
        return STATUS_OPERATION_FAILED;
    }
    if (idle) {
        const xmlChar *suite_name = text_of("suite-name");
        if (suite_name == nullptr || test_name == nullptr) {
            // Both name the reply files and the saved test.
            log_error("\nError: record-test start needs suite-name and test-name\n");
            return STATUS_MISSING_PARAMETER;
        }
        return start_recording(server_cb, suite_name, test_name);
    }
    const xmlChar *suite = X(cur_suite.c_str());
    const xmlChar *test = X(cur_test.c_str());
    if (parm("cancel") != nullptr) {
        return do_cancel(server_cb, suite, test);
    }
    if (parm("finish") != nullptr) {
        // The finish adds the test to the loaded suites, which a running suite has
        // resolved already: it waits until the run has ended.
        if (tessor_ut_active(server_cb)) {
            const tessor_ut_suite_t *running = server_cb->ut_context.cur_suite;
            // A suite's lines run with the log quiet at the default level: the reason
            // for the step's failure is said all the same.
            enable_log_trace();
            log_error("\nError: test-suite '%s' is running: record-test finish is refused "
                      "until the run has ended; the recording goes on\n",
                      running != nullptr ? CE(running->name) : "");
            return STATUS_RESOURCE_IN_USE;
        }
        return finish_recording(server_cb, suite, test);
    }
    if (parm("pause") != nullptr) {
        // check_test_record also lets an unexpected state through when the names match, so the
        // state is tested again before it is changed. A pause while already paused only logs the
        // current state and returns STATUS_OK.
        if (check_test_record(context, suite, test, TEST_RECORD_OP_PAUSE) &&
            context->state == TESSOR_UT_STATE_RC_RECORDING) {
            log_info("\nPause recording: suite=%s test=%s\n", CE(suite), CE(test));
            context->state = TESSOR_UT_STATE_RC_PAUSED;
        }
        return STATUS_OK;
    }
    if (parm("resume") != nullptr) {
        if (check_test_record(context, suite, test, TEST_RECORD_OP_RESUME) &&
            context->state == TESSOR_UT_STATE_RC_PAUSED) {
            log_info("\nResume recording: suite=%s test=%s\n", CE(suite), CE(test));
            context->state = TESSOR_UT_STATE_RC_RECORDING;
        }
        return STATUS_OK;
    }
    return STATUS_NOT_FOUND;
}

// Adds one step with the line as its command, at most once for each opened line. Both the typed
// line and the line rebuilt from completed input arrive here, and step_done lets only the first of
// them through.
status_t new_record_step(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line) {
    if (!recording(server_cb) || line == nullptr) {
        return STATUS_OK;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    if (context->step_done) {
        return STATUS_OK;
    }
    // Without a command template the name checks are skipped and the line is recorded as it
    // stands.
    if (rpc != nullptr) {
        const xmlChar *name = obj_get_name(rpc);
        if (xml_strcmp(name, X("record-test")) == 0) {
            context->step_done = true;
            return STATUS_OK;
        }
        if (name_in(name, kNoStepCommands)) {
            // Closes the line although no step was made, so a later call for the same input cannot
            // record it either.
            context->step_done = true;
            log_debug("\nNo recording for this CLI command: '%s'\n", CE(name));
            return STATUS_OK;
        }
    }
    if (g_complex_input.owner == server_cb) {
        // Copied out before the slot is cleared, because clearing it empties the string. The slot
        // serves one decision only and must not affect the next line.
        const std::string parm = g_complex_input.parm;
        g_complex_input = {nullptr, {}};
        if (!line_gives_parm(line, parm)) {
            // Asked for at the prompt: the typed line lacks it, and it cannot be rebuilt.
            context->step_done = true;
            log_error("\nError: cannot record complex value '%s'\n", parm.c_str());
            return STATUS_INVALID_VALUE;
        }
    }
    tessor_ut_test_t *test = recorded_test(context);
    if (test == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    tessor_ut_step_t *step = new_step();
    if (step == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    char number[16];
    // Steps are named by their position, counted from 1: with two steps recorded, the next is
    // named "3". A 32-bit unsigned number has at most ten digits, so it fits the buffer with its
    // terminator.
    snprintf(number, sizeof number, "%u", test->step_count + 1);
    step->name = xml_strdup(X(number));
    step->session_name =
        xml_strdup(session_cb != nullptr ? get_session_name(session_cb) : X("default"));
    step->command = xml_strdup(line);
    if (step->name == nullptr || step->session_name == nullptr || step->command == nullptr) {
        free_step(step, false);
        return STATUS_INTERNAL_MEM;
    }
    // Counted and queued only after every allocation has succeeded, so a failed step leaves no gap
    // in the numbering and can be freed directly above.
    ++test->step_count;
    dlq_enque(step, &test->stepQ);
    // From here on record_step_reply writes results into this step, so it must already be in the
    // queue that owns it.
    context->cur_step = step;
    context->step_done = true;
    // Every step waits for its own first reply.
    context->reply_done = false;
    log_debug("\nRecorded step %s: %s", CE(step->name), mask_password_line(CE(line)).c_str());
    return STATUS_OK;
}

// Records a command from its completed values, including those that were not on the typed line.
// The result is a new step or, for a second completion of the same line, a new command for the
// step already made.
status_t record_new_step_valset(server_cb_t *server_cb, session_cb_t *session_cb,
                                obj_template_t *rpc, val_value_t *valset) {
    if (!recording(server_cb) || rpc == nullptr) {
        return STATUS_OK;
    }
    const xmlChar *name = obj_get_name(rpc);
    if (xml_strcmp(name, X("record-test")) == 0) {
        recorder(server_cb)->step_done = true;
        return STATUS_OK;
    }
    // Returns with step_done untouched, so the line as typed can still make the step through
    // new_record_step.
    if (name_in(name, kNoValsetCommands)) {
        return STATUS_OK;
    }
    if (valset == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    std::string line;
    std::string complex;
    status_t res = rebuild_line(rpc, valset, &line, &complex);
    // Both conditions are needed: printing a simple parameter might return the same status, and
    // then complex is empty and the failure goes to the caller.
    if (res == STATUS_INVALID_VALUE && !complex.empty()) {
        // Decided with the typed line, which may give the value itself.
        g_complex_input = {server_cb, complex};
        return STATUS_OK;
    }
    if (res != STATUS_OK) {
        return res;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    // The step must be the current one, made from a completion of this same command. For example,
    // a connect first recorded with its server and user gets its command replaced once the
    // password is known, and the test still has one step.
    if (g_valset_step.owner == server_cb && g_valset_step.rpc == rpc &&
        g_valset_step.step == context->cur_step && context->step_done) {
        // Duplicated before the old command is freed, so the step keeps its earlier command if
        // memory runs out.
        xmlChar *command = xml_strdup(X(line.c_str()));
        if (command == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        free(context->cur_step->command);
        context->cur_step->command = command;
        log_debug("\nRecorded step %s: %s", CE(context->cur_step->name),
                  mask_password_line(line.c_str()).c_str());
        return STATUS_OK;
    }
    // Read before the call, because new_record_step sets step_done itself. Without the earlier
    // value, a step made by this call could not be told from one the line already had.
    const bool had_step = context->step_done;
    res = new_record_step(server_cb, session_cb, rpc, X(line.c_str()));
    if (res == STATUS_OK && !had_step && context->step_done && context->cur_step != nullptr) {
        g_valset_step = {server_cb, context->cur_step, rpc};
    }
    return res;
}

// Stores the outcome of the current step. It ignores the reply when recording is paused or idle,
// when no step exists yet, or when the step already has its answer.
status_t record_step_reply(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t kind,
                           const xmlChar *, val_value_t *request, val_value_t *reply) {
    if (!recording(server_cb)) {
        return STATUS_OK;
    }
    tessor_ut_context_t *context = recorder(server_cb);
    tessor_ut_step_t *step = context->cur_step;
    // The first reply of a step wins; the engine's own requests have no step.
    if (step == nullptr || context->reply_done || internal_reply(session_cb)) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    switch (kind) {
    case TESSOR_UT_RESULT_NO_REPLY:
    // reply_done stays false for these two kinds, so a real reply arriving later for the same step
    // can still replace the result.
    case TESSOR_UT_RESULT_NONE: step->result_type = kind; break;
    case TESSOR_UT_RESULT_OK:
        step->result_type = kind;
        context->reply_done = true;
        break;
    case TESSOR_UT_RESULT_DATA:
        step->result_type = kind;
        res = record_reply_data(context, request, reply);
        break;
    case TESSOR_UT_RESULT_ERROR: {
        step->result_type = kind;
        context->reply_done = true;
        // The step is already marked as an error at this point. A missing body, rpc-error or
        // error-tag only means that no tag is stored with it.
        if (reply == nullptr) {
            break;
        }
        val_value_t *err = val_find_child(reply, nullptr, X("rpc-error"));
        if (err == nullptr) {
            log_error("\nError: no <rpc-error> element found\n");
            break;
        }
        val_value_t *tag = val_find_child(err, nullptr, X("error-tag"));
        if (tag != nullptr && val_get_str(tag) != nullptr) {
            free(step->error_tag);
            step->error_tag = xml_strdup(val_get_str(tag));
            if (step->error_tag == nullptr) {
                res = STATUS_INTERNAL_MEM;
            }
        }
        break;
    }
    default: res = STATUS_INVALID_VALUE; break;
    }
    // Reached for every kind, an unknown one included: once a reply was handled, the open line can
    // make no further step.
    context->step_done = true;
    return res;
}

status_t record_rsp_callback(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *,
                             const xmlChar *, uint32_t kind, const xmlChar *request_name,
                             val_value_t *request, val_value_t *reply, void *) {
    log_debug("\n\nrecord_test_reply_handler is called.");
    (void)record_step_reply(server_cb, session_cb, kind, request_name, request, reply);
    log_debug("\nrecord_test_reply_handler: return OK\n");
    return STATUS_OK;
}
