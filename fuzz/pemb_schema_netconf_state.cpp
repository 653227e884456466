// Fuzz target: the reply of "sget /netconf-state/schemas", the module list a server gives
// when it has no YANG library, read by the module retrieval of a session whose manager
// session is gone (so nothing is fetched and the run ends in the compile step). Checks:
// the run ends idle with nothing pending; every queued module has a name and revision a
// module file may be made from (never "../" or a path); no module and revision is queued
// twice.
#include <set>
#include <string>
#include <utility>

#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cache.h"
#include "pemb_schema_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    server_cb_t *server_cb = schema_fuzz::engine();
    static session_cb_t *session = new_session_cb(server_cb, nullptr);
    if (session == nullptr) {
        abort();
    }
    val_value_t *reply = schema_fuzz::read_reply(data, size);
    if (reply == nullptr) {
        return 0;
    }
    session->get_schemas_pending = true;
    session->command_mode = CMD_MODE_AUTOLOAD_GET_SCHEMA;
    (void)check_autoload_get_schemas_reply(server_cb, session, nullptr, reply, false);
    val_free_value(reply);
    if (session->get_schemas_pending || session->command_mode != CMD_MODE_NONE) {
        abort();
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(&session->searchresultQ));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        if (sr->module == nullptr || !module_file_name_ok(sr->module, sr->revision)) {
            abort();
        }
        auto key = std::make_pair(std::string(reinterpret_cast<const char *>(sr->module)),
                                  sr->revision != nullptr
                                      ? std::string(reinterpret_cast<const char *>(sr->revision))
                                      : std::string("-"));
        if (!seen.insert(key).second) {
            abort();
        }
    }
    qorvmod_clean_search_result_queue(&session->searchresultQ);
    return 0;
}
