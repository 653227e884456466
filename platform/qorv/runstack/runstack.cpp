// Script run stack: script levels, conditional blocks and loops with replay.
//
// Loop life cycle (per loop, see runstack.h):
//
//   runstack_handle_while --> Collecting --end, no more passes--> deleted
//                                 |
//                          end, condition true
//                                 v
//                             Replaying --end, condition true--> Replaying (from line 0)
//                                 |
//                          end, condition false or maxloops
//                                 v
//                              Ended --runstack_get_loop_cmd--> deleted, 2003
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qorv/log.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "runstack/runstack_internal.h"

using qorv_rs::Block;
using qorv_rs::Level;
using qorv_rs::Loop;
using qorv_rs::LoopState;

namespace {

// Tracks where the next command line comes from and whether it should run. A context is a stack of
// levels: level 0 is the user, and each script pushed on top brings its own file, local variables,
// blocks and loops. Lines read are also recorded into open loops, and the end of a loop switches
// its record from collecting to being the source of lines. The caller asks runstack_get_source
// first, fetches from that source and then reports if, elif, else, while and end back here.
std::mutex default_lock;
// The first context created while this is null. Freeing it clears the pointer, and only a context
// created afterwards takes its place; existing ones are not promoted. The lock covers this
// pointer, not the contexts.
runstack_context_t *default_context = nullptr;

// The loop owns its parsed condition and document root, so both go with it.
void free_loop(Loop *loop) {
    if (!loop) return;
    xpath_free_pcb(loop->pcb);
    val_free_value(loop->docroot);
    delete loop;
}

// Closes the script before deleting the file named by runstack_set_level_file, since some
// platforms refuse to remove an open file. Loops still open at that point are freed with the
// level.
void free_level(Level *level) {
    if (!level) return;
    if (level->fp) fclose(level->fp);
    if (!level->remove_file.empty()) std::remove(level->remove_file.c_str());
    var_clean_varQ(&level->localQ);
    for (Loop *loop : level->loops) free_loop(loop);
    delete level;
}

Level *new_level() {
    auto *level = new (std::nothrow) Level();
    if (level) dlq_createSQue(&level->localQ);
    return level;
}

// Needs at least one level. That holds because level 0 is pushed at creation and runstack_pop
// refuses to remove it.
Level *top(runstack_context_t *rcxt) { return rcxt->levels.back(); }

// Drop every block and loop of a level.
void clear_blocks(Level *level) {
    level->blocks.clear();
    for (Loop *loop : level->loops) free_loop(loop);
    level->loops.clear();
}

// The loop whose lines are being replayed (or that just ended) on the top level.
Loop *provider(Level *level) {
    // Searches from the innermost loop outwards, so a nested loop plays out before the loop around
    // it continues.
    for (auto it = level->loops.rbegin(); it != level->loops.rend(); ++it) {
        if ((*it)->state != LoopState::Collecting) return *it;
    }
    return nullptr;
}

// Record a line into the collecting loops above 'from' (all collecting loops when
// 'from' is NULL). 259 when a loop body grows beyond its limit.
status_t record_line(Level *level, Loop *from, const std::string &line) {
    // Only loops inside the replaying one may record its lines. With A collecting and B replaying
    // inside it, A already holds B's body from the first pass and would get it twice. With A
    // replaying and B collecting inside it, B has to record what A hands out.
    bool above = from == nullptr;
    for (Loop *loop : level->loops) {
        if (loop == from) {
            above = true;
            continue;
        }
        if (!above || loop->state != LoopState::Collecting) continue;
        if (loop->lines.size() >= RUNSTACK_MAX_LOOP_LINES) return STATUS_TOO_BIG;
        loop->lines.push_back(line);
    }
    return STATUS_OK;
}

// Evaluate a loop condition; false on any failure (logged by the evaluator).
status_t eval_cond(Loop *loop, bool *result) {
    status_t res = STATUS_OK;
    xpath_result_t *xres = xpath1_eval_expr(loop->pcb, loop->docroot, loop->docroot, true, false, &res);
    *result = (res == STATUS_OK && xres) ? xpath_cvt_boolean(xres) : false;
    xpath_free_result(xres);
    return res;
}

// Remove the block of 'loop' (and anything above it) and the loop record itself.
void drop_loop(Level *level, Loop *loop) {
    for (size_t i = 0; i < level->blocks.size(); ++i) {
        if (level->blocks[i].loop == loop) {
            // Cuts the stack at the loop's block, so if blocks left open inside the loop go too.
            // An ended loop has no block any more, and the search then finds nothing.
            level->blocks.resize(i);
            break;
        }
    }
    for (auto it = level->loops.begin(); it != level->loops.end(); ++it) {
        if (*it == loop) {
            level->loops.erase(it);
            break;
        }
    }
    free_loop(loop);
}

// One untaken block is enough to make the level inactive; a level without blocks is active.
bool level_state(const Level *level) {
    for (const Block &b : level->blocks) {
        if (!b.taken) return false;
    }
    return true;
}

}  // namespace

