// Filters of get, get-config and create-subscription for the NETCONF test server.
//
// Subtree filters (RFC 6241, section 6) are turned into XPath expressions and evaluated
// with libyang, as are XPath filters; the selected nodes are copied with their ancestors.
// Covers selection, containment and content-match nodes; attribute matching is not done.
#pragma once

#include "rpc_result.h"

#include <libyang/libyang.h>

#include <string>
#include <vector>

namespace vts {

// Applies the filter anyxml node of a request (NULL: no filter) to tree (consumed);
// *out receives the selected data (may be NULL).
RpcErrors apply_filter(const ly_ctx *ctx, const lyd_node *filter, lyd_node *tree, lyd_node **out);

// Copies the nodes that any of xpaths selects, with their ancestors, from tree (consumed)
// into *out (may be NULL).
RpcErrors select_by_xpaths(const ly_ctx *ctx, const std::vector<std::string> &xpaths, lyd_node *tree,
                           lyd_node **out);

// The XPath expressions a subtree filter's content stands for (exposed for tests).
RpcErrors subtree_to_xpaths(const ly_ctx *ctx, const lyd_node *first, std::vector<std::string> *xpaths);

}  // namespace vts
