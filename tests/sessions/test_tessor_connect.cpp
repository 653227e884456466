// Connect: the 22 arguments handed to the manager library (transport and port table),
// refusals that leave a connected session alone, the stored parameter copy and the
// masked password.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_started.h"
#include "test_support/log_check.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/val.h"

namespace {


// What the stand-in for mgr_ses_new_session saw.
struct recorded_t {
    // Stays 0 when a connect is refused before the manager call, so the tests use it to tell a
    // refusal from a failed start.
    int calls = 0;
    std::string user, password, pubkey, privkey, cert, key, trust, server;
    // S() turns a null pointer into an empty string, so these flags keep the difference between an
    // argument that was not passed and one that was passed empty.
    bool have_password = false, have_cert = false;
    bool fallback = false;
    uint16_t port = 0, transport = 0;
    uint8_t encoding = 0;
    bool parmset = false, direct = false, default_key = false;
    void *session_cb = nullptr;
    // Starts at 0 while open_with() passes -1, so reading -1 back shows that the value really came
    // through the call.
    int socket = 0;
    uint16_t protocols = 0;
};
// The recorder is a free function that gets no fixture pointer, so it writes here. Whatever one
// connect leaves would be read as the next one's, which is why SetUp() and the tests that connect
// repeatedly assign a fresh recorded_t.
recorded_t rec;

// Takes const void * so that xmlChar and char strings can share one helper. The returned string is
// a copy, so the record does not depend on how long the caller's buffers live.
std::string S(const void *p) { return p != nullptr ? static_cast<const char *>(p) : ""; }

// Must match the manager call's parameter list exactly. The two unnamed parameters are not
// recorded; both output pointers are written before the return, so the caller does not read an
// unset session id or block.
status_t record_new_session(const xmlChar *user, const xmlChar *password, const char *pubkey,
                            const char *privkey, bool fallback, const char *cert,
                            const char *key, const char *trust, const xmlChar *target,
                            uint16_t port, uint16_t transport, uint8_t encoding, void *,
                            ses_id_t *retsid, xpath_getvar_fn_t, val_value_t *parmset,
                            uint16_t protocols, void *session_cb, bool direct,
                            bool default_key, int socket, ses_cb_t **retscb) {
    ++rec.calls;
    rec.user = S(user);
    rec.have_password = password != nullptr;
    rec.password = S(password);
    rec.pubkey = S(pubkey);
    rec.privkey = S(privkey);
    rec.fallback = fallback;
    rec.have_cert = cert != nullptr;
    rec.cert = S(cert);
    rec.key = S(key);
    rec.trust = S(trust);
    rec.server = S(target);
    rec.port = port;
    rec.transport = transport;
    rec.encoding = encoding;
    // Just the presence of the set is noted; its contents are checked through the stored copy in
    // another test.
    rec.parmset = parmset != nullptr;
    rec.protocols = protocols;
    rec.session_cb = session_cb;
    rec.direct = direct;
    rec.default_key = default_key;
    rec.socket = socket;
    *retsid = 0;
    *retscb = nullptr;
    // Failing every time ends the connect right after the arguments are handed over, so no server
    // is needed. In these tests STATUS_CONNECT_FAILED therefore means that the call was reached.
    return STATUS_CONNECT_FAILED;
}

// Puts the recorder in place of the manager's session call for the length of one test, and offers
// two ways in: open_with() goes straight to create_session_ex(), while the tests that need the
// whole command call do_connect() with a typed line.
class Connect : public etest::EngineStarted {
protected:
    void SetUp() override {
        // The base comes first because the connect template is looked up in a module that the
        // started engine provides.
        EngineStarted::SetUp();
        rec = recorded_t();
        tessor_connect_set_new_session_fn(record_new_session);
        rpc_ = obj_find_template_top(get_tessor_mod(), nullptr, X("connect"));
        ASSERT_NE(rpc_, nullptr);
    }
    void TearDown() override {
        // The hook is set through a global function, not held by the fixture, so it is cleared
        // here lest a later test in the same process reach this recorder.
        tessor_connect_set_new_session_fn(nullptr);
        EngineStarted::TearDown();
    }

