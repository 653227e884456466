// Checks of --strict mode that libyang's parse of a request does not make by itself.
//
// libyang parses the content of <config> (edit-config, edit-data) as anyxml/anydata and
// silently drops attributes it cannot place (an unqualified "operation", "insert" outside
// the YANG namespace), so an edit that a client got wrong turns into a quiet merge on a
// libyang-based server. The strict server reads the request as it arrived instead and
// refuses such attributes as RFC 6241 says: unknown-attribute, attribute and element named.
#pragma once

#include "rpc_result.h"

#include <libyang/libyang.h>

#include <string>

namespace vts {

// raw is the whole <rpc> message. Every attribute below its edit-config or edit-data
// <config> element must be one an edit may carry: nc:operation, yang:insert/value/key,
// wd:default or a metadata annotation that a module of ctx defines, each in its own
// namespace.
RpcErrors strict_check_attributes(const ly_ctx *ctx, const std::string &raw);

}  // namespace vts
