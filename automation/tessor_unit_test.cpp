// Test suites of a server control block: the records, the test-suites file and the
// names of a step's reply files.

#include "pemb/tessor_unit_test.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_ut_export.h"
#include "pemb/tessor_ut_guard.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/conf.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/qorv_file.h"
#include "qorv/val.h"
#include "qorv/val_util.h"

namespace {

// Gives printf-style logging a text to print where the record's field may be NULL.
const char *C_or(const xmlChar *text, const char *dflt) {
    return text != nullptr ? C(text) : dflt;
}

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

struct FreeVal {
    void operator()(val_value_t *v) const { val_free_value(v); }
};
using val_ptr = std::unique_ptr<val_value_t, FreeVal>;

// Used while a suite is being loaded. Passing false keeps the recorded reply files on disk: a load
// that fails halfway must not delete recordings.
struct FreeSuite {
    void operator()(tessor_ut_suite_t *s) const { free_suite(s, false); }
};
using suite_ptr = std::unique_ptr<tessor_ut_suite_t, FreeSuite>;

// Copies 'text' into '*slot'; NULL text leaves NULL. False when memory runs out.
bool copy_text(xmlChar **slot, const xmlChar *text) {
    if (text == nullptr) {
        return true;
    }
    *slot = xml_strdup(text);
    return *slot != nullptr;
}

// The slot is cleared as well, so that cleaning the same record twice does not free the text
// twice.
void free_text(xmlChar **slot) {
    free(*slot);
    *slot = nullptr;
}

// The text of a child leaf, or NULL.
const xmlChar *child_text(const val_value_t *parent, const char *name) {
    // A leaf that is there but empty gives an empty text, while a missing one gives NULL. Callers
    // rely on the difference: load_step refuses a step without a command leaf but takes one whose
    // command is empty.
    val_value_t *leaf = val_find_child(parent, nullptr, X(name));
    if (leaf == nullptr) {
        return nullptr;
    }
    return leaf->str != nullptr ? leaf->str : X("");
}

bool named(const val_value_t *val, const char *name) {
    return val_name(val) != nullptr && xml_strcmp(val_name(val), X(name)) == 0;
}

void remove_file(const xmlChar *path, const char *fmt) {
    // A file that is already gone is the wanted outcome and is not reported. The format must take
    // two strings, the path and then the error text.
    if (path != nullptr && remove(C(path)) != 0 && errno != ENOENT) {
        log_warn(fmt, C(path), get_error_string(errno_to_status()));
    }
}

void free_rawlineQ(dlq_hdrT *que) {
    while (!dlq_empty(que)) {
        free_rawline(static_cast<rawline_t *>(dlq_deque(que)));
    }
}

void free_suiteQ(dlq_hdrT *que, bool remove) {
    while (!dlq_empty(que)) {
        free_suite(static_cast<tessor_ut_suite_t *>(dlq_deque(que)), remove);
    }
}

status_t bad_name(const char *what, const xmlChar *name) {
    log_error("\nError: %s name '%s' cannot be part of a file name", what, C(name));
    return STATUS_INVALID_NAME;
}

// ---- loading ----

// The parser keeps a value its type refuses (an unknown result-type, a name the pattern
// refuses) and marks it; the loader refuses the file instead of guessing.
status_t check_values(const val_value_t *val) {
    // Walks the tree depth first and stops at the first refused value. It looks at the children's
    // status, not at that of the value passed in.
    for (val_value_t *child = val_get_first_child(val); child != nullptr;
         child = val_get_next_child(child)) {
        if (child->res != STATUS_OK) {
            log_error("\nError: invalid value '%s' for '%s' (%s)", C_or(child->str, ""),
                      C_or(val_name(child), ""), get_error_string(child->res));
            return child->res;
        }
        status_t res = check_values(child);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t load_lines(const val_value_t *parent, const char *container, dlq_hdrT *que) {
    val_value_t *lines = val_find_child(parent, nullptr, X(container));
    if (lines == nullptr) {
        return STATUS_OK;
    }
    for (val_value_t *line = val_get_first_child(lines); line != nullptr;
         line = val_get_next_child(line)) {
        // Other kinds of children are passed over. An empty line is kept as an empty record, so
        // the number and order of lines survive a load and a save.
        if (!named(line, "string")) {
            continue;
        }
        rawline_t *rawline = new_rawline(line->str != nullptr ? line->str : X(""));
        if (rawline == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        dlq_enque(rawline, que);
    }
    return STATUS_OK;
}

uint32_t result_type_of(const xmlChar *text) {
    // A missing leaf means that no particular result is expected, while a text outside the table
    // gives TESSOR_UT_RESULT_UNKNOWN. The two stay apart because add_step does not write the
    // unknown type.
    if (text == nullptr) {
        return TESSOR_UT_RESULT_NONE;
    }
    struct kind_t {
        const char *name;
        uint32_t kind;
    };
    static const kind_t kinds[] = {{"ok", TESSOR_UT_RESULT_OK},
                                   {"error", TESSOR_UT_RESULT_ERROR},
                                   {"data", TESSOR_UT_RESULT_DATA},
                                   {"none", TESSOR_UT_RESULT_NONE}};
    for (const kind_t &k : kinds) {
        if (xml_strcmp(text, X(k.name)) == 0) {
            return k.kind;
        }
    }
    return TESSOR_UT_RESULT_UNKNOWN;
}

// Indexed by the TESSOR_UT_DATA_ values from any-data to data-match, both when reading and when
// saving, so the order must follow those constants. Entry 0 fills the place below the first one.
const char *const data_type_names[] = {"", "any-data", "data-empty", "data-non-empty",
                                       "data-match"};

uint32_t data_type_of(const xmlChar *text) {
    if (text == nullptr) {
        return TESSOR_UT_DATA_ANY;
    }
    // Starts at the first real type, so the empty entry 0 cannot match. An unknown text gives 0,
    // which add_step treats as out of range and leaves out of the saved file.
    for (uint32_t i = TESSOR_UT_DATA_ANY; i <= TESSOR_UT_DATA_MATCH; ++i) {
        if (xml_strcmp(text, X(data_type_names[i])) == 0) {
            return i;
        }
    }
    return 0;
}

// The names one list of the file has taken so far (views of the file's own texts, which
// live for the load): a walk of the list per entry made a large file quadratic.
using taken_names_t = std::unordered_set<std::string_view>;

status_t load_step(const val_value_t *entry, tessor_ut_test_t *test, taken_names_t &steps) {
    const xmlChar *name = child_text(entry, "name");
    if (name == nullptr) {
        return STATUS_MISSING_INDEX_COMPONENT;
    }
    // The name later becomes part of a reply-file path, so it is checked here, before any record
    // or path is built from it.
    if (!tessor_ut_name_ok(name)) {
        return bad_name("step", name);
    }
    // The insert tests and claims the name in one step. The key refers to the text in the parsed
    // file, not to the step's copy, so it stays valid even if the step is freed.
    if (!steps.insert(profile_name_key(name)).second) {
        log_error("\nError: step name '%s' already used", C(name));
        return STATUS_DUPLICATE_ENTRY;
    }
    tessor_ut_step_t *step = new_step();
    if (step == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(step, &test->stepQ);   // freed with the test on any failure
    if (!copy_text(&step->name, name) ||
        !copy_text(&step->description, child_text(entry, "description")) ||
        !copy_text(&step->session_name, child_text(entry, "session-name"))) {
        return STATUS_INTERNAL_MEM;
    }
    // Decides which of the optional leaves below are read: the error leaves for an error step, the
    // data leaves for a data step. Leaves that do not fit the type are ignored.
    step->result_type = result_type_of(child_text(entry, "result-type"));
    if (step->result_type == TESSOR_UT_RESULT_ERROR) {
        if (!copy_text(&step->error_tag, child_text(entry, "result-error-tag")) ||
            !copy_text(&step->error_app_tag, child_text(entry, "result-error-apptag"))) {
            return STATUS_INTERNAL_MEM;
        }
        // The leaf may occur several times, so the children are walked instead of looked up by
        // name. Each one becomes a separate expectation with its own found mark.
        for (val_value_t *child = val_get_first_child(entry); child != nullptr;
             child = val_get_next_child(child)) {
            if (named(child, "result-error-info")) {
                tessor_ut_errinfo_t *info =
                    new_result_error_info(child->str != nullptr ? child->str : X(""));
                if (info == nullptr) {
                    return STATUS_INTERNAL_MEM;
                }
                dlq_enque(info, &step->error_infoQ);
            }
        }
    }
    const xmlChar *command = child_text(entry, "command");
    if (command == nullptr) {
        log_error("\nError: step '%s' has no command", C(name));
        return STATUS_MISSING_PARAMETER;  // 233, not 3: it names the fault (not memory)
    }
    if (!copy_text(&step->command, command)) {
        return STATUS_INTERNAL_MEM;
    }
    if (step->result_type == TESSOR_UT_RESULT_DATA) {
        step->data_type = data_type_of(child_text(entry, "result-data-type"));
        if (!copy_text(&step->reply_data, child_text(entry, "rpc-reply-data"))) {
            return STATUS_INTERNAL_MEM;
        }
    }
    return STATUS_OK;
}

// Test names need to be unique within their suite, so the set comes from the caller's loop over
// that suite. The same name may appear in two suites.
status_t load_test(const val_value_t *entry, tessor_ut_suite_t *suite, taken_names_t &tests) {
    const xmlChar *name = child_text(entry, "name");
    if (name == nullptr) {
        return STATUS_MISSING_INDEX_COMPONENT;
    }
    if (!tessor_ut_name_ok(name)) {
        return bad_name("test", name);
    }
    if (!tests.insert(profile_name_key(name)).second) {
        log_error("\nError: test name '%s' already used", C(name));
        return STATUS_DUPLICATE_ENTRY;
    }
    tessor_ut_test_t *test = new_test();
    if (test == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // Linked to the suite before it is filled, so that a failure in any later line needs no
    // clean-up here: load_suite's owner pointer frees the suite with the half-filled test.
    dlq_enque(test, &suite->testQ);
    if (!copy_text(&test->name, name) ||
        !copy_text(&test->description, child_text(entry, "description"))) {
        return STATUS_INTERNAL_MEM;
    }
    // A fresh set for each test: two tests may both have a step named "one", but a single test may
    // not have it twice.
    taken_names_t steps;
    for (val_value_t *child = val_get_first_child(entry); child != nullptr;
         child = val_get_next_child(child)) {
        if (named(child, "must-pass")) {
            tessor_ut_mustpass_t *mustpass =
                new_mustpass_name(child->str != nullptr ? child->str : X(""));
            if (mustpass == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            dlq_enque(mustpass, &test->must_passQ);
        } else if (named(child, "step")) {
            status_t res = load_step(child, test, steps);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    return STATUS_OK;
}

// 'suites' holds the names of the suites loaded before and of those this file gave so far.
status_t load_suite(const val_value_t *entry, dlq_hdrT *newQ, taken_names_t &suites) {
    const xmlChar *name = child_text(entry, "name");
    if (name == nullptr) {
        return STATUS_MISSING_INDEX_COMPONENT;
    }
    if (!tessor_ut_name_ok(name)) {
        return bad_name("suite", name);
    }
    // Unlike test and step names, these are checked against the suites already in memory too.
    // Loading the same file twice therefore fails on its first suite instead of doubling the
    // queue.
    if (!suites.insert(profile_name_key(name)).second) {
        log_error("\nError: test suite name '%s' already used", C(name));
        return STATUS_DUPLICATE_ENTRY;
    }
    // The suite stays with this pointer until it is complete, so each early return below frees it
    // together with everything linked to it so far.
    suite_ptr suite(new_suite());
    if (suite == nullptr || !copy_text(&suite->name, name) ||
        !copy_text(&suite->description, child_text(entry, "description"))) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = load_lines(entry, "setup", &suite->setupQ);
    if (res == STATUS_OK) {
        res = load_lines(entry, "cleanup", &suite->cleanupQ);
    }
    if (res != STATUS_OK) {
        return res;
    }
    taken_names_t tests;
    // One pass over the children keeps the file's order for the run list and for the tests. Other
    // children, such as the name and the set-up lines, were handled above and fall through.
    for (val_value_t *child = val_get_first_child(entry); child != nullptr;
         child = val_get_next_child(child)) {
        if (named(child, "run-test")) {
            run_test_t *run_test = new_run_test(child->str != nullptr ? child->str : X(""));
            if (run_test == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            dlq_enque(run_test, &suite->run_testQ);
        } else if (named(child, "message-indent")) {
            // The low 8 bits of the number, as the reply files take it.
            suite->message_indent = static_cast<int8_t>(atoi(C_or(child->str, "2")));
        } else if (named(child, "test")) {
            res = load_test(child, suite.get(), tests);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    // A suite needs both a list of tests to run and the tests themselves. Because one refused
    // suite refuses the whole file, tessor_ut_delete_test removes a suite along with its last
    // test.
    if (dlq_empty(&suite->run_testQ) || dlq_empty(&suite->testQ)) {
        log_error("\nError: test suite '%s' has no %s", C(name),
                  dlq_empty(&suite->run_testQ) ? "run-test" : "test");
        return STATUS_MIN_ELEMENTS_NOT_REACHED;
    }
    // Ownership moves to the queue of this load. The caller adds that queue to the loaded suites
    // when the entire file has been accepted.
    dlq_enque(suite.release(), newQ);
    log_debug("\n  Loaded test-suite: %s", C(name));
    return STATUS_OK;
}

// ---- saving ----

struct builder_t {
    // The first failure sticks: each later add returns NULL without doing anything. That is why
    // most callers ignore what add returns, and why suites_tree needs to look at this status only
    // between suites and at the end.
    status_t res = STATUS_OK;
    ProfileSchemaNodes nodes;

    // With a text this makes a leaf, without one a container or list entry to be filled by further
    // calls. The new value is linked to its parent at once, so freeing the tree's top frees it as
    // well.
    val_value_t *add(val_value_t *parent, const char *node, const xmlChar *text) {
        if (res != STATUS_OK) {
            return nullptr;
        }
        // The name is looked up below the parent's own template, so a node can be added just where
        // the schema has it.
        obj_template_t *obj = nodes.find(parent->obj, node);
        if (obj == nullptr) {
            log_error("\nError: missing '%s' element", node);
            res = STATUS_MISSING_PARAMETER;
            return nullptr;
        }
        val_value_t *val = nullptr;
        if (text != nullptr) {
            val = val_make_simval_obj(obj, text, &res);
            if (val == nullptr && res == STATUS_OK) {
                res = STATUS_INTERNAL_MEM;
            }
            // A value the type refuses is still written as it is; the reader reports it.
            if (val != nullptr) {
                res = STATUS_OK;
            }
        } else {
            val = val_new_value();
            if (val != nullptr) {
                val_init_from_template(val, obj);
            } else {
                res = STATUS_INTERNAL_MEM;
            }
        }
        if (val != nullptr) {
            val_add_child(val, parent);
        }
        return val;
    }

    // A list entry with its key leaf "name".
    val_value_t *add_entry(val_value_t *parent, const char *node, const xmlChar *name) {
        val_value_t *entry = add(parent, node, nullptr);
        // The index is built from the key leaf, so the name must be in the entry first.
        if (entry != nullptr && add(entry, "name", name) != nullptr) {
            (void)val_gen_index_chain(entry->obj, entry);
        }
        return res == STATUS_OK ? entry : nullptr;
    }

    void add_lines(val_value_t *parent, const char *node, const dlq_hdrT *que) {
        // An empty queue writes no container, and load_lines reads a missing container as no
        // lines, so both directions agree.
        if (dlq_empty(que)) {
            return;
        }
        val_value_t *lines = add(parent, node, nullptr);
        for (auto *line = static_cast<rawline_t *>(dlq_firstEntry(que));
             lines != nullptr && line != nullptr;
             line = static_cast<rawline_t *>(dlq_nextEntry(line))) {
            add(lines, "string", line->line);
        }
    }

    void add_step(val_value_t *test_val, const tessor_ut_step_t *step) {
        val_value_t *val = add_entry(test_val, "step", step->name);
        if (val == nullptr) {
            return;
        }
        if (step->description != nullptr) {
            add(val, "description", step->description);
        }
        if (step->session_name != nullptr) {
            add(val, "session-name", step->session_name);
        }
        // Written even when the text is missing, because load_step refuses the file if a step has
        // no command leaf.
        add(val, "command", step->command != nullptr ? step->command : X(""));
        if (step->result_type != TESSOR_UT_RESULT_UNKNOWN) {
            add(val, "result-type", response_type_str(step->result_type));
        }
        if (step->error_tag != nullptr) {
            add(val, "result-error-tag", step->error_tag);
        }
        if (step->error_app_tag != nullptr) {
            add(val, "result-error-apptag", step->error_app_tag);
        }
        for (auto *info = static_cast<tessor_ut_errinfo_t *>(dlq_firstEntry(&step->error_infoQ));
             info != nullptr; info = static_cast<tessor_ut_errinfo_t *>(dlq_nextEntry(info))) {
            add(val, "result-error-info", info->name);
        }
        // What a data step expects is part of the test: dropping it would turn a
        // data-match into any-data at the next load.
        if (step->result_type == TESSOR_UT_RESULT_DATA) {
            // The value indexes the name table. The 0 that data_type_of gives for an unknown text
            // lies outside the range and is not written.
            if (step->data_type >= TESSOR_UT_DATA_ANY && step->data_type <= TESSOR_UT_DATA_MATCH) {
                add(val, "result-data-type", X(data_type_names[step->data_type]));
            }
            if (step->reply_data != nullptr) {
                add(val, "rpc-reply-data", step->reply_data);
            }
        }
    }

    void add_test(val_value_t *suite_val, const tessor_ut_test_t *test) {
        val_value_t *val = add_entry(suite_val, "test", test->name);
        if (val == nullptr) {
            return;
        }
        if (test->description != nullptr) {
            add(val, "description", test->description);
        }
        // Steps are written in queue order, which is the order load_step links them in, so a save
        // and a load keep their sequence.
        for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
             step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
            add_step(val, step);
        }
        for (auto *mp = static_cast<tessor_ut_mustpass_t *>(dlq_firstEntry(&test->must_passQ));
             mp != nullptr; mp = static_cast<tessor_ut_mustpass_t *>(dlq_nextEntry(mp))) {
            add(val, "must-pass", mp->name);
        }
    }

    void add_suite(val_value_t *top, const tessor_ut_suite_t *suite) {
        val_value_t *val = add_entry(top, "test-suite", suite->name);
        if (val == nullptr) {
            return;
        }
        if (suite->description != nullptr) {
            add(val, "description", suite->description);
        }
        add_lines(val, "setup", &suite->setupQ);
        add_lines(val, "cleanup", &suite->cleanupQ);
        for (auto *rt = static_cast<run_test_t *>(dlq_firstEntry(&suite->run_testQ));
             rt != nullptr; rt = static_cast<run_test_t *>(dlq_nextEntry(rt))) {
            add(val, "run-test", rt->name);
        }
        // The indent is an 8-bit number, so the longest text is -128: four characters and the
        // closing zero, well within eight.
        char indent[8];
        snprintf(indent, sizeof indent, "%d", suite->message_indent);
        add(val, "message-indent", X(indent));
        for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
             test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
            add_test(val, test);
        }
    }
};

}  // namespace

// ==== records ====

tessor_ut_suite_t *new_suite(void) {
    // The zeroed record has no texts and no results, and its flags are down. The queues still have
    // to be created, as free_suite and the walks work on them without checking.
    auto *suite = static_cast<tessor_ut_suite_t *>(calloc(1, sizeof(tessor_ut_suite_t)));
    if (suite != nullptr) {
        dlq_createSQue(&suite->setupQ);
        dlq_createSQue(&suite->cleanupQ);
        dlq_createSQue(&suite->run_testQ);
        dlq_createSQue(&suite->testQ);
        suite->message_indent = 2;
    }
    return suite;
}

tessor_ut_test_t *new_test(void) {
    // Both queues exist from the start, so free_test can take apart a test that was only partly
    // loaded.
    auto *test = static_cast<tessor_ut_test_t *>(calloc(1, sizeof(tessor_ut_test_t)));
    if (test != nullptr) {
        dlq_createSQue(&test->must_passQ);
        dlq_createSQue(&test->stepQ);
    }
    return test;
}

tessor_ut_step_t *new_step(void) {
    auto *step = static_cast<tessor_ut_step_t *>(calloc(1, sizeof(tessor_ut_step_t)));
    if (step != nullptr) {
        dlq_createSQue(&step->error_infoQ);
    }
    return step;
}

// Shared by the three records that hold little more than a name. T must have an xmlChar pointer
// called name and be valid when zeroed, because it is allocated with calloc and its name is freed
// with free.
template <typename T>
static T *new_named(const xmlChar *name) {
    auto *rec = static_cast<T *>(calloc(1, sizeof(T)));
    // A NULL name is accepted and gives a record without a name. A name that cannot be copied
    // gives NULL, so the caller sees one kind of failure.
    if (rec != nullptr && name != nullptr && !copy_text(&rec->name, name)) {
        free(rec);
        return nullptr;
    }
    return rec;
}

run_test_t *new_run_test(const xmlChar *name) { return new_named<run_test_t>(name); }

tessor_ut_mustpass_t *new_mustpass_name(const xmlChar *name) {
    return new_named<tessor_ut_mustpass_t>(name);
}

tessor_ut_errinfo_t *new_result_error_info(const xmlChar *name) {
    return new_named<tessor_ut_errinfo_t>(name);
}

void free_run_test(run_test_t *run_test) {
    if (run_test != nullptr) {
        free(run_test->name);
        free(run_test);
    }
}

void free_mustpass_name(tessor_ut_mustpass_t *mustpass) {
    if (mustpass != nullptr) {
        free(mustpass->name);
        free(mustpass);
    }
}

void free_result_error_info(tessor_ut_errinfo_t *errinfo) {
    if (errinfo != nullptr) {
        free(errinfo->name);
        free(errinfo);
    }
}

// The run file is a product of the last run and is deleted in either case. The recorded file is
// part of the test, so it is deleted only when remove is set. Both happen before the texts are
// freed, because the paths are among them.
void free_step(tessor_ut_step_t *step, bool remove) {
    if (step == nullptr) {
        return;
    }
    remove_file(step->run_file, "\nWarning: remove run file '%s' failed (%s)");
    if (remove) {
        remove_file(step->record_file, "\nWarning: remove step file '%s' failed (%s)");
    }
    while (!dlq_empty(&step->error_infoQ)) {
        free_result_error_info(static_cast<tessor_ut_errinfo_t *>(dlq_deque(&step->error_infoQ)));
    }
    // A text field added to the step must be added to this list, or it leaks.
    for (xmlChar *text : {step->name, step->description, step->session_name, step->error_tag,
                          step->error_app_tag, step->reply_data, step->command,
                          step->got_error_tag, step->got_error_app_tag, step->record_file,
                          step->run_file}) {
        free(text);
    }
    free(step);
}

// The test must be off its suite's queue before it is freed here, since nothing below unlinks it.
// The remove flag is handed down to each step and decides about recorded files.
void free_test(tessor_ut_test_t *test, bool remove) {
    if (test == nullptr) {
        return;
    }
    while (!dlq_empty(&test->must_passQ)) {
        free_mustpass_name(static_cast<tessor_ut_mustpass_t *>(dlq_deque(&test->must_passQ)));
    }
    while (!dlq_empty(&test->stepQ)) {
        free_step(static_cast<tessor_ut_step_t *>(dlq_deque(&test->stepQ)), remove);
    }
    free(test->name);
    free(test->description);
    free(test);
}

// As with a test, the caller unlinks the suite first. The setup and cleanup lines, the run list
// and the tests go before the suite's own texts.
void free_suite(tessor_ut_suite_t *suite, bool remove) {
    if (suite == nullptr) {
        return;
    }
    free_rawlineQ(&suite->setupQ);
    free_rawlineQ(&suite->cleanupQ);
    while (!dlq_empty(&suite->run_testQ)) {
        free_run_test(static_cast<run_test_t *>(dlq_deque(&suite->run_testQ)));
    }
    while (!dlq_empty(&suite->testQ)) {
        free_test(static_cast<tessor_ut_test_t *>(dlq_deque(&suite->testQ)), remove);
    }
    for (xmlChar *text : {suite->name, suite->description, suite->server, suite->user}) {
        free(text);
    }
    free(suite);
}

namespace {

void free_run_texts(tessor_ut_context_t *context) {
    free_text(&context->logfile);
    free_text(&context->default_session);
    free_text(&context->line_buffer);
    free_text(&context->await_session);
    free_text(&context->await_msg_id);
}

}  // namespace

void free_context_cache(tessor_ut_context_t *context, bool remove) {
    if (context == nullptr) {
        return;
    }
    // A context that was never set up, or was already freed by this function, is all zeros and has
    // no queue to empty.
    if (dlq_is_header(&context->suiteQ)) {
        free_suiteQ(&context->suiteQ, remove);
    }
    if (context->log_open) {
        log_close();
    }
    free_run_texts(context);
    // This clears the queue header too, so tessor_ut_init has to run before the context can take
    // suites again. clean_context is the one to use between runs, as it keeps the suites loaded.
    memset(context, 0, sizeof *context);
}

// Drops what a run found out and keeps what the test expects. The expected tags, the command and
// the error-info names stay, while the tags received and the flags about them go.
void clean_step(tessor_ut_step_t *step) {
    if (step == nullptr) {
        return;
    }
    step->got_type = 0;
    free_text(&step->got_error_tag);
    free_text(&step->got_error_app_tag);
    step->ran = false;
    step->bad_response = false;
    step->command_failed = false;
    step->bad_error_tag = false;
    step->bad_error_app_tag = false;
    step->missing_error_info = false;
    for (auto *info = static_cast<tessor_ut_errinfo_t *>(dlq_firstEntry(&step->error_infoQ));
         info != nullptr; info = static_cast<tessor_ut_errinfo_t *>(dlq_nextEntry(info))) {
        info->found = false;
    }
}

void clean_suite(tessor_ut_suite_t *suite) {
    log_debug2("\nunittest: cleaning suite '%s'", suite != nullptr ? C(suite->name) : "none");
    if (suite == nullptr) {
        return;
    }
    for (auto *rt = static_cast<run_test_t *>(dlq_firstEntry(&suite->run_testQ)); rt != nullptr;
         rt = static_cast<run_test_t *>(dlq_nextEntry(rt))) {
        // The link to a test belongs to one run. Cleared here, it cannot point at a test that is
        // deleted before the next run.
        rt->test = nullptr;
    }
    for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
         test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
        for (auto *mp = static_cast<tessor_ut_mustpass_t *>(dlq_firstEntry(&test->must_passQ));
             mp != nullptr; mp = static_cast<tessor_ut_mustpass_t *>(dlq_nextEntry(mp))) {
            // Both marks go back, so the display reports "not checked" until a new run has looked
            // at this must-pass name.
            mp->checked = false;
            mp->passed = false;
        }
        for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
             step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
            clean_step(step);
        }
        test->started = false;
        test->failed = false;
        // An empty text means that no time is known; show_test_suite leaves the line out in that
        // case.
        test->start_time[0] = 0;
        test->stop_time[0] = 0;
    }
    suite->ran = false;
    suite->failed = false;
    suite->start_time[0] = 0;
    suite->stop_time[0] = 0;
    free_text(&suite->server);
    free_text(&suite->user);
}

// Gets the context ready for another run without unloading anything. Given a suite, it resets that
// one; given NULL, it resets each loaded suite.
void clean_context(tessor_ut_context_t *context, tessor_ut_suite_t *suite) {
    if (context == nullptr) {
        return;
    }
    log_debug2("\nunittest: cleaning context");
    if (suite != nullptr) {
        log_debug2_append(" with suite '%s'", C_or(suite->name, "none"));
        clean_suite(suite);
    } else {
        for (auto *s = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(&context->suiteQ));
             s != nullptr; s = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(s))) {
            clean_suite(s);
        }
    }
    // Whatever state the run ended in, the log it opened is closed: later output goes
    // back to where it went before the run, and the next log= is accepted.
    if (context->log_open) {
        log_close();
    }
    free_run_texts(context);
    context->log_open = false;
    // The size goes to 0 together with the buffer freed by free_run_texts. Keeping the old size
    // would describe memory that no longer exists.
    context->line_buffer_size = 0;
    context->waiting = false;
    context->reply_received = false;
    context->cur_suite = nullptr;
    context->cur_run_test = nullptr;
    context->cur_step = nullptr;
    context->cur_line = nullptr;
    // Set whatever the state was, so a run that ended in error does not block the next one.
    context->state = TESSOR_UT_STATE_READY;
    context->active = false;
}

// ==== lookups ====

tessor_ut_suite_t *find_suite(dlq_hdrT *que1, dlq_hdrT *que2, const xmlChar *name) {
    if (name == nullptr) {
        return nullptr;
    }
    // The queues are searched in the order given and the first match wins. Either may be NULL or
    // not yet set up, so a caller with one queue passes nullptr for the other.
    for (dlq_hdrT *que : {que1, que2}) {
        if (que == nullptr || !dlq_is_header(que)) {
            continue;
        }
        for (auto *s = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(que)); s != nullptr;
             s = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(s))) {
            if (s->name != nullptr && xml_strcmp(s->name, name) == 0) {
                return s;
            }
        }
    }
    return nullptr;
}

tessor_ut_test_t *find_test(tessor_ut_suite_t *suite, const xmlChar *name) {
    if (suite == nullptr || name == nullptr) {
        return nullptr;
    }
    // Names are compared exactly, case included, and the result is the suite's own record, valid
    // until the test is freed.
    for (auto *t = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ)); t != nullptr;
         t = static_cast<tessor_ut_test_t *>(dlq_nextEntry(t))) {
        if (t->name != nullptr && xml_strcmp(t->name, name) == 0) {
            return t;
        }
    }
    return nullptr;
}

tessor_ut_step_t *find_step(tessor_ut_test_t *test, const xmlChar *name) {
    if (test == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *s = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ)); s != nullptr;
         s = static_cast<tessor_ut_step_t *>(dlq_nextEntry(s))) {
        if (s->name != nullptr && xml_strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

// Reports whether the loaded suites already hold this test in this suite. NULL names count as not
// found, as both look-ups return NULL for them. The message appears only for a hit.
bool check_this_suite_test_exist(server_cb_t *server_cb, const xmlChar *suite_name,
                                 const xmlChar *test_name) {
    if (server_cb == nullptr) {
        return false;
    }
    tessor_ut_suite_t *suite = find_suite(&server_cb->ut_context.suiteQ, nullptr, suite_name);
    if (suite == nullptr || find_test(suite, test_name) == nullptr) {
        return false;
    }
    log_info("\nsuite name %s, test name %s already exists\n", C(suite_name), C(test_name));
    return true;
}

bool any_test_step_errors(const tessor_ut_test_t *test) {
    if (test == nullptr) {
        return false;
    }
    for (auto *s = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ)); s != nullptr;
         s = static_cast<tessor_ut_step_t *>(dlq_nextEntry(s))) {
        // The same five flags as in step_failed: a new kind of failure has to be added in both
        // places, or the suite and its steps would show different verdicts.
        if (s->bad_response || s->command_failed || s->bad_error_tag || s->bad_error_app_tag ||
            s->missing_error_info) {
            return true;
        }
    }
    return false;
}

