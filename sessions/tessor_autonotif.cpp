// autonotif: the session's own stream subscription after connecting.

#include "pemb/tessor_autonotif.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_subscribe.h"
#include "qorv/log.h"

// Subscribes a session to an event stream on its own behalf, at most once at a time: a session
// whose notifs_started is already set is refused with STATUS_RESOURCE_IN_USE.
status_t start_autonotif_mode(server_cb_t *server_cb, session_cb_t *session_cb,
                              const xmlChar *stream) {
    if (session_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (session_cb->notifs_started) {
        log_error("\nError: session already has active autonotif subscription");
        return STATUS_RESOURCE_IN_USE;
    }
    // A null stream falls back to "NETCONF", so a caller without a preference passes nullptr and
    // still gets a subscription.
    return pemb_subscribe_add_stream(server_cb, session_cb,
                                     stream != nullptr ? stream
                                                       : reinterpret_cast<const xmlChar *>("NETCONF"),
                                     nullptr, nullptr,
                                     reinterpret_cast<const xmlChar *>("autonotif subscription"));
}
