// The test server's only contact with libnetconf2.
//
// Sets up the server library (capabilities, RPC callbacks, SSH/TLS endpoints, call home),
// runs the accept and poll threads and the notification sender, and turns RpcResult records
// into replies. libnetconf2's server set-up API changed after 2.0, so everything that uses it
// stays in nc_glue.cpp. The plain-TCP listener lives here too because it hands sockets to
// nc_accept_inout (or to the raw fault peer).
#pragma once

#include "options.h"
#include "ops.h"
#include "store.h"

#include <functional>

namespace vts {

// Serves until wait_for_stop returns, then closes every session. ready receives the line
// announcing the listening ports. Returns the process exit status.
int run_netconf_server(const Options &opt, ly_ctx *ctx, Store &store, const OpsConfig &cfg,
                       const std::function<void(const std::string &)> &ready,
                       const std::function<void()> &wait_for_stop);

}  // namespace vts
