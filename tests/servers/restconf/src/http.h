// HTTP side of the RESTCONF test server, on libmicrohttpd (one thread per connection, so a
// handler may block: slow faults, event streams): routing of the RESTCONF resources
// (host-meta, the API root, yang-library-version, data, operations, streams, module
// texts), content negotiation, basic authentication, the request log, injected faults and
// the /test-control/ commands. What it is not: the data model; that is store.cpp.
#pragma once

#include <microhttpd.h>

#include <string>

#include "hub.h"
#include "rc_common.h"
#include "store.h"
#include "tls_front.h"
#include "yanglib.h"

namespace rcs {

struct ServerConfig {
    std::string entry = "/restconf";
    bool auth = false;
    std::string user, password;
    bool www_authenticate = true;  // false: a 401 carries no WWW-Authenticate header
    bool tls = false;
    bool http2 = false;  // over TLS: HTTP/2 only, chosen by ALPN (h2_front.h)
    bool http2_lone_streams = false;  // H2Options::lone_streams
    Enc default_enc = Enc::json;
    double keepalive = 1.0;
    bool no_host_meta = false;
    bool nmda = false;  // the NMDA datastores as resources, {+restconf}/ds/ (RFC 8527)
    bool verbose = false;
    std::string request_log;
    StateConfig state;
};

class HttpServer {
public:
    HttpServer(const ServerConfig &cfg, Store &store, Hub &hub) : cfg_(cfg), store_(store), hub_(hub) {}
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on host:port (port 0: any free one); cert/key are PEM files for HTTPS.
    bool start(const std::string &host, int port, const std::string &cert_file, const std::string &key_file,
               std::string *error);
    int port() const { return port_; }
    void stop();

    // libmicrohttpd's callbacks (public for the C trampolines only).
    MHD_Result handle(MHD_Connection *c, const char *method, const char *version, const char *upload,
                      size_t *upload_size, void **con_cls);
    const ServerConfig &config() const { return cfg_; }
    Store &store() { return store_; }
    Hub &hub() { return hub_; }

private:
    ServerConfig cfg_;
    Store &store_;
    Hub &hub_;
    MHD_Daemon *daemon_ = nullptr;
    TlsFront tls_;
    int port_ = 0;
};

}  // namespace rcs
