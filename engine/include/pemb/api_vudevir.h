/*
 * quib::VudeVIR: the C++ entry object of the engine. A host makes one per process.
 *
 * The constructor starts the engine (tessor_init). With argc 0 and argv NULL (library
 * mode) or program mode 4 (GUI) a background thread then drives the manager loop one
 * step at a time under the engine lock (_lock); otherwise the host runs the loop itself
 * (_run). The destructor stops the thread and shuts the engine down.
 *
 * The typed settings write and read the engine's "$$" variables through the default
 * session handle; getters read plain text whatever the display mode and leave the
 * mode as it is. A value the engine refuses (it logs why) is thrown as StatusFailure
 * with the engine's status, and the setting keeps its value. Without a session handle
 * (not library mode) the settings, local and global throw StatusFailure 7. Every call that reaches engine data holds the engine
 * lock, so a host thread may call them while the background thread steps the loop.
 *
 * The engine cannot be destroyed from its own background thread (a callback); doing
 * so is refused with a logged error: the thread stops after the step and shuts the
 * engine down itself. A host that holds _lock() while destroying the engine does not
 * deadlock: the thread never waits on the lock while asked to stop.
 *
 * tessor_init calls _initFromC first: a host that starts the engine with tessor_init
 * directly gets an empty engine object, which later constructors see (status 12).
 *
 * Not for: the value types (api_vudevir_types.h), the module views (api/).
 */
#ifndef VELORIN_PEMB_API_VUDEVIR_H
#define VELORIN_PEMB_API_VUDEVIR_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mgr/mgr_callhome.h"
#include "pemb/api_vudevir_types.h"
#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "quib/session.h"
#include "quib/status_failure.h"
#include "quib/user.h"
#include "quib/xstring.h"

// The bool settings: method name, "$$" variable.
#define PEMB_VUDEVIR_BOOL_SETTINGS(X)                  \
    X(autoAliases, "autoaliases")                      \
    X(autoComp, "autocomp")                            \
    X(autoConfig, "autoconfig")                        \
    X(autoDevices, "autodevices")                      \
    X(autoHistory, "autohistory")                      \
    X(autoLoad, "autoload")                            \
    X(autoLoadCache, "autoload-cache")                 \
    X(autoLoadGet, "autoload-get")                     \
    X(autoLoadSaveCache, "autoload-save-cache")        \
    X(autoNotify, "autonotif")                         \
    X(autoSessions, "autosessions")                    \
    X(autoTest, "autotest")                            \
    X(autoUsers, "autousers")                          \
    X(autoUserVars, "autouservars")                    \
    X(autoReconnect, "auto-reconnect")                 \
    X(checkOutput, "check-output")                     \
    X(checkOutputError, "check-output-error")          \
    X(checkReplies, "check-replies")                   \
    X(checkRepliesError, "check-replies-error")        \
    X(configAutoSave, "config-autosave")               \
    X(echoNotifs, "echo-notifs")                       \
    X(echoReplies, "echo-replies")                     \
    X(fixOrder, "fixorder")                            \
    X(ignoreMissingVars, "ignore-missing-vars")        \
    X(saveSessionVars, "save-session-vars")            \
    X(useDataTemplates, "use-data-templates")          \
    X(useRawXml, "use-rawxml")                         \
    X(useSessionVars, "use-session-vars")              \
    X(useXmlHeader, "use-xmlheader")

// The enumeration settings with a text form: method, text method, variable, type.
#define PEMB_VUDEVIR_ENUM_SETTINGS(X)                                         \
    X(logLevel, _logLevel, "log-level", quib::loglevel::type_t)               \
    X(matchNames, _matchNames, "match-names", quib::matchnames::type_t)       \
    X(promptType, _promptType, "prompt-type", quib::prompttype::type_t)

namespace quib {

class PEMB_EXPORT VudeVIR {
public:
    // The host's call-home accept callback: the socket of a session that came up.
    using AcceptFn = void (*)(int sock);
    // The host's user choice: peer address, protocol, drop flag; the user profile id.
    using UserSelectFn = const xmlChar *(*)(const xmlChar *peer_addr, mgr_ch_proto_t proto,
                                            bool *drop);

    // Starts the engine; throws StatusFailure (12: an engine exists; tessor_init's
    // status otherwise). argc 0 with argv NULL is library mode.
    VudeVIR(int argc, char **argv, program_mode_t programMode, bool *quickExit = nullptr,
            log_debug_t logLevel = LOG_LEVEL_INFO, bool *useReturnStatus = nullptr);
    // The empty object of _initFromC.
    explicit VudeVIR(std::nullptr_t);
    ~VudeVIR();
    VudeVIR(const VudeVIR &) = delete;
    VudeVIR &operator=(const VudeVIR &) = delete;

