// Interactive filling through the real line editor on a pseudo-terminal: the test types
// the answers on the master side, the engine asks on the slave side. One fixture module
// holds an RPC per object kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <libtecla.h>

#include "engine_started.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_vars.h"
#include "qorv/var.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "test_support/log_check.h"


namespace {

const char kModule[] = R"(module fill-fixture {
  yang-version 1.1;
  namespace "urn:velorin:test:fill-fixture";
  prefix ff;
  import quib-qorv { prefix qorv; }
  rpc leafs {
    input {
      leaf name { type string; mandatory true; }
      leaf count { type uint8; default 3; }
    }
  }
  rpc secret {
    input { leaf pw { type string; mandatory true; qorv:password; } }
  }
  rpc confirm {
    input { leaf pin { type string; mandatory true; qorv:confirm-data; } }
  }
  rpc choose {
    input {
      choice how {
        mandatory true;
        case fast { leaf speed { type uint32; mandatory true; } }
        case slow { leaf delay { type uint32; mandatory true; } }
      }
    }
  }
  rpc fetch {
    input {
      container source {
        choice src {
          mandatory true;
          leaf running { type empty; }
          leaf startup { type empty; }
        }
      }
      leaf depth { type uint8; }
    }
  }
  rpc kinds {
    input {
      leaf flag { type empty; }
      leaf-list tag { type string; }
      container opts { presence "options"; leaf level { type uint8; } }
    }
  }
  container box {
    leaf name { type string; }
    leaf-list tag { type string; }
    list item { key id; leaf note { type string; } leaf id { type uint8; } }
  }
  container pick {
    choice speed {
      mandatory true;
      case fast { leaf rate { type uint32; mandatory true; } }
      case slow { leaf delay { type uint32; mandatory true; } leaf unit { type string; } }
    }
  }
  container stats { config false; leaf hits { type uint32; } }
}
)";

class Fill : public etest::EngineStarted {
protected:
    void SetUp() override {
        EngineStarted::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        etest::write_file(root_ / "fill-fixture.yang", kModule);
        ASSERT_EQ(qorvmod_load_module(X((root_ / "fill-fixture.yang").c_str()), nullptr, nullptr,
                                      &mod_),
                  STATUS_OK);
        ASSERT_EQ(pty_.open_pty(80), 0);
        in_ = pty_.in;
        out_ = pty_.out;
        master_ = pty_.master;
        // A dumb terminal: "?" arrives as text (an xterm binds it to the help key).
        ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, in_, out_, "dumb"), 0);
    }

    void TearDown() override {
        if (server_cb_ != nullptr && server_cb_->cli_gl != nullptr) {
            pemb_gl_change_terminal(server_cb_->cli_gl, stdin, stdout, getenv("TERM"));
        }
        pty_.close_pty();
        EngineStarted::TearDown();
    }

    // Type the answers, then fill the input of 'rpc'; the set is kept in valset_.
    status_t fill(const char *rpcname, const std::string &answers) {
        obj_template_t *rpc = qorv_find_rpc(mod_, X(rpcname));
        EXPECT_NE(rpc, nullptr);
        if (rpc == nullptr) {
            return STATUS_INTERNAL_PTR;
        }
        EXPECT_EQ(write(master_, answers.data(), answers.size()),
                  static_cast<ssize_t>(answers.size()));
        val_free_value(valset_);
        valset_ = val_new_value();
        val_init_from_template(valset_, obj_get_input(rpc));
        bool dropped = false;
        status_t res =
            fill_valset(server_cb_, session_cb_, rpc, valset_, nullptr, true, false, &dropped);
        drain();
        EXPECT_FALSE(dropped);
        return res;
    }

    std::string value(const char *name) {
        val_value_t *val = val_find_child(valset_, nullptr, X(name));
        if (val == nullptr) {
            return "<none>";
        }
        xmlChar *text = val_make_sprintf_string(val);
        std::string out = text != nullptr ? C(text) : "";
        free(text);
        return out;
    }

    void drain() {
        const int flags = fcntl(master_, F_GETFL);
        fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        char buff[4096];
        while (read(master_, buff, sizeof buff) > 0) {
        }
        fcntl(master_, F_SETFL, flags);
    }

    std::string history() {
        FILE *fp = tmpfile();
        gl_show_history(server_cb_->cli_gl, fp, "%H\n", 0, -1);
        rewind(fp);
        std::string out;
        char buff[512];
        while (fgets(buff, sizeof buff, fp) != nullptr) {
            out += buff;
        }
        fclose(fp);
        return out;
    }

    void TearDownValues() { val_free_value(valset_); valset_ = nullptr; }

    // $x cleared, the answers typed, 'line' run (its status in *res): $x afterwards.
    val_value_t *fill_into_x(const char *line, const char *typed, status_t *res) {
        for (var_type_t kind : {VAR_TYP_LOCAL, VAR_TYP_GLOBAL}) {
            (void)var_unset(server_cb_->runstack_context, X("x"), 1, kind);
        }
        const size_t len = strlen(typed);
        if (len != 0) {
            EXPECT_EQ(write(master_, typed, len), static_cast<ssize_t>(len));
        }
        *res = run(line);
        drain();
        return var_find(server_cb_->runstack_context, X("x"));
    }

    qorv_module_t *mod_ = nullptr;
    val_value_t *valset_ = nullptr;
    etest::RawPty pty_;
    int master_ = -1;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
};

