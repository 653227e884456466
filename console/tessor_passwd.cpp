// The enable password: its file, the terminal prompts and the enable commands.
//
// A password typed in clear text lives only in buffers that are wiped before they are
// freed: the line read from the terminal, the command's value set and passwd_new.

#include "pemb/tessor_passwd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mgr/mgr.h"
#include "pemb/crypt_util.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/cli.h"
#include "qorv/qorv_core.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {

// For text that comes from malloc or calloc, which has to go back through free() and not through
// delete.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using owned_text = std::unique_ptr<xmlChar, FreeDeleter>;

// The stored hash is read from the first line, up to this many bytes.
constexpr size_t kMaxHashLen = 4095;

// A clear-text password buffer: wiped when it goes.
struct Secret {
    char text[TESSOR_PASSWD_MAX_LINE + 1] = {0};
    // explicit_bzero is used because a plain memset of a buffer about to disappear may be
    // optimized away. As a destructor it covers each return of the functions that hold a Secret.
    ~Secret() { explicit_bzero(text, sizeof text); }
};

void wipe_free(xmlChar *text) {
    // Null is accepted. The length is taken before the wipe, and only the bytes up to the first
    // null are cleared, so the text must be null-terminated.
    if (text != nullptr) {
        explicit_bzero(text, xml_strlen(text));
        free(text);
    }
}

// A value set whose password leaves are wiped before it is freed.
struct SecretValset {
    val_value_t *valset = nullptr;
    ~SecretValset() {
        if (valset == nullptr) {
            return;
        }
        // The wipe has to come before val_free_value, which would otherwise give the memory back
        // with the text still in it. It looks at the direct children of the set and picks those
        // named "password"; a secret leaf under another name would need its own test here.
        for (val_value_t *child = val_get_first_child(valset); child != nullptr;
             child = val_get_next_child(child)) {
            const xmlChar *text = val_get_str(child);
            if (text != nullptr && xml_strcmp(val_name(child), X("password")) == 0) {
                explicit_bzero(const_cast<xmlChar *>(text), xml_strlen(text));
            }
        }
        val_free_value(valset);
    }
};

const xmlChar *passwd_path(const xmlChar *path) {
    // Callers pass null to mean the configured file. That setting can be null as well, which is
    // why load_passwd tests the result again.
    return path != nullptr ? path : tessor_vars_get_passwd_file();
}