// Moves a suite from srcQ into the loaded suites. If the suite is new there, it moves as it is;
// otherwise its first test is added to the loaded suite and the rest of the source suite is freed.
// After a success the caller must not use the source suite.
status_t add_to_ut_suiteQ_testQ_runQ(server_cb_t *server_cb, dlq_hdrT *srcQ,
                                     const xmlChar *suite_name, const xmlChar *test_name) {
    if (server_cb == nullptr || srcQ == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    tessor_ut_suite_t *src = find_suite(srcQ, nullptr, suite_name);
    if (src == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_hdrT *runQ = &server_cb->ut_context.suiteQ;
    tessor_ut_suite_t *dst = find_suite(runQ, nullptr, suite_name);
    if (dst == nullptr) {
        dlq_remove(src);
        dlq_enque(src, runQ);
        return STATUS_OK;
    }
    // Checked before anything is moved, so a duplicate leaves both suites as they were.
    if (find_test(dst, test_name) != nullptr) {
        log_info("\nDuplicate suite-name %s, test-name %s\n", C(suite_name), C(test_name));
        return STATUS_OPERATION_FAILED;
    }
    auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&src->testQ));
    if (test != nullptr) {
        // Unlinked from the source first, as freeing the source suite below would otherwise free
        // the test that now belongs to the loaded one.
        dlq_remove(test);
        dlq_enque(test, &dst->testQ);
        run_test_t *rt = new_run_test(test->name);
        // A test that is not on the run list would be loaded but not listed to run. If its entry
        // cannot be made, the test is taken out again; its recorded files stay.
        if (rt == nullptr) {
            dlq_remove(test);
            free_test(test, false);
            return STATUS_INTERNAL_MEM;
        }
        dlq_enque(rt, &dst->run_testQ);
    }
    dlq_remove(src);
    // Whatever is left in the source suite goes, including the recorded files of its remaining
    // steps. The test moved above is no longer part of it.
    free_suite(src, true);
    return STATUS_OK;
}

