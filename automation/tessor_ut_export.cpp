// YAML export of one test suite, written with libyaml's emitter.

#include "pemb/tessor_ut_export.h"

#include <yaml.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_unit_test.h"
#include "qorv/atomic_file.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"

namespace {

// Writes one test suite as a YAML file by feeding libyaml one event at a time. tessor_ut_export
// checks the state, finds the suite and settles the path, then export_document walks the tests and
// their steps in queue order. Output runs from Emitter through write_handler into an AtomicFile,
// which is committed only when the whole walk succeeded. Emitter remembers the first failed event
// and drops the later ones, so that result is read once at the end. Trouble with a step's files
// travels separately as a status_t and stops the walk at once.
struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

// A YAML 1.1 loader turns these plain words into booleans or null.
bool resolver_word(const std::string &text) {
    // Entries must be lower case, because the text is folded before the comparison: "No" becomes
    // "no" and matches.
    static const char *const words[] = {"y",    "yes", "n",     "no",  "true", "false",
                                        "on",   "off", "null",  "~"};
    std::string lower;
    for (char c : text) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    for (const char *w : words) {
        if (lower == w) {
            return true;
        }
    }
    return false;
}

// Plain style only for identifiers that read back as the same text: a letter or '_'
// first (no number, no indicator), then letters, digits, '_', '-', '.'.
bool plain_safe(const std::string &text) {
    // The empty test comes first, so text[0] below looks at a real character. "get-config" passes
    // all checks, while "10", "-x", "Yes" and "" are refused and end up quoted.
    if (text.empty() || resolver_word(text) ||
        !(isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
        return false;
    }
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!(isalnum(u) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// libyaml's output callback: 1 means the bytes were taken, 0 makes the running yaml_emitter_emit
// call fail, which in turn clears Emitter's ok_.
int write_handler(void *data, unsigned char *buffer, size_t size) {
    auto *file = static_cast<qorv::AtomicFile *>(data);
    return file->write(buffer, size) ? 1 : 0;
}

// Wraps a libyaml emitter with a sticky error flag. Callers must send events in a legal order:
// stream, document, then balanced maps and sequences, with each map entry given as a key followed
// by exactly one value. The AtomicFile is only borrowed and has to outlive this object.
class Emitter {
public:
    explicit Emitter(qorv::AtomicFile *file) {
        ok_ = yaml_emitter_initialize(&emitter_) != 0;
        if (ok_) {
            yaml_emitter_set_output(&emitter_, write_handler, file);
            // Without this, libyaml escapes non-ASCII characters, and text containing them could
            // not stay in a literal block.
            yaml_emitter_set_unicode(&emitter_, 1);
            yaml_emitter_set_width(&emitter_, -1);   // never fold a long value
            yaml_emitter_set_indent(&emitter_, 2);
        }
    }
    ~Emitter() { yaml_emitter_delete(&emitter_); }
    // The emitter owns heap buffers that the destructor releases, so a copy would release them
    // twice.
    Emitter(const Emitter &) = delete;
    Emitter &operator=(const Emitter &) = delete;

    bool ok() const { return ok_; }

    void stream_start() {
        yaml_event_t ev;
        emit(yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING), &ev);
    }
    void stream_end() {
        yaml_event_t ev;
        emit(yaml_stream_end_event_initialize(&ev), &ev);
    }
    void document_start() {
        yaml_event_t ev;
        // The final 0 asks for an explicit "---" line at the start of the document.
        emit(yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 0), &ev);
    }
    void document_end() {
        yaml_event_t ev;
        // The 1 marks the end as implicit, so no "..." line is requested.
        emit(yaml_document_end_event_initialize(&ev, 1), &ev);
    }
    void map_start() {
        yaml_event_t ev;
        emit(yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1,
                                                 YAML_BLOCK_MAPPING_STYLE),
             &ev);
    }
    void map_end() {
        yaml_event_t ev;
        emit(yaml_mapping_end_event_initialize(&ev), &ev);
    }
    void seq_start() {
        yaml_event_t ev;
        emit(yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1,
                                                  YAML_BLOCK_SEQUENCE_STYLE),
             &ev);
    }
    void seq_end() {
        yaml_event_t ev;
        emit(yaml_sequence_end_event_initialize(&ev), &ev);
    }
    // A fixed word of the format (keys and the export's own values).
    void word(const char *text) { scalar(text, YAML_PLAIN_SCALAR_STYLE, true); }
    void null_value() { scalar("~", YAML_PLAIN_SCALAR_STYLE, true); }
    // Text that came from the user or a file: it must read back as the same string.
    void text(const xmlChar *value) {
        // A missing string becomes a plain ~, which loads as null. A real string "~" fails
        // plain_safe and is quoted, so the two stay distinct.
        if (value == nullptr) {
            null_value();
            return;
        }
        const std::string s = C(value);
        scalar(s.c_str(), plain_safe(s) ? YAML_PLAIN_SCALAR_STYLE
                                        : YAML_DOUBLE_QUOTED_SCALAR_STYLE,
               plain_safe(s));
    }
    // The literal style is a request: libyaml falls back to double quotes for content a block
    // cannot hold, such as an empty string.
    void literal(const std::string &value) {
        scalar(value.c_str(), YAML_LITERAL_SCALAR_STYLE, false);
    }
    void key_word(const char *key, const char *value) {
        word(key);
        word(value);
    }
    void key_text(const char *key, const xmlChar *value) {
        word(key);
        text(value);
    }

private:
    // The length comes from strlen, so the value ends at its first NUL. libyaml copies the bytes
    // into the event, so the caller's string need not live longer than the call. The second flag
    // stays 1 because libyaml rejects an untagged scalar whose two implicit flags are both 0.
    void scalar(const char *value, yaml_scalar_style_t style, bool plain_implicit) {
        yaml_event_t ev;
        emit(yaml_scalar_event_initialize(
                 &ev, nullptr, nullptr,
                 reinterpret_cast<yaml_char_t *>(const_cast<char *>(value)),
                 static_cast<int>(strlen(value)), plain_implicit ? 1 : 0, 1, style),
             &ev);
    }
    void emit(int made, yaml_event_t *ev) {
        // After a failure, an event that was still built owns memory and must be deleted here,
        // since it will not reach the emitter.
        if (!ok_) {
            if (made) {
                yaml_event_delete(ev);
            }
            return;
        }
        // yaml_emitter_emit takes the event whether it succeeds or not.
        ok_ = made != 0 && yaml_emitter_emit(&emitter_, ev) != 0;
    }