// The expanded path, or NULL with *res set (the failure logged).
owned_text expand_path(const xmlChar *path, status_t *res) {
    *res = STATUS_OK;
    owned_text full(qorv_get_source(path, res));
    if (full == nullptr || *res != STATUS_OK) {
        // A null path with a good status would look like success to a caller that reads only *res,
        // so it is given an error code here.
        if (*res == STATUS_OK) {
            *res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: Expand source '%s' failed (%s)\n", C(path), get_error_string(*res));
        return nullptr;
    }
    return full;
}

status_t write_hash(const char *temp_path, void *cookie) {
    const auto *hash = static_cast<const xmlChar *>(cookie);
    FILE *fp = fopen(temp_path, "w");
    if (fp == nullptr) {
        return errno_to_status();
    }
    // One line without a line end; private to the user whatever an older file allowed.
    bool ok = fputs(hash != nullptr ? C(hash) : "", fp) >= 0;
    // The call stands to the left of "&& ok", so the mode is set even when the write failed. The
    // same order below makes sure the file is closed in every case.
    ok = fchmod(fileno(fp), S_IRUSR | S_IWUSR) == 0 && ok;
    // fclose writes out what stdio still holds, so a full disk may show only here; its result has
    // to count.
    ok = (fclose(fp) == 0) && ok;
    return ok ? STATUS_OK : STATUS_SYS_CANNOT_WRITE_FILE;
}

// Restores the terminal on every way out of a password read.
struct EchoOff {
    struct termios saved {};
    bool active = false;
    ~EchoOff() {
        // Restoring with TCSAFLUSH also throws away input typed but not yet read, so the rest of
        // an abandoned password does not reach the next prompt.
        if (active) {
            (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        }
    }
};

// Print 'prompt' and read one line from the terminal with echo off (the line end still
// echoed). 0 with the line (its line end dropped) in 'out'; 274 when standard input is
// not a terminal or its attributes cannot be read; 233 when they cannot be set, at end
// of input, on a read error, on the break key or a signal that ends the program, or for
// a line too long.
status_t read_hidden_line(const char *prompt, Secret *out) {
    if (isatty(STDIN_FILENO) == 0) {
        log_error("\nError: the password must be typed at a terminal\n");
        return STATUS_OPERATION_FAILED;
    }
    EchoOff echo;
    if (tcgetattr(STDIN_FILENO, &echo.saved) != 0) {
        return STATUS_OPERATION_FAILED;
    }
    struct termios quiet = echo.saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the line end, which moves the cursor off the prompt line.
    // ICANON keeps the terminal's own line editing, so the erase key works, and input arrives a
    // line at a time.
    quiet.c_lflag |= ECHONL | ICANON;
    // Marked before the change is tried, so the saved settings are put back even when tcsetattr
    // reports a failure.
    echo.active = true;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
        return STATUS_MISSING_PARAMETER;
    }
    log_stdout("%s", prompt);
    fflush(stdout);
    size_t len = 0;
    bool too_long = false;
    for (;;) {
        // The break key, SIGTERM or SIGHUP: the wait ends (the program may be ending).
        if (mgr_break_requested() || mgr_shutdown_requested()) {
            return STATUS_MISSING_PARAMETER;
        }
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        // The wait is cut into steps of 100 ms. A signal that lands between the test above and the
        // poll does not interrupt the poll, but its flag is then seen at the next turn.
        const int ready = poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return STATUS_MISSING_PARAMETER;
        }
        if (ready <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return STATUS_MISSING_PARAMETER;   // end of input or a read error
        }
        if (c == '\n') {
            break;
        }
        // At most TESSOR_PASSWD_MAX_LINE - 1 bytes are kept, which matches the number in the error
        // message. A carriage return before the line end counts too, as it is dropped only after
        // the loop.
        if (len + 1 < TESSOR_PASSWD_MAX_LINE) {
            out->text[len++] = c;
        } else {
            too_long = true;   // read on to the line end: none of it is taken
        }
        // Clears the last copy of a password character left outside the Secret buffer.
        c = 0;
    }
    if (len > 0 && out->text[len - 1] == '\r') {
        --len;
    }
    out->text[len] = 0;
    if (too_long) {
        explicit_bzero(out->text, sizeof out->text);
        log_error("\nError: password longer than %u characters\n",
                  TESSOR_PASSWD_MAX_LINE - 1);
        return STATUS_MISSING_PARAMETER;
    }
    return STATUS_OK;
}

// Step 1 of the check: 0 ask on; 2001 no password needed; else refuse.
status_t check_local_passwd_file(server_cb_t *server_cb) {
    const xmlChar *path = tessor_vars_get_passwd_file();
    status_t res = STATUS_OK;
    owned_text full = expand_path(path, &res);
    if (full == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // The file is opened only to learn whether it exists and can be read; its content is not
    // looked at. The typed password is later compared with the hash held in memory.
    const int fd = open(C(full.get()), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err != ENOENT) {
            // An unreadable file never lets the user in: the password stays.
            log_error("\nError: cannot read password file '%s' (%s)\n", C(full.get()),
                      strerror(err));
            return STATUS_MISSING_PARAMETER;
        }
        if (server_cb->passwd_set && server_cb->passwd_hash != nullptr) {
            log_warn("\nWarning:The password file was manually deleted while tarq-shell is "
                     "running.");
            log_warn("\nEnable password is now unset. The privilage mode will not be active");
            free_local_passwd(server_cb);
            (void)remove_passwd_file(server_cb, nullptr);
        }
        return STATUS_SKIPPED;
    }
    close(fd);
    // Without a hash in memory there is nothing to compare with, even if the file exists, so the
    // caller is told that no password is needed.
    if (!server_cb->passwd_set || server_cb->passwd_hash == nullptr) {
        return STATUS_SKIPPED;
    }
    return STATUS_OK;
}

}  // namespace

