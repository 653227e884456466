// Aliases: the queue, the name=value parser, the alias commands and the aliases file.

#include "pemb/tessor_alias.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_record_test.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {

// Keeps the program's aliases in one name-sorted queue and moves them between command lines, that
// queue and a text file of name=value lines. Text from a command or from the file goes through the
// same parser, which checks the name, strips the outer quotes and then updates an entry or inserts
// a new one. Loading reads the file once, feeds its lines to the parser and hands the same lines
// over as the baseline for a later merged save. Saving turns the queue into entries and lets the
// merge code call back for reading and writing. Lookups stop early, so they rely on the sorted
// order that insertion keeps.
constexpr size_t kLineBuffSize = 4096;
// The bad line that brings the count to this number ends a load, so at most four bad lines are
// passed over while reading goes on.
constexpr unsigned kMaxBadLines = 5;
constexpr const char *kClientModule = "tessor";

// Frees the entry and both strings it owns. It does not unlink, so an alias that is in the queue
// must be taken out with dlq_remove or dlq_deque first, or its neighbours would point at freed
// memory.
void free_alias(alias_cb_t *alias) {
    if (alias != nullptr) {
        free(alias->name);
        free(alias->value);
        free(alias);
    }
}

// The result is zeroed, not queued, and has no value yet, so callers run set_alias and then
// add_alias on it. The name is copied by length because the parser passes text that runs on into
// "=value".
alias_cb_t *new_alias(const xmlChar *name, uint32_t namelen) {
    auto *alias = static_cast<alias_cb_t *>(calloc(1, sizeof(alias_cb_t)));
    if (alias == nullptr) {
        return nullptr;
    }
    alias->name = xml_strndup(name, namelen);
    if (alias->name == nullptr) {
        free(alias);
        return nullptr;
    }
    return alias;
}

