// --schema-mount; see schema_mount.h.
#include "schema_mount.h"

#include <cstdlib>
#include <string>

namespace vts {

namespace {

// Gives the server's context one mount point with a lab module behind it. schema_mount_setup loads
// that module into a second context, prints its YANG library to XML and registers ext_data_clb,
// which hands the text to libyang whenever it asks for extension data. schema_mount_state reuses
// the same text as state data, so setup has to succeed first. The second context lives on until
// schema_mount_cleanup.
const char kMountNs[] = "urn:velorin:params:xml:ns:yang:velorin-lab-mount";
const char kMountedModule[] = "velorin-lab-plain";

std::string g_library_xml;  // the mounted schema's YANG library (XML, top-level nodes)
bool g_enabled = false;
ly_ctx *g_mounted = nullptr;  // the mounted modules, kept for get-schema

std::string mounts_xml() {
    return "<schema-mounts xmlns=\"urn:ietf:params:xml:ns:yang:ietf-yang-schema-mount\"><mount-point>"
           "<module>velorin-lab-mount</module><label>lab</label><config>true</config><inline/>"
           "</mount-point></schema-mounts>";
}

LY_ERR ext_data_clb(const lysc_ext_instance *, void *user_data, void **ext_data, ly_bool *ext_data_free) {
    auto *ctx = static_cast<const ly_ctx *>(user_data);
    lyd_node *tree = nullptr;
    // libyang takes only validated extension data.
    std::string xml = g_library_xml + mounts_xml();
    // Parsed against the server's own context, which therefore needs the modules that define both
    // the YANG library and the schema-mounts data; strict parsing refuses unknown nodes. The free
    // flag set below hands the tree over to libyang.
    LY_ERR err = lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_STRICT, LYD_VALIDATE_PRESENT, &tree);
    if (err != LY_SUCCESS) {
        return err;
    }
    *ext_data = tree;
    *ext_data_free = 1;
    return LY_SUCCESS;
}

}  // namespace

bool schema_mount_setup(ly_ctx *ctx, std::string *error) {
    // The mounted modules are found where the server's own are.
    std::string dirs;
    // Joins the folders with colons, the list form ly_ctx_new takes: "/a" and "/b" become "/a:/b".
    for (const char *const *d = ly_ctx_get_searchdirs(ctx); d && *d; ++d) {
        dirs += (dirs.empty() ? "" : ":") + std::string(*d);
    }
    ly_ctx *mounted = nullptr;
    if (ly_ctx_new(dirs.c_str(), 0, &mounted) != LY_SUCCESS) {
        *error = "cannot create the mounted schema's context";
        return false;
    }
    lyd_node *lib = nullptr;
    char *xml = nullptr;
    // The chain stops at the first failure and leaves lib and xml null, which the shared cleanup
    // below accepts.
    bool ok = ly_ctx_load_module(mounted, kMountedModule, nullptr, nullptr) &&
              ly_ctx_get_yanglib_data(mounted, &lib, "lab-%u", ly_ctx_get_change_count(mounted)) == LY_SUCCESS &&
              lyd_print_mem(&xml, lib, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK) == LY_SUCCESS;
    if (!ok) {
        // The message belongs to the mounted context, so it is copied before that context is
        // destroyed.
        const char *msg = ly_errmsg(mounted);
        *error = std::string("cannot load the mounted module ") + kMountedModule + ": " + (msg ? msg : "unknown error");
    } else {
        g_library_xml = xml;
        ly_ctx_set_ext_data_clb(ctx, ext_data_clb, ctx);
        g_enabled = true;
    }
    std::free(xml);
    lyd_free_all(lib);
    if (ok) {
        g_mounted = mounted;
    } else {
        ly_ctx_destroy(mounted);
    }
    return ok;
}

bool schema_mount_enabled() { return g_enabled; }

// The context stays owned here; the pointer must not be used after schema_mount_cleanup.
const ly_ctx *schema_mount_context() { return g_mounted; }

void schema_mount_cleanup() {
    ly_ctx_destroy(g_mounted);
    g_mounted = nullptr;
    g_enabled = false;
}

const char *schema_mount_initial_config() {
    return "<lab-mount xmlns=\"urn:velorin:params:xml:ns:yang:velorin-lab-mount\">"
           "<notes xmlns=\"urn:velorin:params:xml:ns:yang:velorin-lab-plain\"><owner>mounted lab</owner>"
           "<note>inside the mount point</note></notes></lab-mount>";
}

// Returns a new tree that the caller must free, or null when the mode is off or parsing fails.
lyd_node *schema_mount_state(const ly_ctx *ctx) {
    if (!g_enabled) {
        return nullptr;
    }
    // Inline schema: the mounted library is state data under the mount point (RFC 8528, 3.3).
    std::string xml = mounts_xml() + "<lab-mount xmlns=\"" + kMountNs + "\">" + g_library_xml + "</lab-mount>";
    lyd_node *tree = nullptr;
    // LYD_PARSE_ONLY skips validation, so the tree may hold just this part of the state data.
    if (lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree) != LY_SUCCESS) {
        return nullptr;
    }
    return tree;
}

}  // namespace vts