    // Store a parsed connect parameter set as the block's and open the session.
    status_t open_with(const std::string &parms) {
        status_t res = STATUS_OK;
        bool complete = false;
        // Parses the text against the connect RPC's own definition, so the set has the types and
        // form that create_session_ex() reads.
        val_value_t *set = parse_rpc_cli(server_cb_, rpc_, X(parms.c_str()), &res, &complete,
                                         nullptr);
        EXPECT_EQ(res, STATUS_OK) << parms;
        // The server block owns its set: the old one is freed before the pointer is replaced, and
        // the new one passes to the block, so nothing is freed here.
        val_free_value(server_cb_->connect_valset);
        server_cb_->connect_valset = set;
        bool shown = false;
        return create_session_ex(server_cb_, session_cb_, nullptr, -1, &shown);
    }

    obj_template_t *rpc_ = nullptr;
};

TEST_F(Connect, TransportAndPortByParameters) {
    struct row_t {
        const char *parms;
        uint16_t transport;
        uint16_t port;
        bool direct;
        bool tls_files;
        bool fallback;
    };
    // Each row gives the extra parameters and the arguments they must lead to. For example,
    // transport=tls alone gives transport 15 on port 6513, ncport=0 gives the same port, and
    // ncport=830 replaces it. Adding protocols=restconf turns the same tls into transport 5 on
    // port 443.
    const row_t rows[] = {
        {"", 1, 0, false, false, true},
        {"ncport=1830", 1, 1830, false, false, true},
        {"transport=ssh ncport=830", 1, 830, false, false, true},
        {"transport=tls", 15, 6513, false, true, false},
        {"transport=tls ncport=0", 15, 6513, false, true, false},
        {"transport=tls ncport=830", 15, 830, false, true, false},
        {"transport=tls protocols=restconf", 5, 443, false, true, true},
        {"protocols=restconf", 5, 443, false, true, true},
        {"transport=tcp", 6, 2023, false, false, true},
        {"transport=tcp protocols=restconf", 8, 80, false, false, true},
        {"transport=tcp-qorv", 7, 2023, true, false, true},
        {"transport=tcp-qorv ncport=9000", 7, 9000, true, false, true},
        {"transport=coap", 12, 5683, false, false, true},
    };
    for (const row_t &row : rows) {
        rec = recorded_t();
        // The certificate files are given in every row, so a row with tls_files false shows that
        // they are held back, not merely absent.
        std::string parms = std::string("server=h1 user=u1 password=pw ") + row.parms +
                            " ssl-certificate=/c.pem ssl-key=/k.pem ssl-trust-store=/t.pem";
        EXPECT_EQ(open_with(parms), STATUS_CONNECT_FAILED) << row.parms;
        // Stops the test here, since without a call the remaining checks would just compare the
        // record's initial values.
        ASSERT_EQ(rec.calls, 1) << row.parms;
        EXPECT_EQ(rec.transport, row.transport) << row.parms;
        EXPECT_EQ(rec.port, row.port) << row.parms;
        EXPECT_EQ(rec.direct, row.direct) << row.parms;
        EXPECT_EQ(rec.have_cert, row.tls_files) << row.parms;
        if (row.tls_files) {
            EXPECT_EQ(rec.cert, "/c.pem");
            EXPECT_EQ(rec.key, "/k.pem");
            EXPECT_EQ(rec.trust, "/t.pem");
        }
        // Fallback is off in the three rows with transport 15 and on in the others, RESTCONF over
        // TLS included.
        EXPECT_EQ(rec.fallback, row.fallback) << row.parms;
        EXPECT_EQ(rec.user, "u1");
        // NETCONF over TLS logs in by the client certificate: the password stays home.
        EXPECT_EQ(rec.have_password, row.transport != 15) << row.parms;
        EXPECT_EQ(rec.password, row.transport != 15 ? "pw" : "") << row.parms;
        EXPECT_EQ(rec.server, "h1");
        EXPECT_EQ(rec.encoding, 1);
        EXPECT_TRUE(rec.parmset);
        // Stays 0 even in the restconf rows: there the choice shows in the transport number
        // instead.
        EXPECT_EQ(rec.protocols, 0);
        EXPECT_EQ(rec.session_cb, session_cb_);
        EXPECT_EQ(rec.socket, -1);
        // A failed start leaves nothing: idle, no manager session.
        EXPECT_EQ(session_cb_->state, MGR_STATE_IDLE);
        EXPECT_EQ(session_cb_->mgr_sid, 0u);
    }
}

TEST_F(Connect, KeysEncodingAndEntryPoint) {
    const std::string home = getenv("HOME");
    // The public key is the default file under the expanded home directory and the private key is
    // not, so this case shows that the public path alone is enough to set default_key.
    EXPECT_EQ(open_with("server=h user=u no-password public-key=" + home +
                        "/.ssh/id_rsa.pub private-key=/other/key encoding=json "
                        "entry-point=/api"),
              STATUS_CONNECT_FAILED);
    ASSERT_EQ(rec.calls, 1);
    EXPECT_FALSE(rec.have_password);
    EXPECT_TRUE(rec.default_key);
    EXPECT_EQ(rec.privkey, "/other/key");
    EXPECT_EQ(rec.encoding, 2);
    // The entry point is kept in the session block even though the start failed, which lets the
    // last check of this test see it cleared.
    ASSERT_NE(session_cb_->entry_point, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(session_cb_->entry_point), "/api");

    rec = recorded_t();
    EXPECT_EQ(open_with("server=h user=u no-password public-key=/k.pub"),
              STATUS_CONNECT_FAILED);
    EXPECT_FALSE(rec.default_key);
    // The parameter's own default names the key with $HOME unexpanded.
    rec = recorded_t();
    EXPECT_EQ(open_with("server=h user=u no-password private-key=$HOME/.ssh/id_rsa"),
              STATUS_CONNECT_FAILED);
    EXPECT_TRUE(rec.default_key);
    // The first connect left /api here; a connect without the parameter must drop it, or the old
    // path would carry over to another server.
    EXPECT_EQ(session_cb_->entry_point, nullptr);
}

TEST_F(Connect, RefusedBeforeTheCallLeavesTheStateAlone) {
    // A failed start leaves MGR_STATE_IDLE, so a state other than idle is set first: finding it
    // unchanged proves that the refusal came before the state was touched.
    session_cb_->state = MGR_STATE_CREATED;
    vtest::expect_logged_error("YANG-API protocol is obsolete");
    EXPECT_EQ(open_with("server=h user=u password=p protocols=yang-api"),
              STATUS_OPERATION_NOT_SUPPORTED);
    // Said, not silent: nothing was tried.
    vtest::expect_logged_error("session 'default' cannot start: no server to connect to");
    EXPECT_EQ(open_with("user=u password=p"), STATUS_INVALID_VALUE);
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(session_cb_->state, MGR_STATE_CREATED);
}

TEST_F(Connect, ConnectWhileConnectedLeavesTheSession) {
    tessor_vars_get_cfgvars()->batchmode = true;
    session_cb_->state = MGR_STATE_READY;
    session_cb_->mgr_sid = 4242;   // a live session as far as the command can tell
    const std::string line = "connect server=h user=u password=p";
    // The 7 is the length of the word connect, the point in the line after which the parameters
    // begin.
    EXPECT_EQ(do_connect(server_cb_, session_cb_, rpc_, X(line.c_str()), 7),
              STATUS_OPERATION_FAILED);
    EXPECT_NE(vtest::logged_text().find("Already connected"), std::string::npos);
    // Bad parameters are refused the same way.
    vtest::expect_logged_error("invalid value");
    vtest::expect_logged_error("Error in the parameters");
    const std::string bad = "connect server=h user=u ncport=notanumber";
    EXPECT_NE(do_connect(server_cb_, session_cb_, rpc_, X(bad.c_str()), 7), STATUS_OK);
    EXPECT_EQ(session_cb_->state, MGR_STATE_READY);
    EXPECT_EQ(session_cb_->mgr_sid, 4242u);
    EXPECT_EQ(rec.calls, 0);
    // The session id is invented and has no manager session behind it, so both fields are reset
    // before TearDown() could act on them.
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Connect, StoresItsOwnCopyAndForgetsPortAndEntryPoint) {
    tessor_vars_get_cfgvars()->batchmode = true;
    vtest::expect_logged_error("Connect failed");
    const std::string line = "connect server=h7 user=u7 password=secret7 ncport=1234 "
                             "entry-point=/x";
    EXPECT_EQ(do_connect(server_cb_, session_cb_, rpc_, X(line.c_str()), 7),
              STATUS_CONNECT_FAILED);
    ASSERT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.port, 1234);
    EXPECT_EQ(session_cb_->state, MGR_STATE_IDLE);
    val_value_t *stored = server_cb_->connect_valset;
    ASSERT_NE(stored, nullptr);
    val_value_t *server = val_find_child(stored, nullptr, X("server"));
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(server->str), "h7");
    // The block's set describes this one attempt and keeps the port, unlike the settings set
    // checked below, which must not take it over.
    EXPECT_NE(val_find_child(stored, nullptr, X("ncport")), nullptr);
    val_value_t *settings = tessor_vars_get_connect_valset();
    ASSERT_NE(settings, nullptr);
    // The settings keep their own port (the YANG default), never this connect's.
    val_value_t *port = val_find_child(settings, nullptr, X("ncport"));
    EXPECT_TRUE(port == nullptr || port->unum != 1234);
    EXPECT_EQ(val_find_child(settings, nullptr, X("entry-point")), nullptr);
    // Shows that the settings were not simply emptied, which would also satisfy the two checks
    // above.
    EXPECT_NE(val_find_child(settings, nullptr, X("user")), nullptr);
}

