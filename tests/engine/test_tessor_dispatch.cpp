// The command road inside the engine: the line dispatcher by session state, command
// words resolved by parse_def (fixed order, prefixes, abbreviations, quiet mode, the
// line left as it was), parameters from the line and from a file, and the break key.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_netconf_session.h"
#include "engine_started.h"
#include "mgr/mgr.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_vars.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "mgr/mgr_http.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "qorv/xmlns.h"
#include "test_netconf_server.h"
#include "test_restconf_server.h"
#include "test_support/log_check.h"

using vtest::expect_logged_error;

namespace fs = std::filesystem;

namespace {

// Adds nothing to its base classes, which supply server_cb_, session_cb_, root_, run, run_until
// and start_and_open. A test that changes session_cb_->state puts it back to MGR_STATE_IDLE before
// it ends.
class Dispatch : public etest::EngineWithNetconf {};

// One input line for parse_def and the results it must give. A kind goes in through a pointer, and
// the other expected values are compared with what comes back.
struct WordCase {
    const char *line;
    qorv_node_t kind;
    const char *module;      // NULL: nothing found
    status_t res;
    // Characters used up from the start of the buffer, leading blanks and module prefix included.
    // It is set for words that fail to resolve as well.
    uint32_t len;
};

}  // namespace

TEST_F(Dispatch, ParseDefFixedOrderAndForms) {
    // How len is counted: "  quit now" gives 2 blanks + 4 letters = 6, and "tessor:quit" gives 6 +
    // 1 + 4 = 11. "qui" fits one command and resolves with len 3, while "ge" fits several and is
    // refused as ambiguous with len 2.
    const WordCase cases[] = {
        {"quit", QORV_NT_OBJ, "tessor", STATUS_OK, 4},
        {"  quit now", QORV_NT_OBJ, "tessor", STATUS_OK, 6},
        {"tessor:quit", QORV_NT_OBJ, "tessor", STATUS_OK, 11},
        // A NETCONF operation: the client's NETCONF module wins over every other module.
        {"get-config source=running", QORV_NT_OBJ, "quib-netconf", STATUS_OK, 10},
        {"qui", QORV_NT_OBJ, "tessor", STATUS_OK, 3},
        {"xyz", QORV_NT_OBJ, nullptr, STATUS_DEFINITION_NOT_FOUND, 3},
        {"ge", QORV_NT_OBJ, nullptr, STATUS_AMBIGUOUS_COMMAND, 2},
        {"nosuch:quit", QORV_NT_OBJ, nullptr, STATUS_DEFINITION_NOT_FOUND, 11},
    };
    // Empties the log so that the searches after the loop see only what these cases printed.
    vtest::clear_logged_text();
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = c.line;
        // parse_def takes a writable line, so each case works on its own zero-terminated copy. The
        // text stays unchanged for the comparison after the call.
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        qorv_node_t kind = c.kind;
        // 99 and 9999 match no expected value in the table, so a parse_def that failed to set len
        // or res would fail the checks.
        uint32_t len = 99;
        status_t res = 9999;
        // Quiet: neither the ambiguity list nor the prefix error is printed.
        server_cb_->tab_completion = true;
        // The flag is on only around this call. The checks for silence after the loop depend on
        // it, since the "ge" and "nosuch:quit" cases are the ones with something to print.
        void *def = parse_def(server_cb_, session_cb_, &kind, line.data(), &len, &res);
        server_cb_->tab_completion = false;
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(C(line.data()), text) << "the line is restored";
        if (c.module == nullptr) {
            EXPECT_EQ(def, nullptr);
        } else {
            // ASSERT leaves the test here on a null result, before obj_get_mod_name is given the
            // pointer.
            ASSERT_NE(def, nullptr);
            EXPECT_STREQ(C(obj_get_mod_name(static_cast<obj_template_t *>(def))), c.module);
        }
    }
    // Quiet means quiet: neither the prefix error nor a candidate list was printed.
    EXPECT_EQ(vtest::logged_text().find("no module found"), std::string::npos);
    // "ge" is a prefix of get-config, so a printed candidate list would contain that name.
    EXPECT_EQ(vtest::logged_text().find("get-config"), std::string::npos);
    // Abbreviations only with autocomp on.
    tessor_vars_get_cfgvars()->session_vars.autocomp = false;
    // The same word resolved to tessor's quit in the table above. With autocomp off it must be
    // reported as not found, not as ambiguous.
    xmlChar qui[] = "qui";
    qorv_node_t kind = QORV_NT_OBJ;
    uint32_t len = 0;
    status_t res = STATUS_OK;
    EXPECT_EQ(parse_def(server_cb_, session_cb_, &kind, qui, &len, &res), nullptr);
    EXPECT_EQ(res, STATUS_DEFINITION_NOT_FOUND);
}