struct Answers {
    const char *name;
    bool optional;
    const char *rpc;
    const char *typed;
    status_t res;
    const char *parm;
    const char *value;
    const char *printed;   // NULL: nothing to look for
};

}  // namespace

TEST_F(Fill, AnswerGrammar) {
    const Answers rows[] = {
        {"value", false, "leafs", "alpha\n", STATUS_OK, "name", "alpha", "Enter string value"},
        {"brief help first", false, "leafs", "?\nalpha\n", STATUS_OK, "name", "alpha", nullptr},
        {"full help first", false, "leafs", "??\nalpha\n", STATUS_OK, "name", "alpha", nullptr},
        {"cancel", false, "leafs", "?c\n", STATUS_CANCELED, "name", "<none>", "leafs command canceled"},
        {"skip", false, "leafs", "?s\n", STATUS_OK, "name", "<none>", "name parameter skipped"},
        {"default taken", true, "leafs", "beta\n\n", STATUS_OK, "count", "3", "[3]"},
        {"flag default N", true, "kinds", "\ndone\nN\nN\n", STATUS_OK, "flag", "<none>", "[N]"},
        {"flag set", true, "kinds", "y\n?s\nN\n", STATUS_OK, "flag", "", nullptr},
        {"leaf-list twice", true, "kinds", "N\na\nY\nb\nN\nN\n", STATUS_OK, "tag", "a", nullptr},
        {"optional container skipped", true, "kinds", "N\n?s\nN\n", STATUS_OK, "opts", "<none>",
         "Add optional container 'opts'?"},
        {"optional container cancels", true, "kinds", "N\n?s\nC\n", STATUS_CANCELED, "opts",
         "<none>", nullptr},
    };
    for (const Answers &row : rows) {
        SCOPED_TRACE(row.name);
        vtest::clear_logged_text();
        server_cb_->get_optional = row.optional;
        EXPECT_EQ(fill(row.rpc, row.typed), row.res);
        EXPECT_EQ(value(row.parm), row.value);
        if (row.printed != nullptr) {
            EXPECT_NE(vtest::logged_text().find(row.printed), std::string::npos)
                << vtest::logged_text();
        }
    }
    server_cb_->get_optional = false;
    TearDownValues();
}