namespace {

constexpr char kMask[] = "****";

// Where the secrets of a line stand: the values of its command's password parameters.
struct LineSecrets {
    obj_template_t *command = nullptr;   // the RPC (or program) the line runs; NULL: none
    bool has_password_parms = false;     // the command takes a password at all
    bool unreadable = false;             // it does, but the line cannot be split
    size_t args = 0;                     // offset of the text after the command word
    std::vector<std::pair<size_t, size_t>> spans;  // offset, length; 0: an empty value
};

bool takes_password(obj_template_t *obj) {
    // Stops at the first password parameter. find_secrets uses the answer to leave the values of
    // other commands unparsed.
    for (obj_template_t *ch = obj_first_child_deep(obj); ch != nullptr;
         ch = obj_next_child_deep(ch)) {
        if (obj_is_password(ch)) {
            return true;
        }
    }
    return false;
}

void note_value(obj_template_t *parm, uint32_t offset, uint32_t len, void *cookie) {
    auto *secrets = static_cast<LineSecrets *>(cookie);
    if (obj_is_password(parm)) {
        // cli_find_values counts offsets from the start of the argument text, while spans are kept
        // from the start of the whole line; adding args converts one to the other.
        secrets->spans.emplace_back(secrets->args + offset, len);
    }
}

// The command the line runs, resolved as the dispatcher resolves it, and the parameters
// of its input: the decision rests on what the command takes, not on how a name is
// spelled. An assignment ("$x = cmd ...") runs the command on its right.
LineSecrets find_secrets(const std::string &line) {
    LineSecrets out;
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || line.find_first_not_of(" \t\r\n") == std::string::npos) {
        return out;
    }
    size_t from = line.find_first_not_of(" \t");
    // In "$p = enable" the equals sign is at 3 and the command starts at 5. A line with no equals
    // sign, or with nothing after it, runs no command that could hold a secret, so the empty
    // result is returned.
    if (line[from] == '$') {
        const size_t eq = line.find('=', from);
        if (eq == std::string::npos) {
            return out;
        }
        from = line.find_first_not_of(" \t", eq + 1);
        if (from == std::string::npos) {
            return out;
        }
    }
    // parse_def takes a writable pointer, so it works on a copy and the line that the offsets
    // refer to stays as it was.
    std::string rest = line.substr(from);
    // When the word runs to the end of the line find_first_of gives npos, and the minimum turns
    // that into the length of the text.
    const size_t word_end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
    obj_template_t *params = nullptr;
    uint32_t len = 0;
    const xmlChar *progname = qorv_get_progname();
    val_value_t *program = get_mgr_cli_valset();
    // A line may also be the program's own command line. Its parameters then stand directly under
    // the program object, whereas those of an RPC stand under its "input" child.
    if (progname != nullptr && program != nullptr && program->obj != nullptr &&
        rest.compare(0, word_end, C(progname)) == 0) {
        out.command = program->obj;
        params = program->obj;
        len = static_cast<uint32_t>(word_end);
    } else {
        session_cb_t *session_cb = get_cur_session_cb(server_cb);
        // Resolving is quiet here: an ambiguous word is listed when the line runs.
        const bool quiet = server_cb->tab_completion;
        server_cb->tab_completion = true;
        qorv_node_t dtyp = QORV_NT_OBJ;
        status_t res = STATUS_OK;
        auto *rpc = static_cast<obj_template_t *>(
            parse_def(server_cb, session_cb, &dtyp, reinterpret_cast<xmlChar *>(rest.data()),
                      &len, &res));
        // The flag belongs to the shared server block, so it is restored before the returns below;
        // leaving it set would keep later lookups quiet.
        server_cb->tab_completion = quiet;
        if (rpc == nullptr || res != STATUS_OK || !obj_is_rpc(rpc)) {
            return out;
        }
        out.command = rpc;
        params = obj_find_child(rpc, nullptr, X("input"));
    }
    // len counts from the start of the command, so from is added to get an offset in the full
    // line. For "enable password=secret12" with a 6-letter command, args is 6; the value lies 10
    // bytes into the argument text and its span becomes 16, 8.
    out.args = from + len;
    if (params == nullptr || !takes_password(params)) {
        return out;
    }
    out.has_password_parms = true;
    const bool autocomp = session_settings(get_cur_session_cb(server_cb))->autocomp;
    std::string args = line.substr(out.args);
    if (cli_find_values(params, X(args.c_str()), autocomp, note_value, &out) != STATUS_OK) {
        out.unreadable = true;
        // Spans noted before the failure may be incomplete. They are dropped so that callers act
        // on unreadable alone.
        out.spans.clear();
    }
    return out;
}

}  // namespace

