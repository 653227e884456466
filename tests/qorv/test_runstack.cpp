// Script run stack driven the way the command engine drives it: scripts, if/elif/else,
// while loops with replay (nested, typed by the user, bounded by maxloops), cancel and
// the limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "qorv/runstack.h"
#include "qorv/var.h"
#include "qorv/xml_val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "test_support/log_check.h"

namespace {

// Feeds scripts and typed lines to a run stack through a small command engine, compares the
// recorded output, and checks limits and failures with direct calls. Engine::run asks the stack
// where the next line comes from, fetches it there and hands it to dispatch, which reports if,
// elif, else, end and while back to the stack. That feedback decides which branch is live and when
// a loop body is replayed. Variables sit in the same stack context, so a condition such as $n < 3
// reads, through getvar, what set and inc stored.
val_value_t *getvar(xpath_pcb_t *pcb, const xmlChar *name, status_t *res) {
    val_value_t *v = var_find(static_cast<runstack_context_t *>(pcb->runstack_context), name);
    *res = v ? 0 : STATUS_DEFINITION_NOT_FOUND;
    return v;
}

// A tiny command engine: "while EXPR [max]", "if EXPR", "elif EXPR", "else", "end",
// "set NAME VALUE", "inc NAME", "run TEXT" (a nested script whose lines are TEXT with
// '/' as line separator), anything else is recorded as output.
class Engine {
public:
    Engine() : rcxt(runstack_new_context()) {}
    ~Engine() { runstack_free_context(rcxt); }

    void push(const std::string &text) {
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        fputs(text.c_str(), fp);
        // Writing leaves the position at the end; without the rewind the first read would find no
        // lines.
        rewind(fp);
        // After a successful push the stream belongs to the stack, which is why nothing closes it
        // here.
        ASSERT_EQ(runstack_push(rcxt, X("s"), fp), 0);
    }

    // Run until the stack is back at the user with nothing typed; returns the output.
    std::string run(std::deque<std::string> typed = {}) {
        // The bound turns a loop that never ends, such as a while whose condition stays true, into
        // a test failure instead of a hang.
        for (int guard = 0; guard < 100000; ++guard) {
            runstack_source_t src = runstack_get_source(rcxt);
            status_t res = 0;
            const xmlChar *line = nullptr;
            std::string text;
            if (src == RUNSTACK_SOURCE_SCRIPT) {
                line = runstack_get_cmd(rcxt, &res);
            } else if (src == RUNSTACK_SOURCE_LOOP) {
                line = runstack_get_loop_cmd(rcxt, &res);
                // The end of a loop is reported through res without a command, so the source is
                // asked for again before the check that res is 0.
                if (res == RUNSTACK_LOOP_DONE) continue;
            } else {
                if (typed.empty()) return out;
                text = typed.front();
                typed.pop_front();
                // The line is saved before it is dispatched, so that a loop body typed once can be
                // replayed by the stack without asking the user again.
                EXPECT_EQ(runstack_save_line(rcxt, X(text)), 0);
                line = X(text);
            }
            EXPECT_EQ(res, 0);
            if (!line) continue;
            dispatch(reinterpret_cast<const char *>(line));
        }
        ADD_FAILURE() << "engine did not stop";
        return out;
    }

    runstack_context_t *rcxt;
    std::string out;
    status_t last = 0;

private:
    // The condition is evaluated against an empty data node, so its outcome rests on literals,
    // functions and variables. A failed evaluation or a missing result counts as false.
    bool eval(const std::string &expr) {
        xpath_pcb_t *pcb = xpath_new_pcb_ex(X(expr), getvar, rcxt);
        val_value_t *root = xml_val_new_struct(X("data"), 0);
        status_t res = 0;
        xpath_result_t *r = xpath1_eval_expr(pcb, root, root, true, false, &res);
        bool b = res == 0 && r && xpath_cvt_boolean(r);
        xpath_free_result(r);
        xpath_free_pcb(pcb);
        val_free_value(root);
        return b;
    }

