// velorin-restconf-test-server: a RESTCONF server (RFC 8040) for the tests, on libyang and
// libmicrohttpd. Its modules are compiled by libyang; request bodies are parsed and
// validated by libyang in RFC 7951 JSON and XML, replies printed by it, and edits are
// applied to a libyang data tree, so its strictness is that of a real server.
//
// Usage: velorin-restconf-test-server [options]
//   --host ADDR              listen address (default 127.0.0.1)
//   --port N                 port; 0 (default): any free one
//   --entry PATH             RESTCONF entry point (default /restconf)
//   --user U --password P    require HTTP basic authentication as U with password P
//   --no-www-authenticate    a 401 carries no WWW-Authenticate header (as some servers do)
//   --tls-cert F --tls-key F serve HTTPS with this PEM certificate and key
//   --http2                  with TLS: HTTP/2 only, chosen by ALPN (src/h2_front.h)
//   --http2-lone-streams     with --http2: an event stream is reset as soon as another
//                            request comes on its connection, as a server that keeps one
//                            connection per event stream
//   --nmda                   implement ietf-netconf-nmda and serve the NMDA datastores
//                            as resources, {+restconf}/ds/<identity> (read only)
//   --datastore FILE         initial datastore: RFC 7951 JSON (optionally wrapped in
//                            ietf-restconf:data) or XML (*.xml); default (with the
//                            default modules): the lab data and data/strict-sample.json
//   --default-encoding json|xml   reply encoding when the request names none
//   --keepalive SECONDS      keep-alive comment interval on an idle event stream (1)
//   --fault MODE[=ARG] --fault-times N --fault-match S   a fault from the start
//   --capability URI         extra capability in restconf-state (repeatable)
//   --stream-origin ORIGIN   stream locations name this scheme://host[:port] instead of the
//                            one the request came to (as a server that advertises a default
//                            it does not listen on); the stream is still served here
//   --no-host-meta           /.well-known/host-meta answers 404
//   --yang-library=8525|7895|both|none   which YANG library the server offers (both):
//                            8525: yang-library (content-id), yang-library-version
//                            2019-01-04; 7895: modules-state (module-set-id) only, version
//                            2016-06-21; both: both trees, 2019-01-04; none: neither, and
//                            yang-library-version answers 404
//   --no-location            the YANG library names no module's text URL (no location,
//                            no schema), as some servers' libraries do
//   --get-schema             implement ietf-netconf-monitoring's get-schema:
//                            POST E/operations/ietf-netconf-monitoring:get-schema
//                            answers a module's or submodule's text
//   --locks                  implement ietf-netconf's lock and unlock (running, candidate,
//                            startup): a datastore locked over RESTCONF stays locked,
//                            whoever asks, until an unlock (409 lock-denied meanwhile)
//   --modules DIR            load every module file of DIR, all features on, instead of
//                            the default set (repeatable). Default: rctest, ietf-interfaces,
//                            iana-if-type and the NETCONF lab modules (velorin-lab-base
//                            with feature secure, velorin-lab-deviations, velorin-lab-plain)
//   --stdin-control          read control lines on stdin; end of stdin ends the server
//   --strict                 accepted for old callers: the server is always strict
//   --request-log FILE       append every request as received
//   --verbose                log requests and libyang messages on stderr (with --http2
//                            also every HTTP/2 frame and stream end)
//
// Start-up prints "ready <port>" on stdout once it listens; SIGTERM, SIGINT or (with
// --stdin-control) the end of stdin end it with status 0.
//
// Resources under the entry point E: E (API root), E/yang-library-version, E/data[/path]
// (GET with content, depth, fields, with-defaults; POST with insert/point creates, 409
// data-exists; PUT with insert/point creates 201 or replaces 204; PATCH merges 204;
// DELETE 204 or 409 data-missing), E/operations[/module:rpc] (rctest:echo, rctest:fail),
// E/streams/NETCONF/json|xml (server-sent events), E/yang/NAME[@REVISION] (module and
// submodule texts, the URLs the YANG library's location and schema leaves give).
//
// Control (stdin lines or GET /test-control/<command>?k=v without authentication), each
// answered by one "ok ..." or "error ..." line:
//   fault mode=none|slow|bad-status|malformed-body|close-mid-body [arg=A] [times=N] [match=S]
//       slow: sleep A seconds (3) before answering; bad-status: A is the status to send
//       (no A or "garbage": a line that is not HTTP); malformed-body: half the body;
//       close-mid-body: the connection closes halfway through the body. times=N: the next
//       N matching requests (0: until cleared); match=S: requests whose path holds S.
//   notify [count=N] [interval=SECONDS] [message=TEXT] [end=1]   -> "ok notify N subscribers=S"
//   drop-streams -> "ok drop-streams N"      wait-streams [count=N | max=N] [timeout=SECONDS]
//       (count: at least N streams open; max: no more than N)
//   reset (datastore and fault back to the start) | dump (-> "ok <datastore as JSON>")
//
// Request log format, per request:
//   <!-- request -->
//   METHOD RAW-URI HTTP/1.1
//   Header: value            (every header, in the order received)
//   <empty line>
//   BODY
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <dirent.h>
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "http.h"

