// Fuzz target: a message read as a session reads it, then sorted into a reply record
// (<ok/>, <data>, each <rpc-error> into an error record).

#include "fuzz_mgr_message.h"
#include "rpc/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzmgr::Message m = fuzzmgr::read_message(data, size, true);
    mgr_not_free_msg(m.cbor);  // a session takes a CBOR message as a notification, never a reply
    if (!m.ok) return 0;
    mgr_rpc_free_reply(mgr::reply_from_xml(m.root, m.val, m.val_res));
    return 0;
}