    void dispatch(const std::string &line) {
        std::string cmd = line.substr(0, line.find(' '));
        std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
        // The state is taken before the command acts on it. Block commands are handled even when
        // it is false, because the stack must see each nested if and end to pair them correctly.
        bool state = runstack_get_cond_state(rcxt);
        if (cmd == "if") {
            last = runstack_handle_if(rcxt, state && eval(arg));
        } else if (cmd == "elif") {
            // Testing state here would be wrong: after a false if it is false, and that is just
            // when the elif must be evaluated. Once a branch has been taken the condition is not
            // evaluated.
            last = runstack_handle_elif(rcxt, !runstack_get_if_used(rcxt) && eval(arg));
        } else if (cmd == "else") {
            last = runstack_handle_else(rcxt);
        } else if (cmd == "end") {
            last = runstack_handle_end(rcxt);
        } else if (cmd == "while") {
            uint32_t max = RUNSTACK_DEFAULT_MAXLOOPS;
            // For "true() max 4" bar is 6, the number is read from position 11, behind the five
            // characters of " max ", and arg shrinks to "true()".
            size_t bar = arg.find(" max ");
            if (bar != std::string::npos) {
                max = static_cast<uint32_t>(std::stoul(arg.substr(bar + 5)));
                arg = arg.substr(0, bar);
            }
            xpath_pcb_t *pcb = xpath_new_pcb_ex(X(arg), getvar, rcxt);
            val_value_t *root = xml_val_new_struct(X("data"), 0);
            last = runstack_handle_while(rcxt, max, pcb, root);
            // On success the loop keeps pcb and root, since it evaluates the condition again on
            // later passes; on failure they are still ours to free.
            if (last != 0) {
                xpath_free_pcb(pcb);
                val_free_value(root);
            }
        } else if (!state) {
            return;   // false branch: other commands are skipped
        } else if (cmd == "set") {
            size_t sp = arg.find(' ');
            last = var_set_from_string(rcxt, X(arg.substr(0, sp)), VAR_TYP_GLOBAL, X(arg.substr(sp + 1)));
        } else if (cmd == "inc") {
            val_value_t *v = var_find(rcxt, X(arg));
            long n = v && v->str ? std::stol(reinterpret_cast<const char *>(v->str)) : 0;
            last = var_set_from_string(rcxt, X(arg), VAR_TYP_GLOBAL, X(std::to_string(n + 1)));
        } else if (cmd == "run") {
            std::string body = arg;
            for (char &c : body) {
                if (c == '/') c = '\n';
            }
            // The push only stacks the script. Its lines are fetched on the next passes of run,
            // before the remaining lines of the script that called it: "run b/c" followed by d
            // gives b, c, d.
            push(body + "\n");
        } else {
            out += line + ";";
        }
    }
};

}  // namespace

TEST(RunStack, SourcesAndScriptLevels) {
    Engine e;
    EXPECT_EQ(runstack_get_source(e.rcxt), RUNSTACK_SOURCE_USER);
    EXPECT_EQ(runstack_level(e.rcxt), 0u);
    e.push("a\r\nrun b/c\nd");
    EXPECT_EQ(runstack_get_source(e.rcxt), RUNSTACK_SOURCE_SCRIPT);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(runstack_get_source_name(e.rcxt))), "s");
    EXPECT_EQ(e.run(), "a;b;c;d;");
    EXPECT_EQ(runstack_level(e.rcxt), 0u);
    EXPECT_EQ(runstack_get_source(e.rcxt), RUNSTACK_SOURCE_USER);
    EXPECT_EQ(runstack_get_source(nullptr), RUNSTACK_SOURCE_NONE);
}

TEST(RunStack, Conditionals) {
    const struct {
        const char *script;
        const char *out;
    } cases[] = {
        {"if true()\nyes\nelse\nno\nend\n", "yes;"},
        {"if false()\nyes\nelse\nno\nend\n", "no;"},
        // Only the first true elif is taken.
        {"if false()\na\nelif true()\nb\nelif true()\nc\nelse\nd\nend\n", "b;"},
        // A block inside a false branch is dead, whatever its conditions say.
        {"if false()\nif true()\na\nelse\nb\nend\nelse\nc\nend\n", "c;"},
        {"if true()\nif false()\na\nelif 1 = 1\nb\nend\nafter\nend\nlast\n", "b;after;last;"},
    };
    for (const auto &c : cases) {
        Engine e;
        e.push(c.script);
        EXPECT_EQ(e.run(), c.out) << c.script;
        EXPECT_TRUE(runstack_get_cond_state(e.rcxt));
    }
}