std::string passwd_mask_line(const char *line) {
    std::string s = line != nullptr ? line : "";
    // A null line gives an empty string, and a line whose command takes no password comes back
    // unchanged.
    const LineSecrets secrets = find_secrets(s);
    if (secrets.unreadable) {
        // An open quote: where the value ends is not known, so nothing after the word is
        // kept.
        return s.substr(0, secrets.args) + " " + kMask;
    }
    // The spans are replaced from last to first because the mask may differ in length from the
    // value. With spans 5, 3 and 12, 4, masking the first one first would move the second to 13
    // and leave its stored offset wrong.
    for (auto it = secrets.spans.rbegin(); it != secrets.spans.rend(); ++it) {
        if (it->first <= s.size()) {
            // A span of length 0 inserts the mask, so an empty value looks like any other. An
            // offset equal to the line's length is allowed and appends; a greater one would make
            // replace throw, hence the test above.
            s.replace(it->first, std::min(it->second, s.size() - it->first), kMask);
        }
    }
    return s;
}

bool passwd_line_has_secret(const char *line) {
    if (line == nullptr) {
        return false;
    }
    const LineSecrets secrets = find_secrets(line);
    // Narrower than the masking: a program command line never counts here, and among the RPCs only
    // "enable" and the enable-password commands do.
    if (secrets.command == nullptr || !obj_is_rpc(secrets.command)) {
        return false;
    }
    const xmlChar *name = obj_get_name(secrets.command);
    const bool enable_command = name != nullptr && (xml_strcmp(name, X("enable")) == 0 ||
                                                    is_enable_password_command(name));
    // A line that could not be split counts as holding a secret, since its password cannot be
    // located.
    return enable_command && (secrets.unreadable || !secrets.spans.empty());
}

status_t load_passwd(server_cb_t *server_cb, const xmlChar *path) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    path = passwd_path(path);
    // The old state is dropped before anything can fail, so each early return below leaves no
    // password set. STATUS_OK therefore does not mean that one was loaded: callers have to look at
    // passwd_set. passwd_new is not touched.
    free(server_cb->passwd_hash);
    server_cb->passwd_hash = nullptr;
    server_cb->passwd_set = false;
    server_cb->passwd_changed = false;
    if (path == nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    owned_text full(qorv_get_source(path, &res));
    if (full == nullptr || res != STATUS_OK) {
        log_error("\nError: Expand source '%s' failed (%s)", C(path),
                  get_error_string(STATUS_OPERATION_FAILED));
        return STATUS_OK;
    }
    FILE *fp = fopen(C(full.get()), "r");
    if (fp == nullptr) {
        log_debug("\npassword file '%s' could not be opened\n", C(full.get()));
        return STATUS_OK;
    }
    std::unique_ptr<char, FreeDeleter> line(static_cast<char *>(calloc(1, kMaxHashLen + 1)));
    if (line == nullptr) {
        fclose(fp);
        return STATUS_INTERNAL_MEM;
    }
    // fgets stores one byte less than the size it is given, so 4096 reads up to 4095 bytes and
    // leaves room for the null.
    bool got = fgets(line.get(), static_cast<int>(kMaxHashLen + 1), fp) != nullptr;
    fclose(fp);
    // The update stands first in the condition so that the file's time is recorded even when the
    // file turned out to be empty.
    if (update_def_tessor_file_mtime(TESSOR_FILE_PASSWORD, full.get()) != STATUS_OK || !got) {
        return STATUS_OK;
    }
    line.get()[strcspn(line.get(), "\r\n")] = 0;
    if (line.get()[0] == 0) {
        return STATUS_OK;   // an empty file holds no password
    }
    // Ownership passes to the server block. The buffer came from calloc, so the free() calls that
    // later drop the hash fit it.
    server_cb->passwd_hash = reinterpret_cast<xmlChar *>(line.release());
    server_cb->passwd_set = true;
    return STATUS_OK;
}

