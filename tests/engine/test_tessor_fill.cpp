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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include <libtecla.h>

#include "engine_started.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_vars.h"
#include "qorv/var.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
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
  rpc pair {
    input {
      choice how {
        mandatory true;
        case fast {
          leaf speed { type uint32; mandatory true; }
          leaf burst { type uint32; mandatory true; }
        }
        case slow { leaf delay { type uint32; mandatory true; } }
      }
    }
  }
  rpc menu {
    input {
      choice mode {
        default gone;
        case auto { leaf auto { type empty; } }
        case manual { leaf level { type uint8; mandatory true; } }
        case gone { status obsolete; leaf old { type uint8; status obsolete; } }
      }
    }
  }
  rpc names {
    input {
      leaf-list server { type string; default "ns1"; default "ns2"; }
    }
  }
  container probe {
    action ping { description "Takes no input of its own."; }
  }
  container unit {
    action restart {
      input { leaf delay { type uint8; mandatory true; } }
      output { leaf result { type string; } }
    }
  }
}
)";

// A module loaded into a schema-mount root: its RPC is one of a mounted schema.
const char kMounted[] = R"(module fill-mounted {
  yang-version 1.1;
  namespace "urn:velorin:test:fill-mounted";
  prefix fm;
  rpc reboot {
    input { leaf delay { type uint8; mandatory true; } }
  }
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
        return fill_in(rpc, obj_get_input(rpc), answers, true);
    }

    // Type the answers, then fill a value set of 'obj' as command 'cmd' does (with or
    // without ask-mandatory); the set is kept in valset_.
    status_t fill_in(obj_template_t *cmd, obj_template_t *obj, const std::string &answers,
                     bool iswrite) {
        EXPECT_EQ(write(master_, answers.data(), answers.size()),
                  static_cast<ssize_t>(answers.size()));
        val_free_value(valset_);
        valset_ = val_new_value();
        val_init_from_template(valset_, obj);
        bool dropped = false;
        status_t res =
            fill_valset(server_cb_, session_cb_, cmd, valset_, nullptr, iswrite, false, &dropped);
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

    // Type the answers, then take the input of 'rpcname' from 'line' as a command
    // handler does (parse, fill, instance check); the set is kept in valset_.
    status_t from_line(const char *rpcname, const char *line, const std::string &answers) {
        obj_template_t *rpc = qorv_find_rpc(mod_, X(rpcname));
        EXPECT_NE(rpc, nullptr);
        if (rpc == nullptr) {
            return STATUS_INTERNAL_PTR;
        }
        if (!answers.empty()) {
            EXPECT_EQ(write(master_, answers.data(), answers.size()),
                      static_cast<ssize_t>(answers.size()));
        }
        val_free_value(valset_);
        status_t res = STATUS_OK;
        valset_ = get_valset(server_cb_, session_cb_, rpc, X(line), &res);
        drain();
        return res;
    }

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
        // A mandatory node skipped leaves a gap: 2001 once the level is walked.
        {"skip", false, "leafs", "?s\n", STATUS_SKIPPED, "name", "<none>",
         "name parameter skipped"},
        {"default taken", true, "leafs", "beta\n\n", STATUS_OK, "count", "3", "[3]"},
        {"flag default N", true, "kinds", "\ndone\nN\nN\n", STATUS_OK, "flag", "<none>", "[N]"},
        {"flag set", true, "kinds", "y\n?s\nN\n", STATUS_OK, "flag", "", nullptr},
        {"leaf-list twice", true, "kinds", "N\na\nY\nb\nN\nN\n", STATUS_OK, "tag", "a", nullptr},
        {"optional container skipped", true, "kinds", "N\n?s\nN\n", STATUS_OK, "opts", "<none>",
         "Add optional container 'opts'?"},
        {"optional container cancels", true, "kinds", "N\n?s\nC\n", STATUS_CANCELED, "opts",
         "<none>", nullptr},
        // Skipped means nothing to do: content lacking a node the user skipped (a
        // mandatory leaf or choice, a case begun, a refused value then skipped) is
        // incomplete, 2001 once the rest is asked; optional nodes leave no gap.
        {"mandatory choice", false, "choose", "?s\n", STATUS_SKIPPED, "speed", "<none>",
         "how choice skipped"},
        {"case begun", false, "pair", "1\n5\n?s\n", STATUS_SKIPPED, "speed", "5",
         "burst parameter skipped"},
        {"case begun, rest skipped", false, "pair", "1\n5\n?se\n", STATUS_SKIPPED, "burst",
         "<none>", nullptr},
        {"refused value skipped", false, "choose", "1\n99999999999\n?se\n", STATUS_SKIPPED,
         "speed", "<none>", "Should this value be used anyway?"},
        {"refused value kept out", false, "choose", "1\n99999999999\nN\n8\n", STATUS_OK,
         "speed", "8", nullptr},
        {"optional skipped", true, "leafs", "n\n?se\n", STATUS_OK, "name", "n",
         "count parameter skipped"},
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

// The choice of a command's input, by what the line already holds: a case given on the
// line is completed with what it lacks (asked under the case's header), otherwise the
// menu chooses one. The prompts and the value set they give.
TEST_F(Fill, ChoiceCompletedFromTheLine) {
    struct Row {
        const char *name;
        const char *line;
        const char *typed;
        status_t res;
        std::vector<std::pair<const char *, const char *>> values;   // name, text or "<none>"
        std::vector<const char *> printed;
        std::vector<const char *> not_printed;
    };
    const Row rows[] = {
        {"case on the line, its other leaf asked", "speed=5", "9\n", STATUS_OK,
         {{"speed", "5"}, {"burst", "9"}, {"delay", "<none>"}},
         {"Filling mandatory case", "Enter uint32 value for leaf <burst>"},
         {"Enter case number"}},
        {"case on the line, complete", "delay=3", "", STATUS_OK,
         {{"delay", "3"}, {"speed", "<none>"}},
         {},
         {"Enter case number", "Enter uint32 value", "Filling"}},
        {"nothing on the line: the menu", "", "1\n4\n6\n", STATUS_OK,
         {{"speed", "4"}, {"burst", "6"}},
         {"Enter case number [1 - 2]", "Filling mandatory case"},
         {}},
        {"case on the line, cancel", "burst=2", "?c\n", STATUS_CANCELED,
         {{"burst", "2"}, {"speed", "<none>"}},
         {"pair command canceled"},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vtest::clear_logged_text();
        EXPECT_EQ(from_line("pair", row.line, row.typed), row.res);
        for (const auto &[name, text] : row.values) {
            EXPECT_EQ(value(name), text) << name;
        }
        const std::string out = vtest::logged_text();
        for (const char *text : row.printed) {
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        }
        for (const char *text : row.not_printed) {
            EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
        }
    }
    TearDownValues();
}

// Called for a choice whose case is already set, get_choice asks for the rest of that
// case; with nothing missing it asks nothing.
TEST_F(Fill, ChoiceWithACaseSetAsksForTheRest) {
    obj_template_t *rpc = qorv_find_rpc(mod_, X("pair"));
    ASSERT_NE(rpc, nullptr);
    // The choice, above a leaf of one of its cases.
    obj_template_t *speed = obj_find_child(obj_get_input(rpc), nullptr, X("speed"));
    ASSERT_NE(speed, nullptr);
    obj_template_t *how = obj_get_parent(obj_get_parent(speed));
    ASSERT_TRUE(obj_is_choice(how));
    struct Row {
        const char *line;
        const char *typed;
        bool asked;
        const char *burst;
    };
    const Row rows[] = {
        {"speed=5", "8\n", true, "8"},
        {"speed=5 burst=1", "", false, "1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        status_t res = STATUS_OK;
        bool complete = false;
        val_free_value(valset_);
        valset_ = parse_rpc_cli(server_cb_, rpc, X(row.line), &res, &complete, nullptr);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(valset_, nullptr);
        const size_t len = strlen(row.typed);
        if (len != 0) {
            ASSERT_EQ(write(master_, row.typed, len), static_cast<ssize_t>(len));
        }
        vtest::clear_logged_text();
        bool dropped = false;
        EXPECT_EQ(get_choice(server_cb_, session_cb_, rpc, how, valset_, nullptr, true, false,
                             &dropped),
                  STATUS_OK);
        drain();
        const std::string out = vtest::logged_text();
        EXPECT_EQ(out.find("Enter more parameters to complete the choice:") != std::string::npos,
                  row.asked)
            << out;
        EXPECT_EQ(out.find("Enter case number"), std::string::npos) << out;
        EXPECT_EQ(value("burst"), row.burst);
        EXPECT_EQ(value("delay"), "<none>");
    }
    TearDownValues();
}

// The menu numbers the cases that show a writable node; one that cannot be filled (an
// obsolete case here, also the choice's default) gives "No case to fill for this
// choice" and leaves the choice out.
TEST_F(Fill, NoCaseToFill) {
    struct Row {
        const char *typed;
        const char *level;
        const char *old;
        bool none_to_fill;
    };
    const Row rows[] = {
        {"2\n7\n", "7", "<none>", false},
        {"3\n", "<none>", "<none>", true},
        {"\n", "<none>", "<none>", true},
    };
    server_cb_->get_optional = true;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        vtest::clear_logged_text();
        EXPECT_EQ(fill("menu", row.typed), STATUS_OK);
        EXPECT_EQ(value("level"), row.level);
        EXPECT_EQ(value("old"), row.old);
        const std::string out = vtest::logged_text();
        EXPECT_NE(out.find("Enter choice number [0 - 3], [ENTER] for default (gone)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("3: case gone:"), std::string::npos) << out;
        EXPECT_EQ(out.find("Error: No case to fill for this choice") != std::string::npos,
                  row.none_to_fill)
            << out;
    }
    server_cb_->get_optional = false;
    TearDownValues();
}

// While the fill headers are on, each level says what it fills: the container, the
// choice and the chosen case; with them off, only the questions.
TEST_F(Fill, LevelHeaders) {
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers ? "headers on" : "headers off");
        server_cb_->fill_headers = headers;
        vtest::clear_logged_text();
        EXPECT_EQ(fill("fetch", "1\n"), STATUS_OK);
        const std::string out = vtest::logged_text();
        for (const char *text : {"\nFilling container /fill-fixture:fetch/input/source:",
                                 "\nFilling choice /fill-fixture:fetch/input/source/src:",
                                 "\nFilling mandatory case /fill-fixture:fetch/input/source/running:"}) {
            EXPECT_EQ(out.find(text) != std::string::npos, headers) << text << "\n" << out;
        }
        EXPECT_NE(out.find("Enter case number [1 - 2]"), std::string::npos) << out;
    }
    server_cb_->fill_headers = true;
    TearDownValues();
}

// An action and an RPC of a mounted schema are filled from their input, below their own
// node, under a header naming them; their output is no part of the request.
TEST_F(Fill, ActionAndMountedRpcInput) {
    obj_template_t *actcmd = obj_find_template_top(get_tessor_mod(), nullptr, X("action"));
    ASSERT_NE(actcmd, nullptr);
    obj_template_t *restart = obj_find_template_path(mod_, X("/fill-fixture:unit/restart"));
    ASSERT_NE(restart, nullptr);
    ASSERT_TRUE(obj_is_action(restart));

    // The mounted module, loaded while a mount root is current.
    std::filesystem::create_directories(root_ / "home" / ".velorin" / "modules");
    etest::write_file(root_ / "home" / ".velorin" / "modules" / "fill-mounted.yang", kMounted);
    dlq_hdrT roots;
    dlq_createSQue(&roots);
    qorv_sm_rootcb_t *root = sm_new_rootcb(X("fill-root"), X("fill-fixture"), X("/ff:unit"));
    ASSERT_NE(root, nullptr);
    dlq_enque(root, &roots);
    root->state = SM_STATE_LOADING;
    root->reported = true;
    sm_setup_cur_rootcb(root);
    qorv_module_t *mounted = nullptr;
    EXPECT_EQ(qorvmod_autoload_module(X("fill-mounted"), nullptr, nullptr, &root->modQ, nullptr,
                                      &mounted),
              STATUS_OK);
    obj_template_t *reboot = mounted != nullptr ? qorv_find_rpc(mounted, X("reboot")) : nullptr;
    EXPECT_TRUE(obj_is_sm_rpc(reboot));

    struct Row {
        const char *name;
        obj_template_t *obj;
        const char *header;
    };
    const Row rows[] = {
        {"action", restart, "\nFilling mandatory action /fill-fixture:unit/restart:"},
        {"mounted RPC", reboot, "\nFilling mandatory mounted RPC /fill-mounted:reboot:"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.obj == nullptr) {
            continue;
        }
        vtest::clear_logged_text();
        // As the action command fills its target: without ask-mandatory.
        EXPECT_EQ(fill_in(actcmd, row.obj, "4\n", false), STATUS_OK);
        EXPECT_EQ(value("delay"), "4");
        EXPECT_EQ(val_find_child(valset_, nullptr, X("output")), nullptr);
        EXPECT_EQ(val_find_child(valset_, nullptr, X("input")), nullptr);
        EXPECT_EQ(val_child_cnt(valset_), 1u);
        const std::string out = vtest::logged_text();
        EXPECT_NE(out.find(row.header), std::string::npos) << out;
    }
    sm_setup_cur_rootcb(nullptr);
    sm_clean_rootcbQ(&roots);
    TearDownValues();
}

// Input that is not a terminal is never asked: a missing mandatory parameter or choice
// fails the command naming it, and what waits on the input stays there for the next
// command. The same questions asked directly refuse (or, a yes/no question, answer no).
TEST_F(Fill, PipedInputIsNeverTakenAsAnswers) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *piped = fdopen(fds[0], "r");
    ASSERT_NE(piped, nullptr);
    ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, piped, out_, "dumb"), 0);
    EXPECT_FALSE(fill_can_ask(server_cb_));
    const std::string waiting = "2\n7\nnext-command\n";
    ASSERT_EQ(write(fds[1], waiting.data(), waiting.size()),
              static_cast<ssize_t>(waiting.size()));
    const struct {
        const char *rpc, *line, *missing;
    } rows[] = {
        {"choose", "", "missing mandatory choice 'how'"},
        {"leafs", "", "missing mandatory node 'name'"},
        {"fetch", "depth=1", "missing mandatory node 'source'"},
        {"pair", "speed=1", "missing mandatory node 'burst'"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rpc);
        vtest::clear_logged_text();
        vtest::expect_logged_error(row.missing);
        status_t res = STATUS_OK;
        val_value_t *val =
            get_valset(server_cb_, session_cb_, qorv_find_rpc(mod_, X(row.rpc)), X(row.line), &res);
        EXPECT_NE(res, STATUS_OK);
        val_free_value(val);
        const std::string out = vtest::logged_text();
        EXPECT_EQ(out.find("Enter "), std::string::npos) << out;
        EXPECT_EQ(out.find("Filling"), std::string::npos) << out;
    }
    // Asked directly: the choice and the parameter are refused by name, a yes/no
    // question is answered no, and nothing is read.
    obj_template_t *choose = qorv_find_rpc(mod_, X("choose"));
    val_free_value(valset_);
    valset_ = val_new_value();
    val_init_from_template(valset_, obj_get_input(choose));
    bool dropped = false;
    vtest::expect_logged_error("missing choice '/fill-fixture:choose/input/how'");
    EXPECT_EQ(fill_valset(server_cb_, session_cb_, choose, valset_, nullptr, true, false,
                          &dropped),
              STATUS_MISSING_PARAMETER);
    vtest::expect_logged_error("missing parameter '/fill-fixture:leafs/input/name'");
    EXPECT_EQ(fill("leafs", ""), STATUS_MISSING_PARAMETER);
    uint32_t answer = YESNO_YES;
    EXPECT_EQ(get_yesno(server_cb_, session_cb_, X("Add optional container "), X("opts"),
                        YESNO_YES, &answer),
              STATUS_OK);
    EXPECT_EQ(answer, YESNO_NO);
    vtest::expect_logged_error("missing value '/fill-fixture:box/name'");
    status_t res = STATUS_OK;
    obj_template_t *name = obj_find_template_path(mod_, X("/fill-fixture:box/name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(fill_value(server_cb_, session_cb_, nullptr, name, nullptr, &res, &dropped),
              nullptr);
    EXPECT_EQ(res, STATUS_MISSING_PARAMETER);

    // Everything written is still there, in order.
    const int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    char buff[256] = {};
    const ssize_t n = read(fds[0], buff, sizeof buff - 1);
    EXPECT_EQ(std::string(buff, n > 0 ? static_cast<size_t>(n) : 0), waiting);
    ASSERT_EQ(pemb_gl_change_terminal(server_cb_->cli_gl, in_, out_, "dumb"), 0);
    EXPECT_TRUE(fill_can_ask(server_cb_));
    fclose(piped);
    ::close(fds[1]);
    TearDownValues();
}

