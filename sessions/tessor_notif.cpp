// Notification dispatch.

#include "pemb/tessor_notif.h"

void tessor_notif_init(void) {}

void tessor_notif_cleanup(void) {}

void tessor_notification_handler(ses_cb_t *, mgr_not_msg_t *, bool *consumed) {
    // Not consumed: the manager library frees the message.
    if (consumed != nullptr) {
        *consumed = false;
    }
}