status_t save_passwd(server_cb_t *server_cb, const xmlChar *path) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Nothing is written unless the hash changed since it was loaded or last saved.
    if (!server_cb->passwd_changed) {
        return STATUS_OK;
    }
    path = passwd_path(path);
    status_t res = STATUS_OK;
    owned_text full = expand_path(path, &res);
    if (full == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    }
    res = save_def_tessor_file(TESSOR_FILE_PASSWORD, full.get(), write_hash,
                               server_cb->passwd_hash);
    // A canceled save is passed on without an error message. As with a failed one, passwd_changed
    // stays true, so a later save tries again.
    if (res == STATUS_CANCELED) {
        return res;
    }
    if (res != STATUS_OK) {
        log_error("\nError: Open passwd file '%s' failed (%s)\n", C(full.get()),
                  get_error_string(res));
        return res;
    }
    server_cb->passwd_changed = false;
    return STATUS_OK;
}

void free_local_passwd(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    free(server_cb->passwd_hash);
    server_cb->passwd_hash = nullptr;
    // passwd_new holds clear text, so it is wiped and not merely freed. The null pointers and
    // cleared flags make a second call harmless.
    wipe_free(server_cb->passwd_new);
    server_cb->passwd_new = nullptr;
    server_cb->passwd_set = false;
    server_cb->passwd_changed = false;
}

void passwd_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // The last chance for a hash whose earlier save failed or was canceled. It has to come before
    // free_local_passwd, which drops both the hash and the flag.
    if (server_cb->passwd_set && server_cb->passwd_changed) {
        (void)save_passwd(server_cb, nullptr);
    }
    free_local_passwd(server_cb);
}

status_t remove_passwd_file(server_cb_t *server_cb, const xmlChar *path) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    path = passwd_path(path);
    status_t res = STATUS_OK;
    owned_text full = expand_path(path, &res);
    if (full == nullptr) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    }
    // Asked before anything changes: any answer but STATUS_OK leaves both the flags and the file
    // as they were.
    res = check_for_saving_def_tessor_file(TESSOR_FILE_PASSWORD, full.get());
    if (res != STATUS_OK) {
        return res;
    }
    // With both flags down passwd_cleanup will not write the file again at exit. The hash itself
    // is not freed here; that is the work of free_local_passwd.
    server_cb->passwd_set = false;
    server_cb->passwd_changed = false;
    struct stat st = {};
    // lstat does not follow links, so a link whose target is gone still counts as present and goes
    // on to removal. A file that is already absent is a success.
    if (lstat(C(full.get()), &st) != 0 && errno == ENOENT) {
        return STATUS_OK;
    }
    res = qorv_file_remove(full.get(), true);
    (void)update_def_tessor_file_mtime(TESSOR_FILE_PASSWORD, full.get());
    return res;
}

