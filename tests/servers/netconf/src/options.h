// Command-line settings of velorin-test-netconf-server.
//
// Plain data filled by main.cpp and read by the transports. Ports of 0 mean "pick a free
// one"; -1 means the transport is off.
#pragma once

#include "yanglib.h"

#include <cstddef>
#include <string>

namespace vts {

struct Endpoint {
    std::string address = "127.0.0.1";
    int port = -1;
    int fd = -1;  // a listening socket handed in by the starter (--tcp-fd), kept across restarts
};

struct RawFault {
    std::string mode;        // empty: libnetconf2 serves plain TCP; else the raw peer's fault
    std::string base = "1.1";  // highest base version the raw peer offers: "1.0" or "1.1"
    int skip = 0;            // requests answered normally before the fault starts
    int delay_ms = 100;      // "slow": pause between pieces of a reply
    size_t item_bytes = 960; // "huge": text of each entry's payload leaf
};

struct Options {
    Endpoint ssh, tls, tcp;
    Endpoint ch_ssh, ch_tls;  // call home: the client's listening address
    std::string yang_dir;
    std::string test_yang_dir;
    std::string init_config;  // file with the initial running configuration (XML)
    std::string host_key;
    std::string user = "velorin";
    std::string password;
    std::string authorized_key;  // OpenSSH public key file
    // SSH login methods offered (--auth-methods); keyboard-interactive asks one
    // "Password: " question and checks the answer like a password.
    bool auth_password = true;
    bool auth_publickey = true;
    bool auth_kbdint = false;
    std::string tls_cert, tls_key, tls_ca;
    RawFault raw;
    size_t bulk_bytes = 0;
    int verbose = 0;
    bool strict = false;      // --strict: refuse what a libyang-based server refuses
    bool config_change_notifs = false;  // --config-change-notifs
    std::string get_config_fault;       // --get-config-fault FILE
    std::string request_log;  // file that receives every request as it arrived
    YangLibConfig yanglib;    // YANG library mode, module-set-id, get-schema faults, counters
    bool lab = false;         // --lab: the velorin-lab-* modules and their data
    std::string serve_modules;  // --serve-modules: load every module file of this folder
    bool schema_mount = false;  // --schema-mount: one mount point with a lab module
    std::string local_socket;   // --local-socket PATH: the management server's local socket
    // --login-timeout: seconds a client has for its hello and for the SSH login (tests on
    // a loaded machine give more than a calm one needs)
    int login_timeout = 10;
};

}  // namespace vts