TEST_F(Connect, PasswordMaskedInTheDebugDump) {
    // The parameter dump is written at debug level, so the level is raised before the connect and
    // put back at the end for the tests that follow.
    log_set_log_level(LOG_LEVEL_DEBUG);
    vtest::LogCapture capture;
    EXPECT_EQ(open_with("server=h user=u password=TopSecret99"), STATUS_CONNECT_FAILED);
    EXPECT_NE(capture.text().find("Connect attempt with following parameters"),
              std::string::npos);
    EXPECT_NE(capture.text().find("****"), std::string::npos);
    EXPECT_EQ(capture.text().find("TopSecret99"), std::string::npos);
    // Masking applies to the printed text alone; the login still receives the real password.
    EXPECT_EQ(rec.password, "TopSecret99");
    log_set_log_level(LOG_LEVEL_INFO);
}

// The masking rests on the line's command: the engine is started to resolve it.
class MaskPassword : public etest::EngineStarted {};

TEST_F(MaskPassword, ParameterValuesOnly) {
    // Pairs of input and expected output. A quoted value is replaced whole, blanks and quotes
    // included, and an empty value is masked too. The word password inside no-password, inside
    // another parameter's value or in a path is left as it is.
    const char *const rows[][2] = {
        {"connect server=h user=u password=abc", "connect server=h user=u password=****"},
        {"connect password='a b c' user=u", "connect password=**** user=u"},
        {"connect password=\"x y\" ncport=1", "connect password=**** ncport=1"},
        {"tessor --password=s3cret --user=u", "tessor --password=**** --user=u"},
        {"connect no-password user=u", "connect no-password user=u"},
        {"connect user=password=x", "connect user=password=x"},
        {"sget target=/a/password", "sget target=/a/password"},
        {"connect password= user=u", "connect password=**** user=u"},
        {"", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(mask_password_line(row[0]), row[1]) << row[0];
    }
    EXPECT_EQ(mask_password_line(nullptr), "");
}

}  // namespace