TEST(RunStack, LoopsReplayTheirBody) {
    // In the nested case j is set back to 0 in the outer body, so the inner loop must start afresh
    // on each replay: the outer body runs twice, giving three x and one y each time.
    const struct {
        const char *what;
        const char *script;
        const char *out;
    } cases[] = {
        {"counted loop", "set n 0\nwhile $n < 3\ninc n\nbody\nend\ndone\n", "body;body;body;done;"},
        {"false at the start", "set n 5\nwhile $n < 3\nbody\nend\ndone\n", "done;"},
        {"maxloops bounds the passes", "while true() max 4\nbody\nend\ndone\n", "body;body;body;body;done;"},
        {"if inside the body", "set n 0\nwhile $n < 3\ninc n\nif $n = 2\ntwo\nelse\nother\nend\nend\n",
         "other;two;other;"},
        {"nested loops",
         "set i 0\nwhile $i < 2\ninc i\nset j 0\nwhile $j < 3\ninc j\nx\nend\ny\nend\nz\n",
         "x;x;x;y;x;x;x;y;z;"},
        {"script run from a loop body", "set n 0\nwhile $n < 2\ninc n\nrun a/b\nend\n", "a;b;a;b;"},
    };
    for (const auto &c : cases) {
        Engine e;
        e.push(c.script);
        EXPECT_EQ(e.run(), c.out) << c.what;
        EXPECT_EQ(runstack_level(e.rcxt), 0u) << c.what;
    }
}

TEST(RunStack, LoopTypedByTheUser) {
    Engine e;
    // The body is typed once; passes two and three come from the saved lines, and "after" is taken
    // from the queue only when the loop is over.
    std::string out = e.run({"set n 0", "while $n < 3", "inc n", "typed", "end", "after"});
    EXPECT_EQ(out, "typed;typed;typed;after;");
}

TEST(RunStack, CancelDropsEverything) {
    Engine e;
    e.push("more\n");
    e.push("x\n");
    ASSERT_EQ(runstack_handle_if(e.rcxt, false), 0);
    EXPECT_FALSE(runstack_get_cond_state(e.rcxt));
    runstack_cancel(e.rcxt);
    EXPECT_TRUE(runstack_is_canceled(e.rcxt));
    EXPECT_EQ(runstack_level(e.rcxt), 0u);
    EXPECT_TRUE(runstack_get_cond_state(e.rcxt));
    EXPECT_EQ(runstack_get_source(e.rcxt), RUNSTACK_SOURCE_USER);
    runstack_clear_cancel(e.rcxt);
    EXPECT_FALSE(runstack_is_canceled(e.rcxt));
}