TEST_F(Fill, PasswordStaysOutOfHistoryAndEchoComesBack) {
    // A real terminal keeps a history.
    ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, in_, out_, "xterm"), 0);
    EXPECT_EQ(fill("leafs", "visible\r"), STATUS_OK);
    EXPECT_NE(history().find("visible"), std::string::npos);
    EXPECT_EQ(fill("secret", "hunter2\r"), STATUS_OK);
    EXPECT_EQ(value("pw"), "hunter2");
    EXPECT_EQ(gl_echo_mode(server_cb_->cli_gl, -1), 1);
    EXPECT_EQ(history().find("hunter2"), std::string::npos);
    // Answers after the secret one are recorded again.
    EXPECT_EQ(fill("leafs", "later\r"), STATUS_OK);
    EXPECT_NE(history().find("later"), std::string::npos) << history();
    // A failed read (end of input) restores the echo too.
    EXPECT_EQ(fill("secret", "\x04"), STATUS_READ_FAILED);
    EXPECT_EQ(gl_echo_mode(server_cb_->cli_gl, -1), 1);
    TearDownValues();
}

TEST_F(Fill, ConfirmDataAndRetries) {
    // On a real terminal, with a history: confirm-data answers stay out of it.
    ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, in_, out_, "xterm"), 0);
    EXPECT_EQ(fill("confirm", "1234\r1234\r"), STATUS_OK);
    EXPECT_EQ(value("pin"), "1234");
    EXPECT_EQ(history().find("1234"), std::string::npos) << history();
    ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, in_, out_, "dumb"), 0);
    server_cb_->confirm_data_retries = 2;
    vtest::clear_logged_text();
    EXPECT_EQ(fill("confirm", "1\n2\n1\n3\n"), STATUS_CANCELED);
    EXPECT_EQ(value("pin"), "<none>");
    EXPECT_NE(vtest::logged_text().find("Values do not match. Try again."), std::string::npos);
    EXPECT_EQ(server_cb_->confirm_count, 0u);
    TearDownValues();
}

