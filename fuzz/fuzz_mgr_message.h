// Shared part of the manager library's message fuzz targets: one server message read
// the way a session reads it (the same reader, limits and value-reader options), fed in
// pieces whose size the first byte chooses, with the value test modules loaded. After
// the hello a session that asked for CBOR notifications reads a message that starts a
// CBOR map as one (with or without the session's SID dictionary), as a session does.
#ifndef VELORIN_FUZZ_MGR_MESSAGE_H
#define VELORIN_FUZZ_MGR_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_cbor_env.h"
#include "fuzz_values_env.h"
#include "io/manager.h"
#include "notif/notif.h"
#include "qorv/ses.h"
#include "rpc/xml_reader.h"

namespace fuzzmgr {

struct Message {
    bool ok = false;                 // an XML message, read whole
    mgr_xml_node_t *root = nullptr;  // the caller owns both
    val_value_t *val = nullptr;
    status_t val_res = 0;
    mgr_not_msg_t *cbor = nullptr;   // a CBOR notification instead; the caller owns it
};

// 'session': read as after the hello (envelope tree and value tree, or CBOR); otherwise
// the whole tree, as a hello is read. The first byte: bits 0-5 the size of the pieces
// less one; bit 6 the session asked for CBOR notifications, bit 7 it has the dictionary.
inline Message read_message(const uint8_t *data, size_t size, bool session) {
    static const uint32_t dict = (fuzzenv::load_value_modules(), fuzzenv::cbor_events_dictionary());
    Message m;
    if (size == 0) return m;
    size_t step = data[0] % 64 + 1;
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    if (session) {
        ses_cb_t scb{};
        scb.cbor = (data[0] & 0x40) != 0;
        scb.sid_dict_id = (data[0] & 0x80) != 0 ? dict : 0;
        // The session looks at the first piece; the framing has bounded the message.
        if (mgr::notification_is_cbor(&scb, p, step < n ? step : n)) {
            std::string why;
            m.cbor = mgr::notification_from_cbor(&scb, std::string(p, n), why);
            if (m.cbor == nullptr && why.empty()) abort();  // a dropped message names its reason
            return m;
        }
    }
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
