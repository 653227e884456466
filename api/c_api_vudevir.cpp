// The C interface's per-thread outcome record and the engine's start and stop.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "c_api_frame.h"
#include "pemb/api_vudevir.h"
#include "qorv/log.h"

namespace {

// One record per thread that has recorded an outcome; the key's destructor frees it
// when the thread ends.
class data_t {
public:
    uint16_t code = 0;
    std::string text;

    static void destroy(void *record) { delete static_cast<data_t *>(record); }

    // Makes the key on the first use in the process; false when it cannot be made.
    static bool key() {
        std::lock_guard<std::mutex> guard(sInitMutex);
        if (!sKeyInit) sKeyInit = pthread_key_create(&sKey, &data_t::destroy) == 0;
        return sKeyInit;
    }

    // The calling thread's record, or null when it has none.
    static data_t *current() {
        return key() ? static_cast<data_t *>(pthread_getspecific(sKey)) : nullptr;
    }

    static bool sKeyInit;
    static pthread_key_t sKey;
    static std::mutex sInitMutex;
};

bool data_t::sKeyInit = false;
pthread_key_t data_t::sKey;
std::mutex data_t::sInitMutex;

}  // namespace

// The engine made by vudevirInitialize.
struct vudevir_type {
    quib::VudeVIR engine{0, nullptr, PROG_MODE_CLIENT, nullptr, LOG_LEVEL_INFO, nullptr};
};

namespace {
std::atomic<vudevir_type *> sLiveEngine{nullptr};
}  // namespace

namespace cframe {

quib::VudeVIR &liveEngine(const vudevir_type *handle) {
    // Compared before any use: a stale or foreign pointer is never read.
    vudevir_type *live = sLiveEngine.load();
    if (handle == nullptr || handle != live || quib::VudeVIR::_get() != &live->engine) {
        throw quib::StatusFailure("not the engine of vudevirInitialize",
                                  STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    return live->engine;
}

}  // namespace cframe

extern "C" {

uint16_t yError(void) {
    const data_t *record = data_t::current();
    return record == nullptr ? 0 : record->code;
}

const char *yErrorString(void) {
    const data_t *record = data_t::current();
    return record == nullptr ? "" : record->text.c_str();
}

void ySetError(uint16_t code, const char *text) {
    // Without a key or memory no outcome can be kept: the call goes unrecorded.
    if (!data_t::key()) return;
    auto *record = static_cast<data_t *>(pthread_getspecific(data_t::sKey));
    if (record == nullptr) {
        record = new (std::nothrow) data_t;
        if (record == nullptr) return;
        if (pthread_setspecific(data_t::sKey, record) != 0) {
            delete record;
            return;
        }
    }
    record->code = code;
    record->text.assign(text == nullptr ? "" : text);
}

vudevir_type *vudevirInitialize(void) {
    return cframe::unguarded<vudevir_type *>(nullptr, [] {
        // The constructor's failure (12: an engine exists) frees the memory.
        auto *handle = new vudevir_type;
        (void)enable_default_stdout();
        sLiveEngine.store(handle);
        return handle;
    });
}

bool vudevirDeinitialize(vudevir_type *engine) {
    cframe::recordOk();
    if (engine == nullptr) return true;
    vudevir_type *expected = engine;
    // Only the live engine is destroyed: a stale handle must not be freed twice.
    if (!sLiveEngine.compare_exchange_strong(expected, nullptr)) {
        ySetError(STATUS_INTERNAL_WRONG_INIT_SEQUENCE,
                  get_error_string(STATUS_INTERNAL_WRONG_INIT_SEQUENCE));
        return true;
    }
    delete engine;
    return true;
}

}  // extern "C"
