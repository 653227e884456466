// quib::Session: per-session records shared by the engine and the host.
#include "quib/session.h"

#include <map>
#include <new>

namespace quib {

// Keeps one shared record per session id in a registry, and lets handles reach it through shared
// pointers. The engine side opens a record, fills it and pushes values; the host side takes what
// is queued or sets callbacks. Dumped text travels through the response file: read cuts off the
// part not yet read, queues it and reports it. Callbacks are copied under a lock and called after
// that lock is released. The variable calls at the end use the engine's hooks and no record.
struct Session::Record {
    std::mutex mu;  // everything below but the file
    bool open = false;
    bool record = false;
    Token token;
    std::vector<Response> responses;
    std::function<void(const Response &)> on_response;
    // Owned by the record until sendConfigChange replaces it or takeConfiguration hands it over.
    val_value_t *config = nullptr;
    std::function<void(const val_value_t *)> on_config;
    std::function<void(const val_value_t *)> on_notification;

    // The response file has its own lock: it is held across a whole dump, during which
    // the engine also reads the response back (hence recursive).
    std::recursive_mutex file_mu;
    FILE *file = nullptr;
    // Offset of the first unread byte. If the first dump writes 120 bytes, read takes them and
    // sets this to 120; a second dump of 30 bytes then comes back alone, as bytes 120 to 149.
    long read_pos = 0;

    ~Record() {
        val_free_value(config);
        if (file != nullptr) std::fclose(file);
    }
};

namespace {

// Responses kept for a host that never takes them: the oldest go first.
constexpr size_t kMaxResponses = 1000;

std::mutex registry_mu;

std::mutex any_notification_mu;
// The function-local static is built on first use, so a caller running during static
// initialisation still finds it constructed. Access it under any_notification_mu.
std::function<void(ses_id_t, const val_value_t *)> &any_notification() {
    static std::function<void(ses_id_t, const val_value_t *)> fn;
    return fn;
}
std::map<ses_id_t, std::shared_ptr<Session::Record>> &registry() {
    static std::map<ses_id_t, std::shared_ptr<Session::Record>> r;
    return r;
}

}  // namespace

Session::Session() noexcept = default;

// Look-up and insertion happen under one hold of registry_mu, so two threads naming the same new
// sid end up with one record. Id 0 never gets a record. Without create, an unknown sid is kept in
// the handle but rec_ stays null, which the record methods treat as no session.
Session::Session(ses_id_t sid, bool create) : sid_(sid) {
    if (sid == 0) return;
    std::lock_guard<std::mutex> g(registry_mu);
    auto it = registry().find(sid);
    if (it != registry().end()) {
        rec_ = it->second;
    } else if (create) {
        rec_ = std::make_shared<Record>();
        registry()[sid] = rec_;
    }
    _response.rec_ = rec_;
}

// An existing record is reused: its token is overwritten, while its callbacks and queued responses
// stay.
Session Session::open(ses_id_t sid, const Token &server) {
    Session s(sid, true);
    if (s.rec_) {
        std::lock_guard<std::mutex> g(s.rec_->mu);
        s.rec_->open = true;
        s.rec_->token = server;
    }
    return s;
}

void Session::forget(ses_id_t sid) {
    std::shared_ptr<Record> rec;
    {
        std::lock_guard<std::mutex> g(registry_mu);
        auto it = registry().find(sid);
        if (it == registry().end()) return;
        // This reference keeps the record alive after the erase, so it can be marked closed once
        // registry_mu is released. Older handles stay on this record; a later Session with the
        // same sid and create gets a new one.
        rec = it->second;
        registry().erase(it);
    }
    std::lock_guard<std::mutex> g(rec->mu);
    rec->open = false;
}

bool Session::isOpen() const {
    if (!rec_) return false;
    std::lock_guard<std::mutex> g(rec_->mu);
    return rec_->open;
}

void Session::close() {
    if (!rec_) return;
    std::lock_guard<std::mutex> g(rec_->mu);
    rec_->open = false;
}

Token Session::token() const {
    if (!rec_) return Token();
    std::lock_guard<std::mutex> g(rec_->mu);
    return rec_->token;
}

bool Session::_recordResponse() const {
    if (!rec_) return false;
    std::lock_guard<std::mutex> g(rec_->mu);
    return rec_->record;
}

Session::ResponseFile Session::_lockResponseFile(bool wait) {
    ResponseFile f;
    if (!rec_) return f;
    std::unique_lock<std::recursive_mutex> lock(rec_->file_mu, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return f;
    }
    // With no file, the local lock is released on return, so an empty result holds nothing.
    if (rec_->file == nullptr) return f;
    f.file_ = rec_->file;
    // Moving the lock out keeps file_mu held until the result is destroyed. The result holds no
    // reference to the record, so a handle must keep the record alive until then.
    f.lock_ = std::move(lock);
    return f;
}

// A response is queued even when there is no file or the seek fails; its text is then empty.
void Session::ResponseReader::read(bool isError, const xstring &name) {
    if (!rec_) return;
    Response r;
    r.name = name.isNull() ? xstring("") : name;
    r.isError = isError;
    {
        std::lock_guard<std::recursive_mutex> fg(rec_->file_mu);
        if (FILE *f = rec_->file) {
            // A stream open for update needs a flush or a seek between writing and reading.
            std::fflush(f);
            if (std::fseek(f, rec_->read_pos, SEEK_SET) == 0) {
                char buf[4096];
                size_t n = 0;
                while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) r.text.append(buf, n);
                long end = std::ftell(f);
                if (end >= 0) rec_->read_pos = end;
            }
            std::fseek(f, 0, SEEK_END);  // later dumps append
        }
    }
    std::function<void(const Response &)> fn;
    {
        std::lock_guard<std::mutex> g(rec_->mu);
        // At 1000 queued responses the oldest is dropped before the new one is added, so the queue
        // stays at 1000.
        if (rec_->responses.size() >= kMaxResponses) rec_->responses.erase(rec_->responses.begin());
        rec_->responses.push_back(r);
        fn = rec_->on_response;
    }
    if (fn) fn(r);  // outside the lock: the callback may use the handle
}