const xmlChar *response_type_str(uint32_t result_type) {
    // Several internal types share the word "none", so this is not a full reverse of
    // result_type_of: a no-reply type is written as "none" and reads back as
    // TESSOR_UT_RESULT_NONE.
    switch (result_type) {
    case TESSOR_UT_RESULT_DATA: return X("data");
    case TESSOR_UT_RESULT_OK: return X("ok");
    case TESSOR_UT_RESULT_UNKNOWN:
    case TESSOR_UT_RESULT_NO_REPLY:
    case TESSOR_UT_RESULT_NONE: return X("none");
    case TESSOR_UT_RESULT_ERROR: return X("error");
    default: (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); return X("");
    }
}

obj_template_t *get_top_obj_ut(void) {
    // NULL covers both a module that is not loaded and a module without this object.
    // tessor_ut_load checks the module by itself first to give a separate message.
    qorv_module_t *mod = get_unit_test_mod();
    return mod != nullptr ? obj_find_template_top(mod, nullptr, X("test-suites")) : nullptr;
}

bool tessor_ut_name_ok(const xmlChar *name) {
    // Rejects what would change the folder or leave a part empty: the empty name, a slash, "." and
    // "..". Dots elsewhere are fine, so "a.b" passes.
    return name != nullptr && *name != 0 && strchr(C(name), '/') == nullptr &&
           xml_strcmp(name, X(".")) != 0 && xml_strcmp(name, X("..")) != 0;
}