TEST_F(Fill, ChoiceNumbersNeverWrap) {
    vtest::clear_logged_text();
    // 2^32 + 1 would select case 1 if the number wrapped; 0 is no case of a mandatory choice.
    EXPECT_EQ(fill("choose", "4294967297\n0\n2\n7\n"), STATUS_OK);
    EXPECT_EQ(value("speed"), "<none>");
    EXPECT_EQ(value("delay"), "7");
    const std::string out = vtest::logged_text();
    EXPECT_NE(out.find("Error: invalid value '4294967297'"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: invalid case number '0'"), std::string::npos) << out;
    EXPECT_EQ(fill("choose", "?c\n"), STATUS_CANCELED);
    // A control character typed in an answer (a C1 control here) comes back escaped.
    vtest::clear_logged_text();
    EXPECT_EQ(fill("choose", "a\xc2\x85" "b\n2\n7\n"), STATUS_OK);
    const std::string escaped = vtest::logged_text();
    EXPECT_NE(escaped.find("Error: invalid case number 'a\\xc2\\x85b'"), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find("\xc2\x85"), std::string::npos) << escaped;
    TearDownValues();
}

TEST_F(Fill, BatchModeAsksNothing) {
    tessor_vars_get_cfgvars()->batchmode = true;
    status_t res = STATUS_OK;
    // The missing mandatory parameter is reported by the instance check, not asked; a
    // container holding a mandatory choice counts as one (the request is not sent).
    const struct {
        const char *rpc, *line, *missing;
    } refused[] = {
        {"leafs", "", "missing mandatory node 'name'"},
        {"fetch", "depth=2", "missing mandatory node 'source'"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.rpc);
        vtest::expect_logged_error(row.missing);
        val_value_t *val = get_valset(server_cb_, session_cb_, qorv_find_rpc(mod_, X(row.rpc)),
                                      X(row.line), &res);
        EXPECT_NE(res, STATUS_OK);
        val_free_value(val);
    }
    obj_template_t *rpc = qorv_find_rpc(mod_, X("leafs"));
    ASSERT_NE(rpc, nullptr);
    val_value_t *val = get_valset(server_cb_, session_cb_, rpc, X("name=x"), &res);
    EXPECT_EQ(res, STATUS_OK);
    ASSERT_NE(val, nullptr);
    EXPECT_STREQ(C(val_get_str(val_find_child(val, nullptr, X("name")))), "x");
    val_free_value(val);
}

// A container without presence that holds a mandatory choice (the <source> of
// <get-config>) is mandatory: asked without the optional-container question, and the
// cancel names the command.
TEST_F(Fill, ContainerHoldingAMandatoryChoiceIsAsked) {
    vtest::clear_logged_text();
    EXPECT_EQ(fill("fetch", "2\n"), STATUS_OK);
    val_value_t *source = val_find_child(valset_, nullptr, X("source"));
    ASSERT_NE(source, nullptr);
    EXPECT_NE(val_find_child(source, nullptr, X("startup")), nullptr);
    std::string out = vtest::logged_text();
    EXPECT_EQ(out.find("Add optional container"), std::string::npos) << out;
    EXPECT_NE(out.find("Enter case number [1 - 2]"), std::string::npos) << out;
    EXPECT_EQ(value("depth"), "<none>");

    vtest::clear_logged_text();
    EXPECT_EQ(fill("fetch", "?c\n"), STATUS_CANCELED);
    out = vtest::logged_text();
    EXPECT_NE(out.find("fetch command canceled"), std::string::npos) << out;
    TearDownValues();
}

TEST_F(Fill, BadDataModes) {
    struct Row {
        qorv_baddata_t mode;
        const char *typed;
        bool ok;
        const char *count;
        const char *printed;
    };
    const Row rows[] = {
        {QORV_BAD_DATA_CHECK, "n\n300\nN\n5\n", true, "5", "Should this value be used anyway?"},
        {QORV_BAD_DATA_CHECK, "n\n300\nmaybe\n?s\n", true, "<none>", "Invalid input."},
        {QORV_BAD_DATA_CHECK, "n\n300\nY\n", true, nullptr, nullptr},
        {QORV_BAD_DATA_ERROR, "n\n300\n", false, "<none>", "set parameter 'count' failed"},
        {QORV_BAD_DATA_IGNORE, "n\n300\n", true, nullptr, nullptr},
    };
    server_cb_->get_optional = true;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        tessor_vars_get_cfgvars()->session_vars.baddata = row.mode;
        vtest::clear_logged_text();
        if (row.mode == QORV_BAD_DATA_ERROR) {
            vtest::expect_logged_error("set parameter 'count' failed");
        }
        status_t res = fill("leafs", row.typed);
        EXPECT_EQ(res == STATUS_OK, row.ok) << res;
        EXPECT_EQ(value("name"), "n");
        if (row.count != nullptr) {
            EXPECT_EQ(value("count"), row.count);
        }
        if (row.printed != nullptr) {
            EXPECT_NE(vtest::logged_text().find(row.printed), std::string::npos)
                << vtest::logged_text();
        }
    }
    server_cb_->get_optional = false;
    TearDownValues();
}

// The fill command by the target's kind: what is typed ends up in the pending variable;
// the document root and state data are refused with their own messages.
TEST_F(Fill, FillCommandByTargetKind) {
    struct Row {
        const char *line;
        const char *typed;
        status_t res;
        const char *error;    // NULL: none expected
        const char *text;     // NULL: $x must not exist
    };
    const Row rows[] = {
        {"$x = fill target=/ff:box/ff:name", "abc\n", STATUS_OK, nullptr, "abc"},
        {"$x = fill target=/ff:box/ff:tag", "red\n", STATUS_OK, nullptr, "red"},
        // A starting value given by the path is taken as it is.
        {"$x = fill target=/ff:box/ff:tag[.='blue']", "", STATUS_OK, nullptr, "blue"},
        {"$x = fill target=/", "", STATUS_OPERATION_NOT_SUPPORTED,
         "The document root is not allowed here as a target", nullptr},
        {"$x = fill target=/ff:stats", "", STATUS_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT,
         "is not a config=true node", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        if (row.error != nullptr) {
            vtest::expect_logged_error(row.error);
        }
        status_t res = STATUS_OK;
        val_value_t *x = fill_into_x(row.line, row.typed, &res);
        EXPECT_EQ(res, row.res);
        if (row.text == nullptr) {
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(server_cb_->result_name, nullptr);   // the assignment was dropped
            continue;
        }
        ASSERT_NE(x, nullptr);
        xmlChar *text = val_make_sprintf_string(x);
        EXPECT_STREQ(C(text), row.text);
        free(text);
    }
}


// A list target is filled as one entry, keys first (the fixture's key comes after 'note'
// in the schema), and assigned; a choice below a target is asked for its case. A choice
// or case has no place in a data path, so naming one is refused and assigns nothing.
TEST_F(Fill, FillCommandFillsListEntriesAndChoices) {
    struct Child {
        const char *name;
        const char *text;   // NULL: the child must be absent
    };
    struct Row {
        const char *line;
        const char *typed;
        status_t res;
        const char *error;   // NULL: none expected
        std::vector<Child> children;   // empty with STATUS_OK: not checked
    };
    const Row rows[] = {
        {"$x = fill target=/ff:box/ff:item", "7\n", STATUS_OK, nullptr,
         {{"id", "7"}, {"note", nullptr}}},
        {"$x = fill target=/ff:box/ff:item optional", "9\nhello\n", STATUS_OK, nullptr,
         {{"id", "9"}, {"note", "hello"}}},
        // A key given by the path is kept, not asked again.
        {"$x = fill target=/ff:box/ff:item[ff:id='4']", "", STATUS_OK, nullptr, {{"id", "4"}}},
        // The case's optional leaf is asked too (skipped here).
        {"$x = fill target=/ff:pick", "2\n5\n?s\n", STATUS_OK, nullptr,
         {{"delay", "5"}, {"unit", nullptr}, {"rate", nullptr}}},
        {"$x = fill target=/ff:pick/ff:speed", "", STATUS_DEFINITION_NOT_FOUND,
         "no object 'speed' in path", {}},
        {"$x = fill target=/ff:pick/ff:speed/ff:slow", "", STATUS_DEFINITION_NOT_FOUND,
         "no object 'speed' in path", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        if (row.error != nullptr) {
            vtest::expect_logged_error(row.error);
            vtest::expect_logged_error("validate XPath target");
        }
        status_t res = STATUS_OK;
        val_value_t *x = fill_into_x(row.line, row.typed, &res);
        EXPECT_EQ(res, row.res);
        if (row.res != STATUS_OK) {
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(server_cb_->result_name, nullptr);   // the assignment was dropped
            continue;
        }
        ASSERT_NE(x, nullptr);
        for (const Child &child : row.children) {
            val_value_t *val = val_find_child(x, nullptr, X(child.name));
            if (child.text == nullptr) {
                EXPECT_EQ(val, nullptr) << child.name;
                continue;
            }
            ASSERT_NE(val, nullptr) << child.name;
            xmlChar *text = val_make_sprintf_string(val);
            EXPECT_STREQ(C(text), child.text) << child.name;
            free(text);
        }
    }
}


// The editor waits for an answer on a dumb terminal: the inactivity callback, which makes
// libtecla crash there, is off while the terminal is dumb and back on with any other.
TEST_F(Fill, AnswerAwaitedOnADumbTerminal) {
    GetLine *gl = server_cb_->cli_gl;
    ASSERT_EQ(pemb_gl_change_terminal(gl, in_, out_, "xterm"), 0);
    EXPECT_TRUE(pemb_gl_timeout_installed(gl));
    ASSERT_EQ(pemb_gl_change_terminal(gl, in_, out_, "dumb"), 0);
    EXPECT_FALSE(pemb_gl_timeout_installed(gl));
    (void)var_unset(server_cb_->runstack_context, X("x"), 1, VAR_TYP_LOCAL);
    // The answer comes once the editor waits (the wait is what used to crash); the pause
    // only makes the wait real, the result does not depend on it.
    std::thread typist([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(master_, "late\n", 5), 5);
    });
    const status_t res = run("$x = fill target=/ff:box/ff:name");
    typist.join();
    drain();
    EXPECT_EQ(res, STATUS_OK);
    val_value_t *x = var_find(server_cb_->runstack_context, X("x"));
    ASSERT_NE(x, nullptr);
    xmlChar *text = val_make_sprintf_string(x);
    EXPECT_STREQ(C(text), "late");
    free(text);
}
