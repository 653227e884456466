// The go-on question of get-walk: while it is open the next line is its answer ("q" ends
// the walk); once the connection is cleaned up no line is taken for it any more.

#include <gtest/gtest.h>

#include "pemb/tessor_getwalk.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace {

using etest::X;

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

}  // namespace
