// Output pipes: split a command line at its first bar, parse the pipe parameters,
// select output lines and write them to a redirect file.

#include "pemb/tessor_pipe.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlregexp.h>
#include <libxml/xmlstring.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_pipe_regex.h"
#include "tessor_pipe_int.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_vars.h"
#include "qorv/cli.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_names.h"
#include "qorv/qorvmod.h"
#include "qorv/tk.h"
#include "qorv/val.h"

namespace {

obj_template_t *pipe_obj = nullptr;
obj_template_t *xml_obj = nullptr;
obj_template_t *json_obj = nullptr;

void free_pipe_filter(pipe_filter_t *filter) {
    if (filter == nullptr) {
        return;
    }
    if (filter->filter_regex != nullptr) {
        xmlRegFreeRegexp(filter->filter_regex);
    }
    tessor_pipe_regex_free(filter->filter_pcre);
    free(filter->filter_literals);
    free(filter);
}

void free_filterQ(dlq_hdrT *queue) {
    while (!dlq_empty(queue)) {
        free_pipe_filter(static_cast<pipe_filter_t *>(dlq_deque(queue)));
    }
}

bool has_regex_char(const char *text) { return strpbrk(text, "()*+.?[\\]|") != nullptr; }

// Index just after the character class that starts at text[i] ('['), subtractions and
// escapes included; npos when it is not closed.
size_t skip_class(const std::string &text, size_t i) {
    int depth = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '[') {
            ++depth;
        } else if (text[i] == ']' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Index just after the quantity "{n}", "{n,}" or "{n,m}" that starts at text[i]; npos for
// anything else (libxml2 reads some of those leniently, so no run is told from them).
size_t skip_quantity(const std::string &text, size_t i) {
    size_t j = i + 1;
    const size_t digits = strspn(text.c_str() + j, "0123456789");
    if (digits == 0) {
        return std::string::npos;
    }
    j += digits;
    if (j < text.size() && text[j] == ',') {
        j += 1 + strspn(text.c_str() + j + 1, "0123456789");
    }
    return j < text.size() && text[j] == '}' ? j + 1 : std::string::npos;
}

// The runs of plain characters that every match of the expression 'text' (XML Schema
// syntax) holds, in this order, each NUL-terminated, after them an empty one; "" when
// none can be told: an alternation at the top makes every run optional; groups,
// classes, '.', class escapes and non-ASCII characters end a run; a character with a
// quantifier leaves it (it may repeat or be absent).
std::string required_literals(const std::string &text) {
    std::string runs;
    std::string run;
    auto end_run = [&] {
        if (!run.empty()) {
            runs += run;
            runs += '\0';
        }
        run.clear();
    };
    bool last_literal = false;  // the last atom was the last character of 'run'
    int depth = 0;
    for (size_t i = 0; i < text.size();) {
        const char ch = text[i];
        if (ch == '[') {
            end_run();
            last_literal = false;
            i = skip_class(text, i);
        } else if (ch == '{') {
            i = skip_quantity(text, i);
        } else if (depth > 0) {  // inside a group: only its end matters
            i += ch == '\\' ? 2 : 1;
            depth += ch == '(' ? 1 : ch == ')' ? -1 : 0;
            continue;
        }
        if (i == std::string::npos) {
            return "";  // not read as libxml2 reads it: no run is sure
        }
        if (ch == '[') {
            continue;
        }
        if (ch == '|') {
            return "";
        }
        if (ch == '?' || ch == '*' || ch == '+' || ch == '{') {
            if (last_literal) {
                run.pop_back();
            }
            end_run();
            last_literal = false;
            i += ch == '{' ? 0 : 1;
            continue;
        }
        last_literal = false;
        if (ch == '(') {
            end_run();
            depth = 1;
            ++i;
        } else if (ch == '\\' && i + 1 < text.size()) {
            const char esc = text[i + 1];
            i += 2;
            if (strchr("\\|.-^?*+{}()[]", esc) != nullptr) {
                run += esc;
                last_literal = true;
            } else {
                end_run();  // \n, \t and classes like \d: kept out of the prefilter
                if ((esc == 'p' || esc == 'P') && i < text.size() && text[i] == '{') {
                    const size_t close = text.find('}', i);
                    if (close == std::string::npos) {
                        return "";
                    }
                    i = close + 1;
                }
            }
        } else if (ch == '.' || (static_cast<unsigned char>(ch) & 0x80) != 0 || ch == '\\') {
            end_run();
            ++i;
        } else {
            run += ch;
            last_literal = true;
            ++i;
        }
    }
    if (depth != 0) {
        return "";
    }
    end_run();
    return runs;
}

// Whether 'line' holds every run of 'literals', in order and apart.
bool has_literals(const char *line, const char *literals) {
    for (const char *run = literals; *run != 0; run += strlen(run) + 1) {
        line = strstr(line, run);
        if (line == nullptr) {
            return false;
        }
        line += strlen(run);
    }
    return true;
}

void no_message(void *, const char *, ...) {}

// libxml2 prints its own complaint about an expression it cannot compile on stderr
// ("regexp error : ... xmlFAParseCharClass"); the client's error names the filter.
xmlRegexpPtr compile_quietly(const xmlChar *text) {
    const xmlGenericErrorFunc old = xmlGenericError;
    void *const old_ctx = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(nullptr, no_message);
    xmlRegexpPtr regex = xmlRegexpCompile(text);
    xmlSetGenericErrorFunc(old_ctx, old);
    return regex;
}

// libxml2 expressions match the whole text; a filter searches within the line, so the
// text is compiled inside ".*( ... ).*". The text alone must compile too, so that an
// unbalanced bracket cannot pair with the wrapper.
pipe_filter_t *new_pipe_filter(val_value_t *val, status_t *res) {
    const xmlChar *text = val != nullptr ? val_get_str(val) : nullptr;
    if (text == nullptr || *text == 0) {
        *res = STATUS_INVALID_VALUE;
        return nullptr;
    }
    auto *filter = static_cast<pipe_filter_t *>(calloc(1, sizeof(pipe_filter_t)));
    if (filter == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    filter->filter_val = val;
    if (has_regex_char(C(text))) {
        // libxml2 never ends compiling a class that holds a byte outside UTF-8.
        xmlRegexpPtr alone = xmlCheckUTF8(text) == 1 ? compile_quietly(text) : nullptr;
        if (alone != nullptr) {
            xmlRegFreeRegexp(alone);
            std::string wrapped = ".*(" + std::string(C(text)) + ").*";
            filter->filter_regex = compile_quietly(X(wrapped.c_str()));
            // libxml2 answers every line at first; PCRE2 takes over where it can.
            if (filter->filter_regex != nullptr) {
                filter->filter_pcre = tessor_pipe_regex_compile(C(text));
            }
            const std::string literals = required_literals(C(text));
            if (filter->filter_regex != nullptr && !literals.empty()) {
                filter->filter_literals = static_cast<char *>(malloc(literals.size() + 1));
                if (filter->filter_literals != nullptr) {
                    memcpy(filter->filter_literals, literals.data(), literals.size());
                    filter->filter_literals[literals.size()] = 0;
                }
            }
        }
        if (filter->filter_regex == nullptr) {
            log_error("\nError: invalid pipe command filter '%s'", C(text));
            free(filter);
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
    }
    *res = STATUS_OK;
    return filter;
}

bool filter_match(const pipe_filter_t *filter, const xmlChar *line) {
    if (filter->filter_regex != nullptr) {
        if (filter->filter_pcre != nullptr) {
            // The line without its line end, as val_pattern_match takes it.
            size_t len = strlen(C(line));
            while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
                --len;
            }
            const int found = tessor_pipe_regex_match(filter->filter_pcre, C(line), len);
            if (found >= 0) {
                return found == 1;
            }
        }
        // libxml2 tries every start of the line; most lines lack the required texts.
        if (filter->filter_literals != nullptr && !has_literals(C(line), filter->filter_literals)) {
            return false;
        }
        return val_pattern_match(filter->filter_regex, line);
    }
    const xmlChar *text = val_get_str(filter->filter_val);
    return text != nullptr && strstr(C(line), C(text)) != nullptr;
}

bool any_match(const dlq_hdrT *queue, const xmlChar *line) {
    for (auto *f = static_cast<pipe_filter_t *>(dlq_firstEntry(queue)); f != nullptr;
         f = static_cast<pipe_filter_t *>(dlq_nextEntry(f))) {
        if (filter_match(f, line)) {
            return true;
        }
    }
    return false;
}

status_t add_filters(pipe_cb_t *pcb, const char *name, dlq_hdrT *queue) {
    for (val_value_t *child = val_get_first_child(pcb->pipe_val); child != nullptr;
         child = val_get_next_child(child)) {
        if (strcmp(C(val_name(child)), name) != 0) {
            continue;
        }
        status_t res = STATUS_OK;
        pipe_filter_t *filter = new_pipe_filter(child, &res);
        if (filter == nullptr) {
            return res;
        }
        if (queue == nullptr) {
            free_pipe_filter(pcb->begin_filter);
            pcb->begin_filter = filter;
        } else {
            dlq_enque(filter, queue);
        }
    }
    return STATUS_OK;
}

status_t parse_pipe_cli(session_cb_t *session_cb) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return STATUS_NOT_FOUND;
    }
    pipe_cb_t *pcb = &session_cb->pipe_cb;
    char *argv[2] = {const_cast<char *>(C(obj_get_name(pipe_obj))), reinterpret_cast<char *>(pcb->pipe_cmd)};
    status_t res = STATUS_OK;
    pcb->pipe_val = cli_parse(server_cb->runstack_context, 2, argv, pipe_obj, true, false,
                              tessor_vars_get_autocomp(), CLI_MODE_COMMAND, &res);
    if (res != STATUS_OK) {
        return res;
    }
    if (pcb->pipe_val == nullptr || val_get_first_child(pcb->pipe_val) == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    res = add_filters(pcb, "begin", nullptr);
    if (res == STATUS_OK) {
        res = add_filters(pcb, "include", &pcb->includeQ);
    }
    if (res == STATUS_OK) {
        res = add_filters(pcb, "exclude", &pcb->excludeQ);
    }
    if (res != STATUS_OK) {
        return res;
    }
    val_value_t *redirect = val_find_child(pcb->pipe_val, nullptr, X("redirect"));
    if (redirect != nullptr) {
        const xmlChar *target = val_get_str(redirect);
        if (target == nullptr || *target == 0) {
            return STATUS_INVALID_VALUE;
        }
        pcb->redirect_file = qorv_get_source(target, &res);
        if (pcb->redirect_file == nullptr) {
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
        pcb->redirect_append = qorvmod_test_filespec(pcb->redirect_file);
    }
    // No "display", or "curmode", keeps the session's mode; a pipe offers four others.
    val_value_t *display = val_find_child(pcb->pipe_val, nullptr, X("display"));
    const xmlChar *mode = display != nullptr ? val_get_str(display) : X("curmode");
    if (mode == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    if (strcmp(C(mode), "curmode") == 0) {
        pcb->display_mode = session_cb->session_vars.display_mode;
        return STATUS_OK;
    }
    static const char *const offered[] = {"xml", "json", "plain", "cli"};
    for (const char *name : offered) {
        if (strcmp(C(mode), name) == 0) {
            pcb->display_mode = qorv_get_display_mode_enum(mode);
            return STATUS_OK;
        }
    }
    return STATUS_INVALID_VALUE;
}

// Split at the first bar outside quotes. Completion mode (session_cb NULL) only finds
// the pipe text: *pipetext points after the bar in 'line'.
status_t check_save_tab(session_cb_t *session_cb, xmlChar *line, xmlChar **pipetext) {
    if (strchr(C(line), '|') == nullptr) {
        return STATUS_OK;
    }
    const bool save = session_cb != nullptr;
    if (save) {
        tessor_pipe_clean_session(&session_cb->pipe_cb);
    }
    tk_chain_t *tkc = tk_new_chain();
    if (tkc == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = tk_setup_chain_cli_line(tkc, line);
    if (res == STATUS_OK) {
        res = tk_tokenize_input(tkc, nullptr);
    }
    if (res != STATUS_OK) {
        if (save) {
            log_debug("\ntessor: Cannot tokenize command (%s)\n", get_error_string(res));
        }
        tk_free_chain(tkc);
        return res;
    }
    if (save && log_get_log_level() >= LOG_LEVEL_DEBUG4) {
        log_debug4("\ntessor command parsed for pipe command\n");
        tk_dump_chain(tkc);
    }
    tk_token_t *bar = tk_first_token(tkc);
    while (bar != nullptr && tk_get_token_type(bar) != TK_TT_BAR) {
        bar = tk_next_token_of(bar);
    }
    if (bar == nullptr) {
        tk_free_chain(tkc);
        return STATUS_OK;
    }
    const uint32_t col = tk_get_token_linepos(bar);
    if (col == 0) {
        tk_free_chain(tkc);
        return STATUS_OPERATION_FAILED;
    }
    // Later bars outside quotes separate pipe parameters: "| include a | exclude b".
    for (tk_token_t *tk = tk_next_token_of(bar); tk != nullptr; tk = tk_next_token_of(tk)) {
        if (tk_get_token_type(tk) == TK_TT_BAR && tk_get_token_linepos(tk) > 0) {
            line[tk_get_token_linepos(tk) - 1] = ' ';
        }
    }
    tk_free_chain(tkc);
    xmlChar *after = line + col;
    if (!save) {
        *pipetext = after;
        return STATUS_OK;
    }
    pipe_cb_t *pcb = &session_cb->pipe_cb;
    pcb->pipe_cmd = reinterpret_cast<xmlChar *>(strdup(C(after)));
    if (pcb->pipe_cmd == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    line[col - 1] = 0;
    log_debug3("\ntessor_pipe: save cmd '%s'\n", C(pcb->pipe_cmd));
    return parse_pipe_cli(session_cb);
}

}  // namespace

status_t tessor_pipe_init(void) {
    qorv_module_t *mod = get_tessor_mod();
    if (mod == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    pipe_obj = qorv_find_object(mod, X("pipe"));
    xml_obj = qorv_find_object(mod, X("xml"));
    json_obj = qorv_find_object(mod, X("json"));
    return pipe_obj != nullptr && xml_obj != nullptr && json_obj != nullptr
               ? STATUS_OK
               : STATUS_DEFINITION_NOT_FOUND;
}

void tessor_pipe_init_session(pipe_cb_t *pipe_cb) {
    assert(pipe_cb != nullptr);
    memset(pipe_cb, 0, sizeof *pipe_cb);
    dlq_createSQue(&pipe_cb->excludeQ);
    dlq_createSQue(&pipe_cb->includeQ);
}

void tessor_pipe_clean_session(pipe_cb_t *pipe_cb) {
    if (pipe_cb == nullptr) {
        return;
    }
    // The filters first: they borrow children of pipe_val.
    free_filterQ(&pipe_cb->excludeQ);
    free_filterQ(&pipe_cb->includeQ);
    free_pipe_filter(pipe_cb->begin_filter);
    free(pipe_cb->pipe_cmd);
    val_free_value(pipe_cb->pipe_val);
    free(pipe_cb->redirect_file);
    if (pipe_cb->redirect_fp != nullptr) {
        fclose(pipe_cb->redirect_fp);
    }
    tessor_pipe_init_session(pipe_cb);
}

void tessor_pipe_move(pipe_cb_t *to, pipe_cb_t *from) {
    assert(to != nullptr && from != nullptr);
    tessor_pipe_clean_session(to);
    *to = *from;   // every owned pointer and flag
    // The queues' entries point at their header: moved entry by entry.
    dlq_createSQue(&to->excludeQ);
    dlq_createSQue(&to->includeQ);
    dlq_block_enque(&from->excludeQ, &to->excludeQ);
    dlq_block_enque(&from->includeQ, &to->includeQ);
    tessor_pipe_init_session(from);
}

status_t tessor_pipe_check_save(session_cb_t *session_cb, xmlChar *line) {
    assert(session_cb != nullptr && line != nullptr);
    if (pipe_obj == nullptr && strchr(C(line), '|') != nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    return check_save_tab(session_cb, line, nullptr);
}

const xmlChar *tessor_pipe_get_command(session_cb_t *session_cb) {
    return session_cb != nullptr ? session_cb->pipe_cb.pipe_cmd : nullptr;
}

qorv_display_mode_t tessor_pipe_get_display_mode(session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->pipe_cb.pipe_cmd == nullptr) {
        return QORV_DISPLAY_MODE_NONE;
    }
    return session_cb->pipe_cb.display_mode;
}

bool tessor_pipe_include_line(session_cb_t *session_cb, const xmlChar *line, bool *add_newline) {
    assert(session_cb != nullptr && line != nullptr && add_newline != nullptr);
    *add_newline = false;
    pipe_cb_t *pcb = &session_cb->pipe_cb;
    if (pcb->pipe_cmd == nullptr) {
        return true;
    }
    if (pcb->begin_filter != nullptr) {
        if (!filter_match(pcb->begin_filter, line)) {
            return false;
        }
        free_pipe_filter(pcb->begin_filter);
        pcb->begin_filter = nullptr;
        *add_newline = true;
        pcb->separator_done = true;
    }
    if (any_match(&pcb->excludeQ, line)) {
        return false;
    }
    if (!dlq_empty(&pcb->includeQ) && !any_match(&pcb->includeQ, line)) {
        return false;
    }
    if (!pcb->separator_done) {
        *add_newline = true;
        pcb->separator_done = true;
    }
    return true;
}

status_t tessor_pipe_redirect_line(session_cb_t *session_cb, const xmlChar *line) {
    assert(session_cb != nullptr && line != nullptr);
    pipe_cb_t *pcb = &session_cb->pipe_cb;
    if (pcb->pipe_cmd == nullptr || pcb->redirect_file == nullptr) {
        return STATUS_SKIPPED;
    }
    if (pcb->redirect_fp == nullptr) {
        // A FIFO is a plain target of a redirect, but only with a reader: never waited for.
        pcb->redirect_fp = qorv_file_fopen(C(pcb->redirect_file),
                                           pcb->redirect_append ? "a" : "w", QORV_FILE_STREAM);
        if (pcb->redirect_fp == nullptr) {
            const int err = errno;
            status_t res = errno_to_status();
            log_error("\nError: Open redirect file failed (%s): %s", C(pcb->redirect_file),
                      qorv_file_strerror(err));
            return res;
        }
        // Every later opening for this pipe appends.
        pcb->redirect_append = true;
    }
    status_t res = STATUS_OK;
    int err = 0;
    if (fputs(C(line), pcb->redirect_fp) == EOF) {
        err = errno;
    }
    // A full disk shows only when the buffered line is flushed.
    if (fclose(pcb->redirect_fp) != 0 && err == 0) {
        err = errno;
    }
    pcb->redirect_fp = nullptr;
    if (err != 0) {
        errno = err;
        res = errno_to_status();
        log_error("\nError: Write to redirect file failed (%s): %s", C(pcb->redirect_file),
                  strerror(err));
    }
    return res;
}

bool tessor_pipe_command_allowed(session_cb_t *session_cb, const xmlChar *command) {
    if (tessor_pipe_get_command(session_cb) == nullptr) {
        return true;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb != nullptr && !server_cb->restricted_pipe) {
        return true;
    }
    static const char *const allowed[] = {"sget", "sget-config", "sget-data", "show"};
    for (const char *name : allowed) {
        if (command != nullptr && strcmp(C(command), name) == 0) {
            return true;
        }
    }
    return false;
}

status_t tessor_pipe_check_tab(const xmlChar *line, uint32_t len, int *pipestart) {
    assert(line != nullptr && pipestart != nullptr);
    *pipestart = -1;
    auto *copy = static_cast<xmlChar *>(malloc(len + 1));
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    memcpy(copy, line, len);
    copy[len] = 0;
    xmlChar *after = nullptr;
    status_t res = check_save_tab(nullptr, copy, &after);
    if (res == STATUS_OK && after != nullptr) {
        *pipestart = static_cast<int>(after - copy);
    }
    free(copy);
    return res;
}

status_t tessor_pipe_add_help(completion_state_t *comstate) {
    if (pipe_obj == nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    for (obj_template_t *child = obj_first_child(pipe_obj); child != nullptr;
         child = obj_next_child(child)) {
        const status_t res = add_obj_backptr(comstate, child);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t tessor_pipe_add_display_help(completion_state_t *comstate) {
    if (xml_obj == nullptr || json_obj == nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    const status_t res = add_obj_backptr(comstate, xml_obj);
    return res != STATUS_OK ? res : add_obj_backptr(comstate, json_obj);
}