    // The engine object; std::logic_error when there is none.
    static VudeVIR &get();
    static VudeVIR *_get() noexcept;
    static std::unique_lock<std::recursive_mutex> _lock();
    static bool _libraryMode() noexcept;
    static void _initFromC();

    // Runs the manager loop until it ends. Library mode, whose thread runs the loop:
    // StatusFailure 273, nothing run.
    void _run();
    // One locked step; false when the loop has finished.
    static bool _loop(bool blocking);
    // The engine thread's body. Library mode, whose own thread runs it: StatusFailure
    // 273, nothing run.
    void _backgroundThread();
    void _cleanup();

    xstring local(const xstring &name) const;
    status_t local(const xstring &name, const xstring &value);
    status_t global(const xstring &name, const xstring &value);
    status_t _set(const xstring &name, const xstring &value);
    // Plain text of a setting or global variable, whatever the display mode.
    xstring global(const xstring &name) const;

    void setGuiClient();
    bool disableCommand(const char *command);
    bool shutdownRequested() const;
    void enableDefaultStdout() const;

    // Start (or extend a running) call-home listener; never throws. Ports 0 take the
    // defaults.
    bool startCallhomeServer(AcceptFn acceptFn, std::vector<User> &users,
                             UserSelectFn userSelectFn, const xstring &address,
                             unsigned short sshPort, unsigned short tlsPort);
    bool startCallhomeServer(AcceptFn acceptFn, const User &user, const xstring &address,
                             unsigned short sshPort, unsigned short tlsPort);
    bool _startCallhomeServer(AcceptFn acceptFn, std::vector<User> &users,
                              UserSelectFn userSelectFn, const xstring &address,
                              unsigned short sshPort, unsigned short tlsPort);

    // ---- settings ----
#define PEMB_VUDEVIR_DECLARE_BOOL(method, var) \
    void method(bool on);                      \
    bool method() const;
    PEMB_VUDEVIR_BOOL_SETTINGS(PEMB_VUDEVIR_DECLARE_BOOL)
#undef PEMB_VUDEVIR_DECLARE_BOOL
#define PEMB_VUDEVIR_DECLARE_ENUM(method, textMethod, var, type) \
    void method(type value);                                     \
    void textMethod(const xstring &text);                        \
    type method() const;
    PEMB_VUDEVIR_ENUM_SETTINGS(PEMB_VUDEVIR_DECLARE_ENUM)
#undef PEMB_VUDEVIR_DECLARE_ENUM

    void defaultModule(const xstring &name);
    xstring defaultModule() const;
    // Also remembered: the getters restore it.
    void displayMode(displaymode::type_t mode);
    void _displayMode(const xstring &text);
    displaymode::type_t displayMode() const;
    // Switches "echo-notifs" on first.
    void echoNotifLogLevel(loglevel::type_t level);
    void _echoNotifLogLevel(const xstring &text);
    loglevel::type_t echoNotifLogLevel() const;
    // Timing on/off; a file name also turns the statistics on (a refused name changes
    // nothing).
    void timeRpcs(bool on, const std::string &statsFile);
    std::pair<bool, std::string> timeRpcs() const;
    void userVarsFile(const std::string &file);
    std::string userVarsFile() const;
    // 1 to 3600 seconds (else StatusFailure 248, nothing written).
    void autoKeepAlive(unsigned short interval);
    std::pair<bool, unsigned short> autoKeepAlive() const;
    // -1 to 9 (else 248); the getter answers -1 for an unreadable text.
    void messageIndent(int indent);
    int messageIndent() const;
    // 1 to 9 (else 248); the getter answers 0 for an unreadable text.
    void indent(unsigned int indent);
    unsigned int indent() const;
    void timeout(unsigned int seconds);
    unsigned int timeout() const;

private:
    // The session handle, or StatusFailure 7 without one.
    Session &session() const;
    void startThread();
    static void threadBody(const std::shared_ptr<std::atomic<bool>> &stop, bool gui);
    // The shutdown of an object destroyed from a callback, once the loop step is over.
    static void finishOrphanShutdown();

    std::vector<xstring> callhomeUserIds_;
    displaymode::type_t displayMode_ = displaymode::plain;
    // Shared with the thread: it may outlive the object when destroyed from a callback.
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<Session> session_;
    std::shared_ptr<std::thread> thread_;

    // Atomic: read without the lock (get, _get, _libraryMode) while a thread destroyed
    // from a callback clears them.
    static std::atomic<VudeVIR *> sInit;
    static std::recursive_mutex sLock;
    static std::atomic<bool> sLibraryMode;
    static bool sGuiMode;
    static bool sInitializedFromC;
};

}  // namespace quib

#endif