status_t check_config_enabled_password(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = check_local_passwd_file(server_cb);
    // STATUS_SKIPPED means that no password is needed, so the caller gets STATUS_OK without a
    // prompt.
    if (res == STATUS_SKIPPED) {
        return STATUS_OK;
    }
    if (res != STATUS_OK) {
        return res;
    }
    Secret typed;
    res = read_hidden_line("\nEnter password: ", &typed);
    // This code means that there was no usable terminal, and it is passed on as it is. Other read
    // failures share the message and status of a wrong password below.
    if (res == STATUS_OPERATION_FAILED) {
        return res;
    }
    if (res != STATUS_OK ||
        !crypt_util_check_password(X(typed.text), server_cb->passwd_hash)) {
        log_error("\nError: Password do not match.");
        return STATUS_MISSING_PARAMETER;
    }
    return STATUS_OK;
}

status_t config_enable_password(server_cb_t *server_cb, const xmlChar *password) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // An existing password is left as it is, and the call still succeeds; the new text is neither
    // checked nor stored.
    if (server_cb->passwd_set) {
        log_info("\nenable-password is already set.");
        return STATUS_OK;
    }
    if (password == nullptr || xml_strlen(password) < 8) {
        log_error("\nError: Password must be at least 8 characters\n");
        // process_enable_password passes passwd_new itself as the password, and this call frees
        // it. The argument must therefore not be used after this line, nor after the same call
        // further down.
        free_local_passwd(server_cb);
        return STATUS_MISSING_PARAMETER;
    }
    Secret again;
    status_t res = read_hidden_line("\nRe-enter password: ", &again);
    // The comparison is made only after a good read: an interrupted or overlong entry keeps its
    // own status.
    if (res == STATUS_OK && xml_strcmp(X(again.text), password) != 0) {
        log_error("\nError: Password do not match\n");
        res = STATUS_MISSING_PARAMETER;
    }
    xmlChar *hash = nullptr;
    if (res == STATUS_OK) {
        res = crypt_util_convert_password(password, &hash);
    }
    if (res != STATUS_OK) {
        log_debug("\nFail to check_config_enable_password");
        free_local_passwd(server_cb);
        return res;
    }
    log_debug("\nconfig_enable_set");
    log_info("\nEnable password entered");
    free(server_cb->passwd_hash);
    server_cb->passwd_hash = hash;
    // By now the hash has been made, so the clear text is no longer needed. This too may free the
    // buffer that password points to.
    wipe_free(server_cb->passwd_new);
    server_cb->passwd_new = nullptr;
    server_cb->passwd_set = true;
    // Set before the save, which does nothing without it. The save's result is ignored: the
    // password holds in memory at once, and if writing fails the flag stays up for passwd_cleanup.
    server_cb->passwd_changed = true;
    (void)save_passwd(server_cb, nullptr);
    return STATUS_OK;
}

status_t do_enable_password(server_cb_t *server_cb, session_cb_t *session_cb,
                            obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    SecretValset input;
    input.valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    // STATUS_SKIPPED is let through, and the set may then be null; the lookup below allows for
    // that and reports the missing parameter. The SecretValset wipes its contents on each way out.
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    const bool config_mode = session_cb != nullptr && session_cb->config_mode;
    if (!config_mode && !with_enable_mode()) {
        log_error("\nError: configure mode is not active\n");
        return STATUS_OPERATION_FAILED;
    }
    const val_value_t *parm =
        input.valset != nullptr ? val_find_child(input.valset, nullptr, X("password")) : nullptr;
    if (parm == nullptr) {
        log_error("\nError: Missing 'password' parameter\n");
        return STATUS_MISSING_PARAMETER;
    }
    if (server_cb->passwd_set) {
        log_error("\nError: Cannot change password when config-enable is set.\n");
        return STATUS_OPERATION_FAILED;
    }
    const xmlChar *text = val_get_str(parm);
    // The password is only copied to passwd_new here. Hashing and the second entry are left to
    // config_enable_password, which process_enable_password calls next. An empty value stores
    // nothing.
    if (text != nullptr && text[0] != 0) {
        xmlChar *copy = xml_strdup(text);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        wipe_free(server_cb->passwd_new);
        server_cb->passwd_new = copy;
    }
    return STATUS_OK;
}