extern "C" {

runstack_context_t *runstack_new_context(void) {
    auto *rcxt = new (std::nothrow) runstack_context_t();
    if (!rcxt) return nullptr;
    dlq_createSQue(&rcxt->globalQ);
    Level *level0 = new_level();
    if (!level0) {
        delete rcxt;
        return nullptr;
    }
    rcxt->levels.push_back(level0);
    std::lock_guard<std::mutex> guard(default_lock);
    // Done last, so other threads can only get a context whose level 0 is in place.
    if (!default_context) default_context = rcxt;
    return rcxt;
}

void runstack_free_context(runstack_context_t *rcxt) {
    if (!rcxt) return;
    {
        // The default is cleared before anything is freed, so runstack_get_default_context cannot
        // hand out a context that is being torn down. The inner scope releases the lock before the
        // longer cleanup.
        std::lock_guard<std::mutex> guard(default_lock);
        if (default_context == rcxt) default_context = nullptr;
    }
    for (Level *level : rcxt->levels) free_level(level);
    var_clean_varQ(&rcxt->globalQ);
    delete rcxt;
}

runstack_context_t *runstack_get_default_context(void) {
    std::lock_guard<std::mutex> guard(default_lock);
    return default_context;
}

runstack_source_t runstack_get_source(runstack_context_t *rcxt) {
    if (!rcxt) return RUNSTACK_SOURCE_NONE;
    // A replaying or just ended loop comes before the script or the user, because its lines must
    // be used up before new ones are read.
    if (provider(top(rcxt))) return RUNSTACK_SOURCE_LOOP;
    return rcxt->levels.size() > 1 ? RUNSTACK_SOURCE_SCRIPT : RUNSTACK_SOURCE_USER;
}

uint32_t runstack_level(runstack_context_t *rcxt) {
    return rcxt ? static_cast<uint32_t>(rcxt->levels.size() - 1) : 0;
}

// On success the level owns fp and closes it when popped. On failure the caller still owns it,
// which is why level->fp is set only after the last step that can fail.
status_t runstack_push(runstack_context_t *rcxt, const xmlChar *source, FILE *fp) {
    if (!rcxt || !source || !fp) return STATUS_INTERNAL_PTR;
    // Level 0 is not counted: a limit of 3 would allow three open scripts, as the sizes 1, 2 and 3
    // pass and 4 is refused.
    if (rcxt->levels.size() > RUNSTACK_MAX_LEVELS) return STATUS_TOO_BIG;
    Level *level = new_level();
    if (!level) return STATUS_INTERNAL_MEM;
    try {
        level->source = reinterpret_cast<const char *>(source);
        rcxt->levels.push_back(level);
    } catch (...) {
        free_level(level);
        return STATUS_INTERNAL_MEM;
    }
    level->fp = fp;
    return STATUS_OK;
}

// Registers a file to be deleted when the current script level is freed, however it ends. Level 0
// has no script and is refused.
status_t runstack_set_level_file(runstack_context_t *rcxt, const xmlChar *path) {
    if (!rcxt || !path || rcxt->levels.size() <= 1) return STATUS_INTERNAL_PTR;
    try {
        top(rcxt)->remove_file = reinterpret_cast<const char *>(path);
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

void runstack_pop(runstack_context_t *rcxt) {
    if (!rcxt || rcxt->levels.size() <= 1) return;
    free_level(rcxt->levels.back());
    rcxt->levels.pop_back();
}

// Reads the next line of the top script. Null with STATUS_OK means the script has ended and its
// level is gone; null with another status is a failure. The text lives in the context's line
// buffer and is overwritten by the next fetch.
const xmlChar *runstack_get_cmd(runstack_context_t *rcxt, status_t *res) {
    if (res) *res = STATUS_OK;
    if (!rcxt || rcxt->levels.size() <= 1) {
        if (res) *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    Level *level = top(rcxt);
    std::string &line = rcxt->linebuf;
    line.clear();
    int c = EOF;
    // Tells an empty line from the end of the file. A last line "x" without a newline is still
    // returned, and the call after it finds no character and pops the level.
    bool any = false;
    while ((c = fgetc(level->fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        // A line of exactly RUNSTACK_MAX_LINE characters fits; one more ends the script. The
        // message comes before the pop because the pop frees the level that holds the name.
        if (line.size() >= RUNSTACK_MAX_LINE) {
            log_error("\nError: script line too long in '%s'", level->source.c_str());
            runstack_pop(rcxt);
            if (res) *res = STATUS_SYS_BUFFER_OVERFLOW_ERROR;
            return nullptr;
        }
        line += static_cast<char>(c);
    }
    if (!any) {
        runstack_pop(rcxt);
        return nullptr;
    }
    // A NUL would cut the line where the engine reads it: what follows would be lost
    // without a word, so the script stops as for a line too long.
    if (line.find('\0') != std::string::npos) {
        log_error("\nError: script line holds a NUL character in '%s'", level->source.c_str());
        runstack_pop(rcxt);
        if (res) *res = STATUS_INVALID_VALUE;
        return nullptr;
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Recorded before the caller sees it, so a loop's own end line is part of its body and
    // triggers the next check on replay.
    status_t rec = record_line(level, nullptr, line);
    if (rec != STATUS_OK) {
        // A loop body that is too long cancels the whole stack, not just this script.
        runstack_cancel(rcxt);
        if (res) *res = rec;
        return nullptr;
    }
    return reinterpret_cast<const xmlChar *>(line.c_str());
}

// RUNSTACK_LOOP_DONE is the preset answer: it tells the caller to ask for the source again, since
// an outer loop, the script or the user may be next.
const xmlChar *runstack_get_loop_cmd(runstack_context_t *rcxt, status_t *res) {
    if (res) *res = RUNSTACK_LOOP_DONE;
    if (!rcxt) return nullptr;
    Level *level = top(rcxt);
    Loop *loop = provider(level);
    if (!loop) return nullptr;
    // An ended loop is freed only here, one call after its end line, so the caller learns exactly
    // once that the replay is over.
    if (loop->state == LoopState::Ended || loop->pos >= loop->lines.size()) {
        drop_loop(level, loop);
        return nullptr;
    }
    // The line is copied into the context because the loop, and its stored lines, may be freed
    // while the caller still uses the text.
    rcxt->linebuf = loop->lines[loop->pos++];
    status_t rec = record_line(level, loop, rcxt->linebuf);
    if (rec != STATUS_OK) {
        runstack_cancel(rcxt);
        if (res) *res = rec;
        return nullptr;
    }
    if (res) *res = STATUS_OK;
    return reinterpret_cast<const xmlChar *>(rcxt->linebuf.c_str());
}

status_t runstack_save_line(runstack_context_t *rcxt, const xmlChar *line) {
    if (!rcxt || !line) return STATUS_INTERNAL_PTR;
    // Script and loop lines were recorded when they were handed out.
    if (runstack_get_source(rcxt) != RUNSTACK_SOURCE_USER) return STATUS_OK;
    try {
        return record_line(top(rcxt), nullptr, reinterpret_cast<const char *>(line));
    } catch (...) {
        return STATUS_INTERNAL_MEM;
    }
}

const xmlChar *runstack_get_source_name(runstack_context_t *rcxt) {
    if (!rcxt || rcxt->levels.size() <= 1) return nullptr;
    return reinterpret_cast<const xmlChar *>(top(rcxt)->source.c_str());
}

bool runstack_get_cond_state(runstack_context_t *rcxt) {
    if (!rcxt) return true;
    // Lower levels count as well: a script started from an inactive block stays inactive
    // throughout.
    for (const Level *level : rcxt->levels) {
        if (!level_state(level)) return false;
    }
    return true;
}

// Reports whether a branch of the innermost if block has been used up. Outside an if block, or
// directly inside a loop, the answer is false.
bool runstack_get_if_used(runstack_context_t *rcxt) {
    if (!rcxt) return false;
    Level *level = top(rcxt);
    if (level->blocks.empty() || level->blocks.back().is_loop) return false;
    return level->blocks.back().if_used;
}

status_t runstack_handle_if(runstack_context_t *rcxt, bool cond) {
    if (!rcxt) return STATUS_INTERNAL_PTR;
    Level *level = top(rcxt);
    if (level->blocks.size() >= RUNSTACK_MAX_BLOCKS) return STATUS_TOO_BIG;
    Block b;
    // Taken before the new block is pushed, so it describes the surroundings only. An if with a
    // true condition inside a false one gets taken = false and if_used = true, which keeps its
    // elif and else branches off as well.
    b.outer_state = runstack_get_cond_state(rcxt);
    b.taken = b.outer_state && cond;
    // In a false branch the whole block is dead: no later branch may run either.
    b.if_used = b.taken || !b.outer_state;
    level->blocks.push_back(b);
    return STATUS_OK;
}

status_t runstack_handle_elif(runstack_context_t *rcxt, bool cond) {
    if (!rcxt) return STATUS_INTERNAL_PTR;
    Level *level = top(rcxt);
    // An elif must belong to the innermost block, which has to be an if without an else so far.
    if (level->blocks.empty() || level->blocks.back().is_loop || level->blocks.back().else_seen) {
        return STATUS_OPERATION_FAILED;
    }
    Block &b = level->blocks.back();
    // At most one branch runs: for if false, elif true, elif true, the first elif sets if_used and
    // the second stays off.
    b.taken = !b.if_used && cond;
    if (b.taken) b.if_used = true;
    return STATUS_OK;
}

status_t runstack_handle_else(runstack_context_t *rcxt) {
    if (!rcxt) return STATUS_INTERNAL_PTR;
    Level *level = top(rcxt);
    if (level->blocks.empty() || level->blocks.back().is_loop || level->blocks.back().else_seen) {
        return STATUS_OPERATION_FAILED;
    }
    Block &b = level->blocks.back();
    // Remembered so that a second else, or an elif after it, is refused.
    b.else_seen = true;
    b.taken = !b.if_used;
    b.if_used = true;
    return STATUS_OK;
}

// Closes the innermost block, whatever its kind. For a loop it counts the pass and decides between
// another replay and the end.
status_t runstack_handle_end(runstack_context_t *rcxt) {
    if (!rcxt) return STATUS_INTERNAL_PTR;
    Level *level = top(rcxt);
    if (level->blocks.empty()) return STATUS_OPERATION_FAILED;
    Block &b = level->blocks.back();
    if (!b.is_loop) {
        level->blocks.pop_back();
        return STATUS_OK;
    }
    Loop *loop = b.loop;
    bool again = false;
    if (loop->taken) {
        ++loop->passes;
        // The limit is tested first, so the condition is not evaluated once the passes are used
        // up. With maxloops 3, passes 1 and 2 check the condition and pass 3 ends the loop, so the
        // body runs at most three times. A failed evaluation ends the loop quietly, and the call
        // still returns STATUS_OK.
        if (loop->passes < loop->maxloops && eval_cond(loop, &again) != STATUS_OK) again = false;
    }
    if (again) {
        // From here provider finds this loop, and its recorded lines replace the original source,
        // starting at the first.
        loop->state = LoopState::Replaying;
        loop->pos = 0;
        return STATUS_OK;
    }
    // Still collecting means a single pass or a body that was skipped, so no replay was announced
    // and the record can go at once.
    if (loop->state == LoopState::Collecting) {
        // Lines came from the script or the user: nothing to hand back.
        drop_loop(level, loop);
    } else {
        // Replayed lines end here; runstack_get_loop_cmd reports the end once.
        level->blocks.pop_back();
        loop->state = LoopState::Ended;
    }
    return STATUS_OK;
}

// Opens a loop block and checks the condition for the first pass. On success the loop owns pcb and
// docroot; on every failure they remain the caller's, so the error paths detach them and use
// delete instead of free_loop.
status_t runstack_handle_while(runstack_context_t *rcxt, uint32_t maxloops, struct xpath_pcb_t_ *pcb,
                               val_value_t *docroot) {
    if (!rcxt || !pcb) return STATUS_INTERNAL_PTR;
    Level *level = top(rcxt);
    if (level->blocks.size() >= RUNSTACK_MAX_BLOCKS) return STATUS_TOO_BIG;
    auto *loop = new (std::nothrow) Loop();
    if (!loop) return STATUS_INTERNAL_MEM;
    loop->maxloops = maxloops;
    loop->pcb = pcb;
    loop->docroot = docroot;
    bool state = runstack_get_cond_state(rcxt);
    bool cond = false;
    // In an inactive branch, or with maxloops 0, the condition is not evaluated. The loop is still
    // opened, so that its end line finds a matching block.
    if (state && maxloops > 0) {
        status_t res = eval_cond(loop, &cond);
        if (res != STATUS_OK) {
            // The caller keeps pcb and docroot on failure.
            loop->pcb = nullptr;
            loop->docroot = nullptr;
            delete loop;
            return res;
        }
    }
    loop->taken = state && cond;
    Block b;
    b.is_loop = true;
    b.outer_state = state;
    b.taken = loop->taken;
    b.loop = loop;
    try {
        level->loops.push_back(loop);
        level->blocks.push_back(b);
    } catch (...) {
        // Either push may have thrown. If the loop already made it into the list it must come out
        // again, or the level would keep a pointer to freed memory.
        if (!level->loops.empty() && level->loops.back() == loop) level->loops.pop_back();
        loop->pcb = nullptr;
        loop->docroot = nullptr;
        delete loop;
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

// Ends every script and drops open blocks and loops at level 0, so user input is active again.
// Level 0 keeps its local variables. The flag stays set until runstack_clear_cancel.
void runstack_cancel(runstack_context_t *rcxt) {
    if (!rcxt) return;
    while (rcxt->levels.size() > 1) runstack_pop(rcxt);
    clear_blocks(rcxt->levels[0]);
    rcxt->cancel = true;
}

void runstack_clear_cancel(runstack_context_t *rcxt) {
    if (rcxt) rcxt->cancel = false;
}

bool runstack_is_canceled(runstack_context_t *rcxt) { return rcxt && rcxt->cancel; }

dlq_hdrT *runstack_get_que(runstack_context_t *rcxt, uint32_t queue_id) {
    if (!rcxt) return nullptr;
    // Local means the top level, so the answer changes with each push and pop, and the pointer
    // dies with its level.
    if (queue_id == RUNSTACK_QUE_LOCAL) return &top(rcxt)->localQ;
    if (queue_id == RUNSTACK_QUE_GLOBAL) return &rcxt->globalQ;
    return nullptr;
}

// The queue is borrowed: the context neither copies nor frees it, so its owner has to call
// runstack_session_cleanup before releasing it.
void runstack_set_session_varQ(runstack_context_t *rcxt, dlq_hdrT *varQ) {
    if (rcxt) rcxt->session_varQ = varQ;
}

dlq_hdrT *runstack_get_session_varQ(runstack_context_t *rcxt) {
    return rcxt ? rcxt->session_varQ : nullptr;
}

void runstack_session_cleanup(runstack_context_t *rcxt, dlq_hdrT *session_varQ) {
    if (!rcxt) return;
    // A given queue is detached only if it is the current one, so the end of one session leaves
    // another session's variables attached. Null detaches whatever is set.
    if (!session_varQ || rcxt->session_varQ == session_varQ) rcxt->session_varQ = nullptr;
}

}  // extern "C"
