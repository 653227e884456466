// Fuzz target: an include filter of a pipe on arbitrary lines. The input is an expression,
// a newline, then output lines. Whichever engine the filter asks (PCRE2 on the translated
// expression, or libxml2 after its check for plain texts), its answer must be libxml2's
// own for the expression searched within the line (".*(text).*" on the line without its
// newline), except where libxml2's matcher misses a match that a plain search finds
// (pipe_regex_reference.h): then it must be the plain search's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libxml/xmlregexp.h>
#include <libxml/xmlstring.h>

#include "pemb/tessor_pipe.h"
#include "pemb/tessor_session_cb.h"
#include "pemb_fuzz_engine.h"
#include "pipe_regex_reference.h"
#include "qorv/val.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t nl = bytes.find('\n');
    const std::string expr = bytes.substr(0, nl);
    // Long expressions and lines only make libxml2's search slow, not the check stronger.
    if (nl == std::string::npos || expr.size() > 48 || size > 2048 ||
        expr.find_first_of(std::string("'\"\0", 3)) != std::string::npos) {
        return 0;
    }
    server_cb_t *server_cb = pemb_fuzz::engine();
    session_cb_t *session_cb = server_cb->cur_session_cb;
    std::string text = "quit | include '" + expr + "'";
    if (tessor_pipe_check_save(session_cb, reinterpret_cast<xmlChar *>(&text[0])) != STATUS_OK) {
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        return 0;
    }
    auto *filter = static_cast<pipe_filter_t *>(dlq_firstEntry(&session_cb->pipe_cb.includeQ));
    if (filter == nullptr || filter->filter_regex == nullptr) {
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        return 0;
    }
    const std::string filter_text = reinterpret_cast<const char *>(val_get_str(filter->filter_val));
    const std::string wrapped = ".*(" + filter_text + ").*";
    xmlRegexpPtr alone = xmlRegexpCompile(reinterpret_cast<const xmlChar *>(wrapped.c_str()));
    if (alone == nullptr) {
        abort();  // the filter compiled the same text
    }
    size_t start = nl + 1;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = bytes.substr(start, end - start);
        // libxml2's answer on a line outside UTF-8 is no reference (it matches some).
        if (line.find('\0') == std::string::npos &&
            xmlCheckUTF8(reinterpret_cast<const xmlChar *>(line.c_str())) == 1) {
            bool add_newline = false;
            const bool ours = tessor_pipe_include_line(
                session_cb, reinterpret_cast<const xmlChar *>((line + "\n").c_str()), &add_newline);
            // The filter matches the line without its line end (CR included).
            std::string bare = line;
            while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n')) {
                bare.pop_back();
            }
            const bool libxml2 =
                xmlRegexpExec(alone, reinterpret_cast<const xmlChar *>(bare.c_str())) == 1;
            if (ours != libxml2 && (libxml2 || pipe_regex_reference::search(filter_text, bare) != 1)) {
                abort();
            }
        }
        start = end + 1;
    }
    xmlRegFreeRegexp(alone);
    tessor_pipe_clean_session(&session_cb->pipe_cb);
    return 0;
}