namespace {

// A name as a part of a reply-file name: "_" joins the parts, so a "_" of the name (and
// the "%" that escapes it) is written %5F (%25). No two suites, tests or steps meet.
std::string file_part(const xmlChar *name) {
    // Suite "a_b" with test "c" and step "s" gives a%5Fb_c_s, while suite "a" with test "b_c"
    // gives a_b%5Fc_s. Unescaped, both would be a_b_c_s.
    std::string out;
    for (const char *p = C(name); *p != 0; ++p) {
        if (*p == '_') {
            out += "%5F";
        } else if (*p == '%') {
            out += "%25";
        } else {
            out += *p;
        }
    }
    return out;
}

const char *file_kind(bool record, bool request) {
    return !record ? "run" : request ? "req" : "record";
}

// The path of "~/.velorin/recordtest/" + the three parts joined by "_" + the kind.
xmlChar *reply_file_path(const std::string &suite, const std::string &test,
                         const std::string &step, bool record, bool request, status_t &out) {
    static const char dir[] = "~/.velorin/recordtest/";
    char buff[512];
    // The 14 covers three underscores, the longest kind "record" with six letters, ".xml" with
    // four and the closing zero. The folder has 22 characters, so the three parts may have 475
    // together before the name is refused. Refusing matters because snprintf would cut the name,
    // and two steps could then share a file.
    const size_t len = strlen(dir) + suite.size() + test.size() + step.size() + 14;
    if (len > sizeof buff - 1) {
        out = STATUS_SYS_BUFFER_OVERFLOW_ERROR;
        return nullptr;
    }
    snprintf(buff, sizeof buff, "%s%s_%s_%s_%s.xml", dir, suite.c_str(), test.c_str(),
             step.c_str(), file_kind(record, request));
    out = STATUS_OK;
    // The path still begins with "~" here. The returned text belongs to the caller, who frees it.
    return qorv_get_source(X(buff), &out);
}

bool names_ok(const xmlChar *suite_name, const xmlChar *test_name, const xmlChar *step_name,
              status_t &out) {
    // Missing names and unusable names give different statuses: the first is a caller's mistake,
    // the second comes from the name itself.
    if (suite_name == nullptr || test_name == nullptr || step_name == nullptr) {
        out = STATUS_INTERNAL_PTR;
        return false;
    }
    if (!tessor_ut_name_ok(suite_name) || !tessor_ut_name_ok(test_name) ||
        !tessor_ut_name_ok(step_name)) {
        out = STATUS_INVALID_NAME;
        return false;
    }
    return true;
}

// The parts joined as files were named before the escape: "a_b"/"c" and "a"/"b_c" meet.
std::string old_style_base(const xmlChar *suite, const xmlChar *test, const xmlChar *step) {
    return std::string(C(suite)) + "_" + C(test) + "_" + C(step);
}

bool escapes_anything(const xmlChar *name) {
    // Must list the same characters that file_part rewrites; otherwise a name would be taken to
    // have no separate old file name when it does have one.
    return strpbrk(C(name), "_%") != nullptr;
}

using step_visit_t = void (*)(const tessor_ut_suite_t *, const tessor_ut_test_t *,
                              const tessor_ut_step_t *, void *);

// Calls visit for each step of each suite in the queue. The next step is read after the visit
// returns, so a visitor must not unlink or free what it is given.
void each_step(dlq_hdrT *que, step_visit_t visit, void *cookie) {
    if (que == nullptr || !dlq_is_header(que)) {
        return;
    }
    for (auto *suite = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(que)); suite != nullptr;
         suite = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(suite))) {
        for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
             test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
            for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
                 step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
                visit(suite, test, step, cookie);
            }
        }
    }
}