TEST_F(Dispatch, ColonWordAndBlankLine) {
    // parse_def leaves the status alone; the dispatcher still calls it unrecognised.
    for (const char *text : {":quit", "   "}) {
        SCOPED_TRACE(text);
        // The + 1 takes the terminating zero along, so the copy is a complete string that
        // parse_def may write to.
        std::vector<xmlChar> line(text, text + strlen(text) + 1);
        qorv_node_t kind = QORV_NT_OBJ;
        uint32_t len = 0;
        // A value parse_def would not set, so finding it again proves that res was not written. A
        // caller must therefore look at the returned pointer too and cannot go by the status
        // alone.
        status_t res = 9999;
        EXPECT_EQ(parse_def(server_cb_, session_cb_, &kind, line.data(), &len, &res), nullptr);
        EXPECT_EQ(res, 9999);
    }
    // The expectation comes before the run that logs the message.
    expect_logged_error("Unrecognized command ':quit'");
    EXPECT_EQ(run(":quit"), STATUS_DEFINITION_NOT_FOUND);
    EXPECT_FALSE(mgr_shutdown_requested());
    // parse_def returned null for this line as well, yet the dispatcher accepts a blank line as
    // nothing to do, while ':quit' is an error.
    EXPECT_EQ(run("   "), STATUS_OK);
}