// A value text split into its value and quote kind; nothing changes on failure, so a
// bad new value never costs an existing alias its old one.
status_t set_alias(alias_cb_t *alias, const xmlChar *valstr) {
    // A null value text counts as empty and gives an empty, unquoted value rather than an error.
    const size_t len = valstr != nullptr ? xml_strlen(valstr) : 0;
    uint8_t quotes = ALIAS_QUOTE_NONE;
    const xmlChar *start = valstr != nullptr ? valstr : X("");
    size_t vlen = len;
    if (len > 0 && (valstr[0] == '"' || valstr[0] == '\'')) {
        // A value that opens with a quote must close with the same one and hold at least one
        // character. So "ab" in double quotes has length 4 and passes, while a lone quote, an
        // empty pair (length 2) or mismatched ends are refused.
        if (len < 3 || valstr[len - 1] != valstr[0]) {
            return STATUS_INVALID_VALUE;
        }
        quotes = valstr[0] == '"' ? ALIAS_QUOTE_DOUBLE : ALIAS_QUOTE_SINGLE;
        start = valstr + 1;
        // Just the outer pair is dropped: a quoted ab of length 4 starts at offset 1 with length
        // 2. Quotes further inside stay part of the value.
        vlen = len - 2;
    }
    // Copying before the old value is freed also keeps the source readable should it point into
    // that old value.
    xmlChar *value = xml_strndup(start, static_cast<uint32_t>(vlen));
    if (value == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(alias->value);
    alias->value = value;
    alias->quotes = quotes;
    return STATUS_OK;
}

// Takes ownership of the alias: it ends up in the queue or, on a duplicate name, is freed here.
// Callers must not touch or free the pointer after a failure.
status_t add_alias(alias_cb_t *alias) {
    dlq_hdrT *que = get_aliasQ();
    for (auto *cur = static_cast<alias_cb_t *>(dlq_firstEntry(que)); cur != nullptr;
         cur = static_cast<alias_cb_t *>(dlq_nextEntry(cur))) {
        const int cmp = xml_strcmp(alias->name, cur->name);
        if (cmp == 0) {
            free_alias(alias);
            return STATUS_DUPLICATE_ENTRY;
        }
        // The first entry with a greater name marks the spot. With a and c queued, b compares
        // greater than a, then less than c, and goes ahead of c. find_alias_len depends on this
        // order.
        if (cmp < 0) {
            dlq_insertAhead(alias, cur);
            return STATUS_OK;
        }
    }
    // No queued name is greater, or the queue is empty, so the new alias goes last.
    dlq_enque(alias, que);
    return STATUS_OK;
}

const char *quote_text(uint8_t quotes) {
    switch (quotes) {
    case ALIAS_QUOTE_SINGLE: return "'";
    case ALIAS_QUOTE_DOUBLE: return "\"";
    default: return "";
    }
}

// Puts back the quotes that set_alias stripped, so the output has the form in which the alias can
// be typed again.
void show_alias_ptr(const alias_cb_t *alias) {
    const char *q = quote_text(alias->quotes);
    log_info("\n%s=%s%s%s", C(alias->name), q, alias->value != nullptr ? C(alias->value) : "", q);
}

// The first character has a stricter test of its own, and an empty name fails. The length is
// passed because the name may be followed by "=value" instead of a terminator.
bool valid_name(const xmlChar *name, size_t len) {
    if (len == 0 || !qorv_valid_fname_ch(name[0])) {
        return false;
    }
    for (size_t i = 1; i < len; ++i) {
        if (!qorv_valid_name_ch(name[i])) {
            return false;
        }
    }
    return true;
}

status_t show_alias_name(const xmlChar *name, uint32_t namelen) {
    alias_cb_t *alias = find_alias_len(name, namelen);
    if (alias == nullptr) {
        log_error("\nError: alias '");
        // Printed one character at a time because the name need not be terminated at namelen.
        for (uint32_t i = 0; i < namelen; ++i) {
            log_error_append("%c", name[i]);
        }
        log_error_append("' not found\n");
        (void)record_step_reply(get_default_server_cb(), nullptr, 5, nullptr, nullptr, nullptr);
        return STATUS_NOT_FOUND;
    }
    show_alias_ptr(alias);
    log_info_append("\n");
    (void)record_step_reply(get_default_server_cb(), nullptr, 1, nullptr, nullptr, nullptr);
    return STATUS_OK;
}

// Closes the file on every way out of the scope. It must not be copied, since both copies would
// close the same file; the null test is needed because fclose does not accept a null pointer.
struct FileCloser {
    FILE *fp;
    ~FileCloser() {
        if (fp != nullptr) {
            fclose(fp);
        }
    }
};

// Releases the parsed parameters on each return path. Strings taken from them are to be used
// before the owner goes out of scope.
struct ValsetOwner {
    val_value_t *val;
    ~ValsetOwner() { val_free_value(val); }
};

// The line an alias is stored as (without its end).
std::string alias_line(const alias_cb_t *alias) {
    // Writing the stored quote kind around the value makes the line parse back to the same value
    // and kind, even when the value has quotes inside it.
    const char *q = quote_text(alias->quotes);
    return std::string(C(alias->name)) + "=" + q +
           (alias->value != nullptr ? C(alias->value) : "") + q;
}

// An aliases file line as an entry: the alias it defines, as written.
tessor_file_entry_t alias_entry(std::string line) {
    // The name ends at the first equals sign; a line without one is taken whole as the name. The
    // name is a separate copy, so trimming it leaves the stored line as written.
    std::string name = line.substr(0, line.find('='));
    const size_t end = name.find_last_not_of(" \t");
    // When the name part is nothing but blanks there is no last character to keep, and erasing
    // from 0 leaves an empty name.
    name.erase(end == std::string::npos ? 0 : end + 1);
    return {"alias", std::move(name), std::move(line), nullptr};
}

// The queue as entries, in name order.
tessor_file_entries_t queue_entries() {
    tessor_file_entries_t out;
    for (auto *alias = get_first_alias(); alias != nullptr; alias = get_next_alias(alias)) {
        if (alias->quotes > ALIAS_QUOTE_DOUBLE) {
            // Skipped: the file keeps every well-formed alias.
            set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
            continue;
        }
        out.push_back(alias_entry(alias_line(alias)));
    }
    return out;
}

// The lines of an aliases file that are not empty or a comment, without their ends;
// *exists FALSE (and 0) when there is no file.
status_t read_alias_lines(const char *path, bool *exists, std::vector<std::string> *out) {
    *exists = false;
    FileCloser in{qorv_file_fopen(path, "r", QORV_FILE_REGULAR)};
    if (in.fp == nullptr) {
        // A missing file is a normal result here, told through *exists; other open failures come
        // back as a status. The errno test must directly follow the failed open.
        return errno == ENOENT ? status_t{STATUS_OK} : errno_to_status();
    }
    *exists = true;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len = 0;
    // getline allocates the buffer and grows it as needed across calls, so it is freed once after
    // the loop. It returns -1 both at the end of the file and on an error, which is why ferror is
    // asked afterwards.
    while ((len = getline(&buf, &cap, in.fp)) >= 0) {
        std::string line(buf, static_cast<size_t>(len));
        // The last line of a file may have no newline, so the end is removed only when it is
        // there.
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        // A comment needs its # in the first column; with a blank before it the line is passed on
        // as an alias line.
        if (!line.empty() && line[0] != '#') {
            out->push_back(std::move(line));
        }
    }
    free(buf);
    return ferror(in.fp) != 0 ? status_t{STATUS_SYS_CANNOT_OPEN_FILE} : status_t{STATUS_OK};
}

// The aliases file's lines as entries. A name on two lines: the later one holds, as it
// does when the file is loaded.
tessor_file_entries_t alias_entries(const std::vector<std::string> &lines) {
    tessor_file_entries_t out;
    std::unordered_map<std::string, size_t> at;
    for (const std::string &line : lines) {
        tessor_file_entry_t entry = alias_entry(line);
        // The map holds each name's index in the result. The size is taken before the push, so it
        // is the index the new entry is about to get.
        auto [it, added] = at.emplace(entry.name, out.size());
        if (added) {
            out.push_back(std::move(entry));
        } else {
            // The later line takes over the earlier one's place. From a=1, b=2, a=3 the result is
            // a=3, b=2.
            out[it->second] = std::move(entry);
        }
    }
    return out;
}

// The aliases file as entries: each line that is not empty or a comment.
class AliasesFile : public TessorFileFormat {
public:
    // The output is assigned only on success; a missing file counts as success and gives an empty
    // list with *exists false.
    status_t read(const char *path, bool *exists, tessor_file_entries_t *out) override {
        std::vector<std::string> lines;
        status_t res = read_alias_lines(path, exists, &lines);
        if (res == STATUS_OK) {
            *out = alias_entries(lines);
        }
        return res;
    }

    status_t write(const char *temp_path,
                   const std::vector<const tessor_file_entry_t *> &entries) override {
        // In name order, as the queue is: a merge puts another client's aliases last.
        std::vector<const tessor_file_entry_t *> sorted(entries);
        // Pointers are sorted in a copy, so the caller's list keeps its order. Entries with equal
        // names would stay in the order they came.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const tessor_file_entry_t *a, const tessor_file_entry_t *b) {
                             return a->name < b->name;
                         });
        FILE *fp = fopen(temp_path, "w");
        if (fp == nullptr) {
            return errno_to_status();
        }
        for (const tessor_file_entry_t *entry : sorted) {
            fprintf(fp, "%s\n", entry->text.c_str());
        }
        if (ferror(fp) != 0) {
            fclose(fp);
            return STATUS_SYS_CANNOT_WRITE_FILE;
        }
        // Buffered text may reach the disk only at the close, so a full disk can show up here
        // first. Ignoring this result would report a cut-off file as written.
        if (fclose(fp) != 0) {
            return STATUS_SYS_CANNOT_WRITE_FILE;
        }
        return STATUS_OK;
    }
};