// Another step of the client's suites (loaded or being recorded) whose file had the same
// old-style name: the file cannot be told to be this step's. 'skip_suite' (and with it
// 'skip_test') are left out: the ones going away together.
struct old_name_owner_t {
    std::string base;
    std::string suite, test, step;    // the step asking
    const tessor_ut_suite_t *skip_suite;
    const tessor_ut_test_t *skip_test;
    std::string other;                // "suite/test/step" of the first other owner
};

void find_other_owner(const tessor_ut_suite_t *suite, const tessor_ut_test_t *test,
                      const tessor_ut_step_t *step, void *cookie) {
    auto *owner = static_cast<old_name_owner_t *>(cookie);
    // Once an owner is found the rest of the walk does nothing, since each_step has no way to stop
    // early. Records without a full set of names cannot have had a file.
    if (!owner->other.empty() || suite->name == nullptr || test->name == nullptr ||
        step->name == nullptr) {
        return;
    }
    // With skip_test NULL the whole suite is passed over; with a test set, just that test is.
    // Steps that are being deleted together must not protect each other's files.
    if (suite == owner->skip_suite && (owner->skip_test == nullptr || test == owner->skip_test)) {
        return;
    }
    // The asking step is recognised by its names, not by its address, because callers may have
    // only names. A copy of it in the other context is not a rival either.
    if (owner->suite == C(suite->name) && owner->test == C(test->name) &&
        owner->step == C(step->name)) {
        return;
    }
    if (old_style_base(suite->name, test->name, step->name) == owner->base) {
        owner->other = std::string(C(suite->name)) + "/" + C(test->name) + "/" + C(step->name);
    }
}

std::string other_old_name_owner(server_cb_t *server_cb, const xmlChar *suite_name,
                                 const xmlChar *test_name, const xmlChar *step_name,
                                 const tessor_ut_suite_t *skip_suite,
                                 const tessor_ut_test_t *skip_test) {
    old_name_owner_t owner{old_style_base(suite_name, test_name, step_name), C(suite_name),
                           C(test_name), C(step_name), skip_suite, skip_test, {}};
    // Both the loaded suites and the other context's queue are searched, as either may hold a step
    // that had the same old name. The empty result means that no other owner is known.
    if (server_cb != nullptr) {
        each_step(&server_cb->ut_context.suiteQ, find_other_owner, &owner);
        each_step(&server_cb->rt_context.suiteQ, find_other_owner, &owner);
    }
    return owner.other;
}

bool file_exists(const xmlChar *path) {
    // Any kind of entry counts, a folder included, and a path that cannot be looked at counts as
    // missing.
    struct stat st = {};
    return path != nullptr && stat(C(path), &st) == 0;
}

void remove_one(const xmlChar *path) {
    remove_file(path, "\nWarning: remove step file '%s' failed (%s)");
}

}  // namespace

namespace {

// The file name of a step's reply: its parts escaped (today's) or as they are (old).
xmlChar *step_file_name(const xmlChar *suite_name, const xmlChar *test_name,
                        const xmlChar *step_name, bool record, bool request, bool escaped,
                        status_t *res) {
    // Lets callers pass NULL when they do not want the status, while the code below can write to
    // it in any case.
    status_t dummy = STATUS_OK;
    status_t &out = res != nullptr ? *res : dummy;
    if (!names_ok(suite_name, test_name, step_name, out)) {
        return nullptr;
    }
    if (escaped) {
        return reply_file_path(file_part(suite_name), file_part(test_name),
                               file_part(step_name), record, request, out);
    }
    return reply_file_path(C(suite_name), C(test_name), C(step_name), record, request, out);
}

}  // namespace

// The file name used today for a step's reply or request. It is built from the names alone, so a
// returned path does not mean that the file exists.
xmlChar *fullspec_for_ut_data(const xmlChar *suite_name, const xmlChar *test_name,
                              const xmlChar *step_name, bool record, bool request,
                              status_t *res) {
    return step_file_name(suite_name, test_name, step_name, record, request, true, res);
}

xmlChar *tessor_ut_old_file_name(const xmlChar *suite_name, const xmlChar *test_name,
                                 const xmlChar *step_name, bool record, bool request,
                                 status_t *res) {
    if (res != nullptr) {
        *res = STATUS_OK;
    }
    // NULL names are let through to step_file_name, which reports them. For complete names without
    // "_" or "%" the result is NULL with STATUS_OK, which tells callers that there is no second
    // file to look for.
    if (suite_name != nullptr && test_name != nullptr && step_name != nullptr &&
        !escapes_anything(suite_name) && !escapes_anything(test_name) &&
        !escapes_anything(step_name)) {
        return nullptr;   // named the same either way
    }
    return step_file_name(suite_name, test_name, step_name, record, request, false, res);
}

xmlChar *tessor_ut_recorded_file(server_cb_t *server_cb, const xmlChar *suite_name,
                                 const xmlChar *test_name, const xmlChar *step_name,
                                 bool request, status_t *res) {
    status_t dummy = STATUS_OK;
    status_t &out = res != nullptr ? *res : dummy;
    xmlChar *path = fullspec_for_ut_data(suite_name, test_name, step_name, true, request, &out);
    // Today's name wins whenever such a file exists. The old name is tried after that, so files
    // recorded under it still play.
    if (path == nullptr || file_exists(path)) {
        return path;
    }
    // A status of its own: trouble with the old name must not replace the good status the caller
    // gets along with today's path.
    status_t old_res = STATUS_OK;
    xmlChar *old = tessor_ut_old_file_name(suite_name, test_name, step_name, true, request,
                                           &old_res);
    // Without an old file the answer is today's path, even though nothing is there either. The
    // caller meets the missing file when it opens it.
    if (old == nullptr || !file_exists(old)) {
        free(old);
        return path;
    }
    // No step is left out on purpose here, as nothing is being deleted. If a step elsewhere would
    // have had the same old name, the recording might be that step's, and playing it could give a
    // wrong verdict.
    const std::string other =
        other_old_name_owner(server_cb, suite_name, test_name, step_name, nullptr, nullptr);
    if (!other.empty()) {
        log_warn("\nWarning: reply file '%s' is named as step %s/%s/%s and step %s would "
                 "have named it: it is not used for either\n",
                 C(old), C(suite_name), C(test_name), C(step_name), other.c_str());
        free(old);
        return path;
    }
    free(path);
    return old;
}

void tessor_ut_remove_step_files(server_cb_t *server_cb, const tessor_ut_suite_t *suite,
                                 const tessor_ut_test_t *test, tessor_ut_step_t *step,
                                 bool whole_suite) {
    if (suite == nullptr || test == nullptr || step == nullptr) {
        return;
    }
    // A step can have two recorded files, the reply and the request, and each of them can exist
    // under today's name and the old one.
    for (bool request : {false, true}) {
        status_t res = STATUS_OK;
        xmlChar *path = fullspec_for_ut_data(suite->name, test->name, step->name, true,
                                             request, &res);
        remove_one(path);
        free(path);
        xmlChar *old = tessor_ut_old_file_name(suite->name, test->name, step->name, true,
                                               request, &res);
        // An old-style name another step had as well stays: it may be that one's.
        if (old != nullptr &&
            other_old_name_owner(server_cb, suite->name, test->name, step->name, suite,
                                 whole_suite ? nullptr : test)
                .empty()) {
            remove_one(old);
        }
        free(old);
    }
    // Taken care of: the record is freed without touching another name.
    free_text(&step->record_file);
}

// ==== the runner context and the file ====

namespace {

// The container of every loaded suite, as the file holds them; NULL with the status.
val_value_t *suites_tree(server_cb_t *server_cb, obj_template_t *top, status_t *res) {
    // Holds the container until the end, so that a failure in the middle frees the part already
    // built.
    val_ptr val(val_new_value());
    if (val == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(val.get(), top);
    builder_t builder;
    for (auto *suite = static_cast<tessor_ut_suite_t *>(
             dlq_firstEntry(&server_cb->ut_context.suiteQ));
         suite != nullptr && builder.res == STATUS_OK;
         suite = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(suite))) {
        builder.add_suite(val.get(), suite);
    }
    *res = builder.res;
    // A partly built tree is not handed out. Saved as it stands, it would drop the suites that are
    // missing from it.
    return builder.res == STATUS_OK ? val.release() : nullptr;
}

// After a load of the default file: the suites of that one read ('read', the file's
// container) are the baseline of the next save's merge.
void note_suites_read(server_cb_t *server_cb, obj_template_t *top, const xmlChar *path,
                      const val_value_t *read) {
    if (!is_def_tessor_file(TESSOR_FILE_TESTS, path)) {
        return;
    }
    status_t res = STATUS_OK;
    // The loaded suites are rebuilt into the form a save would write, so the baseline and the next
    // save are compared like with like. If that fails, no baseline is noted and the load itself
    // still counts.
    val_ptr mine(suites_tree(server_cb, top, &res));
    if (mine != nullptr) {
        const tessor_file_entries_t disk = tessor_conf_entries(read);
        tessor_file_loaded(TESSOR_FILE_TESTS, path, &disk, tessor_conf_entries(mine.get()));
    }
}

}  // namespace

