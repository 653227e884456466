// Sorting a RESTCONF reply: what the server's status line, media type and body make of a
// request's reply (OK, data, or error records from an ietf-restconf "errors" body), and
// the small readers of value trees from unknown servers that the HTTP code shares.
//
// Everything here reads server text: bodies of any size and shape, any media type, error
// records with any content. Nothing here talks to the network or keeps state, so the
// fuzz target mgr_reply_sort drives it directly.

#ifndef VELORIN_MGR_HTTP_REPLY_SORT_H
#define VELORIN_MGR_HTTP_REPLY_SORT_H

#include <string>

#include "mgr/mgr.h"

namespace mgr {

enum class BodyKind { None, Xml, Json, Other };

// What a body is, by its media type (lower case; empty: sniffed from the first byte).
BodyKind body_kind(const std::string &ctype, const std::string &body);
// A body into a value tree, against 'obj' when given ('quiet': no warning for nodes 'obj'
// does not know). NULL with 'res' and 'err' set when it cannot be read.
val_value_t *read_body(BodyKind kind, const std::string &body, obj_template_t *obj, status_t &res,
                       std::string &err, bool quiet = false);
// ietf-restconf "errors" (RFC 8040 section 7.1) in 'val' into error records on 'errQ';
// 'first_res' gets the status of the first record when it is still 0. Members the RFC
// does not list are logged at debug level for session 'sid'.
void errors_from_value(const val_value_t *val, dlq_hdrT *errQ, status_t &first_res, uint32_t sid = 0);
// Fills 'rpy' (fresh, with its errQ initialised) from an HTTP reply: kind, reply value,
// error records and statuses. 'reply_obj' and 'errors_obj' are the schemas of a success
// and of an error body (NULL: read without one). Problems are logged for session 'sid';
// 'request' ("METHOD path") names what the reply answers in them.
void sort_reply(long status, const std::string &reason, const std::string &ctype, const std::string &body,
                obj_template_t *reply_obj, obj_template_t *errors_obj, uint32_t sid, mgr_rpc_rpy_t *rpy,
                const std::string &request = "");

// Local part of a node name: unknown JSON members keep "module:name" whole.
std::string local_name(const xmlChar *name);
// First child whose local name is 'name'.
val_value_t *child_named(const val_value_t *parent, const char *name);
// A node's value as text ("" for NULL); the text of the child named 'name'.
std::string text_of(const val_value_t *v);
std::string child_text(const val_value_t *parent, const char *name);
// Server text that ends up in our logs and records: printable ASCII, bounded.
std::string printable(const std::string &s, size_t max = 200);

}  // namespace mgr

#endif
