// Server control blocks and their registry: creation, lookup, aliases (cycles
// included), the default fallback, destruction with the history save, and the mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <libtecla.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "test_support/log_check.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/val.h"
#include "pemb/tessor_util.h"

using etest::read_file;
using etest::write_file;

namespace fs = std::filesystem;

namespace {

// Exercises the registry that maps tokens and names to server control blocks, then the sessions,
// profiles and saved files that hang off a block. Tests create a block, get a token back, turn the
// token into a pointer with get_server_cb and then read or set the block's fields directly. The
// last argument of get_server_cb decides whether a failed lookup may return the default block,
// which exists only once set_default_server_cb_id has been called. token_of builds from a literal
// the same token that creation returns, so tests can also address names that have no block.
// Several tests create "default" afresh, which needs a registry without that name when they start.
quib::Token token_of(const char *name) { return quib::Token(SERVER_CB_DOMAIN, name); }

}  // namespace

class ServerCb : public etest::EngineTest {};

TEST_F(ServerCb, CreateFindDestroy) {
    quib::Token def = create_server_cb(X("default"), false);
    ASSERT_FALSE(def.isNull());
    EXPECT_EQ(def, token_of("default"));
    server_cb_t *first = get_server_cb(def, false);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(C(first->name), "default");
    first->term_length = 42;  // marks the block

    // A second block of the same name is refused; the first stays as it was.
    EXPECT_TRUE(create_server_cb(X("default"), true).isNull());
    // The same pointer, the 42 and the false gui_client together show that the refused call, which
    // passed true, neither replaced nor altered the block.
    EXPECT_EQ(get_server_cb(X("default"), false), first);
    EXPECT_EQ(first->term_length, 42);
    EXPECT_FALSE(first->gui_client);

    // A null and an empty name give a null token. The lookup asks for the fallback and still gets
    // nullptr, because this test has recorded no default block.
    for (const xmlChar *bad : {static_cast<const xmlChar *>(nullptr), X("")}) {
        EXPECT_TRUE(create_server_cb(bad, false).isNull());
        EXPECT_EQ(get_server_cb(bad, true), nullptr);
    }

    // The true ends up in gui_client and also selects the history file: this block and the first
    // one, created with false, get different paths.
    quib::Token other = create_server_cb(X("lab"), true);
    ASSERT_FALSE(other.isNull());
    EXPECT_NE(get_server_cb(other, false), first);
    EXPECT_TRUE(get_server_cb(other, false)->gui_client);
    EXPECT_STREQ(C(get_server_cb(other, false)->history_filename),
                 "~/.config/Harvane/quib-atelier/.tessor_history");
    EXPECT_STREQ(C(first->history_filename), "~/.velorin/.tessor_history");

    destroy_server_cb(token_of("unknown"));  // nothing happens
    // Removing one block must leave the other registered at the same address, since callers hold
    // raw pointers to it.
    destroy_server_cb(other);
    EXPECT_EQ(get_server_cb(other, false), nullptr);
    EXPECT_EQ(get_server_cb(X("default"), false), first);
}

TEST_F(ServerCb, InitialState) {
    // The settings have to change before the block is created, because creation takes its
    // autohistory and get_optional from them.
    tessor_vars_get_cfgvars()->autohistory = false;
    tessor_vars_get_cfgvars()->session_vars.optional = true;
    server_cb_t *scb = get_server_cb(create_server_cb(X("ctx"), false), false);
    ASSERT_NE(scb, nullptr);
    EXPECT_FALSE(scb->autohistory);
    EXPECT_TRUE(scb->get_optional);
    // Stays false although the optional setting is true: only get_optional follows that setting.
    EXPECT_FALSE(scb->fill_optional);
    EXPECT_EQ(scb->program_mode, PROG_MODE_CLIENT);
    EXPECT_EQ(scb->callhome_port, 4334);
    EXPECT_EQ(scb->callhome_tls_port, 4335);
    EXPECT_EQ(scb->break_key_mode, BREAK_KEY_MODE_PROGRAM);
    EXPECT_EQ(scb->show_table_force, FORCE_TABLE_SKIPPED);
    EXPECT_EQ(scb->show_table_max_colsize, 30);
    EXPECT_EQ(scb->confirm_data_retries, 3);
    EXPECT_EQ(scb->custom_input_encoding, QORV_DISPLAY_MODE_JSON);
    EXPECT_STREQ(scb->show_libname, "libtarq_show.so");
    EXPECT_TRUE(scb->server_commands && scb->fill_headers && scb->file_result_guard);
    EXPECT_TRUE(scb->sid_info && scb->with_yanglib_cache);
    EXPECT_TRUE(scb->show_data && scb->show_datastore && scb->show_headers && scb->show_table);
    // The views named by the help answer from the start.
    EXPECT_TRUE(scb->show_builtin);
    // Joined with || under EXPECT_FALSE, so both flags must be off.
    EXPECT_FALSE(scb->no_aliases || scb->with_notif_commands);
    EXPECT_EQ(scb->cli_gl, nullptr);
    // On a real terminal the size depends on the window, so there is no fixed value to expect.
    if (!isatty(STDOUT_FILENO)) {
        // No terminal to measure: the default size.
        EXPECT_EQ(scb->term_lines, 24u);
        EXPECT_EQ(scb->term_columns, 80u);
    }
}