void Session::sendConfigChange(const val_value_t *config) {
    if (!rec_ || config == nullptr) return;
    // Cloning comes before the lock and before the old value is freed, so a failed copy leaves the
    // stored configuration as it was.
    val_value_t *copy = val_clone(config);
    if (copy == nullptr) throw std::bad_alloc();
    std::function<void(const val_value_t *)> fn;
    {
        std::lock_guard<std::mutex> g(rec_->mu);
        val_free_value(rec_->config);
        rec_->config = copy;
        fn = rec_->on_config;
    }
    // The callback gets the caller's value, not the stored copy, because another thread may take
    // or replace that copy once the lock is released.
    if (fn) fn(config);
}

void Session::sendNotificationMVal(ses_id_t localId, const val_value_t *notification) {
    if (notification == nullptr) return;
    std::function<void(ses_id_t, const val_value_t *)> fn;
    {
        std::lock_guard<std::mutex> g(any_notification_mu);
        fn = any_notification();
    }
    if (fn) fn(localId, notification);  // outside the lock: the callback may use handles
}

void Session::sendNotificationVal(const val_value_t *notification) {
    if (!rec_ || notification == nullptr) return;
    std::function<void(const val_value_t *)> fn;
    {
        std::lock_guard<std::mutex> g(rec_->mu);
        fn = rec_->on_notification;
    }
    if (fn) fn(notification);
}

void Session::recordResponses(bool on) {
    if (!rec_) return;
    std::lock_guard<std::mutex> g(rec_->mu);
    rec_->record = on;
}