namespace {

// The client's own module with one command more, whose parameter 'detail' exists only
// when 'mode' is "b": the engine starts with this copy from the private HOME.
namespace fs = std::filesystem;

class FillWhen : public Fill {
protected:
    void before_start() override {
        const char *src = std::getenv("VELORIN_SOURCE_DIR");
        const fs::path from = src != nullptr ? fs::path(src) / "yang"
                                             : fs::path(__FILE__).parent_path() / "../../yang";
        const fs::path to = root_ / "home" / ".velorin" / "modules";
        fs::create_directories(to);
        bool changed = false;
        for (const auto &entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("tessor", 0) != 0) {
                continue;
            }
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string anchor = "  rpc eval {";
            const size_t at = text.find(anchor);
            if (name.rfind("tessor-commands-local@", 0) == 0 && at != std::string::npos) {
                text.insert(at, "  rpc when-probe {\n"
                                "    input {\n"
                                "      leaf mode { type string; }\n"
                                "      leaf detail { when \"../mode = 'b'\"; type string; "
                                "mandatory true; }\n"
                                "    }\n"
                                "  }\n\n");
                changed = true;
            }
            etest::write_file(to / name, text);
        }
        ASSERT_TRUE(changed) << from;
    }
};

}  // namespace

// A when-statement of the client's own parameters is decided against the input being
// filled: a parameter whose condition is false is not asked (and not required).
TEST_F(FillWhen, FalseWhenOfTheClientsOwnParameterIsNotAsked) {
    obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X("when-probe"));
    ASSERT_NE(rpc, nullptr) << C(get_tessor_mod()->source) << " " << C(qorvmod_get_quibdir());
    struct Row {
        const char *line;
        const char *detail;
    };
    // The answer "typed" waits in every row; it is taken only where 'detail' is asked.
    const Row rows[] = {
        {"mode=a", "<none>"},
        {"mode=b", "typed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_EQ(write(master_, "typed\n", 6), 6);
        vtest::clear_logged_text();
        status_t res = STATUS_INTERNAL_VAL;
        val_free_value(valset_);
        valset_ = get_valset(server_cb_, session_cb_, rpc, X(row.line), &res);
        drain();
        EXPECT_EQ(res, STATUS_OK);
        EXPECT_EQ(value("detail"), row.detail);
    }
    TearDownValues();
}

