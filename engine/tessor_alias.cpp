// Aliases: the queue and the aliases file.

#include "pemb/tessor_alias.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

namespace {

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

constexpr size_t kLineBuffSize = 4096;
constexpr int kMaxBadLines = 5;

void free_alias(alias_cb_t *alias) {
    if (alias != nullptr) {
        free(alias->name);
        free(alias->value);
        free(alias);
    }
}

// Insert keeping the queue sorted by name.
void insert_sorted(dlq_hdrT *que, alias_cb_t *alias) {
    for (auto *cur = static_cast<alias_cb_t *>(dlq_firstEntry(que)); cur != nullptr;
         cur = static_cast<alias_cb_t *>(dlq_nextEntry(cur))) {
        if (xml_strcmp(alias->name, cur->name) < 0) {
            dlq_insertAhead(alias, cur);
            return;
        }
    }
    dlq_enque(alias, que);
}

struct FileCloser {
    FILE *fp;
    ~FileCloser() {
        if (fp != nullptr) {
            fclose(fp);
        }
    }
};

status_t write_aliases(const char *temp_path, void *) {
    FILE *fp = fopen(temp_path, "w");
    if (fp == nullptr) {
        return errno_to_status();
    }
    status_t res = STATUS_OK;
    for (auto *alias = static_cast<alias_cb_t *>(dlq_firstEntry(get_aliasQ())); alias != nullptr;
         alias = static_cast<alias_cb_t *>(dlq_nextEntry(alias))) {
        const char *value = alias->value != nullptr ? C(alias->value) : "";
        switch (alias->quotes) {
        case ALIAS_QUOTE_NONE: fprintf(fp, "%s=%s\n", C(alias->name), value); break;
        case ALIAS_QUOTE_SINGLE: fprintf(fp, "%s='%s'\n", C(alias->name), value); break;
        case ALIAS_QUOTE_DOUBLE: fprintf(fp, "%s=\"%s\"\n", C(alias->name), value); break;
        default: res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); break;
        }
    }
    if (fclose(fp) != 0) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    // An alias with an unknown quote kind is left out; the file is still written.
    (void)res;
    return STATUS_OK;
}

}  // namespace

alias_cb_t *find_alias(const xmlChar *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (auto *alias = static_cast<alias_cb_t *>(dlq_firstEntry(get_aliasQ())); alias != nullptr;
         alias = static_cast<alias_cb_t *>(dlq_nextEntry(alias))) {
        if (xml_strcmp(alias->name, name) == 0) {
            return alias;
        }
    }
    return nullptr;
}

status_t parse_alias(const xmlChar *line, bool quiet) {
    if (line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const char *text = C(line);
    for (const char *p = text; *p != 0; ++p) {
        if (!isprint(static_cast<unsigned char>(*p)) && *p != '\t') {
            if (!quiet) {
                log_error("\nError: invalid alias '%s' (%s)", text,
                          get_error_string(STATUS_INVALID_VALUE));
            }
            return STATUS_INVALID_VALUE;
        }
    }
    const char *eq = strchr(text, '=');
    std::string name(text, eq != nullptr ? static_cast<size_t>(eq - text) : strlen(text));
    bool name_ok = !name.empty() && qorv_valid_fname_ch(static_cast<unsigned char>(name[0]));
    for (size_t i = 1; name_ok && i < name.size(); ++i) {
        name_ok = qorv_valid_name_ch(static_cast<unsigned char>(name[i]));
    }
    if (!name_ok) {
        if (!quiet) {
            log_error("\nError: invalid alias (%s)", get_error_string(STATUS_INVALID_NAME));
        }
        return STATUS_INVALID_NAME;
    }
    if (eq == nullptr || eq[1] == 0) {
        if (!quiet) {
            log_error("\nError: invalid alias '%s' (%s)", text,
                      get_error_string(STATUS_INVALID_VALUE));
        }
        return STATUS_INVALID_VALUE;
    }
    std::string value(eq + 1);
    uint8_t quotes = ALIAS_QUOTE_NONE;
    if (value[0] == '\'' || value[0] == '"') {
        if (value.size() < 2 || value.back() != value[0]) {
            if (!quiet) {
                log_error("\nError: invalid alias value '%s'\n", value.c_str());
            }
            return STATUS_INVALID_VALUE;
        }
        quotes = value[0] == '\'' ? ALIAS_QUOTE_SINGLE : ALIAS_QUOTE_DOUBLE;
        value = value.substr(1, value.size() - 2);
    }
    xmlChar *newvalue = xml_strdup(X(value.c_str()));
    if (newvalue == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    alias_cb_t *alias = find_alias(X(name.c_str()));
    if (alias != nullptr) {
        free(alias->value);
        alias->value = newvalue;
        alias->quotes = quotes;
        return STATUS_OK;
    }
    alias = static_cast<alias_cb_t *>(calloc(1, sizeof(alias_cb_t)));
    if (alias == nullptr || (alias->name = xml_strdup(X(name.c_str()))) == nullptr) {
        free(alias);
        free(newvalue);
        return STATUS_INTERNAL_MEM;
    }
    alias->value = newvalue;
    alias->quotes = quotes;
    insert_sorted(get_aliasQ(), alias);
    return STATUS_OK;
}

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
        if (res == STATUS_OK) {
            res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: Expand source '%s' failed (%s)", C(file), get_error_string(res));
        free(full);
        return res;
    }
    std::string path(C(full));
    free(full);
    FileCloser in{fopen(path.c_str(), "r")};
    if (in.fp == nullptr) {
        if (must_exist) {
            log_error("\nError: Aliases file '%s' could not be opened\n", path.c_str());
            return STATUS_SYS_CANNOT_OPEN_FILE;
        }
        log_debug("\nAliases file '%s' could not be opened\n", path.c_str());
        return STATUS_OK;
    }
    char buff[kLineBuffSize];
    int errors = 0;
    while (fgets(buff, sizeof buff, in.fp) != nullptr) {
        size_t len = strlen(buff);
        bool whole = len > 0 && buff[len - 1] == '\n';
        if (whole) {
            buff[--len] = 0;
        } else if (!feof(in.fp)) {
            // A line longer than the buffer: skip the rest of it and count it as bad.
            int ch;
            while ((ch = fgetc(in.fp)) != EOF && ch != '\n') {
            }
            if (++errors >= kMaxBadLines) {
                log_error("\nError: skipping aliases; too many errors\n");
                break;
            }
            continue;
        }
        if (len == 0 || buff[0] == '#') {
            continue;
        }
        if (parse_alias(X(buff), false) != STATUS_OK && ++errors >= kMaxBadLines) {
            log_error("\nError: skipping aliases; too many errors\n");
            break;
        }
    }
    return update_def_tessor_file_mtime(TESSOR_FILE_ALIASES, X(path.c_str()));
}

status_t save_aliases(const xmlChar *file) {
    if (file == nullptr) {
        file = tessor_vars_get_aliases_file();
    }
    if (file == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = save_def_tessor_file(TESSOR_FILE_ALIASES, file, write_aliases, nullptr);
    if (res != STATUS_OK && res != STATUS_CANCELED) {
        log_error("\nError: Open aliases file '%s' failed (%s)\n", C(file),
                  get_error_string(res));
    }
    return res;
}

void free_aliases(void) {
    dlq_hdrT *que = get_aliasQ();
    while (!dlq_empty(que)) {
        free_alias(static_cast<alias_cb_t *>(dlq_deque(que)));
    }
}
