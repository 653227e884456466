// The go-on question of get-walk: while it is open the next line is its answer ("q" ends
// the walk); once the connection is cleaned up no line is taken for it any more.

#include <gtest/gtest.h>

#include <cstdio>

#include "pemb/tessor_getwalk.h"
#include "qorv/runstack.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace {


class GetWalk : public stest::SessionsTest {
protected:
    // A walk that asked whether to go on.
    void asking() {
        session_cb_->walk_request = val_new_value();
        session_cb_->walk_last_keys = val_new_value();
        session_cb_->walk_asking = true;
    }

    bool walk_gone() const {
        return session_cb_->walk_request == nullptr && session_cb_->walk_last_keys == nullptr &&
               !session_cb_->walk_asking && !session_cb_->walk_start;
    }
};

TEST_F(GetWalk, AnswerIsTheNextLineUntilTheConnectionEnds) {
    // No question open: every line goes to the dispatcher.
    EXPECT_FALSE(getwalk_take_answer(server_cb_, session_cb_, X("")));
    // Open: "q" (with blanks around) is the answer and ends the walk.
    asking();
    EXPECT_TRUE(getwalk_take_answer(server_cb_, session_cb_, X("  q ")));
    EXPECT_TRUE(walk_gone());
    EXPECT_FALSE(getwalk_take_answer(server_cb_, session_cb_, X("q")));
    // The connection ends while the question is open: the walk goes with it.
    asking();
    clean_session_cb_conn(session_cb_);
    EXPECT_TRUE(walk_gone());
    EXPECT_FALSE(getwalk_take_answer(server_cb_, session_cb_, X("")));
}

// The answer is the user's own line: while a script or a test suite feeds the lines,
// each runs as a command and the question stays open for the user.
TEST_F(GetWalk, OnlyTheUsersLineAnswers) {
    struct Case {
        const char *source;
        bool script;
        bool suite;
    };
    const Case cases[] = {{"script", true, false}, {"test suite", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        asking();
        if (c.script) {
            FILE *fp = tmpfile();
            ASSERT_NE(fp, nullptr);
            ASSERT_EQ(runstack_push(server_cb_->runstack_context, X("walk-script"), fp),
                      STATUS_OK);
        }
        server_cb_->ut_context.active = c.suite;
        EXPECT_FALSE(getwalk_take_answer(server_cb_, session_cb_, X("q")));
        EXPECT_TRUE(session_cb_->walk_asking);
        EXPECT_NE(session_cb_->walk_request, nullptr);
        if (c.script) {
            runstack_pop(server_cb_->runstack_context);
        }
        server_cb_->ut_context.active = false;
        // Back at the user's lines: the next one is the answer.
        EXPECT_TRUE(getwalk_take_answer(server_cb_, session_cb_, X("q")));
        EXPECT_TRUE(walk_gone());
    }
}

}  // namespace
