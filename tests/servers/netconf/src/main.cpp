// velorin-test-netconf-server: a NETCONF server for the project's client tests.
//
// Reads the command line, loads the YANG modules, fills the datastores and hands over to
// the libnetconf2 glue. Prints one "READY ..." line on stdout once it listens; exits
// cleanly on SIGTERM or SIGINT. Not a production server: no access control, no
// persistence.
#include "more_opts.h"
#include "profile_opts.h"
#include "subscriptions.h"
#include "nc_glue.h"
#include "options.h"
#include "request_log.h"
#include "schema_mount.h"
#include "ops.h"
#include "raw_peer.h"
#include "store.h"

#include <dirent.h>
#include <getopt.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef VTS_YANG_DIR
// The fallback folders here are relative paths, so they resolve against the directory the server
// is started in. A build that defines the macros can point them elsewhere.
#define VTS_YANG_DIR "yang"
#endif
#ifndef VTS_LAB_DIR
// The folder serves twice in main: as a search path for the lab modules and as the place where
// lab-config.xml is read from, so the two have to stay together.
#define VTS_LAB_DIR "tests/servers/netconf/lab"
#endif
#ifndef VTS_TEST_YANG_DIR
#define VTS_TEST_YANG_DIR "tests/servers/netconf/yang"
#endif

