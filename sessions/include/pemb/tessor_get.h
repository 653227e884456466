/*
 * Retrieval: <get>, <get-config> and the NMDA <get-data> (RFC 8526) with subtree or XPath
 * filters, and their RESTCONF form, a GET on a data resource (RFC 8040 section 4.3). The
 * commands xget, xget-config, xget-data (XPath) and sget, sget-config, sget-data
 * (subtree) use these senders.
 *
 * Not for: building the content (tessor_request.h), the reply (tessor_reply.h).
 */
#ifndef VELORIN_PEMB_TESSOR_GET_H
#define VELORIN_PEMB_TESSOR_GET_H

#include <stdbool.h>
#include <stdint.h>

#include <string>

#include "pemb/pemb_export.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_names.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* <get> (or <get-config> with 'source'). Owns valroot, content, select and source from
 * the call on. 0 with the session in state 6. */
PEMB_EXPORT status_t send_get_to_server(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct val_value_t_ *valroot,
                                        struct val_value_t_ *content,
                                        struct val_value_t_ *select,
                                        struct val_value_t_ *source, uint32_t timeout,
                                        struct val_value_t_ *depth, bool fill,
                                        qorv_withdefaults_t withdef,
                                        struct val_value_t_ *module_tag,
                                        struct val_value_t_ *valset);
/* <get-data> of datastore 'ds'. Owns valroot, content and select. */
PEMB_EXPORT status_t send_get_data_to_server(
    struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
    struct val_value_t_ *valroot, struct val_value_t_ *content, struct val_value_t_ *select,
    uint32_t timeout, struct val_value_t_ *depth, qorv_withdefaults_t withdef,
    qorv_datastore_t ds, bool config_filter_set, bool config_filter,
    struct val_value_t_ *origin_filter, struct val_value_t_ *negated_origin_filter,
    bool with_origin, struct val_value_t_ *valset);

/* The GET URI of a data resource: "/data" (RESTCONF) or "/datastore" (YANG-API) with
 * the content's path and the query terms. 0; 4 a bad with-defaults mode; 274 another
 * protocol; 3 memory. */
PEMB_EXPORT status_t make_get_http_uri(const struct val_value_t_ *content,
                                       qorv_protocol_t protocol, bool configonly,
                                       qorv_withdefaults_t withdef,
                                       const struct val_value_t_ *depth, std::string *uri);
/* GET of the content's resource (none: the whole datastore). */
PEMB_EXPORT status_t handle_get_http(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                     struct val_value_t_ *content, qorv_protocol_t protocol,
                                     uint32_t timeout, bool configonly,
                                     qorv_withdefaults_t withdef, struct val_value_t_ *depth);

/* An XPath select text with every unprefixed node name that the schema knows given its
 * module's prefix (RFC 6241 8.9: prefixes bound where the filter is); each prefix used is
 * bound on 'bind_on' (may be NULL). Text inside literals is left alone. */
PEMB_EXPORT std::string prefix_xpath_names(const xmlChar *expr, struct val_value_t_ *bind_on);

/* A <get-config> source holding the element of datastore 'ds' (candidate, running,
 * startup); NULL when the session's NETCONF module lacks it or memory runs out. */
PEMB_EXPORT struct val_value_t_ *new_get_config_source(struct server_cb_t_ *server_cb,
                                                       struct session_cb_t_ *session_cb,
                                                       qorv_datastore_t ds);

/* The retrieval behind the console's show views: 'content' (consumed with the chain it
 * hangs in) from datastore 'ds' (QORV_DS_NONE: all data) by the session's protocol and
 * NMDA support: <get-data> (NMDA, NETCONF only; intended needs it: 273), <get-config>
 * with a source, <get>, or a RESTCONF GET. The session's timeout, and its with-defaults
 * setting when the server has the capability. 0 with the session in state 6. */
PEMB_EXPORT status_t do_show_data_sget(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       struct val_value_t_ *content, qorv_datastore_t ds);
/* The show plug-in's user get: <get> of the instance path 'path' (a RESTCONF GET on
 * other sessions); 'configonly' applies to resolving the path. */
PEMB_EXPORT status_t do_userget_sget(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, const xmlChar *path,
                                     bool configonly);

/* The six command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_xget(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_xget_config(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);
PEMB_EXPORT status_t do_xget_data(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                  const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_sget(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_sget_config(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);
PEMB_EXPORT status_t do_sget_data(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                  const xmlChar *line, uint32_t len);

#endif
