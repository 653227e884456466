// Layout of a run-stack context, shared by the run stack and the variable store.
#ifndef VELORIN_QORV_RUNSTACK_INTERNAL_H
#define VELORIN_QORV_RUNSTACK_INTERNAL_H

#include <cstdio>
#include <string>
#include <vector>

#include "qorv/runstack.h"

namespace qorv_rs {

enum class LoopState { Collecting, Replaying, Ended };

struct Loop {
    std::vector<std::string> lines;   // collected body, the closing "end" line included
    size_t pos = 0;                   // next line to replay
    uint32_t maxloops = 0;
    uint32_t passes = 0;
    bool taken = false;               // the body runs (condition held at the start)
    LoopState state = LoopState::Collecting;
    struct xpath_pcb_t_ *pcb = nullptr;
    val_value_t *docroot = nullptr;
};

struct Block {
    bool is_loop = false;
    bool taken = false;       // current branch runs
    bool if_used = false;     // some branch of this if was taken
    bool else_seen = false;
    bool outer_state = true;  // conditional state when the block opened
    Loop *loop = nullptr;     // loop blocks: the loop (owned by Level::loops)
};

struct Level {
    std::string source;                // script name; empty at level 0
    FILE *fp = nullptr;                // owned
    dlq_hdrT localQ;                   // qorv_var_t, kind 1
    std::vector<Block> blocks;
    std::vector<Loop *> loops;         // innermost last; owned
    std::string remove_file;           // removed when the level goes; empty: none
};

}  // namespace qorv_rs

struct runstack_context_t_ {
    std::vector<qorv_rs::Level *> levels;   // levels[0] is the user
    dlq_hdrT globalQ;                      // qorv_var_t, kinds 2, 3, 4
    dlq_hdrT *session_varQ = nullptr;      // not owned
    bool cancel = false;
    std::string linebuf;                   // last line handed out
};

#endif