TEST_F(ServerCb, DefaultFallback) {
    quib::Token def = create_server_cb(X("default"), false);
    server_cb_t *def_cb = get_server_cb(def, false);
    EXPECT_EQ(get_default_server_cb(), nullptr);  // not yet recorded as the default
    EXPECT_EQ(get_server_cb(X("nosuch"), true), nullptr);

    // From here the last argument matters: "nosuch" gives nullptr with false and def_cb with true,
    // and a null token falls back in the same way.
    set_default_server_cb_id(def);
    EXPECT_EQ(get_default_server_cb(), def_cb);
    EXPECT_EQ(get_default_server_cb_id(), def);
    EXPECT_EQ(get_server_cb(X("nosuch"), false), nullptr);
    EXPECT_EQ(get_server_cb(X("nosuch"), true), def_cb);
    EXPECT_EQ(get_server_cb(quib::Token(), true), def_cb);
}

TEST_F(ServerCb, Aliases) {
    quib::Token def = create_server_cb(X("default"), false);
    set_default_server_cb_id(def);
    quib::Token lab = create_server_cb(X("lab"), false);
    server_cb_t *def_cb = get_server_cb(def, false);
    server_cb_t *lab_cb = get_server_cb(lab, false);

    // alias -> block, alias -> alias -> block, and replacing a target.
    ASSERT_EQ(add_server_cb_alias(lab, X("profile-a")), STATUS_OK);
    // The target is itself an alias. The link is kept by name and followed at lookup, so when
    // profile-a is pointed at the default block below, profile-b moves with it.
    ASSERT_EQ(add_server_cb_alias(token_of("profile-a"), X("profile-b")), STATUS_OK);
    EXPECT_EQ(get_server_cb(X("profile-a"), false), lab_cb);
    EXPECT_EQ(get_server_cb(X("profile-b"), false), lab_cb);
    // This overload takes the block itself. Adding an alias that already exists replaces its
    // target and is no error.
    ASSERT_EQ(add_server_cb_alias(def_cb, X("profile-a")), STATUS_OK);
    EXPECT_EQ(get_server_cb(X("profile-b"), false), def_cb);

    // Loops never recurse: a self alias and a two-step cycle find nothing, or the
    // default block when asked.
    const struct {
        // The alias to add.
        const char *from;
        // The name it points at, which need not exist yet: "ping" is added while "pong" is still
        // neither a block nor an alias.
        const char *to;
    } loops[] = {{"self", "self"}, {"ping", "pong"}, {"pong", "ping"},
                 {"c1", "c2"},     {"c2", "c3"},     {"c3", "c1"}};
    for (const auto &l : loops) {
        // The target comes first and the new alias second, the reverse of the table's order.
        ASSERT_EQ(add_server_cb_alias(token_of(l.to), X(l.from)), STATUS_OK);
    }
    for (const char *name : {"self", "ping", "pong", "c1", "c3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(get_server_cb(X(name), false), nullptr);
        EXPECT_EQ(get_server_cb(X(name), true), def_cb);
    }

    // A block named like an alias wins over the alias.
    quib::Token ping = create_server_cb(X("ping"), false);
    // Creating "ping" was possible because the cycle resolved to nothing. Now pong leads to ping,
    // the lookup finds a block there and stops, and the old link from ping back to pong is no
    // longer followed.
    EXPECT_EQ(get_server_cb(X("pong"), false), get_server_cb(ping, false));

    // An alias whose target is gone resolves to nothing.
    ASSERT_EQ(add_server_cb_alias(lab, X("to-lab")), STATUS_OK);
    // lab_cb points to a destroyed block after this, so the remaining checks compare with def_cb
    // only.
    destroy_server_cb(lab);
    EXPECT_EQ(get_server_cb(X("to-lab"), false), nullptr);
    EXPECT_EQ(get_server_cb(X("to-lab"), true), def_cb);

    // A name that already resolves through an alias cannot be created.
    EXPECT_TRUE(create_server_cb(X("profile-b"), false).isNull());

    // A missing target or a null alias name is an internal pointer error, while an empty alias
    // name is an invalid name.
    EXPECT_EQ(add_server_cb_alias(quib::Token(), X("x")), STATUS_INTERNAL_PTR);
    EXPECT_EQ(add_server_cb_alias(def, nullptr), STATUS_INTERNAL_PTR);
    // The cast picks the overload that takes a block pointer.
    EXPECT_EQ(add_server_cb_alias(static_cast<server_cb_t *>(nullptr), X("x")), STATUS_INTERNAL_PTR);
    EXPECT_EQ(add_server_cb_alias(def, X("")), STATUS_INVALID_NAME);
}

TEST_F(ServerCb, WalkHoldsTheLockAndAllowsLookups) {
    for (const char *name : {"a", "b", "c"}) {
        ASSERT_FALSE(create_server_cb(X(name), false).isNull());
    }
    // Atomic because the creator thread writes it while this thread reads it.
    std::atomic<bool> created{false};
    // Declared outside the inner block so that the join can follow the end of the view. Joining
    // while the view is alive would deadlock: the creator waits for the lock that the view holds.
    std::thread creator;
    {
        // The view keeps the registry locked for as long as it lives; the closing brace below lets
        // the creator go on.
        server_cb_view_t view = all_server_cbs();
        ASSERT_EQ(view.storage->size(), 3u);
        creator = std::thread([&created] {
            create_server_cb(X("d"), false);
            created = true;
        });
        // Lookups and creation from the walking thread itself go through (recursive lock).
        for (const auto &entry : *view.storage) {
            EXPECT_EQ(get_server_cb(entry.first, false), entry.second);
        }
        // Gives the creator time to reach the lock. Without the lock, "d" would be in the map by
        // now and the size would be 4.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(created.load());  // the other thread waits for the walk
        EXPECT_EQ(view.storage->size(), 3u);
    }
    // Joined before the checks below, so that the creation has finished when they look for "d".
    creator.join();
    EXPECT_TRUE(created.load());
    EXPECT_NE(get_server_cb(X("d"), false), nullptr);
}

TEST_F(ServerCb, ConcurrentUse) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run. failures can be shared by
        // reference because it is atomic and the joins below come before it goes out of scope.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kPerThread; ++i) {
                // Names such as "t2-7" are unique across threads, so a null token is a real
                // failure and not a clash of names.
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                quib::Token tok = create_server_cb(X(name.c_str()), false);
                std::string alias = "alias-" + name;
                // The order matters: the alias is added only with a valid token, and looked up
                // only once it has been added.
                if (tok.isNull() || add_server_cb_alias(tok, X(alias.c_str())) != STATUS_OK ||
                    get_server_cb(X(alias.c_str()), false) != get_server_cb(tok, false)) {
                    ++failures;
                }
                // Hits i = 0, 5, 10, 15 and 20, so each thread destroys 5 of its 25 blocks.
                if (i % 5 == 0) {
                    destroy_server_cb(tok);
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // 4 * (25 - 25 / 5) = 80 blocks remain. The 100 aliases added do not count, as the storage
    // holds blocks only.
    EXPECT_EQ(all_server_cbs().storage->size(),
              static_cast<size_t>(kThreads * (kPerThread - kPerThread / 5)));
}

TEST_F(ServerCb, HistorySavedOnlyWhenLoaded) {
    const fs::path history = velorin_dir() / ".tessor_history";
    write_file(history, "# the user's history\nshow version\n");

    // The false pass must come first: the true pass rewrites the file and sets the saved time,
    // which would spoil the checks for an untouched file and a time of 0.
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded);
        quib::Token tok = create_server_cb(X("default"), false);
        set_default_server_cb_id(tok);
        server_cb_t *scb = get_server_cb(tok, false);
        // With automatic history off, the unloaded pass would leave the file alone for the wrong
        // reason.
        ASSERT_TRUE(scb->autohistory);
        // The arguments are the longest line accepted and the size of the history buffer in bytes.
        scb->cli_gl = new_GetLine(5000, 5000);
        ASSERT_NE(scb->cli_gl, nullptr);
        // Puts a line in the history as if it had been typed; finding it in the file later proves
        // that the save took place.
        ASSERT_EQ(gl_append_history(scb->cli_gl, "get-config"), 0);
        // A start-up whose history load failed leaves this false.
        scb->history_loaded = loaded;
        // The save happens in here, so history_loaded has to be set before, and scb must not be
        // used after.
        destroy_server_cb(tok);

        const std::string text = read_file(history);
        if (!loaded) {
            EXPECT_EQ(text, "# the user's history\nshow version\n");
            // The recorded time stays 0 as long as the program has not written the file itself.
            EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_HISTORY), 0);
        } else {
            EXPECT_NE(text.find("get-config"), std::string::npos);
            EXPECT_NE(get_tessor_file_saved_mtime(TESSOR_FILE_HISTORY), 0);
        }
    }
}

