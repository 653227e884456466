// Fuzz target: a message read as a session reads it, then made into a notification
// record (eventTime, the event, its sequence-id); a CBOR notification is one already.

#include "fuzz_mgr_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzmgr::Message m = fuzzmgr::read_message(data, size, true);
    mgr_not_free_msg(m.cbor);
    if (!m.ok) return 0;
    mgr_not_free_msg(mgr::notification_from_xml(m.root, m.val));
    return 0;
}
