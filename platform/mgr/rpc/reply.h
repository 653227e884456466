// Building <rpc> messages and reading <rpc-reply> messages (RFC 6241 sections 4.1-4.4).

#ifndef VELORIN_MGR_RPC_REPLY_H
#define VELORIN_MGR_RPC_REPLY_H

#include <string>

#include "mgr/mgr.h"
#include "qorv/val.h"

namespace mgr {

// The text of an <rpc> carrying the request's content; 0 or the reason it cannot be built.
status_t request_message(const mgr_rpc_req_t *req, const std::string &msg_id, bool traceid,
                         std::string &out);

// The name of a request: its RPC object's, else the local name of the content's first
// element (kept in name_buf).
void request_set_name(mgr_rpc_req_t *req);

// A reply record made from an <rpc-reply> element and the same reply as a value tree
// (NULL when it could not be built, for the reason 'val_res'); takes ownership of both.
mgr_rpc_rpy_t *reply_from_xml(mgr_xml_node_t *root, val_value_t *val, status_t val_res);

// Status of an error-tag (RFC 6241 appendix A order); 274 for unknown or NULL tags.
status_t error_tag_status(const xmlChar *tag);

}  // namespace mgr

#endif