TEST(RunStack, MisuseAndLimits) {
    Engine e;
    EXPECT_EQ(runstack_handle_end(e.rcxt), STATUS_OPERATION_FAILED);
    EXPECT_EQ(runstack_handle_else(e.rcxt), STATUS_OPERATION_FAILED);
    ASSERT_EQ(runstack_handle_if(e.rcxt, true), 0);
    ASSERT_EQ(runstack_handle_else(e.rcxt), 0);
    // After an else the block takes neither elif nor another else. The refused calls leave it
    // open, which the successful end below shows.
    EXPECT_EQ(runstack_handle_elif(e.rcxt, true), STATUS_OPERATION_FAILED);
    EXPECT_EQ(runstack_handle_else(e.rcxt), STATUS_OPERATION_FAILED);
    ASSERT_EQ(runstack_handle_end(e.rcxt), 0);
    for (uint32_t i = 0; i < RUNSTACK_MAX_BLOCKS; ++i) ASSERT_EQ(runstack_handle_if(e.rcxt, true), 0);
    EXPECT_EQ(runstack_handle_if(e.rcxt, true), STATUS_TOO_BIG);
    runstack_cancel(e.rcxt);

    // Empty scripts still take a level each until they are read, so this fills the stack up to the
    // limit.
    for (uint32_t i = 0; i < RUNSTACK_MAX_LEVELS; ++i) e.push("");
    FILE *fp = tmpfile();
    EXPECT_EQ(runstack_push(e.rcxt, X("deep"), fp), STATUS_TOO_BIG);
    fclose(fp);   // still ours after a failed push
    runstack_cancel(e.rcxt);

    e.push(std::string(RUNSTACK_MAX_LINE + 10, 'x') + "\n");
    status_t res = 0;
    vtest::expect_logged_error("script line too long");
    EXPECT_EQ(runstack_get_cmd(e.rcxt, &res), nullptr);
    EXPECT_EQ(res, STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    // An overlong line ends its script rather than being cut or skipped: the level is gone, and a
    // further read fails for want of a script.
    EXPECT_EQ(runstack_level(e.rcxt), 0u);
    EXPECT_EQ(runstack_get_cmd(e.rcxt, &res), nullptr);
    EXPECT_EQ(res, STATUS_OPERATION_FAILED);
    EXPECT_EQ(runstack_get_que(e.rcxt, 7), nullptr);
}

TEST(RunStack, LineWithANulStopsTheScript) {
    Engine e;
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // The length is given because the text holds a NUL; 23 counts 6, 11 and 6 bytes for the three
    // lines. fwrite is used below since fputs would stop at the NUL.
    const std::string text("first\nsget /a\0/b\nnever\n", 23);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), fp), text.size());
    rewind(fp);
    ASSERT_EQ(runstack_push(e.rcxt, X("nul-script"), fp), 0);
    status_t res = 0;
    const xmlChar *line = runstack_get_cmd(e.rcxt, &res);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(line), "first");
    vtest::expect_logged_error("script line holds a NUL character in 'nul-script'");
    EXPECT_EQ(runstack_get_cmd(e.rcxt, &res), nullptr);
    EXPECT_EQ(res, STATUS_INVALID_VALUE);
    EXPECT_EQ(runstack_level(e.rcxt), 0u);
}

// A file that belongs to a script level goes with the level: at the script's end, when
// it is popped and when everything is cancelled; never while the level runs.
TEST(RunStack, LevelFileGoesWithItsLevel) {
    char tmpl[] = "/tmp/runstack_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto make = [&](const std::string &name) {
        std::string path = dir + "/" + name;
        FILE *fp = std::fopen(path.c_str(), "w");
        EXPECT_NE(fp, nullptr);
        if (fp) std::fclose(fp);
        return path;
    };
    auto exists = [](const std::string &path) {
        FILE *fp = std::fopen(path.c_str(), "r");
        if (fp) std::fclose(fp);
        return fp != nullptr;
    };
    Engine e;
    EXPECT_EQ(runstack_set_level_file(e.rcxt, X(dir + "/none")), STATUS_INTERNAL_PTR);
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        const std::string path = make("input.json");
        e.push("a\nb\n");
        ASSERT_EQ(runstack_set_level_file(e.rcxt, X(path)), STATUS_OK);
        status_t res = STATUS_OK;
        ASSERT_NE(runstack_get_cmd(e.rcxt, &res), nullptr);
        EXPECT_TRUE(exists(path));   // still there while the level runs
        if (way == 0) {
            while (runstack_level(e.rcxt) > 0) runstack_get_cmd(e.rcxt, &res);
        } else if (way == 1) {
            runstack_pop(e.rcxt);
        } else {
            runstack_cancel(e.rcxt);
            runstack_clear_cancel(e.rcxt);
        }
        EXPECT_EQ(runstack_level(e.rcxt), 0u);
        EXPECT_FALSE(exists(path));
    }
    // A directory can be removed this way only when empty, which holds once the level files are
    // gone.
    std::remove(dir.c_str());
}