// A leaf-list's schema defaults are offered in brackets, all of them; Enter keeps them
// (nothing is added and no further entry is asked); "??" lists them; a typed entry is
// taken as usual.
TEST_F(Fill, LeafListDefaultsAreShownAndEnterAddsNothing) {
    server_cb_->get_optional = true;
    vtest::clear_logged_text();
    EXPECT_EQ(fill("names", "\n"), STATUS_OK);
    std::string out = vtest::logged_text();
    EXPECT_NE(out.find("Enter string value for leaf-list <server> [ns1, ns2]"),
              std::string::npos)
        << out;
    EXPECT_EQ(value("server"), "<none>");
    EXPECT_EQ(val_child_cnt(valset_), 0u);
    EXPECT_EQ(out.find("Add another entry"), std::string::npos) << out;

    vtest::clear_logged_text();
    EXPECT_EQ(fill("names", "??\nns3\nN\n"), STATUS_OK);
    out = vtest::logged_text();
    EXPECT_NE(out.find("default: ns1"), std::string::npos) << out;
    EXPECT_NE(out.find("default: ns2"), std::string::npos) << out;
    EXPECT_EQ(value("server"), "ns3");
    EXPECT_EQ(val_child_cnt(valset_), 1u);
    server_cb_->get_optional = false;
    TearDownValues();
}

