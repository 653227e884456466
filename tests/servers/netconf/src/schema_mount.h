// --schema-mount: one RFC 8528 mount point, /velorin-lab-mount:lab-mount (label "lab",
// inline), with velorin-lab-plain mounted below it, on libyang's schema-mount support.
//
// libyang asks for the mounted schema through its extension-data callback: the YANG library
// of the mounted modules and /schema-mounts, as one validated tree in the server's context.
// The same library is reported as state data under the mount point (inline schema), and
// /schema-mounts at the top.
#pragma once

#include <libyang/libyang.h>

#include <string>

namespace vts {

// Builds the mounted schema's library and installs the callback on ctx, which must have
// velorin-lab-mount loaded. False with *error set when the mounted modules cannot be loaded.
bool schema_mount_setup(ly_ctx *ctx, std::string *error);
bool schema_mount_enabled();

// The mounted modules' own context (for get-schema), NULL when schema mount is off.
const ly_ctx *schema_mount_context();

// Frees what schema_mount_setup made.
void schema_mount_cleanup();

// Configuration added to the initial running datastore: data inside the mount point.
const char *schema_mount_initial_config();

// /schema-mounts and the mounted library under the mount point (state data); the caller
// owns the tree. NULL when schema mount is off.
lyd_node *schema_mount_state(const ly_ctx *ctx);

}  // namespace vts