namespace {

// Printed on stdout for --help and on stderr for a bad command line. The defaults and limits
// quoted here are plain text, so a change to the code that sets them has to be repeated by hand.
const char kUsage[] =
    "usage: velorin-test-netconf-server [options]\n"
    "  --ssh [ADDR:]PORT          listen for NETCONF over SSH (PORT 0: any free port)\n"
    "  --tls [ADDR:]PORT          listen for NETCONF over TLS\n"
    "  --tcp [ADDR:]PORT          listen for NETCONF over plain TCP\n"
    "  --tcp-fd N                 serve plain TCP on the listening socket N handed in by the\n"
    "                             starter (which keeps it open across a restart of the server)\n"
    "  --call-home-ssh HOST:PORT  call home to a client over SSH\n"
    "  --call-home-tls HOST:PORT  call home to a client over TLS\n"
    "  --yang-dir DIR             standard YANG modules (default: the source tree's yang/)\n"
    "  --test-yang-dir DIR        the server's own test modules\n"
    "  --init-config FILE         initial running configuration (XML)\n"
    "  --host-key FILE            SSH host key (PEM)\n"
    "  --user NAME                the accepted user (default velorin)\n"
    "  --password TEXT            the user's SSH password\n"
    "  --authorized-key FILE      the user's OpenSSH public key\n"
    "  --auth-methods LIST        SSH logins offered, comma-separated: password publickey\n"
    "                             keyboard-interactive (default password,publickey)\n"
    "  --tls-cert FILE --tls-key FILE --tls-ca FILE   TLS server certificate, key, client CA\n"
    "  --raw-fault MODE           plain TCP is served by the raw peer with this fault:\n"
    "                             none truncated broken-framing garbage close-mid-reply silent\n"
    "                             slow huge hello-garbage hello-silent\n"
    "  --raw-base 1.0|1.1         highest framing the raw peer offers (default 1.1)\n"
    "  --raw-skip N               requests the raw peer answers normally first (default 0)\n"
    "  --raw-delay-ms N           pause between 8-byte pieces in mode slow (default 100)\n"
    "  --raw-item-bytes N         payload text of each entry in mode huge (default 960)\n"
    "  --bulk-bytes N             add about N bytes of state data to get replies\n"
    "  -v, --verbose              more log output (twice: libnetconf2 details)\n"
    "  --strict                   refuse edit content a libyang-based server refuses\n"
    "  --request-log FILE         append every request, as received, to FILE\n"
    "  --config-change-notifs     send netconf-config-change after each change of running\n"
    "  --get-config-fault FILE    while FILE exists, <get-config> answers with an rpc-error\n"
    "  --yang-library=8525|7895|none  YANG library offered (default 8525): RFC 8525 with\n"
    "                             /yang-library and /modules-state, RFC 7895 with /modules-state,\n"
    "                             or none (modules in the hello and /netconf-state/schemas only)\n"
    "  --module-set-id=ID         the module-set-id / content-id (default: a change count)\n"
    "  --yanglib-error            YANG-library requests get an access-denied rpc-error\n"
    "  --get-schema-fail=NAME     get-schema of module NAME fails (repeatable)\n"
    "  --get-schema-garbage=NAME  get-schema of module NAME returns text that is no YANG (repeatable)\n"
    "  --get-schema-delay-ms=N    wait N ms before answering each get-schema\n"
    "  --counter-file=FILE        keep counts of get-schema and YANG-library requests in FILE\n"
    "  --lab                      add the velorin-lab-* modules and their data\n"
    "  --serve-modules=DIR        also load and offer every module file (NAME[@REV].yang) in DIR\n"
    "  --schema-mount             mount velorin-lab-plain at /velorin-lab-mount:lab-mount (RFC 8528)\n"
    "  --get-schema-format=identity|text  get-schema's format resolved as an identity (default),\n"
    "                             or compared as text: only a bare yang or yin is accepted\n"
    "  --modules-state-empty      with --yang-library=8525, /modules-state lists no module\n"
    "  --login-timeout SECS       time a client has for its hello and for the SSH login\n"
    "                             (default 10)\n"
    "  --local-socket PATH        NETCONF on the management server's local socket PATH, each\n"
    "                             connection starting with the qorv-connect hello; a PATH in use\n"
    "                             by another program ends the server with status 3\n";

// A fragment with several top-level elements and no common root. main appends the schema-mount and
// lab fragments to its end, so it must stay a plain sequence of complete elements, each declaring
// the namespaces and prefixes it uses.
const char kInitialConfig[] =
    "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\""
    " xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">"
    "<interface><name>lo0</name><type>ianaift:softwareLoopback</type>"
    "<description>loopback</description></interface>"
    "<interface><name>eth0</name><type>ianaift:ethernetCsmacd</type></interface>"
    "</interfaces>"
    "<settings xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">"
    "<hostname>velorin-test</hostname><uplink>eth0</uplink>"
    "<dns-server>192.0.2.53</dns-server><dns-server>192.0.2.54</dns-server>"
    "</settings>"
    "<user xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">"
    "<name>admin</name><full-name>Administrator</full-name><uid>0</uid><role>admin</role>"
    "<group>wheel</group></user>"
    "<route xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">"
    "<prefix>0.0.0.0/0</prefix><next-hop>192.0.2.1</next-hop></route>";

// Splits [ADDR:]PORT into *ep. "[::1]:830" gives address "::1" and port 830; a bare "830" leaves
// ep->address as it was. Port 0 passes here, so callers that need a real port check for it
// themselves. On failure the address may already be changed, while the port is not.
bool parse_endpoint(const char *arg, vts::Endpoint *ep) {
    std::string s = arg;
    // The last colon separates the port, because an IPv6 address has colons of its own. For the
    // same reason such an address needs its port written behind it: "::1" alone reads as address
    // ":" and port 1.
    size_t colon = s.rfind(':');
    std::string port = s;
    if (colon != std::string::npos) {
        ep->address = s.substr(0, colon);
        if (ep->address.size() > 2 && ep->address.front() == '[' && ep->address.back() == ']') {
            ep->address = ep->address.substr(1, ep->address.size() - 2);
        }
        port = s.substr(colon + 1);
    }
    char *end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    // The empty check is needed because strtol reads an empty string as 0 and leaves *end at the
    // terminator, which would look like port 0. A number too large for long comes back as LONG_MAX
    // and fails the range check.
    if (port.empty() || *end || p < 0 || p > 65535) {
        return false;
    }
    ep->port = static_cast<int>(p);
    return true;
}

// True when fd is a socket in the listening state (what --tcp-fd must be given).
bool listening_socket(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    // getsockopt fails for a closed descriptor or one that is no socket, so these are refused
    // along with sockets on which listen() has not been called.
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

// Parses a decimal number from 0 to 'max', both included. *out is written only on success, so a
// caller may rely on it only after a true result. With max 3600, "3600" passes, while "3601",
// "-1", "5s" and "" fail.
bool parse_size(const char *arg, long max, long *out) {
    char *end = nullptr;
    long v = std::strtol(arg, &end, 10);
    if (!*arg || *end || v < 0 || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// "password,keyboard-interactive": the SSH logins to offer; at least one, all known.
bool parse_auth_methods(const char *arg, vts::Options *o) {
    // The flags are cleared first so that the list replaces the defaults instead of adding to
    // them: "publickey" alone turns password logins off.
    o->auth_password = o->auth_publickey = o->auth_kbdint = false;
    std::stringstream in(arg);
    std::string m;
    bool any = false;
    // An empty item matches no name, so ",password" is refused. A trailing comma yields no further
    // item, so "password," is accepted. An empty list never enters the loop and fails through
    // 'any'.
    while (std::getline(in, m, ',')) {
        if (m == "password") {
            o->auth_password = true;
        } else if (m == "publickey") {
            o->auth_publickey = true;
        } else if (m == "keyboard-interactive") {
            o->auth_kbdint = true;
        } else {
            return false;
        }
        any = true;
    }
    return any;
}

// Module names and ids on the command line: printable, no spaces, and no '&' or '?' that
// would change the meaning of a capability URI.
bool token_ok(const char *s) {
    if (!*s) {
        return false;
    }
    for (; *s; ++s) {
        // The comparison with ' ' covers the control characters as well as the space. Where char
        // is signed, bytes from 0x80 up are negative and are refused here too.
        if (*s <= ' ' || *s == 0x7f || *s == '&' || *s == '?') {
            return false;
        }
    }
    return true;
}

// Replaces *out with the whole file, byte for byte; earlier content is lost, which main relies on
// when --init-config takes the place of the built-in configuration. An empty file counts as
// success. If the file cannot be opened, *out is left alone.
bool read_file(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// The module files of a folder as (name, revision) pairs, from names "NAME@REV.yang",
// "NAME.yang" (no revision) and the same with ".yin"; sorted, so loads are repeatable.
bool list_module_files(const std::string &dir, std::vector<std::pair<std::string, std::string>> *out) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return false;
    }
    while (const dirent *e = readdir(d)) {
        std::string f = e->d_name;
        size_t dot = f.rfind('.');
        // The suffix is compared from the last dot to the end, so "a.b.yang" is taken with base
        // "a.b", while "a.yang.bak" is skipped. Entries such as "." and ".." fail the same test.
        if (dot == std::string::npos || (f.compare(dot, std::string::npos, ".yang") != 0 &&
                                          f.compare(dot, std::string::npos, ".yin") != 0)) {
            continue;
        }
        std::string base = f.substr(0, dot);
        size_t at = base.find('@');
        // "foo@2024-01-31.yang" becomes ("foo", "2024-01-31") and "foo.yang" becomes ("foo", "").
        // The empty revision later makes main ask libyang for the newest one found.
        out->emplace_back(base.substr(0, at), at == std::string::npos ? "" : base.substr(at + 1));
    }
    closedir(d);
    std::sort(out->begin(), out->end());
    // A folder without module files fails just like one that cannot be opened, which is why main
    // has a single message for both.
    return !out->empty();
}

}  // namespace

// Runs in fixed stages: options, cross-checks between them, signal mask, YANG context, modules,
// initial configuration, server. Returns 2 when the command line or a file or folder it names is
// refused early, 1 when the later setup fails, and otherwise the result of run_netconf_server.
int main(int argc, char **argv) {
    vts::Options o;
    o.yang_dir = VTS_YANG_DIR;
    o.test_yang_dir = VTS_TEST_YANG_DIR;
    enum {
        // Long-only options start at 256 so that their codes cannot collide with the characters
        // 'v', 'h' and '?'. The values must also differ from those behind VTS_MORE_OPTS,
        // VTS_SUB_OPTS and VTS_PROFILE_OPTS: a shared value would be caught by a case below and
        // not reach the parser in the default branch.
        kSsh = 256, kTls, kTcp, kChSsh, kChTls, kYang, kTestYang, kInit, kHostKey, kUser, kPassword, kAuthKey,
        kCert, kKey, kCa, kRawFault, kRawBase, kRawSkip, kRawDelay, kRawItem, kBulk, kAuthMethods,
        kStrict = 400, kRequestLog, kYangLibrary, kModuleSetId, kYangLibError, kSchemaFail, kSchemaGarbage,
        kSchemaDelay, kCounterFile, kLab, kServeModules, kSchemaMount
    };
    enum { kSchemaFormat = 470, kModulesStateEmpty, kTcpFd };
    enum { kConfigChangeNotifs = 480, kGetConfigFault };
    enum { kLocalSocket = 490, kLoginTimeout };
    static const option longopts[] = {
        {"ssh", required_argument, nullptr, kSsh},
        {"tls", required_argument, nullptr, kTls},
        {"tcp", required_argument, nullptr, kTcp},
        {"tcp-fd", required_argument, nullptr, kTcpFd},
        {"call-home-ssh", required_argument, nullptr, kChSsh},
        {"call-home-tls", required_argument, nullptr, kChTls},
        {"yang-dir", required_argument, nullptr, kYang},
        {"test-yang-dir", required_argument, nullptr, kTestYang},
        {"init-config", required_argument, nullptr, kInit},
        {"host-key", required_argument, nullptr, kHostKey},
        {"user", required_argument, nullptr, kUser},
        {"password", required_argument, nullptr, kPassword},
        {"authorized-key", required_argument, nullptr, kAuthKey},
        {"auth-methods", required_argument, nullptr, kAuthMethods},
        {"tls-cert", required_argument, nullptr, kCert},
        {"tls-key", required_argument, nullptr, kKey},
        {"tls-ca", required_argument, nullptr, kCa},
        {"raw-fault", required_argument, nullptr, kRawFault},
        {"raw-base", required_argument, nullptr, kRawBase},
        {"raw-skip", required_argument, nullptr, kRawSkip},
        {"raw-delay-ms", required_argument, nullptr, kRawDelay},
        {"raw-item-bytes", required_argument, nullptr, kRawItem},
        {"bulk-bytes", required_argument, nullptr, kBulk},
        {"verbose", no_argument, nullptr, 'v'},
        {"strict", no_argument, nullptr, kStrict},
        {"config-change-notifs", no_argument, nullptr, kConfigChangeNotifs},
        {"get-config-fault", required_argument, nullptr, kGetConfigFault},
        {"request-log", required_argument, nullptr, kRequestLog},
        {"yang-library", required_argument, nullptr, kYangLibrary},
        {"module-set-id", required_argument, nullptr, kModuleSetId},
        {"yanglib-error", no_argument, nullptr, kYangLibError},
        {"get-schema-fail", required_argument, nullptr, kSchemaFail},
        {"get-schema-garbage", required_argument, nullptr, kSchemaGarbage},
        {"get-schema-delay-ms", required_argument, nullptr, kSchemaDelay},
        {"counter-file", required_argument, nullptr, kCounterFile},
        {"lab", no_argument, nullptr, kLab},
        {"serve-modules", required_argument, nullptr, kServeModules},
        {"schema-mount", no_argument, nullptr, kSchemaMount},
        {"get-schema-format", required_argument, nullptr, kSchemaFormat},
        {"modules-state-empty", no_argument, nullptr, kModulesStateEmpty},
        {"local-socket", required_argument, nullptr, kLocalSocket},
        {"login-timeout", required_argument, nullptr, kLoginTimeout},
        VTS_MORE_OPTS
        VTS_SUB_OPTS
        VTS_PROFILE_OPTS
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    long n;
    bool bad = false;
    // Parsing stops at the first bad option, so a value stored by a failing case is never used:
    // the check after the loop ends the program.
    while (!bad && (c = getopt_long(argc, argv, "vh", longopts, nullptr)) != -1) {
        switch (c) {
        case kSsh:
            bad = !parse_endpoint(optarg, &o.ssh);
            break;
        case kTls:
            bad = !parse_endpoint(optarg, &o.tls);
            break;
        case kTcp:
            bad = !parse_endpoint(optarg, &o.tcp);
            break;
        case kTcpFd:
            // The number is tested first and the descriptor only if it parsed, because 'n' has no
            // value after a failed parse.
            bad = !parse_size(optarg, 1 << 20, &n) || !listening_socket(static_cast<int>(n));
            o.tcp.fd = bad ? -1 : static_cast<int>(n);
            // Port 0 marks plain TCP as requested. The later test for "nothing to serve" looks at
            // the port alone and would otherwise turn down a server started with just --tcp-fd.
            o.tcp.port = 0;
            break;
        case kChSsh:
            // Port 0 means "any free port" for a listener, but calling home needs a port to
            // connect to, so it is refused here.
            bad = !parse_endpoint(optarg, &o.ch_ssh) || o.ch_ssh.port == 0;
            break;
        case kChTls:
            bad = !parse_endpoint(optarg, &o.ch_tls) || o.ch_tls.port == 0;
            break;
        case kYang:
            o.yang_dir = optarg;
            break;
        case kTestYang:
            o.test_yang_dir = optarg;
            break;
        case kInit:
            o.init_config = optarg;
            break;
        case kHostKey:
            o.host_key = optarg;
            break;
        case kUser:
            o.user = optarg;
            break;
        case kPassword:
            o.password = optarg;
            break;
        case kAuthKey:
            o.authorized_key = optarg;
            break;
        case kAuthMethods:
            bad = !parse_auth_methods(optarg, &o);
            break;
        case kCert:
            o.tls_cert = optarg;
            break;
        case kKey:
            o.tls_key = optarg;
            break;
        case kCa:
            o.tls_ca = optarg;
            break;
        case kRawFault:
            o.raw.mode = optarg;
            bad = !vts::raw_fault_known(o.raw.mode);
            break;
        case kRawBase:
            o.raw.base = optarg;
            bad = o.raw.base != "1.0" && o.raw.base != "1.1";
            break;
        case kRawSkip:
            bad = !parse_size(optarg, 1000000, &n);
            o.raw.skip = static_cast<int>(n);
            break;
        case kRawDelay:
            bad = !parse_size(optarg, 60000, &n);
            o.raw.delay_ms = static_cast<int>(n);
            break;
        case kRawItem:
            bad = !parse_size(optarg, 1L << 20, &n) || n == 0;
            o.raw.item_bytes = static_cast<size_t>(n);
            break;
        case kBulk:
            bad = !parse_size(optarg, 4L * 1024 * 1024 * 1024, &n);
            o.bulk_bytes = static_cast<size_t>(n);
            break;
        case 'v':
            ++o.verbose;
            break;
        case kConfigChangeNotifs:
            o.config_change_notifs = true;
            break;
        case kGetConfigFault:
            o.get_config_fault = optarg;
            break;
        case kStrict:
            o.strict = true;
            // The tap is switched on while the options are still being read, well before a
            // connection can exist, so strict mode sees requests from the first one on.
            vts::request_tap_enable();
            break;
        case kRequestLog:
            o.request_log = optarg;
            break;
        case kYangLibrary:
            bad = !vts::parse_yanglib_mode(optarg, &o.yanglib.mode);
            break;
        case kModuleSetId:
            o.yanglib.module_set_id = optarg;
            bad = !token_ok(optarg);
            break;
        case kYangLibError:
            o.yanglib.error = true;
            break;
        case kSchemaFail:
            // The option is repeatable, so names gather in a set and giving the same one twice has
            // no further effect.
            o.yanglib.get_schema_fail.insert(optarg);
            bad = !token_ok(optarg);
            break;
        case kSchemaGarbage:
            o.yanglib.get_schema_garbage.insert(optarg);
            bad = !token_ok(optarg);
            break;
        case kLoginTimeout:
            bad = !parse_size(optarg, 3600, &n) || n == 0;
            o.login_timeout = static_cast<int>(n);
            break;
        case kSchemaDelay:
            bad = !parse_size(optarg, 3600000, &n);
            o.yanglib.get_schema_delay_ms = static_cast<int>(n);
            break;
        case kCounterFile:
            o.yanglib.counter_file = optarg;
            bad = !*optarg;
            break;
        case kLab:
            o.lab = true;
            break;
        case kSchemaMount:
            o.schema_mount = true;
            break;
        case kServeModules:
            o.serve_modules = optarg;
            bad = !*optarg;
            break;
        case kSchemaFormat:
            // Both accepted words are compared exactly: "text" sets the flag, "identity" clears
            // it, and other values are bad. With repeated options the last one decides.
            o.yanglib.format_text = !std::strcmp(optarg, "text");
            bad = !o.yanglib.format_text && std::strcmp(optarg, "identity") != 0;
            break;
        case kModulesStateEmpty:
            o.yanglib.empty_modules_state = true;
            break;
        case kLocalSocket:
            o.local_socket = optarg;
            bad = !*optarg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::fputs(vts::kMoreOptsUsage, stdout);
            std::fputs(vts::kSubOptsUsage, stdout);
            std::fputs(vts::kProfileOptsUsage, stdout);
            return 0;
        default:
            // Options from the three other option groups arrive here and are offered to each
            // parser in turn until one claims the code. more_opts_parse can claim an option and
            // still set 'bad' for a wrong value. A code nobody claims, such as the '?' that
            // getopt_long returns for an unknown option or a missing argument, is an error.
            if (!vts::sub_opts_parse(c) && !vts::more_opts_parse(c, optarg, &bad) &&
                !vts::profile_opts_parse(c)) {
                bad = true;
            }
            break;
        }
    }
    // getopt_long leaves optind at the first argument that is no option, so a stray word on the
    // command line is refused too.
    if (bad || optind != argc) {
        std::fputs(kUsage, stderr);
        std::fputs(vts::kMoreOptsUsage, stderr);
        return 2;
    }
    // Listening counts from port 0 up, as 0 asks for any free port, while call-home counts from 1.
    // A negative port means the transport was not requested.
    if ((o.ssh.port >= 0 || o.ch_ssh.port > 0) && o.host_key.empty()) {
        std::fputs("velorin-test-netconf-server: SSH needs --host-key\n", stderr);
        return 2;
    }
    if ((o.tls.port >= 0 || o.ch_tls.port > 0) && (o.tls_cert.empty() || o.tls_key.empty() || o.tls_ca.empty())) {
        std::fputs("velorin-test-netconf-server: TLS needs --tls-cert, --tls-key and --tls-ca\n", stderr);
        return 2;
    }
    if (!o.request_log.empty() && !vts::request_log_open(o.request_log)) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot write %s\n", o.request_log.c_str());
        return 2;
    }
    // The local socket counts as a way to serve on its own, so --local-socket without a network
    // transport is a complete command line.
    if (o.ssh.port < 0 && o.tls.port < 0 && o.tcp.port < 0 && o.ch_ssh.port <= 0 && o.ch_tls.port <= 0 &&
        o.local_socket.empty()) {
        std::fputs("velorin-test-netconf-server: nothing to serve; give --ssh, --tls, --tcp or --call-home-*\n",
                   stderr);
        return 2;
    }

    // Signals are taken synchronously by the main thread; every other thread inherits the mask.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGHUP);
    // The mask has to be set before run_netconf_server can start threads. A signal left unblocked
    // in one of them would end the process by its default action instead of waiting for
    // sigtimedwait below.
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    // Clients may drop a connection in the middle of a reply. With SIGPIPE ignored, the write
    // fails with an error instead of killing the server.
    signal(SIGPIPE, SIG_IGN);
    // Remembered at start so that the wait loop can notice a change: when the starter dies, the
    // system gives this process another parent.
    const pid_t parent = getppid();

    // Storing the last error stays on in both cases, because ly_last_message reads it to explain a
    // failed module load. Verbose mode also prints libyang's messages.
    ly_log_options(o.verbose ? (LY_LOLOG | LY_LOSTORE_LAST) : LY_LOSTORE_LAST);
    // libyang takes several search folders in one string, separated by colons, so a folder name
    // must not contain a colon itself.
    std::string dirs = o.yang_dir + ":" + o.test_yang_dir;
    // Schema mount needs the lab folder even without --lab, since velorin-lab-mount is loaded from
    // the search path further down.
    if (o.lab || o.schema_mount) {
        dirs += std::string(":") + VTS_LAB_DIR;
    }
    std::vector<std::pair<std::string, std::string>> served;  // --serve-modules: (name, revision)
    if (!o.serve_modules.empty()) {
        if (!list_module_files(o.serve_modules, &served)) {
            std::fprintf(stderr, "velorin-test-netconf-server: no module files in %s\n", o.serve_modules.c_str());
            return 2;
        }
        dirs += ":" + o.serve_modules;
    }
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(dirs.c_str(), 0, &ctx) != LY_SUCCESS) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot create the YANG context\n");
        return 1;
    }
    struct Load {
        std::string name;
        // libyang reads this array up to a null pointer, so each list must end in nullptr;
        // {nullptr} alone turns no feature on.
        std::vector<const char *> features;
        std::string revision = "";  // empty: the newest found
    };
    // ietf-netconf has to stay the first entry, because more_opts_features edits the feature list
    // of modules[0]. Later entries may be added or reordered without affecting that.
    std::vector<Load> modules = {
        {"ietf-netconf", {"writable-running", "candidate", "rollback-on-error", "validate", "startup", "xpath", nullptr}},
        {"ietf-netconf-monitoring", {nullptr}},
        {"ietf-netconf-with-defaults", {nullptr}},
        {"notifications", {nullptr}},
        {"nc-notifications", {nullptr}},
        {"ietf-netconf-notifications", {nullptr}},
        {"ietf-netconf-acm", {nullptr}},
        {"ietf-interfaces", {nullptr}},
        {"iana-if-type", {nullptr}},
        {"velorin-test", {nullptr}},
        {"velorin-typed", {nullptr}},
        {"ietf-origin", {nullptr}},
        {"ietf-netconf-nmda", {"origin", "with-defaults", nullptr}},
        {"harvane-system", {nullptr}},
        {"harvane-nmda", {nullptr}},
        {"harvane-term-msg", {nullptr}},
    };
    if (o.lab) {
        modules.push_back({"velorin-lab-base", {"secure", nullptr}});
        modules.push_back({"velorin-lab-deviations", {nullptr}});
        modules.push_back({"velorin-lab-plain", {nullptr}});
    }
    for (const auto &m : served) {
        modules.push_back({m.first, {nullptr}, m.second});
    }
    if (o.schema_mount) {
        modules.push_back({"velorin-lab-mount", {nullptr}});
    }
    vts::more_opts_features(&modules[0].features);
    for (const char *name : vts::more_opts_modules()) {
        modules.push_back({name, {nullptr}});
    }
    for (const vts::SubModule &m : vts::sub_opts_modules()) {
        modules.push_back({m.name, m.features});
    }
    // The two filters run after the additions above, so a module of the same name that came from
    // --serve-modules is dropped from the list as well.
    if (vts::sub_opts_without_rfc5277()) {
        modules.erase(std::remove_if(modules.begin(), modules.end(),
                                     [](const Load &m) {
                                         return m.name == "notifications" || m.name == "nc-notifications";
                                     }),
                      modules.end());
    }
    if (vts::profile_opts_no_monitoring()) {
        modules.erase(std::remove_if(modules.begin(), modules.end(),
                                     [](const Load &m) { return m.name == "ietf-netconf-monitoring"; }),
                      modules.end());
    }
    int rc = 0;
    // The loop goes on after a failure so that one run reports each module that cannot be loaded.
    // The steps that follow test rc and are skipped.
    for (const Load &m : modules) {
        if (!ly_ctx_load_module(ctx, m.name.c_str(), m.revision.empty() ? nullptr : m.revision.c_str(),
                                const_cast<const char **>(m.features.data()))) {
            std::fprintf(stderr, "velorin-test-netconf-server: cannot load module %s: %s\n", m.name.c_str(),
                         vts::ly_last_message(ctx, "unknown error").c_str());
            rc = 1;
        }
    }
    std::string sm_error;
    if (!rc && o.schema_mount && !vts::schema_mount_setup(ctx, &sm_error)) {
        std::fprintf(stderr, "velorin-test-netconf-server: %s\n", sm_error.c_str());
        rc = 1;
    }
    // The built-in data grows by the schema-mount and lab parts when those modes are on. With
    // --init-config none of this is used: the additions are skipped and read_file overwrites
    // 'init', so the file must hold the complete configuration.
    std::string init = kInitialConfig;
    if (o.schema_mount && o.init_config.empty()) {
        init += vts::schema_mount_initial_config();
    }
    if (!rc && o.lab && o.init_config.empty()) {
        std::string lab;
        if (!read_file(std::string(VTS_LAB_DIR) + "/lab-config.xml", &lab)) {
            std::fprintf(stderr, "velorin-test-netconf-server: cannot read the lab configuration\n");
            rc = 1;
        }
        init += lab;
    }
    if (!rc && !o.init_config.empty() && !read_file(o.init_config, &init)) {
        std::fprintf(stderr, "velorin-test-netconf-server: cannot read %s\n", o.init_config.c_str());
        rc = 1;
    }
    if (!rc) {
        // The store is built on ctx, so it lives in this inner block and is destroyed before
        // ly_ctx_destroy runs.
        vts::Store store(ctx);
        std::string err;
        if (!store.init(init, &err)) {
            std::fprintf(stderr, "velorin-test-netconf-server: bad initial configuration: %s\n", err.c_str());
            rc = 1;
        } else {
            // The YANG-library settings are put in place before the server runs, so the first
            // session already meets them.
            vts::yanglib_configure(ctx, o.yanglib);
            vts::OpsConfig cfg;
            cfg.bulk_bytes = o.bulk_bytes;
            cfg.strict = o.strict;
            cfg.config_change_notifs = o.config_change_notifs;
            cfg.get_config_fault = o.get_config_fault;
            // Gets two callbacks: one prints a status line such as READY, the other blocks until
            // the server should stop. The lambdas refer to locals of main, which stay alive until
            // this call returns.
            rc = vts::run_netconf_server(
                o, ctx, store, cfg,
                [](const std::string &line) {
                    std::fprintf(stdout, "%s\n", line.c_str());
                    // stdout is fully buffered when it is a pipe, so without the flush a test
                    // waiting for the READY line would hang.
                    std::fflush(stdout);
                },
                [&stop_set, parent] {
                    // Also stop when the test that started us is gone, so a crashed test
                    // leaves no server behind.
                    timespec tick{0, 200 * 1000 * 1000};
                    // sigtimedwait returns a signal number when one of the blocked signals arrives
                    // and -1 after the 200 ms tick. The loop therefore ends at once on a signal,
                    // and within about one tick when the parent process has changed.
                    while (sigtimedwait(&stop_set, nullptr, &tick) < 0 && getppid() == parent) {
                    }
                });
        }
    }
    // Reached after failed steps as well, which is why errors from the module loading onwards set
    // rc instead of returning.
    ly_ctx_destroy(ctx);
    vts::schema_mount_cleanup();
    return rc;
}