#ifndef RCS_YANG_DIR
#define RCS_YANG_DIR "yang"
#endif
#ifndef RCS_TEST_YANG_DIR
#define RCS_TEST_YANG_DIR "tests/servers/restconf/yang"
#endif
#ifndef RCS_LAB_DIR
#define RCS_LAB_DIR "tests/servers/netconf/lab"
#endif
#ifndef RCS_DATA_DIR
#define RCS_DATA_DIR "tests/servers/restconf/data"
#endif

namespace {

const char kName[] = "restconf-server";

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string entry = "/restconf";
    std::string user, password;
    bool auth = false;
    bool www_authenticate = true;
    std::string tls_cert, tls_key, datastore;
    rcs::Enc default_enc = rcs::Enc::json;
    double keepalive = 1.0;
    std::string fault = "none";
    int fault_times = 0;
    std::string fault_match;
    std::vector<std::string> capabilities;
    std::string stream_origin;
    bool no_host_meta = false, stdin_control = false, verbose = false, strict = false;
    bool http2 = false, http2_lone_streams = false;
    bool nmda = false;
    bool no_location = false, get_schema = false, locks = false;
    std::string request_log;
    rcs::YangLibMode yanglib = rcs::YangLibMode::both;
    std::vector<std::string> module_dirs;
};

void usage(FILE *f) {
    std::fprintf(f,
                 "usage: velorin-restconf-test-server [--host ADDR] [--port N] [--entry PATH]\n"
                 "  [--user U --password P] [--no-www-authenticate] [--tls-cert F --tls-key F]\n"
                 "  [--datastore FILE] [--default-encoding json|xml] [--keepalive SECONDS]\n"
                 "  [--fault MODE[=ARG]] [--fault-times N] [--fault-match S] [--capability URI]\n"
                 "  [--no-host-meta] [--yang-library=8525|7895|both|none] [--modules DIR]\n"
                 "  [--stream-origin ORIGIN]\n"
                 "  [--stdin-control] [--strict] [--request-log FILE] [--verbose] [--http2] [--nmda]\n"
                 "  [--http2-lone-streams]\n"
                 "  [--no-location] [--get-schema] [--locks]\n");
}