// The file named by a load or save parameter: its text, or the setting when empty.
const xmlChar *parm_file(const val_value_t *parm) {
    const xmlChar *text = val_get_str(parm);
    return text != nullptr && text[0] != 0 ? text : tessor_vars_get_aliases_file();
}

// Null and all-blank text both give an empty string. Once a first non-blank character is found,
// the search for the last one cannot fail.
std::string trimmed(const xmlChar *text) {
    std::string out(text != nullptr ? C(text) : "");
    const size_t start = out.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = out.find_last_not_of(" \t\r\n");
    return out.substr(start, end - start + 1);
}

// Whether 'text' starts with the parameter 'name' as "name=", "-name" or "--name".
bool names_parm(const std::string &text, const char *name) {
    size_t pos = 0;
    while (pos < 2 && pos < text.size() && text[pos] == '-') {
        ++pos;
    }
    const size_t n = strlen(name);
    if (text.compare(pos, n, name) != 0) {
        return false;
    }
    if (pos > 0) {
        return text.size() == pos + n || text[pos + n] == '=' || isspace(static_cast<unsigned char>(text[pos + n]));
    }
    return text.size() > n && text[n] == '=';
}

// Also tells the user why nothing happens; the commands that call it then return an OK status.
bool aliases_disabled(const server_cb_t_ *server_cb) {
    if (server_cb->no_aliases) {
        log_info("\nno-aliases is set. aliases and alias commands are disabled");
    }
    return server_cb->no_aliases;
}

}  // namespace