void tessor_ut_init(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // Nothing is freed here, so the context must not own anything yet. To start over,
    // tessor_ut_cleanup comes first.
    memset(&server_cb->ut_context, 0, sizeof server_cb->ut_context);
    dlq_createSQue(&server_cb->ut_context.suiteQ);
    server_cb->ut_context.state = TESSOR_UT_STATE_INIT;
    tessor_ut_forget_files();
}

void tessor_ut_cleanup(server_cb_t *server_cb) {
    if (server_cb != nullptr) {
        // The suites leave memory, but with false the recorded reply files stay for the next
        // start.
        free_context_cache(&server_cb->ut_context, false);
        tessor_ut_forget_files();
    }
}

bool tessor_ut_active(server_cb_t *server_cb) {
    return server_cb != nullptr && server_cb->ut_context.active;
}

// Reads a test-suites file and adds its suites to those already loaded. With report_missing false,
// a file that is found but not opened is no error: the result is STATUS_OK and nothing is added.
status_t tessor_ut_load(server_cb_t *server_cb, const xmlChar *file, bool report_missing) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    tessor_ut_context_t *context = &server_cb->ut_context;
    switch (context->state) {
    // While a run is going on, the runner holds pointers into these suites, so the load is
    // refused. In the other states, a finished or failed run included, loading goes on.
    case TESSOR_UT_STATE_SETUP:
    case TESSOR_UT_STATE_RUNTEST:
    case TESSOR_UT_STATE_CLEANUP:
        log_error("\nError: test suite active\n");
        return STATUS_RESOURCE_IN_USE;
    case TESSOR_UT_STATE_NONE:
    case TESSOR_UT_STATE_INIT:
    case TESSOR_UT_STATE_READY:
    case TESSOR_UT_STATE_DONE:
    case TESSOR_UT_STATE_ERROR: break;
    default: (void)set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); break;
    }
    if (get_unit_test_mod() == nullptr) {
        log_error("\nError: '%s' module not found", "harvane-test");
        return STATUS_OPERATION_FAILED;
    }
    obj_template_t *top = get_top_obj_ut();
    if (top == nullptr) {
        log_error("\nError: unit-test object not found");
        return STATUS_DEFINITION_NOT_FOUND;
    }
    if (file == nullptr) {
        file = tessor_vars_get_test_suite_file();
    }
    status_t res = STATUS_OK;
    text_ptr path(qorvmod_find_test_suite_file(file, &res));
    if (path == nullptr || res != STATUS_OK) {
        if (res == STATUS_OPERATION_FAILED) {
            // There, but a folder or a FIFO: said whether or not a missing file would be.
            log_error("\nError: test suite file %s cannot be read (%s)", C(file),
                      qorv_file_strerror(errno));
        } else if (report_missing) {
            log_error("\nError: could not find test suite file %s", C(file));
        }
        return res != STATUS_OK ? res : status_t{STATUS_NOT_FOUND};
    }
    val_ptr val(val_new_value());
    if (val == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(val.get(), top);
    bool opened = false;
    res = conf_parse_val_from_filespec_ex(path.get(), X("test suites"), val.get(), true,
                                          report_missing, &opened);
    if (res != STATUS_OK) {
        log_error("\nError: Parse test suite file '%s' failed (%s)", C(path.get()),
                  get_error_string(res));
    } else if (!opened) {
        if (report_missing) {
            log_error("\nError: Test suite file '%s' not opened", C(path.get()));
            res = STATUS_SYS_CANNOT_OPEN_FILE;
        } else {
            log_debug("\nTest suite file '%s' not opened", C(path.get()));
        }
    } else {
        log_debug("\nUnit test config '%s' parsed OK", C(path.get()));
    }
    if (res == STATUS_OK && opened) {
        // The new suites are collected in a queue of their own. Until the entire file has passed,
        // the loaded suites are not touched.
        dlq_hdrT newQ;
        dlq_createSQue(&newQ);
        // Runs before any suite is built. If it fails, the loop over the entries below does not
        // start.
        res = check_values(val.get());
        taken_names_t suites;
        // The names already loaded go in first, so that a suite of the file cannot take one of
        // them. Their texts stay alive through the load, as no suite is freed from that queue
        // here.
        for (auto *s = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(&context->suiteQ));
             s != nullptr; s = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(s))) {
            if (s->name != nullptr) {
                suites.insert(profile_name_key(s->name));
            }
        }
        for (val_value_t *entry = val_get_first_child(val.get());
             entry != nullptr && res == STATUS_OK; entry = val_get_next_child(entry)) {
            if (named(entry, "test-suite")) {
                res = load_suite(entry, &newQ, suites);
            }
        }
        if (res != STATUS_OK) {
            // A file loads whole or not at all.
            free_suiteQ(&newQ, false);
            log_error("\nError: test suite file '%s' not loaded (%s)", C(path.get()),
                      get_error_string(res));
        } else {
            // The collected suites move over in one step. newQ is a local header and must be empty
            // when it goes out of scope, which this line or the free above sees to.
            dlq_block_enque(&newQ, &context->suiteQ);
            context->state = TESSOR_UT_STATE_READY;
        }
    }
    if (dlq_empty(&context->suiteQ)) {
        log_debug("\nNo test suites are loaded\n");
    } else {
        log_info("\n");
    }
    if (res == STATUS_OK && opened) {
        (void)update_def_tessor_file_mtime(TESSOR_FILE_TESTS, path.get());
        note_suites_read(server_cb, top, path.get(), val.get());
        status_t mark_res = STATUS_OK;
        // The path is expanded the same way as in tessor_ut_save, so a load and a later save mark
        // the same name. A failure here does not undo the load, hence the separate status.
        text_ptr marked(tessor_ut_file_path(file, &mark_res));
        tessor_ut_mark_file(marked.get());
    }
    return res;
}