// An unknown command is named, as typed: only its first word, control characters shown
// visibly and a long word cut.
TEST_F(Dispatch, UnknownCommandNamesTheWord) {
    // 100 characters, well over the 64 that the message keeps before it adds "...".
    const std::string longword(100, 'q');
    // Each expected text has the closing quote and newline right after the word, so arguments that
    // leaked into the message would fail the match. The escape byte 0x1b must come out as the four
    // visible characters \x1b, which keeps it from acting on the terminal.
    const struct {
        std::string line, named;
    } rows[] = {
        {"sgte", "Unrecognized command 'sgte'\n"},
        {"  sgte /interfaces depth=3", "Unrecognized command 'sgte'\n"},
        {"bad\x1b[31mword x=1", "Unrecognized command 'bad\\x1b[31mword'\n"},
        {longword, "Unrecognized command '" + longword.substr(0, 64) + "...'\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        expect_logged_error(row.named);
        EXPECT_EQ(run(row.line.c_str()), STATUS_DEFINITION_NOT_FOUND);
    }
}

TEST_F(Dispatch, LineBySessionState) {
    // A null error means that the row expects no particular message, only the status.
    struct Row {
        uint32_t state;
        const char *line;
        status_t res;
        const char *error;
    };
    // The same word gets a different answer by state: get-config when idle is refused for want of
    // a connection, and quit, a local command, is refused while a reply or a close is outstanding.
    const Row rows[] = {
        {MGR_STATE_IDLE, "xyz", STATUS_DEFINITION_NOT_FOUND, "Unrecognized command 'xyz'"},
        {MGR_STATE_IDLE, "get-config", STATUS_OPERATION_FAILED, "Not connected to server."},
        {MGR_STATE_IDLE, "gotop", STATUS_INVALID_VALUE, "gotop command is not allowed"},
        {MGR_STATE_IDLE, "record-test", STATUS_NOT_FOUND, "Test recording not in progress"},
        // Connected and idle, but the manager session is gone: nothing is sent.
        {MGR_STATE_READY, "get-config", STATUS_OPERATION_FAILED, nullptr},
        {MGR_STATE_WAIT_REPLY, "quit", STATUS_OPERATION_FAILED, "session is busy"},
        {MGR_STATE_WAIT_CLOSE, "quit", STATUS_OPERATION_FAILED, "session is busy"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        session_cb_->state = row.state;
        // Idle and ready are the two states in which a line is looked at; the other states used
        // here refuse it whatever it says.
        const bool busy = row.state != MGR_STATE_IDLE && row.state != MGR_STATE_READY;
        // A refused line must not take the error path that drops a pending assignment, because the
        // reply still to come belongs to the earlier line and needs its target.
        if (busy) {
            // An assignment waiting for the reply of an earlier line keeps waiting.
            server_cb_->result_name = reinterpret_cast<xmlChar *>(strdup("earlier"));
            server_cb_->result_vartype = 3;
        }
        if (row.error != nullptr) {
            expect_logged_error(row.error);
        }
        // In the busy rows the line is quit, so a dispatcher that ran it in spite of the state
        // would show up as a shutdown request.
        EXPECT_EQ(run(row.line), row.res);
        EXPECT_FALSE(mgr_shutdown_requested()) << "quit must not run";
        if (busy) {
            // Stops before the string comparison if the name was dropped.
            ASSERT_NE(server_cb_->result_name, nullptr);
            EXPECT_STREQ(C(server_cb_->result_name), "earlier");
            // The strdup above made this string, so the test frees it. Clearing the pointer keeps
            // the next row and the teardown from meeting freed memory.
            free(server_cb_->result_name);
            server_cb_->result_name = nullptr;
        }
    }
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, SettingsAssignmentsAndRefusals) {
    // Sets the reference value for the rows below: after each refused line the timeout must still
    // be 7. Had "$$timeout 5" been applied, it would read 5.
    EXPECT_EQ(run("$$timeout = 7"), STATUS_OK);
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 7u);
    struct Row {
        const char *line;
        status_t res;
        const char *error;
    };
    // A missing "=" has two forms: when the line ends there the status is STATUS_DATA_MISSING, and
    // when another token stands in its place it is STATUS_WRONG_TOKEN_TYPE. An empty right side
    // means removal, which system variables refuse.
    const Row rows[] = {
        {"$$HOME = x", STATUS_VARIABLE_IS_READ_ONLY, "system variables are read-only"},
        {"@f.txt 5", STATUS_WRONG_TOKEN_TYPE, "equals sign '=' expected"},
        {"@f.txt", STATUS_DATA_MISSING, "truncated assignment statement"},
        {"$$timeout", STATUS_DATA_MISSING, "truncated assignment statement"},
        {"$$timeout 5", STATUS_WRONG_TOKEN_TYPE, "equals sign '=' expected"},
        {"$$timeout =", STATUS_OPERATION_FAILED, "cannot remove system variables"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        // Each refusal logs two messages, the specific reason and then the general failure, so
        // both are expected before the run.
        expect_logged_error(row.error);
        expect_logged_error("Variable assignment failed");
        EXPECT_EQ(run(row.line), row.res);
        EXPECT_FALSE(mgr_shutdown_requested()) << "nothing on the right side runs";
        EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 7u);
    }
    // The "@f.txt" rows name a file relative to the working directory; a refused assignment must
    // not create it.
    EXPECT_FALSE(fs::exists("f.txt"));
}

// A result file that exists already refuses the assignment before the command on its
// right side runs: no local command, no request to the server; the file is untouched.
TEST_F(Dispatch, ExistingResultFileRefusedBeforeTheCommand) {
    const fs::path file = root_ / "exists.txt";
    etest::write_file(file, "kept\n");
    // Ends in " = ", so that target + command is a full assignment and target alone is the form
    // with an empty right side, which deletes the file.
    const std::string target = "@" + file.string() + " = ";
    expect_logged_error("already exists");
    expect_logged_error("Variable assignment failed");
    // quit makes a good probe: if the right side ran before the file check, the shutdown flag
    // would be set.
    EXPECT_EQ(run(target + "quit"), STATUS_DATA_EXISTS);
    EXPECT_FALSE(mgr_shutdown_requested());
    // No target may stay behind, or the result of a later command could be taken for this file.
    EXPECT_EQ(server_cb_->result_filename, nullptr);

    // The same refusal again, now with a command that would go to a server, so the request queue
    // can be examined.
    velorin::testing::NetconfServer server;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    // A failed ASSERT inside the helper returns only from the helper. This wrapper ends the test
    // too, so sid and scb are not used unset.
    ASSERT_NO_FATAL_FAILURE(start_and_open(server, &sid, &scb));
    expect_logged_error("already exists");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run(target + "get-config source=running"), STATUS_DATA_EXISTS);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);
    // An empty request queue together with a session still in the ready state shows that nothing
    // was sent and no reply is awaited.
    EXPECT_TRUE(dlq_empty(&mscb->reqQ));
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    EXPECT_EQ(etest::read_file(file), "kept\n");
    // Deleting it with an empty right side still works.
    EXPECT_EQ(run(target), STATUS_OK);
    EXPECT_FALSE(fs::exists(file));
    // The manager session is freed first and then its id is zeroed, so session_cb_ no longer
    // refers to a session that is gone.
    mgr_ses_free_session(sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, StartupCommandChecks) {
    EXPECT_EQ(do_startup_command(server_cb_, session_cb_, X("")), STATUS_INVALID_VALUE);
    // The refusal must come from the length: an unknown word of ordinary size gives
    // STATUS_DEFINITION_NOT_FOUND instead.
    std::string huge(5001, 'x');
    EXPECT_EQ(do_startup_command(server_cb_, session_cb_, X(huge.c_str())),
              STATUS_RESOURCE_DENIED);
    // A startup command obeys the busy rule as well. The shutdown check below confirms that quit
    // was refused and did not run.
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    EXPECT_EQ(do_startup_command(server_cb_, session_cb_, X("quit")), STATUS_OPERATION_FAILED);
    session_cb_->state = MGR_STATE_IDLE;
    EXPECT_FALSE(mgr_shutdown_requested());
    EXPECT_EQ(do_startup_command(server_cb_, session_cb_, X("$$timeout = 9")), STATUS_OK);
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 9u);
    // quit comes last because the shutdown request it raises stays set, and the check above needs
    // it clear.
    EXPECT_EQ(run_do_command(server_cb_, session_cb_, X("quit")), STATUS_OK);
    EXPECT_TRUE(mgr_shutdown_requested());
}