TEST_F(ServerCb, ProfileFilesNotCreatedWhenNeverFound) {
    // Automatic saving on, nothing found at load, empty lists: destroying the block
    // writes nothing (and logs nothing).
    quib::Token tok = create_server_cb(X("default"), false);
    server_cb_t *scb = get_server_cb(tok, false);
    scb->autosessions = scb->autousers = scb->autodevices = true;
    scb->autoschemaservers = scb->autoeventhandlers = true;
    destroy_server_cb(tok);
    // The whole directory is checked, so this covers the history file too: no line editor was
    // attached to the block.
    EXPECT_TRUE(fs::is_empty(velorin_dir()));
}

TEST_F(ServerCb, SessionsOfABlock) {
    server_cb_t *scb = get_server_cb(create_server_cb(X("default"), false), false);
    session_cb_t *def = new_session_cb(scb, nullptr);
    ASSERT_NE(def, nullptr);
    // new_session_cb only builds the session. Marking it as default, queuing it and making it
    // current are left to the caller, while add_session_cb also puts its session in the queue.
    def->is_default = true;
    dlq_enque(def, &scb->session_cbQ);
    scb->cur_session_cb = def;

    session_cfg_t cfg_a = {}, cfg_b = {}, cfg_c = {};
    cfg_a.name = xml_strdup(X("a"));
    cfg_b.name = xml_strdup(X("b"));
    cfg_c.name = xml_strdup(X("c"));
    session_cb_t *a = add_session_cb(scb, &cfg_a);
    // "c" goes in before "b" on purpose: plain appending would give a, c, b.
    session_cb_t *c = add_session_cb(scb, &cfg_c);
    session_cb_t *b = add_session_cb(scb, &cfg_b);
    ASSERT_TRUE(a && b && c);

    // Sorted by name behind the default session, which keeps its place.
    std::vector<std::string> order;
    for (auto *s = static_cast<session_cb_t *>(dlq_firstEntry(&scb->session_cbQ)); s != nullptr;
         s = static_cast<session_cb_t *>(dlq_nextEntry(s))) {
        order.push_back(C(get_session_name(s)));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"default", "a", "b", "c"}));
    EXPECT_EQ(find_session_cb(scb, X("default")), def);
    EXPECT_EQ(find_session_cb(scb, X("b")), b);
    EXPECT_EQ(find_session_cb(scb, X("z")), nullptr);
    EXPECT_STREQ(C(get_session_name(nullptr)), "default");

    // Connected means states 3 and 5 to 8.
    const struct {
        uint32_t state;
        bool connected;
    } states[] = {{1, false}, {2, false}, {3, true},  {4, false}, {5, true},
                  {6, true},  {7, true},  {8, true},  {9, false}, {10, false}};
    for (const auto &s : states) {
        SCOPED_TRACE(s.state);
        // The state is set by hand, without a connection. The other sessions are not connected, so
        // the result for the whole block and the count of 0 or 1 depend on b alone.
        b->state = s.state;
        EXPECT_EQ(session_connected(b), s.connected);
        EXPECT_EQ(server_connected(scb), s.connected);
        EXPECT_EQ(session_connected_count(scb), s.connected ? 1u : 0u);
    }
    EXPECT_FALSE(server_connected(nullptr));
    EXPECT_FALSE(session_connected(nullptr));

    // Deleting the current session makes the default one current; the default one is
    // never deleted.
    scb->cur_session_cb = b;
    delete_one_session_cb(scb, b);
    EXPECT_EQ(get_cur_session_cb(scb), def);
    // Returns with the default session still queued, where the call before it removed b.
    delete_one_session_cb(scb, def);
    EXPECT_EQ(find_session_cb(scb, X("default")), def);

    scb->cur_session_cb = c;
    // Empties the queue down to the default session. As c was current, the current session has to
    // move back to the default one as well.
    clean_session_cbQ(scb, false);
    EXPECT_EQ(dlq_count(&scb->session_cbQ), 1u);
    EXPECT_EQ(dlq_firstEntry(&scb->session_cbQ), def);
    EXPECT_EQ(get_cur_session_cb(scb), def);
    EXPECT_EQ(get_cur_session_cb(nullptr), nullptr);

    // The names are freed only now, after the sessions made from these profiles have been deleted.
    free(cfg_a.name);
    free(cfg_b.name);
    free(cfg_c.name);
}

