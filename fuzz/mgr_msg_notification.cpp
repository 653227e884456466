// Fuzz target: a message read as a session reads it, then made into a notification
// record (eventTime, the event, its sequence-id).

#include "fuzz_mgr_message.h"
#include "notif/notif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzmgr::Message m = fuzzmgr::read_message(data, size, true);
    if (!m.ok) return 0;
    mgr_not_free_msg(mgr::notification_from_xml(m.root, m.val));
    return 0;
}
