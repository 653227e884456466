// Fuzz target: sorting RESTCONF replies. The first byte picks the HTTP status, the second
// the media type the server claimed; the rest is the body. Checks: a success is OK, data
// with a value, or an error with a status; a failure is always an error with a status,
// whatever the body holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/reply_sort.h"
#include "qorv/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const long kStatus[] = {200, 201, 204, 299, 300, 304, 400, 401, 404, 409, 500, 503, 0, 999};
    static const char *const kTypes[] = {"",
                                         "application/yang-data+json",
                                         "application/yang-data+xml",
                                         "application/json; charset=utf-8",
                                         "text/xml",
                                         "text/html",
                                         "application/octet-stream"};
    long status = kStatus[data[0] % (sizeof(kStatus) / sizeof(kStatus[0]))];
    std::string ctype = kTypes[data[1] % (sizeof(kTypes) / sizeof(kTypes[0]))];
    std::string body(reinterpret_cast<const char *>(data + 2), size - 2);

    auto *rpy = static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)));
    if (rpy == nullptr) return 0;
    dlq_createSQue(&rpy->errQ);
    mgr::sort_reply(status, "reason\x01", ctype, body, nullptr, nullptr, 1, rpy);
    bool ok = status >= 200 && status < 300;
    if (ok) {
        if (rpy->kind == MGR_RPY_DATA && rpy->reply == nullptr) abort();
        if (rpy->kind == MGR_RPY_ERROR && rpy->res == 0) abort();
        if (rpy->kind != MGR_RPY_OK && rpy->kind != MGR_RPY_DATA && rpy->kind != MGR_RPY_ERROR) abort();
    } else if (rpy->kind != MGR_RPY_ERROR || !rpy->anyerrors || rpy->res == 0) {
        abort();
    }
    for (auto *e = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ)); e != nullptr;
         e = static_cast<rpc_err_rec_t *>(dlq_nextEntry(e))) {
        if (e->error_res == 0) abort();
    }
    mgr_rpc_free_reply(rpy);
    return 0;
}
