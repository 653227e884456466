// Shared set-up of the schema fuzz targets (server replies read by the module retrieval):
// the engine started once (pemb_fuzz_engine.h), the standard modules the replies are read
// against loaded, a reply read as a session reads it (no schema for the envelope, each
// child by its namespace, quiet), and a session record of the engine's own block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pemb/tessor_session_cb.h"
#include "pemb_fuzz_engine.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"

namespace schema_fuzz {

// The engine with ietf-yang-library, ietf-netconf-monitoring and ietf-yang-schema-mount
// loaded (the modules the retrieval reads replies with).
inline server_cb_t *engine() {
    static server_cb_t *server_cb = [] {
        server_cb_t *cb = pemb_fuzz::engine();
        for (const char *name :
             {"ietf-yang-library", "ietf-netconf-monitoring", "ietf-yang-schema-mount"}) {
            qorv_module_t *mod = nullptr;
            if (qorvmod_load_module(X(name), nullptr, nullptr, &mod) != STATUS_OK) {
                abort();
            }
        }
        return cb;
    }();
    return server_cb;
}

// A reply as the session hands it on: the whole document, envelope without a schema.
// NULL when the document is not well formed (a session drops those before any handler).
inline val_value_t *read_reply(const uint8_t *data, size_t size) {
    xml_rd_opts_t opts{};
    opts.quiet = true;
    opts.max_depth = 64;
    status_t res = STATUS_OK;
    xml_rd_t *rd = xml_rd_new(nullptr, &opts, &res);
    if (rd == nullptr) {
        return nullptr;
    }
    val_value_t *val = nullptr;
    // After a failed feed, finish gives the same fatal status and no tree.
    (void)xml_rd_feed(rd, reinterpret_cast<const char *>(data), size);
    (void)xml_rd_finish(rd, &val);
    xml_rd_free(rd);
    return val;
}

}  // namespace schema_fuzz
