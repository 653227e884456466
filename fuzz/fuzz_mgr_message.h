// Shared part of the manager library's message fuzz targets: one server message read
// the way a session reads it (the same reader, limits and value-reader options), fed in
// pieces whose size the first byte chooses, with the value test modules loaded.
#ifndef VELORIN_FUZZ_MGR_MESSAGE_H
#define VELORIN_FUZZ_MGR_MESSAGE_H

#include <cstddef>
#include <cstdint>

#include "fuzz_values_env.h"
#include "io/manager.h"
#include "rpc/xml_reader.h"

namespace fuzzmgr {

struct Message {
    bool ok = false;
    mgr_xml_node_t *root = nullptr;  // the caller owns both
    val_value_t *val = nullptr;
    status_t val_res = 0;
};

// 'session': read as after the hello (envelope tree and value tree); otherwise the
// whole tree, as a hello is read.
inline Message read_message(const uint8_t *data, size_t size, bool session) {
    static bool once = (fuzzenv::load_value_modules(), true);
    (void)once;
    Message m;
    if (size == 0) return m;
    size_t step = data[0] % 64 + 1;
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    mgr::XmlReader rd(mgr::session_reader_limits(mgr::kDefaultMaxMessage));
    if (session) {
        rd.set_envelope(true);
        rd.set_value_reader([](const mgr_xml_node_t *top) {
            xml_rd_opts_t opts = mgr::session_value_opts(mgr::kDefaultMaxMessage);
            // as a session reads a notification: the wrapper without a schema
            opts.generic_top = top->name != nullptr &&
                               std::string(reinterpret_cast<const char *>(top->name)) == "notification";
            return xml_rd_new_events(nullptr, &opts, nullptr);
        });
    }
    for (size_t i = 0; i < n; i += step) {
        if (rd.feed(p + i, step < n - i ? step : n - i) != 0) return m;
    }
    if (rd.finish(&m.root) != 0) return m;
    m.val = rd.take_value(&m.val_res);
    m.ok = true;
    return m;
}

}  // namespace fuzzmgr

#endif
