// Fuzz target: command lines as typed by users. The input is tokenized on its own, then
// parsed as the parameters of a test command (command mode, with and without
// abbreviations) and, split at blanks, as program arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorv/cli.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/tk.h"
#include "qorv/val.h"
#include "qorv/var.h"

namespace {

// Set once at start-up and shared by all runs; the two templates stay null when the module does
// not load, and the parse steps are then skipped.
obj_template_t *input_obj = nullptr;
obj_template_t *top_obj = nullptr;
runstack_context_t *rcxt = nullptr;

// Without the environment variable the path comes from this source file's own: "/w/fuzz/x.cpp" is
// cut at its last "/fuzz/" and gives "/w/tests/qorv/data/conf".
std::string data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) return std::string(src) + "/tests/qorv/data/conf";
    std::string here(__FILE__);
    return here.substr(0, here.rfind("/fuzz/")) + "/tests/qorv/data/conf";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    qorvmod_init();
    qorvmod_set_modpath(X(data_dir()));
    qorv_module_t *mod = nullptr;
    if (qorvmod_load_module(X("tq-conf"), nullptr, nullptr, &mod) == STATUS_OK && mod) {
        input_obj = obj_get_input(qorv_find_rpc(mod, X("do-it")));
        top_obj = qorv_find_object(mod, X("tessor"));
    }
    rcxt = runstack_new_context();
    var_set_from_string(rcxt, X("v"), VAR_TYP_GLOBAL, X("value of v"));
    if (!top_obj) fprintf(stderr, "fuzz: module tq-conf not loaded from %s\n", data_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    // Ends the text where c_str() readers stop, so that size() is a true bound for the token
    // positions below.
    text = text.substr(0, text.find('\0'));

    tk_chain_t *tkc = tk_new_chain();
    if (tk_setup_chain_cli_line(tkc, X(text)) == STATUS_OK && tk_tokenize_input(tkc, nullptr) == STATUS_OK) {
        uint32_t n = 0;
        for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
            // Positions count from 1: in "ab cd" the second token has linepos 4 and len 2, so it
            // ends at 4 + 2 - 1 = 5, the text size.
            if (tk->linepos == 0 || tk->linepos + tk->len - 1 > text.size()) abort();
            ++n;
        }
        if (n != tk_token_count(tkc)) abort();
    }
    tk_free_chain(tkc);

    if (!input_obj || !top_obj) return 0;
    status_t res = STATUS_OK;
    // The whole line goes in as one argument, blanks included.
    char *argv[] = {const_cast<char *>("do-it"), const_cast<char *>(text.c_str())};
    for (bool autocomp : {false, true}) {
        // A parse error is a normal outcome here, so res is not checked.
        val_value_t *set = cli_parse(rcxt, 2, argv, input_obj, true, true, autocomp, CLI_MODE_COMMAND, &res);
        val_free_value(set);
    }
    std::vector<std::string> words;
    size_t pos = 0;
    // Adjacent blanks give empty words: "a  b" becomes "a", "", "b". A single trailing blank adds
    // none.
    while (pos < text.size() && words.size() < 64) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<char *> pargv = {const_cast<char *>("tessor")};
    // These pointers lead into the strings of words, which must not change until cli_parse
    // returns.
    for (std::string &w : words) pargv.push_back(w.data());
    val_value_t *set = cli_parse(rcxt, static_cast<int>(pargv.size()), pargv.data(), top_obj, true, false, true,
                                 CLI_MODE_PROGRAM, &res);
    val_free_value(set);
    return 0;
}