namespace {

// What waits unread on a descriptor (it is made non-blocking for the look).
std::string unread(int fd) {
    // Without O_NONBLOCK the last read would wait for more input, as the writing end is still
    // open. The flag stays set on the descriptor afterwards.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buff[256];
    ssize_t n;
    while ((n = read(fd, buff, sizeof buff)) > 0) {
        out.append(buff, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

// With transport tls (NETCONF over TLS) the client certificate is the login: no password
// is asked, at a terminal or from a pipe, and one given is not used. Input that is not a
// terminal is never taken as an answer: a connect that lacks its login fails naming it.
TEST_F(Connect, CertificateLoginAndPipedInput) {
    // Asking must be enabled, or the terminal rows would pass without showing that a certificate
    // login skips the question.
    ASSERT_TRUE(tessor_vars_get_ask_password());
    etest::RawPty pty;
    ASSERT_EQ(pty.open_pty(80), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The stream takes over fds[0], so fclose() at the end closes it and just fds[1] needs its own
    // close.
    FILE *piped = fdopen(fds[0], "r");
    ASSERT_NE(piped, nullptr);
    const std::string tls = " transport=tls ssl-certificate=/c.pem ssl-key=/k.pem "
                            "ssl-trust-store=/t.pem";
    struct Row {
        const char *name;
        bool terminal;
        std::string parms;
        status_t res;
        int calls;
        const char *missing;   // NULL: no error expected before the manager call
    };
    const Row rows[] = {
        {"tls at a terminal", true, "server=h user=u" + tls, STATUS_CONNECT_FAILED, 1, nullptr},
        {"tls from a pipe", false, "server=h user=u" + tls, STATUS_CONNECT_FAILED, 1, nullptr},
        {"tls with a password", false, "server=h user=u password=pw" + tls,
         STATUS_CONNECT_FAILED, 1, nullptr},
        {"ssh from a pipe", false, "server=h user=u", STATUS_MISSING_PARAMETER, 0,
         "missing parameter 'password' (or 'no-password')"},
        {"no user from a pipe", false, "server=h no-password", STATUS_MISSING_PARAMETER, 0,
         "missing parameter 'user'"},
        {"only the server from a pipe", false, "server=h", STATUS_MISSING_PARAMETER, 0,
         "missing parameter 'user', 'password' (or 'no-password')"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        rec = recorded_t();
        session_cb_->state = MGR_STATE_IDLE;
        // Only the input differs between rows; the output is the pty in both cases, so what
        // fill_can_ask() reports follows the input.
        ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, row.terminal ? pty.in : piped,
                                          pty.out, "dumb"),
                  0);
        EXPECT_EQ(fill_can_ask(server_cb_), row.terminal);
        // A line waits on the input: the next command, never an answer.
        const std::string waiting = "next-command\n";
        const int writer = row.terminal ? pty.master : fds[1];
        ASSERT_EQ(write(writer, waiting.data(), waiting.size()),
                  static_cast<ssize_t>(waiting.size()));
        // Text from earlier rows names the password, and the search further down covers the whole
        // log.
        vtest::clear_logged_text();
        if (row.missing != nullptr) {
            vtest::expect_logged_error(row.missing);
            vtest::expect_logged_error("Connect failed due to missing parameter(s)");
            vtest::expect_logged_error("Connect failed (missing parameter)");
        } else {
            vtest::expect_logged_error("Connect failed");
        }
        const std::string line = "connect " + row.parms;
        EXPECT_EQ(do_connect(server_cb_, session_cb_, rpc_, X(line.c_str()), 7), row.res);
        EXPECT_EQ(rec.calls, row.calls);
        if (row.calls != 0) {
            // Every row that reaches the manager uses tls, so one expected number serves them all,
            // including the row that gives password=pw.
            EXPECT_EQ(rec.transport, 15);
            EXPECT_FALSE(rec.have_password);
        }
        if (row.missing == nullptr) {
            const std::string out = vtest::logged_text();
            EXPECT_EQ(out.find("password"), std::string::npos) << out;
        }
        // Compares the entire line, so even one byte taken as an answer would fail the row.
        EXPECT_EQ(unread(row.terminal ? fileno(pty.in) : fds[0]), waiting);
    }
    // The line editor is moved back to the standard streams before the pipe and the pty are
    // closed, otherwise it would hold closed streams.
    pemb_gl_change_terminal(server_cb_->cli_gl, stdin, stdout, getenv("TERM"));
    fclose(piped);
    ::close(fds[1]);
    pty.close_pty();
}