// A "do" line of configuration mode refuses a client command other than clear, help,
// quit and show, and says which ones it runs; nothing goes to the server.
TEST_F(Dispatch, DoLineRefusalNamesWhatDoRuns) {
    velorin::testing::NetconfServer server;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_and_open(server, &sid, &scb));
    // All three are client commands outside the permitted four. With a live session present, a
    // line that slipped through could put a request in the queue or change the state, and both are
    // checked.
    const char *refused[] = {"merge target=/interfaces value=x", "sget /interfaces", "history"};
    for (const char *line : refused) {
        SCOPED_TRACE(line);
        // Cleared for each line, so text logged for an earlier one does not carry over.
        vtest::clear_logged_text();
        expect_logged_error("\nError: operation not allowed\n'do' runs the server's operations "
                            "and only these client commands: clear, help, quit, show\n");
        EXPECT_EQ(run_do_command(server_cb_, session_cb_, X(line)), STATUS_OPERATION_FAILED);
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        ASSERT_NE(mscb, nullptr);
        EXPECT_TRUE(dlq_empty(&mscb->reqQ));
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    }
    // A "do" command runs.
    vtest::clear_logged_text();
    // The log was cleared just before, so a "not allowed" found afterwards could only come from
    // this command.
    EXPECT_EQ(run_do_command(server_cb_, session_cb_, X("show vars")), STATUS_OK);
    EXPECT_EQ(vtest::logged_text().find("not allowed"), std::string::npos);
    mgr_ses_free_session(sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, ParametersInlineAndFromFile) {
    // The get-config template, looked up through parse_def as the dispatcher would do it, then
    // reused for the three ways of giving parameters.
    obj_template_t *rpc = nullptr;
    {
        xmlChar word[] = "get-config";
        qorv_node_t kind = QORV_NT_OBJ;
        uint32_t len = 0;
        status_t res = STATUS_OK;
        rpc = static_cast<obj_template_t *>(
            parse_def(server_cb_, session_cb_, &kind, word, &len, &res));
        ASSERT_NE(rpc, nullptr);
    }
    bool complete = true;
    status_t res = STATUS_OK;
    val_value_t *val = parse_rpc_cli(server_cb_, rpc, X("source=running"), &res, &complete,
                                     nullptr);
    ASSERT_EQ(res, STATUS_OK);
    ASSERT_NE(val, nullptr);
    // Parameters typed on the line may be only some of the input, so complete is false even though
    // parsing succeeded. The file form below sets it to true.
    EXPECT_FALSE(complete);
    EXPECT_NE(val_find_child(val, nullptr, X("source")), nullptr);
    // The caller owns the tree that parse_rpc_cli returns, so it is freed before val is reused.
    val_free_value(val);

    // The whole input from a file: complete, never asked for.
    fs::path file = root_ / "input.xml";
    etest::write_file(file,
                      "<input xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                      "<source><running/></source></input>");
    // "@" followed by a path makes parse_rpc_cli read the input from that file instead of from the
    // line.
    std::string spec = "@" + file.string();
    val = parse_rpc_cli(server_cb_, rpc, X(spec.c_str()), &res, &complete, nullptr);
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_TRUE(complete);
    if (val != nullptr) {
        EXPECT_NE(val_find_child(val, nullptr, X("source")), nullptr);
    }
    val_free_value(val);

    // With no line at all there is nothing to parse: the result is null and the status an error,
    // so there is no tree to free.
    val = parse_rpc_cli(server_cb_, rpc, nullptr, &res, &complete, nullptr);
    EXPECT_EQ(val, nullptr);
    EXPECT_EQ(res, STATUS_OPERATION_FAILED);
}

TEST_F(Dispatch, BreakKeyReadsOnlyTheLockFreeMode) {
    tessor_set_break_key_mode(BREAK_KEY_MODE_COMMAND);
    // The handler is called as a plain function and no signal is raised. In command mode it only
    // asks for a break; in program mode, below, the same key asks for shutdown.
    break_key_handler(SIGINT);
    EXPECT_TRUE(mgr_break_requested());
    EXPECT_FALSE(mgr_shutdown_requested());
    // The break request stays set until it is cleared, so it is dropped before the second mode is
    // tried.
    mgr_clear_break();
    tessor_set_break_key_mode(BREAK_KEY_MODE_PROGRAM);
    break_key_handler(SIGINT);
    EXPECT_TRUE(mgr_shutdown_requested());
}

TEST_F(Dispatch, ConnCommandSendsServerRpc) {
    velorin::testing::NetconfServer server;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_and_open(server, &sid, &scb));

    // run returns once the request is queued and does not wait for the answer. That leaves the
    // session in the wait state, with the request still in reqQ to be examined.
    EXPECT_EQ(run("get-config source=running"), STATUS_OK);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);
    auto *req = static_cast<mgr_rpc_req_t *>(dlq_firstEntry(&mscb->reqQ));
    ASSERT_NE(req, nullptr);
    ASSERT_NE(req->data, nullptr);
    EXPECT_STREQ(C(val_name(req->data)), "get-config");
    // Namespaces are compared by name because the ids are numbers handed out by the registry. The
    // operation, its source and the running leaf must each be in the NETCONF namespace; a wrong
    // one at any level would change the request's meaning.
    EXPECT_STREQ(C(xmlns_get_ns_name(req->data->nsid)), C(NC_URN));
    val_value_t *source = val_get_first_child(req->data);
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(C(val_name(source)), "source");
    EXPECT_STREQ(C(xmlns_get_ns_name(source->nsid)), C(NC_URN));
    val_value_t *running = val_get_first_child(source);
    ASSERT_NE(running, nullptr);
    EXPECT_STREQ(C(xmlns_get_ns_name(running->nsid)), C(NC_URN));

    // A second line while the reply is outstanding runs nothing.
    expect_logged_error("session is busy");
    EXPECT_EQ(run("get-config source=running"), STATUS_OPERATION_FAILED);
    // Still one entry, the first request: the refused line neither added to the queue nor replaced
    // it.
    EXPECT_EQ(dlq_count(&mscb->reqQ), 1u);

    // The reply makes the session ready again.
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    mgr_ses_free_session(sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, HttpCloseSessionFreedOnlyWhenSettled) {
    velorin_test::RestconfServer server;
    std::string err;
    ASSERT_TRUE(server.start({}, &err)) << err;
    tessor_vars_get_cfgvars()->batchmode = true;
    mgr_io_set_stdin_handler(nullptr);

    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    // The allowed protocols are passed as a bit mask. Only the RESTCONF bit is set here, so the
    // session cannot use another protocol.
    ASSERT_EQ(mgr_ses_new_session(X("admin"), X("secret"), nullptr, nullptr, true, nullptr,
                                  nullptr, nullptr, X("127.0.0.1"),
                                  static_cast<uint16_t>(server.port()), SES_TRANSPORT_HTTP, 2,
                                  nullptr, &sid, nullptr, nullptr, 1u << QORV_PROTO_RESTCONF,
                                  session_cb_, false, false, -1, &scb),
              STATUS_OK);
    // The engine's part of the RESTCONF bring-up, in short: the module list, then ready.
    // The transport is up once the peer's address is known.
    ASSERT_TRUE(run_until([&] {
        return scb->peeraddr != nullptr || scb->state == SES_STATE_CLOSED;
    }));
    // The wait above also ends when the session closes, so this check tells a working transport
    // from a failed one.
    ASSERT_EQ(scb->state, SES_STATE_ENTRY_POINT_WAIT);
    scb->state = SES_STATE_HELLO_WAIT;
    // Static, because the reply callback captures nothing and still has to store its result where
    // the test can read it.
    static val_value_t *modules = nullptr;
    mgr_rpc_req_t *get = mgr_rpc_new_request(scb);
    ASSERT_NE(get, nullptr);
    get->method = MGR_HTTP_METHOD_GET;
    get->msg_encoding = 2;
    get->protocol = QORV_PROTO_RESTCONF;
    get->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, 2,
                                      mgr_http_get_entry_point(scb, QORV_PROTO_RESTCONF),
                                      X("/data/ietf-yang-library:modules-state"));
    get->timeout = 10;
    ASSERT_EQ(mgr_rpc_send_request(scb, get,
                                   [](ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
                                       // A callback may come without a reply, so rpy is tested
                                       // first. The tree is moved out and the field set to null,
                                       // or freeing the reply would also free the tree that
                                       // modules now points to.
                                       if (rpy != nullptr) {
                                           modules = rpy->reply;
                                           rpy->reply = nullptr;
                                       }
                                       // The callback disposes of both the request and the reply,
                                       // so the test must not touch get after this has run.
                                       mgr_rpc_free_request(req);
                                       mgr_rpc_free_reply(rpy);
                                       return true;
                                   }),
              STATUS_OK);
    ASSERT_TRUE(run_until([&] { return modules != nullptr; }));
    // The module list has to be processed before the session is marked ready, since commands may
    // be sent from then on.
    ASSERT_EQ(mgr_hello_process_restconf(scb, modules), STATUS_OK);
    val_free_value(modules);
    modules = nullptr;
    scb->state = SES_STATE_READY;
    scb->protocol = QORV_PROTO_RESTCONF;
    session_cb_->mgr_sid = sid;
    session_cb_->state = MGR_STATE_READY;

    EXPECT_EQ(run("close-session"), STATUS_OK);
    // run comes back while the close is still under way, so the state is waiting and not yet idle.
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_CLOSE));
    // The manager library still owns the request: the session must still be there.
    EXPECT_EQ(mgr_ses_get_scb(sid), scb);
    EXPECT_EQ(session_cb_->mgr_sid, sid);
    // Once the request is settled the manager session goes.
    EXPECT_TRUE(run_until([&] { return session_cb_->mgr_sid == 0; }));
    EXPECT_TRUE(run_until([&] { return mgr_ses_get_scb(sid) == nullptr; }, 2000));
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, ParseDefWithServerModules) {
    // shared-op is in both modules, only-in-b-op in one, and get-config repeats a name from the
    // client's NETCONF module, which gives one case for each rule of the lookup.
    const char *texts[] = {
        "module srv-a { yang-version 1.1; namespace \"urn:velorin:test:srv-a\"; prefix sa;\n"
        "  rpc shared-op; rpc get-config; }\n",
        "module srv-b { yang-version 1.1; namespace \"urn:velorin:test:srv-b\"; prefix sb;\n"
        "  rpc shared-op; rpc only-in-b-op; }\n",
    };
    int n = 0;
    for (const char *text : texts) {
        fs::path file = root_ / ("srv" + std::to_string(n++) + ".yang");
        etest::write_file(file, text);
        qorv_module_t *mod = nullptr;
        ASSERT_EQ(qorvmod_load_module(X(file.c_str()), nullptr, nullptr, &mod), STATUS_OK);
        // Appended in load order, so srv-a stands before srv-b in the session's list. Order does
        // not settle a clash between them, as the shared-op case shows.
        dlq_enque(new_modptr(mod, nullptr, nullptr), &session_cb_->modptrQ);
    }
    session_cb_->state = MGR_STATE_READY;   // the session's modules count once connected

    auto resolve = [&](const char *text, status_t *res) -> std::string {
        std::vector<xmlChar> line(text, text + strlen(text) + 1);
        qorv_node_t kind = QORV_NT_OBJ;
        uint32_t len = 0;
        auto *obj = static_cast<obj_template_t *>(
            parse_def(server_cb_, session_cb_, &kind, line.data(), &len, res));
        return obj != nullptr ? C(obj_get_mod_name(obj)) : "<none>";
    };
    status_t res = STATUS_OK;
    // The client's NETCONF module wins over a server module with the same RPC name.
    EXPECT_EQ(resolve("get-config", &res), "quib-netconf");
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_EQ(resolve("only-in-b-op", &res), "srv-b");
    // The prefix sb picks srv-b directly, so the name shared with srv-a is no longer ambiguous.
    // The next line shows that abbreviations work for server modules too.
    EXPECT_EQ(resolve("sb:shared-op", &res), "srv-b");
    EXPECT_EQ(resolve("only-in-b", &res), "srv-b");
    // The same name in two server modules: ambiguous, and both are listed.
    vtest::clear_logged_text();
    EXPECT_EQ(resolve("shared-op", &res), "<none>");
    EXPECT_EQ(res, STATUS_AMBIGUOUS_COMMAND);
    EXPECT_NE(vtest::logged_text().find("srv-a"), std::string::npos) << vtest::logged_text();
    EXPECT_NE(vtest::logged_text().find("srv-b"), std::string::npos);
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(Dispatch, PromptForms) {
    auto prompt = [&](uint32_t size) {
        // One byte more than get_prompt is told about, filled with 'x' as a guard. If that last
        // byte changes, the prompt was written past its size.
        std::vector<xmlChar> buff(size + 1, 'x');
        get_prompt(server_cb_, session_cb_, buff.data(), size);
        EXPECT_EQ(buff[size], 'x') << "never more than the size";
        return std::string(C(buff.data()));
    };
    EXPECT_EQ(prompt(197), "> ");
    // "> " needs 3 bytes with its terminator. In 2 bytes only ">" fits, and the text must still be
    // terminated.
    EXPECT_EQ(prompt(2), ">");
    server_cb_->filled_cmd_name = X("get-config");
    EXPECT_EQ(prompt(197), ":get-config> ");
    // ":get-config> " is 13 characters and needs 14 bytes, so with 8 the command name is left out
    // and the plain prompt is used instead of a cut one.
    EXPECT_EQ(prompt(8), "> ");
    // The field was pointed at a string literal, so it is cleared before later code can take it
    // for memory to free.
    server_cb_->filled_cmd_name = nullptr;
    server_cb_->climore = true;
    EXPECT_EQ(prompt(197), "more> ");
    server_cb_->climore = false;
    // Connected, prompt type brief: no user or server.
    session_cb_->state = MGR_STATE_READY;
    session_cb_->session_vars.prompt_type = 1;
    EXPECT_EQ(prompt(197), "> ");
    session_cb_->state = MGR_STATE_IDLE;
}