    yaml_emitter_t emitter_{};
    bool ok_ = false;
};

// The file's content after its first line (the XML declaration); false when it cannot
// be read.
bool read_after_first_line(const xmlChar *path, std::string *out) {
    char *buffer = nullptr;
    if (qorv_file_to_buffer(path, &buffer) != STATUS_OK) {
        return false;
    }
    const std::string text = buffer;
    free(buffer);
    // For "<?xml?>\n<a/>\n" the result is "<a/>\n". A file without a newline counts as one first
    // line and gives an empty string, not an error.
    const size_t nl = text.find('\n');
    *out = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    return true;
}

// "request" or "result-data": the step's file as a literal block, "~" without one.
status_t put_yaml_file(Emitter &em, const char *key, const tessor_ut_suite_t *suite,
                       const tessor_ut_test_t *test, const tessor_ut_step_t *step,
                       bool request) {
    status_t res = STATUS_OK;
    text_ptr path(tessor_ut_recorded_file(get_default_server_cb(), suite->name, test->name,
                                          step->name, request, &res));
    // A null path without an error status is reported as out of memory, so the caller never
    // mistakes it for success.
    if (path == nullptr) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    // The key goes out only once the path is known. Each successful return below must add exactly
    // one value, or the enclosing map would lose its key and value pairing.
    em.word(key);
    if (!qorvmod_test_filespec(path.get())) {
        em.null_value();
        return STATUS_OK;
    }
    std::string content;
    if (!read_after_first_line(path.get(), &content)) {
        log_error("\nError: cannot read '%s'", C(path.get()));
        // The key is already written without a value here, so the document cannot be continued and
        // callers have to give up on it.
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    em.literal(content);
    return STATUS_OK;
}

// TESSOR_UT_RESULT_NONE maps to "any", whereas "none" is the answer for values not listed.
const char *export_result_type(uint32_t type) {
    switch (type) {
    case TESSOR_UT_RESULT_DATA: return "data";
    case TESSOR_UT_RESULT_NONE: return "any";
    case TESSOR_UT_RESULT_OK: return "ok";
    case TESSOR_UT_RESULT_ERROR: return "error";
    default: return "none";
    }
}

// The table is indexed by the value itself, so its order must follow the constants and
// TESSOR_UT_DATA_MATCH must be its last index, 4. Larger values give "none" instead of reading
// past the end.
const char *export_data_type(uint32_t type) {
    static const char *const names[] = {"none", "any-data", "data-empty", "data-non-empty",
                                        "data-match"};
    return type <= TESSOR_UT_DATA_MATCH ? names[type] : "none";
}

// Writes one step as a map inside the caller's open "steps" sequence. A non-OK status means the
// output is incomplete and must not be committed.
status_t export_step(Emitter &em, const tessor_ut_suite_t *suite, const tessor_ut_test_t *test,
                     const tessor_ut_step_t *step) {
    em.map_start();
    em.key_text("step-name", step->name);
    em.key_text("session-name", step->session_name);
    em.key_text("command", step->command);
    status_t res = put_yaml_file(em, "request", suite, test, step, true);
    if (res != STATUS_OK) {
        return res;
    }
    em.key_word("result-type", export_result_type(step->result_type));
    em.key_word("result-data-type", export_data_type(step->data_type));
    em.key_text("result-error-tag", step->error_tag);
    em.key_text("result-error-apptag", step->error_app_tag);
    em.word("result-error-info");
    // An empty queue is written as null, otherwise as a sequence holding just the names of the
    // entries.
    if (dlq_empty(&step->error_infoQ)) {
        em.null_value();
    } else {
        em.seq_start();
        for (auto *info = static_cast<tessor_ut_errinfo_t *>(dlq_firstEntry(&step->error_infoQ));
             info != nullptr; info = static_cast<tessor_ut_errinfo_t *>(dlq_nextEntry(info))) {
            em.text(info->name);
        }
        em.seq_end();
    }
    res = put_yaml_file(em, "result-data", suite, test, step, false);
    em.map_end();
    return res;
}

// Returns early when a step fails, leaving maps and sequences open; that is acceptable because
// tessor_ut_export then skips the commit.
status_t export_document(Emitter &em, const tessor_ut_suite_t *suite) {
    em.stream_start();
    em.document_start();
    em.map_start();
    em.word("tessor-export");
    em.map_start();
    em.key_word("plan", "velorin");
    em.key_text("suite", suite->name);
    em.key_word("class", "tessorClient");
    em.key_word("export-type", "suite");
    em.word("tags");
    em.null_value();
    em.map_end();
    em.word("servers");
    em.seq_start();
    em.map_start();
    em.key_word("name", "default");
    em.word("parameters");
    em.null_value();
    em.map_end();
    em.seq_end();
    // A suite without tests gets no "tests" key at all, while a test without steps still gets a
    // "steps" key with an empty sequence.
    if (!dlq_empty(&suite->testQ)) {
        em.word("tests");
        em.seq_start();
        for (auto *test = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&suite->testQ));
             test != nullptr; test = static_cast<tessor_ut_test_t *>(dlq_nextEntry(test))) {
            em.map_start();
            em.key_text("test-name", test->name);
            em.word("description");
            em.null_value();
            em.word("tags");
            em.null_value();
            em.word("steps");
            em.seq_start();
            for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&test->stepQ));
                 step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
                status_t res = export_step(em, suite, test, step);
                if (res != STATUS_OK) {
                    return res;
                }
            }
            em.seq_end();
            em.map_end();
        }
        em.seq_end();
    }
    em.map_end();
    em.document_end();
    // Ending the stream makes libyaml flush its buffer, so this must come before the ok() check,
    // which then covers the last write too.
    em.stream_end();
    return em.ok() ? status_t{STATUS_OK} : status_t{STATUS_SYS_CANNOT_WRITE_FILE};
}

}  // namespace

