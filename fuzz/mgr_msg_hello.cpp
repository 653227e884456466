// Fuzz target: a server's hello read and processed into a control block (capabilities,
// base version, session id).

#include <string>

#include "fuzz_mgr_message.h"
#include "hello/hello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzmgr::Message m = fuzzmgr::read_message(data, size, false);
    if (!m.ok) return 0;
    mgr_scb_t mscb{};
    cap_init_caplist(&mscb.caplist);
    cap_init_caplist(&mscb.yanglib_caplist);
    mscb.scb = ses_new_scb();
    mscb.protocols = static_cast<uint8_t>(size > 0 ? data[0] & 6 : 0);
    if (mscb.scb != nullptr) {
        std::string error, warning;
        (void)mgr::hello_process(&mscb, m.root, error, warning);
        ses_free_scb(mscb.scb);
    }
    mgr::caps_clean(&mscb);
    mgr_xml_free(m.root);
    val_free_value(m.val);
    return 0;
}