status_t tessor_ut_save(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (file == nullptr) {
        file = tessor_vars_get_test_suite_file();
    }
    obj_template_t *top = get_top_obj_ut();
    if (top == nullptr) {
        log_error("\nError: harvane-test.yang is missing or wrong version; no test saved");
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    // The whole tree is built before the file is touched, so a suite that cannot be written down
    // leaves the old file as it is.
    val_ptr val(suites_tree(server_cb, top, &res));
    if (val == nullptr) {
        return res;
    }
    text_ptr expanded(tessor_ut_file_path(file, &res));
    if (expanded == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // The default file keeps the suites other clients saved meanwhile; a failed write
    // keeps the old file.
    TessorConfFile format(top, "test suites");
    res = tessor_file_save_merged(TESSOR_FILE_TESTS, expanded.get(),
                                  tessor_conf_entries(val.get()), format);
    if (res != STATUS_OK) {
        log_error("\nError: test suites file '%s' could not be written (%s)", C(expanded.get()),
                  get_error_string(res));
    } else {
        // Marked after a write that worked. Marking the file earlier would record contents that
        // are not on disk.
        tessor_ut_mark_file(expanded.get());
    }
    return res;
}

// ==== the display ====

namespace {

// Indexed by the context's state number: the positions must follow the TESSOR_UT_STATE_ constants.
// The two empty entries, 7 and 8, are numbers without a state.
const char *const kStateNames[] = {"none",    "init",    "ready", "setup", "runtest",
                                   "cleanup", "done",    "",      "",      "error"};

const char *state_name(uint32_t state) {
    // The bound keeps the index within the ten entries. A number past them or one of the empty
    // entries is reported as an internal error and shown as "none".
    if (state < 10 && kStateNames[state][0] != 0) {
        return kStateNames[state];
    }
    set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    return "none";
}

bool run_ended(const tessor_ut_context_t *ctx) {
    return ctx->state == TESSOR_UT_STATE_DONE || ctx->state == TESSOR_UT_STATE_ERROR;
}

bool step_failed(const tessor_ut_step_t *step) {
    return step->bad_response || step->command_failed || step->bad_error_tag ||
           step->bad_error_app_tag || step->missing_error_info;
}

// Finds the word shown beside a suite's name. It goes by shown_state, the state noted at the last
// update, not by the context's present state, so one suite can show PASS while another is in
// progress.
const char *suite_word(tessor_ut_suite_t *suite) {
    const char *word = "invalid";
    switch (suite->shown_state) {
    case TESSOR_UT_STATE_SETUP: word = "IN SETUP"; break;
    case TESSOR_UT_STATE_RUNTEST: word = "IN PROGRESS"; break;
    case TESSOR_UT_STATE_CLEANUP: word = "IN CLEANUP"; break;
    case TESSOR_UT_STATE_DONE: {
        if (!suite->ran) {
            word = "NOT RUN";
            break;
        }
        bool any = false;
        for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
             test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
            // This also marks the test as failed. show_test_suite asks for the suite's word before
            // it lists the tests, so the listing then shows FAIL for this test.
            if (test->started && any_test_step_errors(test)) {
                test->failed = true;
                any = true;
            }
        }
        word = any ? "FAIL" : "PASS";
        break;
    }
    case TESSOR_UT_STATE_ERROR: word = "ERROR"; break;
    case TESSOR_UT_STATE_NONE:
    case TESSOR_UT_STATE_INIT:
    case TESSOR_UT_STATE_READY: word = "NOT RUN"; break;
    default: set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); break;
    }
    // Comes last so that it overrides the word found above: a suite already marked as failed shows
    // FAIL even while it is in progress.
    if (suite->result_status != STATUS_OK || suite->failed) {
        word = "FAIL";
    }
    return word;
}

void show_error_details(const tessor_ut_context_t *ctx, const tessor_ut_step_t *step) {
    // PASS or FAIL is printed once the run has ended and this step took part in it. Before that
    // just the expected values are shown, because a clear flag does not yet mean a match.
    const bool verdict = run_ended(ctx) && step->ran;
    if (step->error_tag != nullptr) {
        log_info_append("\nerror-tag: %s", C(step->error_tag));
        if (verdict) {
            if (step->bad_error_tag) {
                log_info_append(" [FAIL: got %s]", C_or(step->got_error_tag, "none"));
            } else {
                log_info_append(" [PASS]");
            }
        }
    }
    if (step->error_app_tag != nullptr) {
        log_info_append("\nerror-app-tag: %s", C(step->error_app_tag));
        if (verdict) {
            if (step->bad_error_app_tag) {
                log_info_append(" [FAIL: got %s]", C_or(step->got_error_app_tag, "none"));
            } else {
                log_info_append(" [PASS]");
            }
        }
    }
    for (auto *info = static_cast<tessor_ut_errinfo_t *>(dlq_firstEntry(&step->error_infoQ));
         info != nullptr; info = static_cast<tessor_ut_errinfo_t *>(dlq_nextEntry(info))) {
        log_info_append("\nerror-info: %s", C(info->name));
        if (verdict) {
            log_info_append(info->found ? " [PASS]" : " [FAIL]");
        }
    }
}

void show_step_full(const tessor_ut_context_t *ctx, const tessor_ut_step_t *step,
                    const char *session) {
    if (step->description != nullptr) {
        log_info_append("\nDescription: %s", C(step->description));
    }
    log_info_append("\nSession: %s", session);
    // The step keeps a password as typed so that it replays; the display masks it.
    log_info_append("\nCommand: %s", mask_password_line(C_or(step->command, "")).c_str());
    log_info_append("\nResponse Type: %s", C(response_type_str(step->result_type)));
    show_error_details(ctx, step);
    log_info_append("\n");
}

void show_step(const tessor_ut_context_t *ctx, const tessor_ut_suite_t *suite,
               const tessor_ut_test_t *test, const tessor_ut_step_t *step, uint32_t mode,
               bool update) {
    log_info_append("\nStep %s in test %s/%s", C(step->name), C(suite->name), C(test->name));
    if (step->ran) {
        log_info_append(step_failed(step) ? " [FAIL]" : " [PASS]");
    }
    // The step's own session comes first, then the run's default session, and "default" when
    // neither is set.
    const char *session = step->session_name != nullptr     ? C(step->session_name)
                          : ctx->default_session != nullptr ? C(ctx->default_session)
                                                            : "default";
    // During updates a failed step is shown in full whatever the mode is, so the expected and
    // received values can be seen without asking again.
    if (step->ran && step_failed(step) && update) {
        show_step_full(ctx, step, session);
        return;
    }
    // Mode 1 is brief, 2 the normal display and 3 full. For a brief update the headline above is
    // enough, unless the step failed and was handled before.
    if (mode == 1) {
        if (!update) {
            log_info_append("\nSession: %s", session);
            log_info_append("\nCommand: %s", mask_password_line(C_or(step->command, "")).c_str());
        }
    } else if (mode == 2) {
        if (step->description != nullptr) {
            log_info_append("\nDescription: %s", C(step->description));
        }
    } else {
        show_step_full(ctx, step, session);
    }
}

// During a run a passing suite stays quiet at the default level and above.
bool quiet_progress(const tessor_ut_context_t *ctx, const tessor_ut_suite_t *suite) {
    // Quiet applies to the test phase of a run. A known failure of the suite, of the current test
    // or of the current command brings the output back.
    if (ctx->state != TESSOR_UT_STATE_RUNTEST || suite->failed) {
        return false;
    }
    // The run-list entry may exist without its test, since clean_suite clears that link, so both
    // pointers are checked.
    if (ctx->cur_run_test != nullptr && ctx->cur_run_test->test != nullptr &&
        ctx->cur_run_test->test->failed) {
        return false;
    }
    if (ctx->cur_step != nullptr && ctx->cur_step->command_failed) {
        return false;
    }
    return log_get_system_log_level() > LOG_LEVEL_WARN;
}

}  // namespace

void show_test_suite(tessor_ut_context_t *context, tessor_ut_suite_t *suite, uint32_t mode,
                     bool update) {
    if (context == nullptr || suite == nullptr) {
        return;
    }
    enable_log_trace();
    if (quiet_progress(context, suite)) {
        return;
    }
    log_info("\n\nSuite name: %s", C(suite->name));
    // Only a call from the runner takes over the context's state. A later display on request
    // passes false and repeats the state the suite was last seen in.
    if (update) {
        suite->shown_state = context->state;
    }
    log_info_append(" [%s]", suite_word(suite));
    if (suite->description != nullptr) {
        log_info_append("\nSuite Description: %s", C(suite->description));
    }
    if (suite->server != nullptr) {
        log_info_append("\nSuite Server: %s", C(suite->server));
    }
    if (suite->user != nullptr) {
        log_info_append("\nSuite User: %s", C(suite->user));
    }
    for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
         test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
        log_info_append("\nTest name: %s/%s", C(suite->name), C(test->name));
        // A test that has not started shows NOT RUN even when other tests of the suite have
        // failed.
        log_info_append(" [%s]", !test->started ? "NOT RUN" : test->failed ? "FAIL" : "PASS");
        if (test->stop_time[0] != 0) {
            log_info_append("\nTest stops at: %s", C(test->stop_time));
        }
        if (mode == 3 && !dlq_empty(&test->must_passQ)) {
            log_info_append("must-pass:");
            for (auto *mp =
                     static_cast<tessor_ut_mustpass_t *>(dlq_firstEntry(&test->must_passQ));
                 mp != nullptr; mp = static_cast<tessor_ut_mustpass_t *>(dlq_nextEntry(mp))) {
                log_info_append(!mp->checked  ? "\n(%s) not checked. "
                                : mp->passed ? "\n(%s) passed. "
                                             : "\n(%s) failed. ",
                                C(mp->name));
            }
        }
        // Decides whether the steps are listed. In brief mode the steps of a test that has not
        // failed are left out, while a failed test still lists them.
        if (check_autotest_loginfo() || (!test->failed && mode == 1) ||
            (update && !test->failed && log_get_system_log_level() <= LOG_LEVEL_DEV1)) {
            continue;
        }
        for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
             step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
            show_step(context, suite, test, step, mode, update);
        }
    }
}

// ==== deletes ====

namespace {

const xmlChar *parm_text(const val_value_t *valset, const char *name) {
    // NULL stands for a parameter that was not given. The text belongs to valset and lives as long
    // as it does.
    val_value_t *val = val_find_child(valset, nullptr, X(name));
    return val != nullptr ? val_get_str(val) : nullptr;
}

// The runner is between set-up and clean-up: nothing may change under it.
bool run_in_progress(const tessor_ut_context_t *ctx) {
    // Relies on set-up, test and clean-up being neighbours in the order of the state constants; a
    // state placed between them would count as a run in progress.
    return ctx->state >= TESSOR_UT_STATE_SETUP && ctx->state <= TESSOR_UT_STATE_CLEANUP;
}

// The command refuses earlier; a direct call during a run puts the runner in error.
status_t delete_allowed(server_cb_t *server_cb, const val_value_t *valset) {
    if (server_cb == nullptr || valset == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (run_in_progress(&server_cb->ut_context)) {
        server_cb->ut_context.state = TESSOR_UT_STATE_ERROR;
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    return STATUS_OK;
}

// Before a delete changes the loaded suites: the save that follows must keep the
// test-suites file's other suites (taken in now), or nothing is deleted.
status_t guard_file(server_cb_t *server_cb) {
    return tessor_ut_take_in_file(server_cb, tessor_vars_get_test_suite_file());
}

}  // namespace

status_t tessor_ut_delete_suite(server_cb_t *server_cb, val_value_t *valset) {
    status_t res = delete_allowed(server_cb, valset);
    if (res != STATUS_OK) {
        return res;
    }
    tessor_ut_context_t *ctx = &server_cb->ut_context;
    // The text belongs to valset, not to the suite, so it can still be used after the suite is
    // freed.
    const xmlChar *name = parm_text(valset, "suite-name");
    if (name == nullptr) {
        return STATUS_OK;
    }
    // A name that could reach a file path is refused before anything is looked up.
    if (!tessor_ut_name_ok(name)) {
        return bad_name("suite", name);
    }
    tessor_ut_suite_t *suite = find_suite(&ctx->suiteQ, nullptr, name);
    if (suite == nullptr) {
        log_error("\nError: test-suite '%s' not found", C(name));
        return STATUS_NOT_FOUND;
    }
    // Must come before the first file is removed. If the file's other suites cannot be taken in,
    // the function returns with the suite and its recordings untouched.
    if ((res = guard_file(server_cb)) != STATUS_OK) {
        log_error("\nError: test-suite '%s' is not deleted\n", C(name));
        return res;
    }
    std::string kept = C(name);
    // The step files go while the suite is still linked and complete, because their paths are
    // built from the names. Passing true tells the owner check that the entire suite is going
    // away.
    for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
         test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
        for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
             step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
            tessor_ut_remove_step_files(server_cb, suite, test, step, true);
        }
    }
    dlq_remove(suite);
    // The remove flag is set, but tessor_ut_remove_step_files has already cleared each step's
    // record_file, so this does not delete a second name.
    free_suite(suite, true);
    res = tessor_ut_save_guarded(server_cb, tessor_vars_get_test_suite_file());
    log_info("\nsuite-name='%s'is deleted.", kept.c_str());
    return res;
}

