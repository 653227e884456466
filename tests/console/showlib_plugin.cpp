// A show plug-in for the tests: what it registers is chosen by the words of
// VELORIN_SHOWLIB_MODE, read at init, and everything it receives is appended, one line
// per event, to the file VELORIN_SHOWLIB_LOG names.
//
//   keyword   the keyword "plugview" of module velorin-showlib-test
//   builtin   the keyword "version", named like a built-in one
//   fail      the keyword callbacks return 274
//   raw       a raw callback; a line starting "userget" starts a USERGET of
//             /interfaces and tries a second one at once
//   session   response and session-close callbacks for session VELORIN_SHOWLIB_SESSION
//   initfail  the init function returns 274
//
// Built twice: as libtarq_show.so with both symbols, and (SHOWLIB_NO_CLEANUP) without
// tarq_show_cleanup.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor_show_extern.h"
#include "qorv/val.h"

namespace {

// A NULL text is noted as "(null)", so the log shows what the engine handed over.
const char *noted(const xmlChar *text) {
    return text != nullptr ? reinterpret_cast<const char *>(text) : "(null)";
}

constexpr const char *kModule = "velorin-showlib-test";

std::string mode_words;

bool has_mode(const char *word) {
    std::string padded = " " + mode_words + " ";
    for (char &ch : padded) {
        if (ch == ',') {
            ch = ' ';
        }
    }
    return padded.find(" " + std::string(word) + " ") != std::string::npos;
}

void note(const std::string &line) {
    const char *file = getenv("VELORIN_SHOWLIB_LOG");
    if (file == nullptr) {
        return;
    }
    if (FILE *fp = fopen(file, "a")) {
        fprintf(fp, "%s\n", line.c_str());
        fclose(fp);
    }
}

status_t show_cb(const xmlChar *server_addr, obj_template_t *, const xmlChar *args,
                 const xmlChar *session_name, val_value_t *, help_mode_t mode, void *cookie) {
    note(std::string("show ") + static_cast<const char *>(cookie) + " args=[" + noted(args) +
         "] session=" + noted(session_name) + " addr=" + noted(server_addr) +
         " mode=" + std::to_string(static_cast<int>(mode)));
    return has_mode("fail") ? STATUS_OPERATION_FAILED : STATUS_OK;
}

status_t raw_cb(server_cb_t_ *server_cb, session_cb_t_ *session_cb, const xmlChar *line,
                val_value_t_ *reply, void *) {
    if (reply != nullptr) {
        val_value_t *first = val_get_first_child(reply);
        note(std::string("raw-reply line=[") + noted(line) + "] reply=" + noted(val_name(reply)) +
             " first=" + (first != nullptr ? noted(val_name(first)) : "(none)"));
        return STATUS_OK;
    }
    note(std::string("raw line=[") + noted(line) + "]");
    if (strncmp(noted(line), "userget", 7) != 0) {
        return STATUS_OK;
    }
    status_t res = pemb_show_raw_start_userget(server_cb, session_cb, X("/interfaces"), false);
    status_t again = pemb_show_raw_start_userget(server_cb, session_cb, X("/interfaces"), false);
    note("userget start=" + std::to_string(res) + " again=" + std::to_string(again));
    return res;
}

status_t response_cb(const xmlChar *server_addr, const xmlChar *session_name,
                     response_type_t type, const xmlChar *msg_id, val_value_t *,
                     val_value_t *reply, void *) {
    note(std::string("response session=") + noted(session_name) + " addr=" + noted(server_addr) +
         " type=" + std::to_string(type) + " msgid=" + noted(msg_id) +
         " reply=" + (reply != nullptr ? "yes" : "no"));
    return STATUS_OK;
}

status_t closed_cb(const xmlChar *server_addr, const xmlChar *session_name, void *) {
    note(std::string("closed session=") + noted(session_name) + " addr=" + noted(server_addr));
    return STATUS_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) status_t tarq_show_init(void) {
    const char *mode = getenv("VELORIN_SHOWLIB_MODE");
    mode_words = mode != nullptr ? mode : "";
    note("init mode=" + mode_words);
    if (has_mode("initfail")) {
        return STATUS_OPERATION_FAILED;
    }
    static char plugview[] = "plugview";
    static char version[] = "version";
    status_t res = STATUS_OK;
    if (has_mode("keyword")) {
        res = pemb_show_extern_register_callbacks(X(kModule), X("plugview"), show_cb, plugview);
    }
    if (res == STATUS_OK && has_mode("builtin")) {
        res = pemb_show_extern_register_callbacks(X(kModule), X("version"), show_cb, version);
    }
    if (res == STATUS_OK && has_mode("raw")) {
        res = pemb_show_raw_extern_register_callback(raw_cb, nullptr);
    }
    if (res == STATUS_OK && has_mode("session")) {
        const char *name = getenv("VELORIN_SHOWLIB_SESSION");
        const xmlChar *session = X(name != nullptr ? name : "default");
        res = pemb_extern_response_register(7, session, response_cb, nullptr);
        if (res == STATUS_OK) {
            res = pemb_extern_response_timeout_register(8, 9, session, closed_cb, nullptr);
        }
    }
    note("init registered=" + std::to_string(res));
    return res;
}

#ifndef SHOWLIB_NO_CLEANUP
extern "C" __attribute__((visibility("default"))) void tarq_show_cleanup(void) {
    note("cleanup");
}
#endif