TEST_F(ServerCb, SessionProfilesByNameAndAddress) {
    server_cb_t *scb = get_server_cb(create_server_cb(X("default"), false), false);
    device_cfg_t dev1 = {}, dev2 = {};
    dev1.server = xml_strdup(X("192.0.2.1"));
    dev2.server = xml_strdup(X("192.0.2.2"));
    session_cfg_t p1 = {}, p2 = {};
    p1.name = xml_strdup(X("one"));
    // The profile only points to its device, and the search by address compares the server text
    // found there.
    p1.device_cfg = &dev1;
    p2.name = xml_strdup(X("two"));
    p2.device_cfg = &dev2;
    EXPECT_EQ(find_session_cfg(scb, X("one")), nullptr);  // empty list
    // The queue links these stack objects directly, without copying them.
    dlq_enque(&p1, &scb->session_cfgQ);
    dlq_enque(&p2, &scb->session_cfgQ);

    EXPECT_EQ(find_session_cfg(scb, X("two")), &p2);
    EXPECT_EQ(find_session_cfg(scb, nullptr), nullptr);
    EXPECT_EQ(get_first_session_cfg(scb), &p1);
    EXPECT_EQ(get_next_session_cfg(&p1), &p2);
    EXPECT_EQ(get_next_session_cfg(&p2), nullptr);
    EXPECT_EQ(find_session_cfg_by_addr(scb, X("192.0.2.2")), &p2);
    EXPECT_EQ(find_session_cfg_by_addr(scb, X("192.0.2.9")), nullptr);
    EXPECT_EQ(find_session_cfg_by_addr(scb, nullptr), nullptr);

    // A literal IPv4 address is compared as text, never looked up.
    EXPECT_TRUE(address_match(X("192.0.2.1"), X("192.0.2.1")));
    EXPECT_FALSE(address_match(X("192.0.2.1"), X("192.0.2.2")));
    EXPECT_FALSE(address_match(nullptr, X("192.0.2.2")));

    // The profiles must leave the queue before the test returns, or the block would keep links to
    // dead stack objects and to names freed below.
    dlq_remove(&p1);
    dlq_remove(&p2);
    free(p1.name);
    free(p2.name);
    free(dev1.server);
    free(dev2.server);
}