// Picks the output path: a non-empty export_file goes through qorv_get_source, otherwise the name
// is built from the suite, so "base" gives "pemb_velorin_base.yaml" with no directory part. The
// caller owns the returned string and frees it. On a bad name or failed copy the result is null
// and the status, if res was passed, says why.
xmlChar *filespec_for_export(const xmlChar *export_file, const xmlChar *suite_name,
                             status_t *res) {
    status_t dummy = STATUS_OK;
    status_t &out = res != nullptr ? *res : dummy;
    out = STATUS_OK;
    if (export_file != nullptr && *export_file != 0) {
        return qorv_get_source(export_file, &out);
    }
    // The suite name is checked only on this branch, since a given export_file does not use it.
    if (!tessor_ut_name_ok(suite_name)) {
        log_error("\nError: suite name '%s' cannot be part of a file name",
                  suite_name != nullptr ? C(suite_name) : "");
        out = STATUS_INVALID_NAME;
        return nullptr;
    }
    const std::string name = std::string("pemb_velorin_") + C(suite_name) + ".yaml";
    xmlChar *copy = xml_strdup(X(name.c_str()));
    if (copy == nullptr) {
        out = STATUS_INTERNAL_MEM;
    }
    return copy;
}

status_t tessor_ut_export(server_cb_t *server_cb, const xmlChar *suite_name,
                          const xmlChar *export_file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Export is refused while a run is in its setup, test or cleanup state. This return and the
    // one above bypass the summary message at the end; later failures all reach it.
    const uint32_t state = server_cb->ut_context.state;
    if (state == TESSOR_UT_STATE_SETUP || state == TESSOR_UT_STATE_RUNTEST ||
        state == TESSOR_UT_STATE_CLEANUP) {
        log_error("\nError: tests are active, cannot export test-suite\n");
        return STATUS_RESOURCE_IN_USE;
    }
    // Used only in the closing messages, where an absent or empty file name shows as "default";
    // the real path appears in the "Creating" message.
    const char *shown = export_file != nullptr && *export_file != 0 ? C(export_file) : "default";
    status_t res = STATUS_OK;
    if (suite_name == nullptr) {
        log_error("\nError: suite name to export is missing.\n");
        res = STATUS_MISSING_PARAMETER;
    }
    tessor_ut_suite_t *suite = nullptr;
    if (res == STATUS_OK) {
        suite = find_suite(&server_cb->ut_context.suiteQ, nullptr, suite_name);
        if (suite == nullptr) {
            log_error("\nError: suite '%s' not found.\n", C(suite_name));
            res = STATUS_OPERATION_FAILED;
        }
    }
    text_ptr path;
    if (res == STATUS_OK) {
        path.reset(filespec_for_export(export_file, suite_name, &res));
    }
    if (res == STATUS_OK) {
        log_info("\nCreating tessor export file '%s'", C(path.get()));
        qorv::AtomicFile file;
        res = file.begin(C(path.get()));
        if (res != STATUS_OK) {
            // errno is read straight after begin, before another call can change it.
            log_error("\nError: cannot open export file (%s)", qorv_file_strerror(errno));
            res = STATUS_SYS_CANNOT_OPEN_FILE;
        } else {
            // Declared after file, so it is destroyed first and its pointer to file stays valid
            // throughout.
            Emitter em(&file);
            res = em.ok() ? export_document(em, suite) : status_t{STATUS_INTERNAL_MEM};
            // Commit happens only after export_document has ended the stream, when all buffered
            // output has been handed to file.
            if (res == STATUS_OK) {
                res = file.commit();
            }
        }
    }
    if (res == STATUS_OK) {
        log_info("\nExported test suite OK to '%s'", shown);
    } else {
        log_error("\nExport test suites to '%s' failed (%s)", shown, get_error_string(res));
    }
    return res;
}