// Matches the whole text after trimming and removing up to two dashes: "--save" gives "save",
// while "save=x" gives null and is left to the full parameter parser. The results are literals, so
// callers need not free them.
const char *tessor_file_action_word(const xmlChar *text) {
    std::string rest = trimmed(text);
    size_t pos = 0;
    while (pos < 2 && pos < rest.size() && rest[pos] == '-') {
        ++pos;
    }
    rest.erase(0, pos);
    if (rest == "load") {
        return "load";
    }
    if (rest == "save") {
        return "save";
    }
    return nullptr;
}

alias_cb_t *find_alias_len(const xmlChar *name, uint32_t namelen) {
    if (name == nullptr) {
        return nullptr;
    }
    for (auto *alias = get_first_alias(); alias != nullptr; alias = get_next_alias(alias)) {
        const int cmp = xml_strncmp(alias->name, name, namelen);
        // Equal leading characters are not enough: a search for "ab" also compares equal with
        // "abc" over two characters, so the lengths must agree too. The walk then goes on until a
        // greater name or the end.
        if (cmp == 0 && xml_strlen(alias->name) == namelen) {
            return alias;
        }
        if (cmp > 0) {
            return nullptr;  // sorted: nothing further can match
        }
    }
    return nullptr;
}

alias_cb_t *find_alias(const xmlChar *name) {
    return name != nullptr ? find_alias_len(name, static_cast<uint32_t>(xml_strlen(name)))
                           : nullptr;
}

alias_cb_t *get_first_alias(void) { return static_cast<alias_cb_t *>(dlq_firstEntry(get_aliasQ())); }

// To remove entries during a walk, fetch the next one before unlinking, because the link is read
// from the alias itself.
alias_cb_t *get_next_alias(alias_cb_t *alias) {
    return alias != nullptr ? static_cast<alias_cb_t *>(dlq_nextEntry(alias)) : nullptr;
}

const xmlChar *get_alias_name(const alias_cb_t *alias) { return alias != nullptr ? alias->name : nullptr; }

// The pointer belongs to the alias and goes stale when the value is replaced or the alias is
// deleted.
const xmlChar *get_alias_value(const alias_cb_t *alias) { return alias != nullptr ? alias->value : nullptr; }

void show_aliases(void) {
    for (auto *alias = get_first_alias(); alias != nullptr; alias = get_next_alias(alias)) {
        show_alias_ptr(alias);
    }
    log_info_append("\n");
}