status_t do_enable(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (server_cb->program_mode == PROG_MODE_CLIENT) {
        return STATUS_SKIPPED;
    }
    if (!with_enable_mode()) {
        log_warn("\nWarning: with-enable-mode is not true. enable is not supported.");
        return STATUS_OK;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    status_t res = STATUS_OK;
    SecretValset input;
    input.valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    const val_value_t *password =
        input.valset != nullptr ? val_find_child(input.valset, nullptr, X("password")) : nullptr;
    const val_value_t *no_password =
        input.valset != nullptr ? val_find_child(input.valset, nullptr, X("no-password"))
                                : nullptr;
    // The command has three forms, tried in this order: with a password it sets one, with
    // no-password it removes it, and with neither it enters enable mode. The first two return
    // without touching enable_mode.
    if (password != nullptr && password->res == STATUS_OK) {
        if (server_cb->passwd_set) {
            log_warn("\nWarning: The password has been set.");
            log_warn("\nUse 'enable no-password' to reset.");
            return STATUS_OPERATION_FAILED;
        }
        return config_enable_password(server_cb, val_get_str(password));
    }
    if (no_password != nullptr && no_password->res == STATUS_OK) {
        if (!server_cb->passwd_set) {
            return STATUS_OK;
        }
        // Removing the password first asks for the current one; on a failed check both the hash
        // and the file stay.
        res = check_config_enabled_password(server_cb);
        if (res != STATUS_OK) {
            return res;
        }
        free_local_passwd(server_cb);
        res = remove_passwd_file(server_cb, nullptr);
        if (res == STATUS_OK) {
            log_info("\nEnable password removed");
        }
        return res;
    }
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // The mode is switched on before the password is asked for, so a failed check has to switch it
    // off again. Any new failure path added below must do the same.
    session_cb->enable_mode = true;
    session_cb->config_from_enable = false;
    if (server_cb->passwd_set) {
        res = check_config_enabled_password(server_cb);
        if (res != STATUS_OK) {
            session_cb->enable_mode = false;
            return res;
        }
    }
    return STATUS_OK;
}

status_t process_enable_password(server_cb_t *server_cb, session_cb_t *session_cb,
                                 const xmlChar *line) {
    log_debug("\nprocess_enable_password\n");
    if (server_cb->passwd_set) {
        log_info("\nThe privilage mode is active.");
        log_info("\nUse 'no enable-password' to reset the privilage mode.");
        return STATUS_OK;
    }
    obj_template_t *rpc = get_enable_password_object();
    if (rpc == nullptr) {
        log_error("\nError: cannot access YANG module '%s'\n", "tessor");
        return STATUS_OPERATION_FAILED;
    }
    // The keyword is the first word: the command length is that of the word as typed.
    const char *text = C(line);
    const size_t start = strspn(text, " \t");
    // The length covers leading blanks as well as the word. For "  enable-password abc12345" start
    // is 2 and word is 15, so parsing begins at offset 17, the blank before the value.
    const size_t word = strcspn(text + start, " \t");
    status_t res = do_enable_password(server_cb, session_cb, rpc, line,
                                      static_cast<uint32_t>(start + word));
    if (res == STATUS_OK) {
        // If no password was stored passwd_new is null, and config_enable_password refuses it as
        // too short.
        res = config_enable_password(server_cb, server_cb->passwd_new);
    }
    // Runs after success and failure alike, so no clear text outlives the command.
    // config_enable_password may have freed the copy already, but it then left a null pointer,
    // which wipe_free accepts.
    wipe_free(server_cb->passwd_new);
    server_cb->passwd_new = nullptr;
    init_config_completion_state(&server_cb->completion_state);
    return res;
}

status_t process_no_enable_password(server_cb_t *server_cb) {
    log_debug("\nprocess_no_enable_password\n");
    free_local_passwd(server_cb);
    status_t res = remove_passwd_file(server_cb, nullptr);
    if (res == STATUS_OK) {
        log_info("\nEnable password removed");
    }
    // The completion state is set up again whether or not the file could be removed, since the
    // password in memory is gone in both cases.
    init_config_completion_state(&server_cb->completion_state);
    return res;
}
