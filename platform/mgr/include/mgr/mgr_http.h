/*
 * RESTCONF (RFC 8040) sessions over HTTP and HTTPS: the method numbers of HTTP requests,
 * the entry point and request URIs, and the two "hello" processors that turn a server's
 * module list into the session's capability lists.
 *
 * A RESTCONF session is opened with mgr_ses_new_session (transport 8 HTTP, port 80, or 5
 * HTTPS, port 443; basic authentication with the user and password; CA, client
 * certificate and key for HTTPS). The library asks the server for its entry point
 * (GET /.well-known/host-meta, RFC 6415 XRD, RFC 8040 section 3.1) while the core session
 * is in SES_STATE_ENTRY_POINT_WAIT; once known (the default "/restconf" when the server
 * names none) it is stored with ses_set_entry_point and the session control block's
 * state hook reports MGR_STATE_BRINGUP. The caller then drives the rest of the
 * bring-up with ordinary requests, moving the core state itself:
 *   3 entry-point wait -> GET {entry}/data/ietf-yang-library:modules-state, state 2
 *   -> mgr_hello_process_restconf on its reply -> GET
 *   {entry}/data/ietf-restconf-monitoring:restconf-state/capabilities, state 4 -> 5.
 *
 * Requests on these sessions (mgr_rpc.h) carry a method (mgr_http_method_t), a URI made
 * with mgr_http_make_uri_body, the message encoding (1 XML, 2 JSON: body and Accept), an
 * optional body value, the expected reply object and the errors object. Replies carry
 * the HTTP status and reason text; a success body is read against the expected object, an
 * error body against the errors object, and every ietf-restconf "error" becomes an
 * rpc_err_rec_t as for NETCONF. 2xx without a body (204, 201) is an OK reply. A request
 * without a method is an operation (POST {entry}/operations/module:name with its data as
 * input), except "create-subscription", which opens the event stream of its "stream"
 * (default NETCONF; RFC 8040 section 6): its location is read from
 * {entry}/data/ietf-restconf-monitoring:restconf-state/streams, and the stream is opened
 * on that location's path at the session's own scheme, host and port (a location naming
 * another host or port is noted at debug level) beside the session's other requests. The
 * callback gets an OK reply once the stream is open and every event then goes to the
 * notification callback. A stream that ends by itself is put to the stream-end callback;
 * without one, or when it answers false, the session closes with it.
 * mgr_http_close_stream ends a stream the engine no longer wants. "close-session" is
 * answered locally and closes the session.
 *
 * Not for: building data paths (the engine), YANG-API sessions (refused at connect: 273).
 */
#ifndef VELORIN_MGR_MGR_HTTP_H
#define VELORIN_MGR_MGR_HTTP_H

#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct val_value_t_;

/* HTTP methods in the order of RFC 8040 section 4. */
typedef enum mgr_http_method_t_ {
    MGR_HTTP_METHOD_NONE = 0,
    MGR_HTTP_METHOD_OPTIONS = 1,
    MGR_HTTP_METHOD_HEAD = 2,
    MGR_HTTP_METHOD_GET = 3,
    MGR_HTTP_METHOD_POST = 4,    /* create */
    MGR_HTTP_METHOD_PUT = 5,     /* replace */
    MGR_HTTP_METHOD_PATCH = 6,   /* merge */
    MGR_HTTP_METHOD_DELETE = 7   /* no body */
} mgr_http_method_t;

/* Method name ("GET", ...) of a number, NULL for unknown numbers. */
MGR_EXPORT const char *mgr_http_method_name(uint8_t method);

/* Entry point of the session for the protocol: the one learned from the server, else
 * "/restconf". NULL for a NULL session. */
MGR_EXPORT const xmlChar *mgr_http_get_entry_point(ses_cb_t *scb, qorv_protocol_t protocol);

/* Heap URI = entry point + path (a NULL path gives the entry point itself); one slash
 * where both sides bring one. NULL without an entry point, for text that cannot be part
 * of a request line (white space, control characters, '#') or when memory runs out. The
 * path must be percent-encoded already (RFC 8040 section 3.5.3). */
MGR_EXPORT xmlChar *mgr_http_make_uri_body(qorv_protocol_t protocol, uint8_t encoding,
                                           const xmlChar *entry_point, const xmlChar *path);

/* An event stream of the session ended by itself ('why': the server closed it, the
 * connection broke, its bytes broke a limit). True: the session lives on without it;
 * false: it closes with the stream (the stream was all it was for). */
typedef bool (*mgr_http_stream_end_fn_t)(ses_cb_t *scb, const xmlChar *stream, const char *why);

/* The stream-end callback; NULL: every stream end closes its session. */
MGR_EXPORT void mgr_http_set_stream_end_fn(mgr_http_stream_end_fn_t fn);

/* Ends the open event stream 'stream' of the session (no callback runs for it): 0; 225
 * when the session has no open stream of that name; 2 for NULL arguments or a session
 * that is not a live RESTCONF one. A stream whose opening is still under way is not
 * touched (225): its reply is still to come. */
MGR_EXPORT status_t mgr_http_close_stream(ses_cb_t *scb, const xmlChar *stream);

/* The reply to GET {entry}/data/ietf-yang-library:modules-state (the modules-state node,
 * or a node holding it): sets the YANG library version (1) and module-set-id, and adds one
 * module capability per module (features and deviations as parameters) to the session's
 * capability list and YANG library capability list. 0; 2 for NULL arguments; 258 when the
 * value holds no modules-state; 3 for memory. */
MGR_EXPORT status_t mgr_hello_process_restconf(ses_cb_t *scb, struct val_value_t_ *value);

/* The same for a YANG-API root ("yang-api" with "modules"). */
MGR_EXPORT status_t mgr_hello_process_vudevir(ses_cb_t *scb, struct val_value_t_ *value);

#ifdef __cplusplus
}
#endif

#endif