status_t show_alias(server_cb_t_ *, session_cb_t_ *, const xmlChar *name) {
    if (name == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return show_alias_name(name, static_cast<uint32_t>(xml_strlen(name)));
}

// Handles one alias text for both the command and the file loader. With an equals sign it sets the
// alias; without one it shows the alias, or skips the line when it comes from a file. Setting the
// change mark is left to the caller.
status_t handle_alias_parm(const xmlChar *text, bool from_file, bool verbose) {
    if (text == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // A newline would split the aliases file's line in two: refused like any other
    // control character.
    for (const xmlChar *p = text; *p != 0; ++p) {
        if (!isprint(*p) && *p != '\t') {
            log_error("\nError: invalid alias '%s' (%s)", C(text),
                      get_error_string(STATUS_INVALID_VALUE));
            return STATUS_INVALID_VALUE;
        }
    }
    const xmlChar *eq = text;
    // The first equals sign splits the text and later ones belong to the value: a=b=c gives the
    // name a, with namelen 1, and the value b=c.
    while (*eq != 0 && *eq != '=') {
        ++eq;
    }
    const auto namelen = static_cast<uint32_t>(eq - text);
    if (!valid_name(text, namelen)) {
        log_error("\nError: invalid alias (%s)", get_error_string(STATUS_INVALID_NAME));
        return STATUS_INVALID_NAME;
    }
    if (*eq == 0) {
        if (from_file) {
            log_debug("\nSkipping alias '%s' because no value set", C(text));
        } else {
            (void)show_alias_name(text, namelen);
        }
        // A name without a value is no error, so such a line does not count towards the loader's
        // limit. A failed lookup while showing does not change the result either.
        return STATUS_OK;
    }
    const xmlChar *valstr = eq + 1;
    // The value must follow the equals sign directly: "a=" and "a= b" are refused. A value with a
    // leading blank has to be quoted.
    if (*valstr == 0 || xml_isspace(*valstr)) {
        log_error("\nError: invalid alias '%s' (%s)", C(text),
                  get_error_string(STATUS_INVALID_VALUE));
        return STATUS_INVALID_VALUE;
    }
    alias_cb_t *alias = find_alias_len(text, namelen);
    if (alias != nullptr) {
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
            log_debug3("\nAbout to replace alias '%s'\n  old value: '%s'\n  new value: '%s'",
                       C(alias->name), alias->value != nullptr ? C(alias->value) : "",
                       C(valstr));
        }
        // Changing the entry in place keeps its spot in the queue, which stays right because the
        // name is the same.
        status_t res = set_alias(alias, valstr);
        if (res != STATUS_OK) {
            log_error("\nError: invalid alias value '%s'\n", C(valstr));
            return res;
        }
        if (verbose) {
            log_info("\nUpdated alias '%s'\n", C(alias->name));
        } else {
            log_debug2("\nUpdated alias '%s'", C(alias->name));
        }
        return STATUS_OK;
    }
    alias = new_alias(text, namelen);
    if (alias == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = set_alias(alias, valstr);
    if (res != STATUS_OK) {
        log_error("\nError: invalid alias value '%s'\n", C(valstr));
        // The alias is not in the queue yet, so it still belongs to this function and must be
        // freed here. After add_alias that no longer holds.
        free_alias(alias);
        return res;
    }
    // Copied before the hand-over, so the messages below do not depend on who owns the alias by
    // then.
    std::string name(C(alias->name));
    res = add_alias(alias);
    if (res != STATUS_OK) {
        log_error("\nError: alias was not added '%s'\n", get_error_string(res));
        return res;
    }
    if (verbose) {
        log_info("\nAdded alias '%s'\n", name.c_str());
    } else {
        log_debug2("\nAdded alias '%s'", name.c_str());
    }
    return STATUS_OK;
}

// Sets or deletes one alias from a separate name and value, reporting through the status instead
// of messages. The value is ignored for a delete. The change mark is reached only after the queue
// has really changed, and its status becomes the result.
status_t handle_alias_action(const xmlChar *name, const xmlChar *value, bool set) {
    if (name == nullptr) {
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_PTR, 0);
    }
    if (name[0] == 0) {
        return STATUS_INVALID_VALUE;
    }
    if (!qorv_valid_name2(name)) {
        return STATUS_INVALID_NAME;
    }
    alias_cb_t *alias = find_alias(name);
    if (set) {
        // The same rule as the file: no control characters, no newline.
        for (const xmlChar *p = value; p != nullptr && *p != 0; ++p) {
            if (!isprint(*p) && *p != '\t') {
                return STATUS_INVALID_VALUE;
            }
        }
        if (alias != nullptr) {
            status_t res = set_alias(alias, value);
            if (res != STATUS_OK) {
                return res;
            }
        } else {
            alias = new_alias(name, static_cast<uint32_t>(xml_strlen(name)));
            if (alias == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            status_t res = set_alias(alias, value);
            if (res != STATUS_OK) {
                free_alias(alias);
                return res;
            }
            res = add_alias(alias);
            if (res != STATUS_OK) {
                return res;
            }
        }
    } else {
        if (alias == nullptr) {
            return STATUS_NOT_FOUND;
        }
        // Unlink first, then free: the links are part of the alias.
        dlq_remove(alias);
        free_alias(alias);
    }
    return update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
}

status_t do_alias(server_cb_t_ *server_cb, session_cb_t_ *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (aliases_disabled(server_cb)) {
        return STATUS_OK;
    }
    // "alias name=value" is the usual form: the whole rest of the line is the var
    // parameter unless it names that parameter itself.
    std::string rest = trimmed(line + len);
    status_t res = STATUS_OK;
    ValsetOwner valset{nullptr};
    const xmlChar *text = nullptr;
    // Taking the rest as it stands lets "alias a=b c" give a the value "b c" without quotes. An
    // empty rest also goes through the parser and ends in the full listing when no var comes back.
    if (rest.empty() || names_parm(rest, "var")) {
        valset.val = get_valset(server_cb, session_cb, rpc, line + len, &res);
        if (res != STATUS_OK) {
            return res;
        }
        val_value_t *var = val_find_child(valset.val, X(kClientModule), X("var"));
        text = var != nullptr ? val_get_str(var) : nullptr;
    } else {
        // This points into rest, which therefore has to outlive the parse below.
        text = X(rest.c_str());
    }
    if (text == nullptr) {
        show_aliases();
        return STATUS_OK;
    }
    res = handle_alias_parm(text, false, true);
    if (res == STATUS_OK) {
        update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
    }
    return res;
}

status_t do_aliases(server_cb_t_ *server_cb, session_cb_t_ *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (aliases_disabled(server_cb)) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    // A bare "load" or "save" means the aliases-file setting.
    const char *action = tessor_file_action_word(line + len);
    const xmlChar *file = tessor_vars_get_aliases_file();
    bool must_exist = false;
    ValsetOwner valset{nullptr};
    if (action == nullptr) {
        valset.val = get_valset(server_cb, session_cb, rpc, line + len, &res);
        if (res != STATUS_OK) {
            return res;
        }
        // The first parameter found in this order wins, so show comes before clear, and load
        // before save.
        for (const char *name : {"show", "clear", "load", "save"}) {
            val_value_t *parm = val_find_child(valset.val, X(kClientModule), X(name));
            if (parm != nullptr) {
                action = name;
                file = parm_file(parm);
                // A file the user named must exist, while one filled in by default may be missing.
                // The bare word "load" skips this block and so also accepts a missing file.
                must_exist = !val_set_by_default(parm);
                break;
            }
        }
    }
    if (action == nullptr || strcmp(action, "show") == 0) {
        show_aliases();
    } else if (strcmp(action, "clear") == 0) {
        // An empty queue is told apart so that clearing nothing does not mark the aliases as
        // changed.
        if (dlq_empty(get_aliasQ())) {
            log_info("\nNo aliases found\n");
        } else {
            free_aliases();
            log_info("\nDeleted all aliases from memory\n");
            update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
        }
    } else if (strcmp(action, "load") == 0) {
        res = load_aliases(server_cb, session_cb, file, must_exist);
        if (res == STATUS_OK) {
            log_info("\nLoaded aliases OK from '%s'\n", C(file));
        } else {
            log_error("\nLoad aliases from '%s' failed (%s)\n", C(file), get_error_string(res));
        }
    } else {
        res = save_aliases(file);
        if (res == STATUS_OK) {
            log_info("\nSaved aliases OK to '%s'\n", C(file));
        } else if (res != STATUS_CANCELED) {
            log_error("\nSave aliases to '%s' failed (%s)\n", C(file), get_error_string(res));
        }
    }
    return res;
}

status_t do_unset(server_cb_t_ *server_cb, session_cb_t_ *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    ValsetOwner valset{get_valset(server_cb, session_cb, rpc, line + len, &res)};
    if (res != STATUS_OK) {
        return res;
    }
    val_value_t *name = val_find_child(valset.val, X(kClientModule), X("name"));
    if (name == nullptr || val_get_str(name) == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    alias_cb_t *alias = find_alias(val_get_str(name));
    if (alias == nullptr) {
        log_error("\nError: unknown alias '%s'\n", C(val_get_str(name)));
        return STATUS_INVALID_VALUE;
    }
    dlq_remove(alias);
    // The message uses the alias's own name, so it has to come before the free.
    log_info("\nDeleted alias '%s'\n", C(alias->name));
    free_alias(alias);
    // Without the mark the deleted alias would come back from the file at the next start.
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
    return STATUS_OK;
}

// Adds the file's aliases to the queue: a name already there gets the new value and other queued
// aliases stay. Lines accepted before an error remain loaded even when the result is a failure.
status_t load_aliases(server_cb_t_ *, session_cb_t_ *, const xmlChar *file, bool must_exist) {
    if (file == nullptr) {
        file = tessor_vars_get_aliases_file();
    }
    if (file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    xmlChar *full = qorv_get_source(file, &res);
    if (full == nullptr || res != STATUS_OK) {
        // No path but an OK status is treated as running out of memory, so the caller never gets
        // OK for a file that was not looked for.
        if (res == STATUS_OK) {
            res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: Expand source '%s' failed (%s)", C(file), get_error_string(res));
        free(full);
        return res;
    }
    std::string path(C(full));
    free(full);
    // One read: the values and the next save's baseline come from the same lines.
    std::vector<std::string> lines;
    bool exists = false;
    const status_t read_res = read_alias_lines(path.c_str(), &exists, &lines);
    // A file that is there but cannot be read (a FIFO, no permission) is told even when
    // it need not exist: only a missing file is no news. The save at exit then leaves
    // it alone (it cannot be merged).
    if (read_res != STATUS_OK || (!exists && must_exist)) {
        log_error("\nError: Aliases file '%s' could not be opened (%s)\n", path.c_str(),
                  qorv_file_strerror(read_res != STATUS_OK ? errno : ENOENT));
        return must_exist ? status_t{STATUS_SYS_CANNOT_OPEN_FILE} : status_t{STATUS_OK};
    }
    if (!exists) {
        log_debug("\nAliases file '%s' could not be opened\n", path.c_str());
        return STATUS_OK;
    }
    unsigned errors = 0;
    for (const std::string &line : lines) {
        status_t line_res = STATUS_OK;
        // The longest accepted line has 4094 characters; one of 4095 is counted as bad without
        // being parsed.
        if (line.size() >= kLineBuffSize - 1) {
            log_error("\nError: alias line too long (%s)", get_error_string(STATUS_INVALID_VALUE));
            line_res = STATUS_INVALID_VALUE;
        } else {
            line_res = handle_alias_parm(X(line.c_str()), true, false);
        }
        // The count rises only for a bad line, because the right side is not evaluated for a good
        // one. The fifth bad line ends the loop and the lines after it are not applied.
        if (line_res != STATUS_OK && ++errors >= kMaxBadLines) {
            log_error("\nError: skipping aliases; too many errors\n");
            break;
        }
    }
    res = update_def_tessor_file_mtime(TESSOR_FILE_ALIASES, X(path.c_str()));
    if (is_def_tessor_file(TESSOR_FILE_ALIASES, X(path.c_str()))) {
        // What the file held is the baseline of the next save's merge.
        const tessor_file_entries_t disk = alias_entries(lines);
        // Must follow the parse loop, since the queue is captured as it stands after loading. The
        // disk entries come from all lines read, including those refused and those after an early
        // stop.
        tessor_file_loaded(TESSOR_FILE_ALIASES, X(path.c_str()), &disk, queue_entries());
    }
    if (errors > 0) {
        log_error("\nError: skipped %u bad line(s) in aliases file '%s'\n", errors, path.c_str());
        return STATUS_INVALID_VALUE;
    }
    return res;
}

// A null file means the configured one. The merge code gets the queue as entries plus a format
// object for reading and writing them; the object is local, so it serves for this call.
status_t save_aliases(const xmlChar *file) {
    if (file == nullptr) {
        file = tessor_vars_get_aliases_file();
    }
    if (file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    AliasesFile format;
    status_t res = tessor_file_save_merged(TESSOR_FILE_ALIASES, file, queue_entries(), format);
    if (res != STATUS_OK) {
        log_error("\nError: Open aliases file '%s' failed (%s)\n", C(file),
                  get_error_string(res));
    }
    return res;
}

// Each alias is unlinked before it is freed, and the queue head itself remains, empty and ready
// for new aliases.
void free_aliases(void) {
    dlq_hdrT *que = get_aliasQ();
    while (!dlq_empty(que)) {
        free_alias(static_cast<alias_cb_t *>(dlq_deque(que)));
    }
}
