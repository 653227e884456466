// State data of the RESTCONF test server: the YANG library in the revisions a mode offers
// (RFC 8525 yang-library with content-id, RFC 7895 modules-state with module-set-id, both,
// or none), each module's text URL (8525 `location`, 7895 `schema`) under
// {+restconf}/yang/, and ietf-restconf-monitoring's restconf-state (capabilities, the
// event stream). Also the module texts those URLs serve. What it is not: the datastore.
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <vector>

namespace rcs {

enum class YangLibMode { rfc8525, rfc7895, both, none };

struct StateConfig {
    YangLibMode mode = YangLibMode::both;
    std::string content_id;                 // also the module-set-id
    std::vector<std::string> capabilities;  // restconf-state capability list
    // Scheme, host and port the stream locations name instead of the request's own (as a
    // server that names itself by a default it does not listen on); empty: the request's.
    std::string stream_origin;
};

// A stable id of the context's module set (same modules, features, deviations: same id).
std::string yanglib_content_id(const ly_ctx *ctx);

// "2019-01-04", "2016-06-21", or "" when the mode offers none.
const char *yanglib_revision(YangLibMode mode);

// The state trees for a request: base_url is "<scheme>://<host><entry>". The caller owns
// the result (NULL when empty).
lyd_node *state_data(const ly_ctx *ctx, const StateConfig &cfg, const std::string &base_url);

// Text of module or submodule 'name' (revision "" = the one without a revision, or the
// only one): the file it was read from, byte for byte, or libyang's printout.
bool module_text(const ly_ctx *ctx, const std::string &name, const std::string &revision, std::string *text);

}  // namespace rcs
