// The RESTCONF test server's datastore: one libyang data tree behind a mutex, the resource
// paths of RFC 8040 (section 3.5.3) resolved against the compiled modules, retrieval with
// the query parameters of section 4.8 and the edits of sections 4.4 to 4.7 (POST create,
// PUT create-or-replace, PATCH merge, DELETE), each applied to a copy that libyang
// validates before it replaces the datastore. What it is not: HTTP (http.cpp), the state
// data of the YANG library and restconf-state (yanglib.cpp) or operations (ops.cpp).
#pragma once

#include <libyang/libyang.h>

#include <mutex>
#include <string>
#include <vector>

#include "rc_common.h"

namespace rcs {

// One step of a resource path: module ("" = the parent's), name, key values.
struct Segment {
    std::string module;
    std::string name;
    bool has_keys = false;
    std::vector<std::string> keys;
};

// A resource path resolved against the schema. snode is null for the datastore itself.
struct Resource {
    std::vector<Segment> segs;
    const lysc_node *snode = nullptr;
    std::string dpath;         // libyang data path of the node ("" for the datastore)
    std::string parent_dpath;  // the same for its parent
    std::string json_path;     // error-path form
    std::string parent_json_path;
};

// GET query parameters (RFC 8040, section 4.8).
struct Retrieval {
    std::string content = "all";  // config | nonconfig | all
    int depth = 0;                // 0: unbounded
    std::string fields;           // "" : all
    std::string with_defaults;    // "" : the server's basic mode (explicit)
};

// What an edit did.
struct EditResult {
    int status = 204;
    std::string location_step;  // POST: path step of the new resource
};

class Store {
public:
    explicit Store(ly_ctx *ctx) : ctx_(ctx) {}
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // The initial datastore (RFC 7951 JSON, optionally wrapped in ietf-restconf:data, or
    // XML); false with a message when libyang refuses it.
    bool load(const std::string &text, Enc enc, std::string *error);
    void reset();
    std::string dump();  // compact JSON of the datastore

    Resource resolve(const std::string &raw) const;  // throws RcError

    // GET: 'state' is the server's state data (consumed). Returns the reply body.
    std::string get(const Resource &r, const Retrieval &q, Enc enc, lyd_node *state);

    EditResult post(const Resource &r, const std::string &body, Enc enc, const std::string &insert,
                    const std::string &point);
    EditResult put(const Resource &r, const std::string &body, Enc enc, const std::string &insert,
                   const std::string &point);
    EditResult patch(const Resource &r, const std::string &body, Enc enc);
    EditResult remove(const Resource &r);

    ly_ctx *ctx() const { return ctx_; }
    std::mutex &mutex() { return mu_; }
    const lyd_node *tree() const { return data_; }

    // The last libyang error as a RESTCONF error (status from its tag).
    RcError ly_failure(const std::string &fallback) const;
    // "/mod:a/b[k='v']" (JSON form) -> "/p:a/p:b[p:k='v']" with its xmlns declarations.
    std::string xml_path(const std::string &json_path, std::string *decls) const;

private:
    lyd_node *parse_into(const Resource &parent, const std::string &body, Enc enc,
                         std::vector<lyd_node *> *added, lyd_node **scratch_top);
    void commit(lyd_node *work);
    void apply_insert(lyd_node *work, lyd_node *node, const std::string &insert, const std::string &point);

    ly_ctx *ctx_;
    std::mutex mu_;
    lyd_node *data_ = nullptr;
    lyd_node *initial_ = nullptr;
};

// Strips an ietf-restconf:data wrapper (JSON member or XML element) from a datastore body;
// false when 'text' has none.
bool unwrap_data(const std::string &text, Enc enc, std::string *inner);

}  // namespace rcs
