/*
 * Client-side validation against the YANG definitions, without the server: the
 * program's parameters (always), the input of a server RPC before it is sent
 * (check-output) and a reply against the RPC's output (check-replies). The -error
 * settings make a failed check an error that stops the operation, else a warning.
 *
 * The must walk checks configuration nodes and the nodes of RPC input and output
 * (which carry no config flag); state data is skipped. The outbound check works on a
 * private copy with the defaults added: what is sent never changes. The RPC checks are
 * declared in tessor_cmdlang.h.
 *
 * Not for: parsing (the core library's cli and conf parsers).
 */
#ifndef VELORIN_PEMB_TESSOR_VALID_H
#define VELORIN_PEMB_TESSOR_VALID_H

#include "pemb/pemb_export.h"
#include "pemb/tessor_register_rsp.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "status/status.h"

struct server_cb_t_;

/* The instance check of 'valset' against 'obj' (NULL: the set's own object): missing
 * mandatory parameters, two cases of one choice, parameters given twice. The first
 * failure is returned (logged by the check). */
PEMB_EXPORT status_t tessor_valid_cli_input(struct server_cb_t_ *server_cb, val_value_t *valset,
                                            obj_template_t *obj);

/* The must statements of 'node' and its descendants, with 'root' as the document.
 * 'errmode': a false must is an error (339) rather than a warning; 'go_on': keep walking
 * after a failure. '*failcount' (may be NULL) counts failed and false musts. The first
 * status is returned; statuses below 124 and 244 end the walk at once. */
PEMB_EXPORT status_t pemb_must_stmt_check(val_value_t *root, val_value_t *node, bool errmode,
                                          bool go_on, uint32_t *failcount);
/* The kind of a reply by its content: 5 an rpc-error, 3 only <ok>, 4 data; 2 for NULL. */
PEMB_EXPORT response_type_t tessor_valid_reply_kind(const val_value_t *reply);

#endif