status_t tessor_ut_delete_test(server_cb_t *server_cb, val_value_t *valset) {
    status_t res = delete_allowed(server_cb, valset);
    if (res != STATUS_OK) {
        return res;
    }
    tessor_ut_context_t *ctx = &server_cb->ut_context;
    const xmlChar *suite_name = parm_text(valset, "suite-name");
    const xmlChar *test_name = parm_text(valset, "test-name");
    if (suite_name == nullptr || test_name == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // Both names are checked before any look-up, so the message says which of the two is unusable.
    if (!tessor_ut_name_ok(suite_name)) {
        return bad_name("suite", suite_name);
    }
    if (!tessor_ut_name_ok(test_name)) {
        return bad_name("test", test_name);
    }
    tessor_ut_suite_t *suite = find_suite(&ctx->suiteQ, nullptr, suite_name);
    if (suite == nullptr) {
        log_error("\nError: test-suite '%s' not found", C(suite_name));
        return STATUS_NOT_FOUND;
    }
    tessor_ut_test_t *test = find_test(suite, test_name);
    if (test == nullptr) {
        log_error("\nError:suite-name='%s',test-name='%s' not found", C(suite_name),
                  C(test_name));
        return STATUS_NOT_FOUND;
    }
    // As when a suite is deleted: nothing has changed up to this point, so a failure can simply
    // return.
    if ((res = guard_file(server_cb)) != STATUS_OK) {
        log_error("\nError: suite-name='%s',test-name='%s' is not deleted\n", C(suite_name),
                  C(test_name));
        return res;
    }
    log_info("\nsuite-name='%s',test-name='%s' is deleted ", C(suite_name), C(test_name));
    for (auto *rt = static_cast<run_test_t *>(dlq_firstEntry(&suite->run_testQ)); rt != nullptr;
         rt = static_cast<run_test_t *>(dlq_nextEntry(rt))) {
        // The run list names the test as well. An entry left behind would make the next run ask
        // for a test that is gone. The loop must end after the free, because its step would read
        // the freed entry.
        if (xml_strcmp(rt->name, test->name) == 0) {
            dlq_remove(rt);
            free_run_test(rt);
            break;
        }
    }
    // Passing false leaves out just this test in the owner check: other tests of the suite stay,
    // and an old-style file that may be theirs is kept.
    for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
         step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
        tessor_ut_remove_step_files(server_cb, suite, test, step, false);
    }
    dlq_remove(test);
    free_test(test, true);
    // A suite without tests is not kept, because load_suite refuses one and with it the whole
    // file.
    if (dlq_empty(&suite->testQ)) {
        dlq_remove(suite);
        free_suite(suite, true);
    }
    return tessor_ut_save_guarded(server_cb, tessor_vars_get_test_suite_file());
}

// ==== the command ====

namespace {

// Logs the refusal itself, so callers just return the status. The text in what completes the
// sentence "tests are active, cannot ...".
status_t refused_while_running(const tessor_ut_context_t *ctx, const char *what) {
    if (!run_in_progress(ctx)) {
        return STATUS_OK;
    }
    log_error("\nError: tests are active, cannot %s\n", what);
    return STATUS_RESOURCE_IN_USE;
}

const xmlChar *file_or_setting(const xmlChar *text) {
    // An option given without a value arrives as NULL or as an empty text; both mean the
    // configured file.
    return text == nullptr || text[0] == 0 ? tessor_vars_get_test_suite_file() : text;
}

// The test-suites file keeps the suites this client did not load; a file named
// otherwise is written as asked.
status_t save_suites(server_cb_t *server_cb, const xmlChar *file) {
    status_t res = STATUS_OK;
    text_ptr path(tessor_ut_file_path(file, &res));
    text_ptr setting(tessor_ut_file_path(tessor_vars_get_test_suite_file(), &res));
    // The expanded paths are compared, not the texts as typed, so the configured file is
    // recognised in another spelling that expands to the same path. If either cannot be expanded,
    // the plain save reports the trouble.
    if (path == nullptr || setting == nullptr || xml_strcmp(path.get(), setting.get()) != 0) {
        return tessor_ut_save(server_cb, file);
    }
    // Taking in comes first: if the suites of the file cannot be read in, nothing is written and
    // the file keeps them.
    res = tessor_ut_take_in_file(server_cb, file);
    return res == STATUS_OK ? tessor_ut_save_guarded(server_cb, file) : res;
}

// Carries out one action per command. The checks run in a fixed order and the first match wins:
// load, delete, delete-test, run, save, export, and at last the display when nothing else was
// asked for.
status_t test_suite_action(server_cb_t *server_cb, session_cb_t *session_cb,
                           const val_value_t *valset) {
    tessor_ut_context_t *ctx = &server_cb->ut_context;
    auto *vs = const_cast<val_value_t *>(valset);
    status_t res = STATUS_OK;
    if (val_value_t *load = val_find_child(valset, nullptr, X("load"))) {
        if ((res = refused_while_running(ctx, "load test-suites")) != STATUS_OK) {
            return res;
        }
        const xmlChar *file = file_or_setting(val_get_str(load));
        // A file the user named must exist, so a missing one is reported. When the parameter was
        // filled in by default, a missing file is passed over quietly.
        res = tessor_ut_load(server_cb, file, !val_set_by_default(load));
        if (res == STATUS_OK) {
            log_info("\nLoaded test-suites OK from '%s'\n", C(file));
        } else {
            log_error("\nLoad test suites from '%s' failed (%s)\n", C(file),
                      get_error_string(res));
        }
        return res;
    }
    if (val_find_child(valset, nullptr, X("delete")) != nullptr) {
        if ((res = refused_while_running(ctx, "delete test-suite")) != STATUS_OK) {
            return res;
        }
        return tessor_ut_delete_suite(server_cb, vs);
    }
    if (val_find_child(valset, nullptr, X("delete-test")) != nullptr) {
        if ((res = refused_while_running(ctx, "delete test-suite")) != STATUS_OK) {
            return res;
        }
        return tessor_ut_delete_test(server_cb, vs);
    }
    ctx->one_suite = true;
    const xmlChar *start = parm_text(valset, "start");
    if (val_find_child(valset, nullptr, X("run-all")) != nullptr) {
        ctx->one_suite = false;
        auto *first = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(&ctx->suiteQ));
        if (first == nullptr) {
            log_error("\nError: No test suites found\n");
            return STATUS_OPERATION_FAILED;
        }
        // The run begins with the first loaded suite, and one_suite being false marks that it is
        // not limited to that one. A start name given along with run-all is replaced.
        start = first->name;
    }
    if (start != nullptr) {
        if ((res = refused_while_running(ctx, "start another test-suite")) != STATUS_OK) {
            return res;
        }
        return tessor_ut_start(server_cb, session_cb, start, parm_text(valset, "log"));
    }
    if (val_value_t *save = val_find_child(valset, nullptr, X("save"))) {
        const xmlChar *file = file_or_setting(val_get_str(save));
        res = save_suites(server_cb, file);
        if (res == STATUS_OK) {
            log_info("\nSaved test suites OK to '%s'", C(file));
        } else {
            log_error("\nSave test suites to '%s' failed (%s)", C(file), get_error_string(res));
        }
        return res;
    }
    const val_value_t *export_file = val_find_child(valset, nullptr, X("export-file"));
    // Either option asks for an export. Without export-file the target is passed as NULL, which
    // leaves the choice of file to the export function.
    if (export_file != nullptr || val_find_child(valset, nullptr, X("export")) != nullptr) {
        if ((res = refused_while_running(ctx, "export test-suite")) != STATUS_OK) {
            return res;
        }
        return tessor_ut_export(server_cb, parm_text(valset, "suite-name"),
                                export_file != nullptr ? val_get_str(export_file) : nullptr);
    }
    // If brief and full are both given, brief wins, because it is tested first.
    const uint32_t mode = val_find_child(valset, nullptr, X("brief")) != nullptr  ? 1
                          : val_find_child(valset, nullptr, X("full")) != nullptr ? 3
                                                                                  : 2;
    const val_value_t *show = val_find_child(valset, nullptr, X("show"));
    // A single suite is shown only when the user named one. A show value filled in by default or
    // left empty leads to the list of all suites below.
    if (show != nullptr && !val_set_by_default(show) && val_get_str(show) != nullptr &&
        val_get_str(show)[0] != 0) {
        tessor_ut_suite_t *suite = find_suite(&ctx->suiteQ, nullptr, val_get_str(show));
        if (suite != nullptr) {
            show_test_suite(ctx, suite, mode, false);
        } else {
            log_info("\nTest suite '%s' not found", C(val_get_str(show)));
        }
        return STATUS_OK;
    }
    enable_log_trace();
    log_info("\nTest suite state: %s", state_name(ctx->state));
    if (dlq_empty(&ctx->suiteQ)) {
        log_info("\nNo test suites found\n");
        return STATUS_OK;
    }
    for (auto *suite = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(&ctx->suiteQ));
         suite != nullptr; suite = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(suite))) {
        show_test_suite(ctx, suite, mode, false);
    }
    log_info("\n");
    return STATUS_OK;
}

}  // namespace

status_t do_test_suite(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    // Parsing starts len characters into the line, behind the part the caller has already read as
    // the command's name.
    val_ptr valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (valset == nullptr) {
        return res;
    }
    // The parser may return a set of values and an error together, so the status is checked even
    // though valset is there.
    if (res == STATUS_OK) {
        res = test_suite_action(server_cb, session_cb, valset.get());
    }
    log_info("\n");
    return res;
}
