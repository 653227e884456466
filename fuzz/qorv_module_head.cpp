// Fuzz target: the head of a module file, as the two header scans read it without a full
// parse: the library scan (keyword and name of the first statement or root element) and
// the core library's module scan (name, revision, namespace), which also decides whether
// a text a server sent states the revision it was asked for. The first input byte picks
// YANG or YIN; the rest is the file. Checks: a scan that finds a module gives it a name,
// the revision the scan reports is one the revision check finds, and where both scans
// read a YANG module they agree on its keyword and name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <unistd.h>

#include "api_library_scan.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/xml_util.h"

namespace {

std::string g_dir;

bool write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    char tmpl[] = "/tmp/fuzz_module_head.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit([] {
        for (const char *f : {"/m.yang", "/m.yin"}) ::unlink((g_dir + f).c_str());
        ::rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool yang = (data[0] & 1) == 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    std::istringstream in(text);
    const quib::detail::module_head_t head =
        yang ? quib::detail::readYangHead(in) : quib::detail::readYinHead(in);
    if (!head.keyword.empty() && head.keyword != "module" && head.keyword != "submodule") std::abort();
    if (!head.keyword.empty() && head.name.empty()) std::abort();

    const std::string path = g_dir + (yang ? "/m.yang" : "/m.yin");
    if (!write_file(path, text)) std::abort();
    status_t res = STATUS_OK;
    qorvmod_search_result_t *sr = qorvmod_scan_file(X(path.c_str()), &res);
    if ((sr == nullptr) == (res == STATUS_OK)) std::abort();
    if (sr != nullptr) {
        const char *name = C(sr->module);
        if (name == nullptr || *name == '\0') std::abort();
        if (sr->revision != nullptr &&
            !qorvmod_file_lists_revision(X(path.c_str()), sr->revision)) {
            std::abort();
        }
        // A NUL byte ends the name for the core library's text; the stream keeps it.
        if (yang && text.find('\0') == std::string::npos &&
            (head.keyword != (sr->ismod ? "module" : "submodule") || head.name != name)) {
            std::abort();
        }
        qorvmod_free_search_result(sr);
    }
    (void)qorvmod_file_lists_revision(X(path.c_str()),
                                      X("2019-09-09"));
    return 0;
}