bool read_file(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

bool parse_options(int argc, char **argv, Options *o) {
    enum {
        kHost = 1000, kPort, kEntry, kUser, kPassword, kNoWww, kCert, kKey, kDatastore, kEnc, kKeepalive, kFault,
        kFaultTimes, kFaultMatch, kCap, kNoHostMeta, kYangLib, kModules, kStdin, kStrict, kLog, kVerbose, kHttp2, kNmda, kHelp,
        kStreamOrigin, kNoLocation, kGetSchema, kHttp2Lone, kLocks
    };
    static const option longopts[] = {
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"entry", required_argument, nullptr, kEntry},
        {"user", required_argument, nullptr, kUser},
        {"password", required_argument, nullptr, kPassword},
        {"no-www-authenticate", no_argument, nullptr, kNoWww},
        {"tls-cert", required_argument, nullptr, kCert},
        {"tls-key", required_argument, nullptr, kKey},
        {"datastore", required_argument, nullptr, kDatastore},
        {"default-encoding", required_argument, nullptr, kEnc},
        {"keepalive", required_argument, nullptr, kKeepalive},
        {"fault", required_argument, nullptr, kFault},
        {"fault-times", required_argument, nullptr, kFaultTimes},
        {"fault-match", required_argument, nullptr, kFaultMatch},
        {"capability", required_argument, nullptr, kCap},
        {"no-host-meta", no_argument, nullptr, kNoHostMeta},
        {"yang-library", required_argument, nullptr, kYangLib},
        {"modules", required_argument, nullptr, kModules},
        {"stdin-control", no_argument, nullptr, kStdin},
        {"strict", no_argument, nullptr, kStrict},
        {"request-log", required_argument, nullptr, kLog},
        {"verbose", no_argument, nullptr, kVerbose},
        {"http2", no_argument, nullptr, kHttp2},
        {"http2-lone-streams", no_argument, nullptr, kHttp2Lone},
        {"nmda", no_argument, nullptr, kNmda},
        {"no-location", no_argument, nullptr, kNoLocation},
        {"get-schema", no_argument, nullptr, kGetSchema},
        {"locks", no_argument, nullptr, kLocks},
        {"stream-origin", required_argument, nullptr, kStreamOrigin},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        std::string a = optarg ? optarg : "";
        char *end = nullptr;
        switch (c) {
        case kHost: o->host = a; break;
        case kPort:
            o->port = static_cast<int>(std::strtol(a.c_str(), &end, 10));
            if (a.empty() || *end || o->port < 0 || o->port > 65535) {
                std::fprintf(stderr, "%s: bad port '%s'\n", kName, a.c_str());
                return false;
            }
            break;
        case kEntry: {
            size_t b = a.find_first_not_of('/'), e = a.find_last_not_of('/');
            o->entry = b == std::string::npos ? "" : "/" + a.substr(b, e - b + 1);
            break;
        }
        case kUser: o->user = a; o->auth = true; break;
        case kPassword: o->password = a; break;
        case kNoWww: o->www_authenticate = false; break;
        case kCert: o->tls_cert = a; break;
        case kKey: o->tls_key = a; break;
        case kDatastore: o->datastore = a; break;
        case kEnc:
            if (a != "json" && a != "xml") {
                std::fprintf(stderr, "%s: --default-encoding is json or xml\n", kName);
                return false;
            }
            o->default_enc = a == "json" ? rcs::Enc::json : rcs::Enc::xml;
            break;
        case kKeepalive:
            o->keepalive = std::strtod(a.c_str(), &end);
            if (a.empty() || *end || o->keepalive <= 0 || o->keepalive > 3600) {
                std::fprintf(stderr, "%s: bad keep-alive interval '%s'\n", kName, a.c_str());
                return false;
            }
            break;
        case kFault: o->fault = a; break;
        case kFaultTimes:
            o->fault_times = static_cast<int>(std::strtol(a.c_str(), &end, 10));
            if (a.empty() || *end || o->fault_times < 0) {
                std::fprintf(stderr, "%s: bad --fault-times '%s'\n", kName, a.c_str());
                return false;
            }
            break;
        case kFaultMatch: o->fault_match = a; break;
        case kCap: o->capabilities.push_back(a); break;
        case kNoHostMeta: o->no_host_meta = true; break;
        case kYangLib:
            if (a == "8525") o->yanglib = rcs::YangLibMode::rfc8525;
            else if (a == "7895") o->yanglib = rcs::YangLibMode::rfc7895;
            else if (a == "both") o->yanglib = rcs::YangLibMode::both;
            else if (a == "none") o->yanglib = rcs::YangLibMode::none;
            else {
                std::fprintf(stderr, "%s: --yang-library is 8525, 7895, both or none\n", kName);
                return false;
            }
            break;
        case kModules: o->module_dirs.push_back(a); break;
        case kStdin: o->stdin_control = true; break;
        case kStrict: o->strict = true; break;
        case kLog: o->request_log = a; break;
        case kVerbose: o->verbose = true; break;
        case kHttp2: o->http2 = true; break;
        case kHttp2Lone: o->http2_lone_streams = true; break;
        case kNmda: o->nmda = true; break;
        case kNoLocation: o->no_location = true; break;
        case kGetSchema: o->get_schema = true; break;
        case kLocks: o->locks = true; break;
        case kStreamOrigin:
            if (a.find("://") == std::string::npos || a.find('/', a.find("://") + 3) != std::string::npos) {
                std::fprintf(stderr, "%s: --stream-origin is scheme://host[:port]\n", kName);
                return false;
            }
            o->stream_origin = a;
            break;
        case kHelp: usage(stdout); std::exit(0);
        default: usage(stderr); return false;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s'\n", kName, argv[optind]);
        return false;
    }
    if (o->http2 && o->tls_cert.empty()) {
        std::fprintf(stderr, "%s: --http2 needs --tls-cert and --tls-key\n", kName);
        return false;
    }
    if (o->http2_lone_streams && !o->http2) {
        std::fprintf(stderr, "%s: --http2-lone-streams needs --http2\n", kName);
        return false;
    }
    if (o->tls_cert.empty() != o->tls_key.empty()) {
        std::fprintf(stderr, "%s: --tls-cert and --tls-key go together\n", kName);
        return false;
    }
    return true;
}

struct Load {
    std::string name;
    std::string revision;
    std::vector<const char *> features;
};

// name[@revision].yang files of 'dir' that are modules (not submodules).
bool modules_in(const std::string &dir, std::vector<Load> *out) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent *e = readdir(d)) {
        std::string f = e->d_name;
        if (f.size() < 6 || f.compare(f.size() - 5, 5, ".yang") != 0) continue;
        std::string text;
        if (!read_file(dir + "/" + f, &text)) continue;
        size_t b = text.find_first_not_of(" \t\r\n");
        if (b != std::string::npos && text.compare(b, 9, "submodule") == 0) continue;
        std::string base = f.substr(0, f.size() - 5);
        size_t at = base.find('@');
        out->push_back({base.substr(0, at), at == std::string::npos ? "" : base.substr(at + 1), {"*", nullptr}});
    }
    closedir(d);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return 2;

    // Signals are taken by the main loop only; every other thread inherits the mask.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ly_log_options(o.verbose ? (LY_LOLOG | LY_LOSTORE_LAST) : LY_LOSTORE_LAST);
    std::string dirs = std::string(RCS_YANG_DIR) + ":" + RCS_TEST_YANG_DIR + ":" + RCS_LAB_DIR;
    for (const std::string &d : o.module_dirs) dirs += ":" + d;
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(dirs.c_str(), 0, &ctx) != LY_SUCCESS) {
        std::fprintf(stderr, "%s: cannot create the YANG context\n", kName);
        return 1;
    }
    std::vector<Load> modules = {
        {"ietf-restconf", "", {nullptr}},
        {"ietf-restconf-monitoring", "", {nullptr}},
        {"ietf-netconf-with-defaults", "", {nullptr}},
    };
    bool lab = o.module_dirs.empty();
    if (lab) {
        modules.push_back({"rctest", "", {nullptr}});
        modules.push_back({"ietf-interfaces", "", {nullptr}});
        modules.push_back({"iana-if-type", "", {nullptr}});
        modules.push_back({"velorin-lab-base", "", {"secure", nullptr}});
        modules.push_back({"velorin-lab-deviations", "", {nullptr}});
        modules.push_back({"velorin-lab-plain", "", {nullptr}});
    }
    if (o.get_schema) modules.push_back({"ietf-netconf-monitoring", "", {nullptr}});
    if (o.locks) modules.push_back({"ietf-netconf", "", {"candidate", "startup", nullptr}});
    if (o.nmda) modules.push_back({"ietf-netconf-nmda", "", {"origin", "with-defaults", nullptr}});
    for (const std::string &d : o.module_dirs) {
        if (!modules_in(d, &modules)) {
            std::fprintf(stderr, "%s: cannot read the module folder %s\n", kName, d.c_str());
            ly_ctx_destroy(ctx);
            return 2;
        }
    }
    int rc = 0;
    for (const Load &m : modules) {
        if (!ly_ctx_load_module(ctx, m.name.c_str(), m.revision.empty() ? nullptr : m.revision.c_str(),
                                const_cast<const char **>(m.features.data()))) {
            const ly_err_item *e = ly_err_last(ctx);
            std::fprintf(stderr, "%s: cannot load module %s: %s\n", kName, m.name.c_str(), e && e->msg ? e->msg : "");
            rc = 2;
        }
    }
    if (rc) {
        ly_ctx_destroy(ctx);
        return rc;
    }
    int status = 0;
    {
        rcs::Store store(ctx);
        std::vector<std::pair<std::string, rcs::Enc>> initial;
        if (!o.datastore.empty()) {
            bool xml = o.datastore.size() > 4 && o.datastore.compare(o.datastore.size() - 4, 4, ".xml") == 0;
            initial.emplace_back(o.datastore, xml ? rcs::Enc::xml : rcs::Enc::json);
        } else {
            if (lab) {
                initial.emplace_back(std::string(RCS_LAB_DIR) + "/lab-config.xml", rcs::Enc::xml);
                initial.emplace_back(std::string(RCS_DATA_DIR) + "/strict-sample.json", rcs::Enc::json);
            }
        }
        for (const auto &f : initial) {
            std::string text, err;
            if (!read_file(f.first, &text)) {
                std::fprintf(stderr, "%s: cannot read %s\n", kName, f.first.c_str());
                status = 2;
            } else if (!store.load(text, f.second, &err)) {
                std::fprintf(stderr, "%s: %s: %s\n", kName, f.first.c_str(), err.c_str());
                status = 2;
            }
        }
        rcs::Hub hub(store);
        if (!status) {
            size_t eq = o.fault.find('=');
            std::string arg = eq == std::string::npos ? "" : o.fault.substr(eq + 1);
            try {
                hub.set_fault(rcs::make_fault(o.fault.substr(0, eq), eq == std::string::npos ? nullptr : &arg,
                                              o.fault_times, o.fault_match));
            } catch (const std::invalid_argument &e) {
                std::fprintf(stderr, "%s: %s\n", kName, e.what());
                status = 2;
            }
        }

        rcs::ServerConfig cfg;
        cfg.entry = o.entry;
        cfg.auth = o.auth;
        cfg.user = o.user;
        cfg.password = o.password;
        cfg.www_authenticate = o.www_authenticate;
        cfg.tls = !o.tls_cert.empty();
        cfg.http2 = o.http2;
        cfg.http2_lone_streams = o.http2_lone_streams;
        cfg.default_enc = o.default_enc;
        cfg.keepalive = o.keepalive;
        cfg.no_host_meta = o.no_host_meta;
        cfg.nmda = o.nmda;
        cfg.verbose = o.verbose;
        cfg.request_log = o.request_log;
        cfg.state.mode = o.yanglib;
        cfg.state.locations = !o.no_location;
        cfg.state.content_id = rcs::yanglib_content_id(ctx);
        cfg.state.stream_origin = o.stream_origin;
        cfg.state.capabilities = {
            "urn:ietf:params:restconf:capability:defaults:1.0?basic-mode=explicit",
            "urn:ietf:params:restconf:capability:depth:1.0",
            "urn:ietf:params:restconf:capability:fields:1.0",
            "urn:ietf:params:restconf:capability:with-defaults:1.0",
        };
        if (o.nmda) cfg.state.capabilities.push_back("urn:ietf:params:restconf:capability:with-origin:1.0");
        cfg.state.capabilities.insert(cfg.state.capabilities.end(), o.capabilities.begin(), o.capabilities.end());
        rcs::HttpServer server(cfg, store, hub);
        std::string err;
        if (!status && !server.start(o.host, o.port, o.tls_cert, o.tls_key, &err)) {
            std::fprintf(stderr, "%s: %s\n", kName, err.c_str());
            status = 1;
        }
        if (!status) {
            std::printf("ready %d\n", server.port());
            std::fflush(stdout);
            int sfd = signalfd(-1, &stop_set, SFD_CLOEXEC);
            std::string pending;
            bool reading = o.stdin_control;
            for (;;) {
                pollfd fds[2] = {{sfd, POLLIN, 0}, {reading ? 0 : -1, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (fds[0].revents) break;
                if (!fds[1].revents) continue;
                char buf[4096];
                ssize_t n = read(0, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // end of stdin: the test that started us is gone
                pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    std::vector<std::string> words;
                    if (!rcs::split_words(line, &words)) {
                        std::printf("error unbalanced quotes\n");
                        std::fflush(stdout);
                        continue;
                    }
                    if (words.empty()) continue;
                    std::string answer;
                    try {
                        std::map<std::string, std::string> params;
                        for (size_t i = 1; i < words.size(); ++i) {
                            size_t eq = words[i].find('=');
                            if (eq == std::string::npos) throw std::invalid_argument("bad argument '" + words[i] + "'");
                            params[words[i].substr(0, eq)] = words[i].substr(eq + 1);
                        }
                        answer = "ok " + hub.control(words[0], params);
                    } catch (const std::invalid_argument &e) {
                        answer = std::string("error ") + e.what();
                    }
                    for (char &ch : answer) {
                        if (ch == '\n') ch = ' ';
                    }
                    std::printf("%s\n", answer.c_str());
                    std::fflush(stdout);
                }
            }
            if (sfd >= 0) close(sfd);
        }
        hub.stop();
        server.stop();
    }
    ly_ctx_destroy(ctx);
    return status;
}
