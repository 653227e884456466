// quib::VudeVIR: start and stop of the engine, the library-mode thread, variables,
// control calls and the host's call-home listener.
#include "pemb/api_vudevir.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/var.h"
#include "quib/detail/engine_hooks.h"

namespace quib {

std::atomic<VudeVIR *> VudeVIR::sInit{nullptr};
std::recursive_mutex VudeVIR::sLock;
std::atomic<bool> VudeVIR::sLibraryMode{false};
bool VudeVIR::sGuiMode = false;
bool VudeVIR::sInitializedFromC = false;

namespace {

// Set while a thread whose object was destroyed from a callback still has to shut the
// engine down: no new engine before it has.
std::atomic<bool> orphan_shutdown_pending{false};
// The background thread's id, for refusing a join from the thread itself.
std::atomic<std::thread::id> background_id{};
// Host threads on their way into _lock(): the background thread leaves the lock to
// them instead of taking it again for its next wait.
std::atomic<int> hosts_waiting{0};

void pause_100us() {
    struct timespec req = {0, 100000};
    struct timespec rem = {0, 0};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// In library mode the engine's thread runs the loop: a second loop beside it would step
// the sessions without the engine lock.
void refuse_in_library_mode() {
    if (VudeVIR::_libraryMode()) {
        throw StatusFailure("the engine's thread runs its loop in library mode",
                            STATUS_OPERATION_NOT_SUPPORTED);
    }
}

// The engine's shutdown as the object does it (under sLock).
void shut_engine_down() {
    print_errors();
    print_error_count();
    tessor_cleanup();
    print_error_count();
}

// ---- the entry points handed to quib:: ----

std::string value_text(const val_value_t *val) {
    xmlChar *text = val_make_sprintf_string(val);
    if (text == nullptr) return std::string();
    std::string out(reinterpret_cast<const char *>(text));
    free(text);
    return out;
}

status_t hook_local_get(const std::string &name, std::string *out) {
    auto lock = VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    const val_value_t *val = var_get_local(server_cb->runstack_context, X(name.c_str()));
    if (val == nullptr) return STATUS_VARIABLE_NOT_FOUND;
    *out = value_text(val);
    return STATUS_OK;
}

status_t hook_local_set(const std::string &name, const std::string &value) {
    auto lock = VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    return var_set_from_string(server_cb->runstack_context, X(name.c_str()), VAR_TYP_LOCAL,
                               X(value.c_str()));
}

status_t hook_global_get(const std::string &name, bool plain, std::string *out) {
    auto lock = VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    runstack_context_t *rcxt = server_cb->runstack_context;
    const val_value_t *val = var_get(rcxt, X(name.c_str()), VAR_TYP_CONFIG);
    if (val == nullptr) val = var_get(rcxt, X(name.c_str()), VAR_TYP_GLOBAL);
    if (val == nullptr) val = var_get(rcxt, X(name.c_str()), VAR_TYP_SYSTEM);
    if (val == nullptr) return STATUS_VARIABLE_NOT_FOUND;
    std::string text = value_text(val);
    qorv_display_mode_t mode = QORV_DISPLAY_MODE_PLAIN;
    if (session_cb_t *session_cb = get_cur_session_cb(server_cb)) {
        mode = session_settings(session_cb)->display_mode;
    }
    if (plain) {
        *out = text;
    } else if (mode == QORV_DISPLAY_MODE_XML || mode == QORV_DISPLAY_MODE_XML_NONS) {
        *out = "<" + name + ">" + text + "</" + name + ">";
    } else if (mode == QORV_DISPLAY_MODE_JSON) {
        *out = "{\n\"" + name + "\":\"" + text + "\"\n}";
    } else {
        *out = text;
    }
    return STATUS_OK;
}

status_t hook_global_set(const std::string &name, const std::string &value) {
    auto lock = VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    runstack_context_t *rcxt = server_cb->runstack_context;
    val_value_t *curval = var_get(rcxt, X(name.c_str()), VAR_TYP_CONFIG);
    if (curval != nullptr) {
        // The road of a typed "$$name = value": checked, applied, then stored.
        return handle_config_assign(server_cb, get_cur_session_cb(server_cb), curval, nullptr,
                                    X(value.c_str()));
    }
    return var_set_from_string(rcxt, X(name.c_str()), VAR_TYP_GLOBAL, X(value.c_str()));
}

const xmlChar *opt(const std::string &text) {
    return text.empty() ? nullptr : X(text.c_str());
}

status_t hook_add_user(const detail::EngineUser &user) {
    auto lock = VudeVIR::_lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    if (find_user_cfg(server_cb, X(user.id.c_str())) != nullptr) return STATUS_OK;
    status_t res = STATUS_OK;
    user_cfg_t *cfg = create_user_config(X(user.id.c_str()), X(user.user.c_str()), false,
                                         opt(user.password), opt(user.publicKey),
                                         opt(user.privateKey), false, nullptr, nullptr,
                                         nullptr, &res);
    if (cfg == nullptr) return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    res = add_user_cfg(server_cb, cfg);
    if (res != STATUS_OK) free_user_cfg(cfg);
    return res;
}

const detail::EngineHooks engine_hooks = {hook_local_get, hook_local_set, hook_global_get,
                                          hook_global_set, hook_add_user};

}  // namespace

// ---- the object ----

VudeVIR::VudeVIR(std::nullptr_t) {}

VudeVIR::VudeVIR(int argc, char **argv, program_mode_t programMode, bool *quickExit,
                 log_debug_t logLevel, bool *useReturnStatus) {
    std::unique_lock<std::recursive_mutex> lock = _lock();
    if (sInit != nullptr || orphan_shutdown_pending) {
        throw StatusFailure("a VudeVIR object already exists, can't create a second",
                            STATUS_INTERNAL_TOO_MANY_ENTRIES);
    }
    sInit = this;
    sInitializedFromC = false;
    sGuiMode = false;
    bool localQuickExit = false;
    if (quickExit == nullptr) quickExit = &localQuickExit;
    static char emptyArg[1] = {'\0'};
    char *libraryArgv[2] = {emptyArg, nullptr};
    if (argc == 0 && argv == nullptr) {
        sLibraryMode = true;
        argc = 1;
        argv = libraryArgv;
    } else if (programMode == PROG_MODE_GUI) {
        sLibraryMode = true;
        sGuiMode = true;
    } else {
        sLibraryMode = false;
    }
    status_t res = STATUS_OK;
    try {
        res = tessor_init(argc, argv, programMode, quickExit, sLibraryMode, logLevel,
                          useReturnStatus);
    } catch (...) {
        _cleanup();
        throw;
    }
    if (res != STATUS_OK) {
        _cleanup();
        throw StatusFailure("tessor_init returned error", res);
    }
    if (sLibraryMode) {
        session_ = std::make_shared<Session>(Session::_getDefault());
        mgr_io_set_stdin_handler(nullptr);
        (void)disable_default_stdout();
        startThread();
    }
}

VudeVIR::~VudeVIR() {
    _cleanup();
    thread_.reset();
    session_.reset();
    callhomeUserIds_.clear();
}

void VudeVIR::startThread() {
    stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = stop_;
    const bool gui = sGuiMode;
    thread_ = std::make_shared<std::thread>([stop, gui] { threadBody(stop, gui); });
}

void VudeVIR::_backgroundThread() {
    // The engine's own thread runs the body: another loop beside it would also take
    // over the thread id that _lock() reads.
    refuse_in_library_mode();
    if (stop_) threadBody(stop_, sGuiMode);
}

// Steps until asked to stop or the loop ends. It never waits on the lock while a stop
// may come, so a host holding _lock() can still destroy the engine; when the object was
// destroyed from a callback on this thread, the thread shuts the engine down itself.
void VudeVIR::threadBody(const std::shared_ptr<std::atomic<bool>> &stop, bool gui) {
    background_id.store(std::this_thread::get_id());
    while (!stop->load()) {
        if (hosts_waiting.load() > 0) {
            pause_100us();
            continue;
        }
        std::unique_lock<std::recursive_mutex> lock(sLock, std::try_to_lock);
        if (!lock.owns_lock()) {
            pause_100us();
            continue;
        }
        // Waits in poll(2) for the sessions, time-outs or a host's call (which wakes it).
        bool more = _loop(true);
        lock.unlock();
        if (!more) break;
        if (gui) usleep(1000);
    }
    background_id.store(std::thread::id());
    // Only an orphaned thread takes the lock here: a host may hold it while joining.
    if (orphan_shutdown_pending.load()) finishOrphanShutdown();
}

void VudeVIR::finishOrphanShutdown() {
    std::lock_guard<std::recursive_mutex> lock(sLock);
    if (!orphan_shutdown_pending.load()) return;
    shut_engine_down();
    sLibraryMode = false;
    orphan_shutdown_pending = false;
}

VudeVIR &VudeVIR::get() {
    VudeVIR *engine = sInit;
    if (engine == nullptr) throw std::logic_error("VudeVIR object has not been created yet");
    return *engine;
}

VudeVIR *VudeVIR::_get() noexcept { return sInit; }

std::unique_lock<std::recursive_mutex> VudeVIR::_lock() {
    if (background_id.load() == std::this_thread::get_id()) {
        return std::unique_lock<std::recursive_mutex>(sLock);   // already its own
    }
    // The background thread may hold the lock while it waits in poll: wake it first.
    hosts_waiting.fetch_add(1);
    mgr_io_wake();
    std::unique_lock<std::recursive_mutex> lock(sLock);
    hosts_waiting.fetch_sub(1);
    return lock;
}

bool VudeVIR::_libraryMode() noexcept { return sLibraryMode; }

void VudeVIR::_initFromC() {
    std::unique_lock<std::recursive_mutex> lock = _lock();
    detail::setEngineHooks(&engine_hooks);
    if (sInit == nullptr) {
        sInitializedFromC = true;
        sInit = new VudeVIR(nullptr);
    }
}

void VudeVIR::_run() {
    refuse_in_library_mode();
    status_t res = mgr_io_run();
    // Ended by destroying the engine from a callback: the object is gone; its shutdown
    // is due now.
    if (!mgr_io_in_pass()) finishOrphanShutdown();
    if (res != STATUS_OK) throw StatusFailure("error from mgr_io_run", res);
}

bool VudeVIR::_loop(bool blocking) {
    mgr_io_step_t step{};
    {
        // Not through _lock(): waking the loop that this very call is to run would end
        // its wait at once.
        std::unique_lock<std::recursive_mutex> lock(sLock);
        mgr_io_run_one(blocking, &step);
        // The host's own loop outside library mode, the object destroyed from a callback
        // of this step: its shutdown is due now (the engine's thread does its own).
        if (!sLibraryMode && !mgr_io_in_pass() && orphan_shutdown_pending.load()) {
            finishOrphanShutdown();
            return false;
        }
    }
    if (step.finished) return false;
    if (!blocking && !step.did_work) pause_100us();
    return true;
}

void VudeVIR::_cleanup() {
    if (sLibraryMode && thread_) {
        if (stop_) stop_->store(true);
        mgr_io_wake();   // the thread may be waiting in poll
        if (std::this_thread::get_id() == thread_->get_id()) {
            // A callback on the background thread cannot join its own thread: refused;
            // the thread ends after this step and shuts the engine down itself.
            log_error("\nError: the engine cannot be stopped from its own thread; "
                      "it stops after the current step\n");
            std::lock_guard<std::recursive_mutex> lock(sLock);
            orphan_shutdown_pending = true;
            // The object is going: nobody may reach it through get() any more.
            if (sInit == this) sInit = nullptr;
            thread_->detach();
            thread_.reset();
            if (session_) session_->freeSessionCbs();
            session_.reset();
            return;
        }
        if (thread_->joinable()) thread_->join();
        sLibraryMode = false;
    } else if (sLibraryMode && sInit == this) {
        sLibraryMode = false;
    }
    std::lock_guard<std::recursive_mutex> lock(sLock);
    if (session_) {
        session_->freeSessionCbs();
        session_.reset();
    }
    if (sInit == this && !sInitializedFromC) {
        sInit = nullptr;
        if (mgr_io_in_pass()) {
            // From a callback of the host's loop: the engine's frames below it still use
            // what the shutdown frees. The loop ends, and the shutdown follows the step.
            orphan_shutdown_pending = true;
            mgr_request_shutdown();
            return;
        }
        shut_engine_down();
    }
}

// ---- variables ----

Session &VudeVIR::session() const {
    if (!session_) {
        throw StatusFailure("the engine runs without a session handle (not library mode)",
                            STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    return *session_;
}

xstring VudeVIR::local(const xstring &name) const { return session().local(name); }

status_t VudeVIR::local(const xstring &name, const xstring &value) {
    return session().local(name, value);
}

status_t VudeVIR::global(const xstring &name, const xstring &value) {
    return session().global(name, value);
}

status_t VudeVIR::_set(const xstring &name, const xstring &value) { return global(name, value); }

xstring VudeVIR::global(const xstring &name) const { return session()._globalPlain(name); }

// ---- control ----

void VudeVIR::setGuiClient() {
    std::unique_lock<std::recursive_mutex> lock = _lock();
    set_gui_client();
}

bool VudeVIR::disableCommand(const char *command) {
    std::unique_lock<std::recursive_mutex> lock = _lock();
    return cli_disable_command(X(command)) == STATUS_OK;
}

bool VudeVIR::shutdownRequested() const { return mgr_shutdown_requested(); }

void VudeVIR::enableDefaultStdout() const { (void)enable_default_stdout(); }

// ---- call home ----

bool VudeVIR::_startCallhomeServer(AcceptFn acceptFn, std::vector<User> &users,
                                   UserSelectFn userSelectFn, const xstring &address,
                                   unsigned short sshPort, unsigned short tlsPort) {
    std::unique_lock<std::recursive_mutex> lock = _lock();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: cannot find default_server_cb\n");
        return false;
    }
    if (users.empty()) {
        log_error("\nError: must provide at least 1 callhome-user\n");
        return false;
    }
    const bool active = server_cb->callhome_active;
    if (active) {
        if (!callhomeUserIds_.empty()) {
            log_error("\nError: startCallhomeServer already called\n");
            return false;
        }
        log_debug("\nCallhome server already activated by .conf file\n");
    }
    for (const User &user : users) {
        callhomeUserIds_.push_back(user.id());
        if (!user.addToTessor()) {
            log_error("\nError: cannot add User to tessor for callhome-user\n");
            return false;
        }
        (void)callhome_add_user(server_cb, user.id().xmlCharPtr());
    }
    bool result = true;
    if (!active) {
        if (address.hasText()) {
            xmlChar *copy = reinterpret_cast<xmlChar *>(strdup(address.c_str()));
            if (copy == nullptr) {
                log_error("\nError: cannot malloc callhome address string\n");
                return false;
            }
            free(server_cb->callhome_address);
            server_cb->callhome_address = copy;
        }
        server_cb->callhome_enabled = true;
        server_cb->callhome_port = sshPort != 0 ? sshPort : 4334;
        server_cb->callhome_tls_port = tlsPort != 0 ? tlsPort : 4335;
        server_cb->callhome_accept_fn = acceptFn;
        log_debug("\nStarting Callhome Server\n");
        result = callhome_init(server_cb) == STATUS_OK;
    } else {
        server_cb->callhome_enabled = true;
        server_cb->callhome_accept_fn = acceptFn;
        log_debug("\nAdding Accept Callback function to running Callhome Server\n");
    }
    if (userSelectFn != nullptr) {
        log_debug("\nAdding User Select Callback function to Callhome Server\n");
        callhome_register_callback(userSelectFn);
    }
    return result;
}

bool VudeVIR::startCallhomeServer(AcceptFn acceptFn, std::vector<User> &users,
                                  UserSelectFn userSelectFn, const xstring &address,
                                  unsigned short sshPort, unsigned short tlsPort) {
    try {
        return _startCallhomeServer(acceptFn, users, userSelectFn, address, sshPort, tlsPort);
    } catch (const StatusFailure &e) {
        log_debug("\nStart Callhome Server failed STATEXP (%s)\n", e.statusString().c_str());
    } catch (...) {
        log_debug("\nStart Callhome Server failed GENEXP\n");
    }
    return false;
}

bool VudeVIR::startCallhomeServer(AcceptFn acceptFn, const User &user, const xstring &address,
                                  unsigned short sshPort, unsigned short tlsPort) {
    if (!user.isValid()) {
        log_error("\nError: callhomeUser not valid\n");
        return false;
    }
    try {
        std::vector<User> users{user};
        return _startCallhomeServer(acceptFn, users, nullptr, address, sshPort, tlsPort);
    } catch (const StatusFailure &e) {
        log_debug("\nStart Callhome Server failed STATEXP (%s)\n", e.statusString().c_str());
    } catch (...) {
        log_debug("\nStart Callhome Server failed GENEXP\n");
    }
    return false;
}

}  // namespace quib
