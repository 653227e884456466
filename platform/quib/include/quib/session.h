/*
 * quib::Session: the C++ handle of one manager session, shared by the engine and the host
 * program that loaded it.
 *
 * Every handle of one manager session id reaches the same record: the server-context
 * token of the engine's server control block, whether the session is open for the host,
 * the host's response file and the responses read from it, and the last configuration
 * the engine sent. The engine opens the record when it connects (open), closes it when
 * the session ends (close) and forgets it with the session (forget). The host reads
 * responses and configuration changes, or has them (and notifications) pushed to its
 * callbacks. A record is locked on every access: the engine may run on its library-mode
 * thread while the host reads.
 *
 * Dumps of a reply go into the response file under the dump redirection
 * (quib/detail/redirect.h): lock the file (_lockResponseFile), point the redirection at
 * it, dump, then _response.read(isError, name) takes the text written since the last read
 * as one Response.
 *
 * Not for: sending requests, the engine's own session records.
 */
#ifndef VELORIN_QUIB_SESSION_H
#define VELORIN_QUIB_SESSION_H

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qorv/ses.h"
#include "qorv/val.h"
#include "quib/quib_export.h"
#include "quib/token.h"
#include "quib/xstring.h"

namespace quib {

// One reply (or notification) as the host receives it.
struct Response {
    xstring name;       // request name ("" for a notification)
    bool isError = false;
    std::string text;   // what the dumps wrote into the response file since the last one
};

class QUIB_EXPORT Session {
public:
    struct Record;  // the shared record of one session id (opaque)

    // The host-side response object of a session: read() completes one response.
    class QUIB_EXPORT ResponseReader {
    public:
        // Takes what was written to the response file since the last read as one
        // Response, queues it for the host and calls the host's response callback.
        // Nothing happens on a handle of no session.
        void read(bool isError, const xstring &name);

    private:
        friend class Session;
        std::shared_ptr<Record> rec_;
    };

    // The response file, locked while this object lives (movable, not copyable).
    class QUIB_EXPORT ResponseFile {
    public:
        ResponseFile() = default;
        FILE *file() const noexcept { return file_; }
        explicit operator bool() const noexcept { return file_ != nullptr; }

    private:
        friend class Session;
        std::unique_lock<std::recursive_mutex> lock_;
        FILE *file_ = nullptr;
    };

    Session() noexcept;  // a handle of no session: never open
    // The handle of manager session 'sid'. With 'create' a record is made when the
    // session has none yet (not open, null token); without it such a handle is empty.
    explicit Session(ses_id_t sid, bool create = true);

    // Engine: the session is connected and belongs to the server context 'server'.
    static Session open(ses_id_t sid, const Token &server);
    // Engine: the session is gone; every handle of it stays valid but closed and empty.
    static void forget(ses_id_t sid);

    ses_id_t sid() const noexcept { return sid_; }
    // The handle's local session id: the engine's manager session id.
    ses_id_t localSessionId() const noexcept { return sid_; }
    bool isOpen() const;
    // Closes the session for the host; the token and queued responses stay readable.
    void close();
    // The server-context token given at open (null when none).
    Token token() const;

    // True when the host records this session's replies itself (its response callback
    // of the engine): the reply printers then write nothing.
    bool _recordResponse() const;
    // The response file, locked; an empty object when the host gave none. 'wait' false
    // gives an empty object at once when another thread holds the lock.
    ResponseFile _lockResponseFile(bool wait = true);
    ResponseReader _response;

    // Engine: the client-side copy of the running configuration changed. The host gets
    // a copy (its config-change callback, or configuration()). Throws std::bad_alloc
    // when the copy cannot be made.
    void sendConfigChange(const val_value_t *config);
    // Engine: a notification that session 'localId' received, for the host's
    // process-wide notification callback (onAnyNotification). The value is lent for
    // the call only.
    void sendNotificationMVal(ses_id_t localId, const val_value_t *notification);
    // Engine: a notification of this session, for its notification callback
    // (onNotification). The value is lent for the call only.
    void sendNotificationVal(const val_value_t *notification);

    // Host side.
    void recordResponses(bool on);
    // Opens (truncates) the response file; an empty path makes an anonymous one. False
    // when the file cannot be opened.
    bool openResponseFile(const std::string &path = "");
    void closeResponseFile();
    // ---- engine variables (throw StatusFailure 7 when no engine runs) ----
    // The default session of the engine (a copyable handle).
    static Session _getDefault();
    // A session-local variable as text; throws StatusFailure when it cannot be read.
    xstring local(const xstring &name) const;
    // Sets a session-local variable; the engine's status.
    status_t local(const xstring &name, const xstring &value);
    // A setting ("$$name") or global user variable as text, wrapped in the xml and json
    // display modes; throws StatusFailure when it cannot be read.
    xstring global(const xstring &name) const;
    // The same, unwrapped whatever the display mode.
    xstring _globalPlain(const xstring &name) const;
    // A setting takes the road of a typed "$$name = value"; other names become global
    // user variables. The engine's status.
    status_t global(const xstring &name, const xstring &value);
    // Releases the session record this handle holds.
    void freeSessionCbs();

    // The responses read so far, oldest first; the queue is emptied.
    std::vector<Response> takeResponses();
    void onResponse(std::function<void(const Response &)> fn);
    // The last configuration sent (a copy the caller frees with val_free_value), NULL
    // when none came since the last call.
    val_value_t *takeConfiguration();
    void onConfigChange(std::function<void(const val_value_t *)> fn);
    // The notifications of this session; an empty function stops them.
    void onNotification(std::function<void(const val_value_t *)> fn);
    // The notifications of every session, with the local session id.
    static void onAnyNotification(std::function<void(ses_id_t, const val_value_t *)> fn);

private:
    ses_id_t sid_ = 0;
    std::shared_ptr<Record> rec_;
};

}  // namespace quib

#endif