bool Session::openResponseFile(const std::string &path) {
    if (!rec_) return false;
    // The new file is opened first, so a failure leaves the current one in use. Mode w+ allows the
    // reading back that read needs.
    FILE *f = path.empty() ? std::tmpfile() : std::fopen(path.c_str(), "w+");
    if (f == nullptr) return false;
    std::lock_guard<std::recursive_mutex> fg(rec_->file_mu);
    if (rec_->file != nullptr) std::fclose(rec_->file);
    rec_->file = f;
    rec_->read_pos = 0;
    return true;
}

void Session::closeResponseFile() {
    if (!rec_) return;
    std::lock_guard<std::recursive_mutex> fg(rec_->file_mu);
    if (rec_->file != nullptr) std::fclose(rec_->file);
    rec_->file = nullptr;
    rec_->read_pos = 0;
}

std::vector<Response> Session::takeResponses() {
    std::vector<Response> out;
    if (!rec_) return out;
    std::lock_guard<std::mutex> g(rec_->mu);
    out.swap(rec_->responses);
    return out;
}

void Session::onResponse(std::function<void(const Response &)> fn) {
    if (!rec_) return;
    std::lock_guard<std::mutex> g(rec_->mu);
    rec_->on_response = std::move(fn);
}

val_value_t *Session::takeConfiguration() {
    if (!rec_) return nullptr;
    std::lock_guard<std::mutex> g(rec_->mu);
    val_value_t *c = rec_->config;
    // Clearing the pointer passes ownership to the caller; otherwise the next sendConfigChange or
    // the record's destructor would free the value too.
    rec_->config = nullptr;
    return c;
}

void Session::onConfigChange(std::function<void(const val_value_t *)> fn) {
    if (!rec_) return;
    std::lock_guard<std::mutex> g(rec_->mu);
    rec_->on_config = std::move(fn);
}

void Session::onNotification(std::function<void(const val_value_t *)> fn) {
    if (!rec_) return;
    std::lock_guard<std::mutex> g(rec_->mu);
    // A sender that has already copied the old function may still call it after this returns.
    rec_->on_notification = std::move(fn);
}

void Session::onAnyNotification(std::function<void(ses_id_t, const val_value_t *)> fn) {
    std::lock_guard<std::mutex> g(any_notification_mu);
    any_notification() = std::move(fn);
}

}  // namespace quib

// ---- engine variables: through the entry points the engine handed over ----

#include "quib/detail/engine_hooks.h"
#include "quib/status_failure.h"

namespace quib {

Session Session::_getDefault() {
    (void)detail::engineHooks();  // no engine: 7
    // This handle has no record and sid 0. It still serves the variable calls below, which go to
    // the engine without looking at rec_.
    return Session();
}

xstring Session::local(const xstring &name) const {
    std::string out;
    status_t res = detail::engineHooks().localGet(name.str(), &out);
    if (res != STATUS_OK) throw StatusFailure("cannot read local variable " + name.str(), res);
    return xstring(out);
}

status_t Session::local(const xstring &name, const xstring &value) {
    return detail::engineHooks().localSet(name.str(), value.str());
}

xstring Session::global(const xstring &name) const {
    std::string out;
    status_t res = detail::engineHooks().globalGet(name.str(), false, &out);
    if (res != STATUS_OK) throw StatusFailure("cannot read global variable " + name.str(), res);
    return xstring(out);
}

xstring Session::_globalPlain(const xstring &name) const {
    std::string out;
    status_t res = detail::engineHooks().globalGet(name.str(), true, &out);
    if (res != STATUS_OK) throw StatusFailure("cannot read global variable " + name.str(), res);
    return xstring(out);
}

status_t Session::global(const xstring &name, const xstring &value) {
    return detail::engineHooks().globalSet(name.str(), value.str());
}

// Both references must go, since the reader holds its own. The registry keeps the record until
// forget, and sid_ is unchanged, but this handle now acts as one of no session.
void Session::freeSessionCbs() {
    rec_.reset();
    _response.rec_.reset();
}

}  // namespace quib