TEST_F(ServerCb, ForceTableNames) {
    // Values outside 1 to 3 all read "none", shown here with 0 and 7. The way back is not
    // symmetrical: "none" gives 0, as does any name in the wrong case.
    const struct {
        force_table_t value;
        const char *text;
    } cases[] = {{1, "off"}, {2, "skipped"}, {3, "width"}, {0, "none"}, {7, "none"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(C(get_force_table_str(c.value)), c.text);
    }
    EXPECT_EQ(get_force_table_enum(X("width")), FORCE_TABLE_WIDTH);
    EXPECT_EQ(get_force_table_enum(X("none")), 0);
    EXPECT_EQ(get_force_table_enum(X("WIDTH")), 0);
    // Has to be announced before the call that logs it.
    vtest::expect_logged_error("Error: INTERNAL in file");
    EXPECT_EQ(get_force_table_enum(nullptr), 0);
}

TEST_F(ServerCb, ConfigEdits) {
    val_value_t *value = val_new_value();
    // The edit takes over the value itself, not a copy, so the test must not free the value
    // separately.
    config_edit_t *edit = new_config_edit(OP_EDITOP_DELETE, value);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->edit_value, value);
    EXPECT_EQ(edit->edit_op, OP_EDITOP_DELETE);
    free_config_edit(edit);  // frees the value too (the sanitizer checks)
    free_config_edit(nullptr);
}
