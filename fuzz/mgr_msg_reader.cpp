// Fuzz target: the message reader on arbitrary bytes, as a session reads a message after
// the hello (the envelope tree and the value tree from one parse, or a CBOR notification).

#include "fuzz_mgr_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzmgr::Message m = fuzzmgr::read_message(data, size, true);
    if (m.ok) (void)mgr_xml_count(m.root);
    mgr_xml_free(m.root);
    val_free_value(m.val);
    mgr_not_free_msg(m.cbor);
    return 0;
}