// A command's input with a mandatory parameter skipped is not run: the input check names
// the parameter as it is typed.
TEST_F(Fill, SkippedMandatoryParameterIsNamedByTheInputCheck) {
    vtest::expect_logged_error("missing mandatory node 'name' in 'input' (name=...)");
    EXPECT_NE(from_line("leafs", "", "?s\n"), STATUS_OK);
    TearDownValues();
}

// A list entry whose key was skipped is no entry: the fill command assigns nothing.
TEST_F(Fill, FillCommandWithASkippedKeyAssignsNothing) {
    vtest::expect_logged_error("\n");   // the dispatcher's line end after a failed command
    status_t res = STATUS_OK;
    val_value_t *x = fill_into_x("$x = fill target=/ff:box/ff:item", "?s\n", &res);
    EXPECT_EQ(res, STATUS_SKIPPED);
    EXPECT_EQ(x, nullptr);
    EXPECT_EQ(server_cb_->result_name, nullptr);
}

// An action whose input is a mount point with a root has its parameters in the mounted
// schema: it gets its header although the input has no children of its own.
TEST_F(Fill, MountPointInputGetsItsHeader) {
    obj_template_t *actcmd = obj_find_template_top(get_tessor_mod(), nullptr, X("action"));
    obj_template_t *ping = obj_find_template_path(mod_, X("/fill-fixture:probe/ping"));
    ASSERT_NE(actcmd, nullptr);
    ASSERT_NE(ping, nullptr);
    obj_template_t *input = obj_get_input(ping);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(obj_first_child(input), nullptr);
    qorv_sm_rootcb_t *root = sm_new_rootcb(X("probe-root"), X("fill-fixture"), X("/ff:probe"));
    ASSERT_NE(root, nullptr);
    const uint32_t flags = input->flags;
    void *smroot = input->smroot;
    server_cb_->get_optional = true;
    const char *header = "\nFilling optional action /fill-fixture:probe/ping:";
    for (bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mount point with a root" : "plain empty input");
        if (mounted) {
            input->flags |= OBJ_FL_MOUNT_POINT;
            input->smroot = root;
        }
        vtest::clear_logged_text();
        EXPECT_EQ(fill_in(actcmd, ping, "", false), STATUS_OK);
        const std::string out = vtest::logged_text();
        EXPECT_EQ(out.find(header) != std::string::npos, mounted) << out;
    }
    input->flags = flags;
    input->smroot = smroot;
    server_cb_->get_optional = false;
    sm_free_rootcb(root);
    TearDownValues();
}
