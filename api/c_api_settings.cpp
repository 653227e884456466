// The C interface's settings functions: each forwards one value to the engine object's
// setter. The handle must be the live engine of vudevirInitialize (NULL: 4, else 7).
#include <stdexcept>
#include <string>

#include "c_api_frame.h"
#include "pemb/api_vudevir.h"

namespace {

// Guarded on the engine handle; true once the setter has written.
template <typename F>
bool setting(vudevir_type *handle, F &&write) {
    return cframe::guarded<bool>(handle, false, [&] {
        // liveEngine throws for a handle that is not the live engine, so write never runs on a
        // stale one. If the setter throws, the return of true is skipped as well.
        write(cframe::liveEngine(handle));
        return true;
    });
}

// An enumerated value as its type; 248 past the last value.
template <typename E>
E enumValue(uint32_t value, E last) {
    // Testing the upper end is enough because the value is unsigned: a C caller's -1 arrives as
    // 4294967295 and is refused. This relies on the enumerators running from 0 to last without
    // gaps.
    if (value > static_cast<uint32_t>(last)) {
        throw quib::StatusFailure("value out of range", STATUS_INVALID_RANGE);
    }
    // The cast comes after the test, so an out-of-range number never becomes an E.
    return static_cast<E>(value);
}

}  // namespace

extern "C" {

// Each row pairs a C function with the engine setter of one bool argument that it calls; adding a
// row is all a further switch needs here.
#define CAPI_BOOL_SETTINGS(X)                                  \
    X(vudevirAutoAliases, autoAliases)                         \
    X(vudevirAutoComp, autoComp)                               \
    X(vudevirAutoConfig, autoConfig)                           \
    X(vudevirAutoDevices, autoDevices)                         \
    X(vudevirAutoHistory, autoHistory)                         \
    X(vudevirAutoLoad, autoLoad)                               \
    X(vudevirAutoLoadCache, autoLoadCache)                     \
    X(vudevirAutoLoadGet, autoLoadGet)                         \
    X(vudevirAutoLoadSaveCache, autoLoadSaveCache)             \
    X(vudevirAutoNotify, autoNotify)                           \
    X(vudevirAutoSessions, autoSessions)                       \
    X(vudevirAutoTest, autoTest)                               \
    X(vudevirAutoUsers, autoUsers)                             \
    X(vudevirAutoUserVars, autoUserVars)                       \
    X(vudevirCheckOutput, checkOutput)                         \
    X(vudevirCheckOutputError, checkOutputError)               \
    X(vudevirCheckReplies, checkReplies)                       \
    X(vudevirCheckRepliesError, checkRepliesError)             \
    X(vudevirConfigAutoSave, configAutoSave)                   \
    X(vudevirEchoNotifs, echoNotifs)                           \
    X(vudevirEchoReplies, echoReplies)                         \
    X(vudevirFixOrder, fixOrder)                               \
    X(vudevirIgnoreMissingVars, ignoreMissingVars)             \
    X(vudevirSaveSessionVars, saveSessionVars)                 \
    X(vudevirUseDataTemplates, useDataTemplates)               \
    X(vudevirUseRawXml, useRawXml)                             \
    X(vudevirUseSessionVars, useSessionVars)                   \
    X(vudevirUseXmlHeader, useXmlHeader)
// A call such as vudevirAutoLoad(engine, true) ends in e.autoLoad(true), with the flag passed on
// unchanged.
#define CAPI_DEFINE_BOOL_SETTING(func, setter)                                      \
    bool func(vudevir_type *engine, bool on) {                                      \
        return setting(engine, [&](quib::VudeVIR &e) { e.setter(on); });           \
    }
CAPI_BOOL_SETTINGS(CAPI_DEFINE_BOOL_SETTING)
#undef CAPI_DEFINE_BOOL_SETTING

bool vudevirAutoKeepAlive(vudevir_type *engine, uint16_t interval) {
    // The parameter type limits the interval to 65535; no other limit is applied before the
    // setter.
    return setting(engine, [&](quib::VudeVIR &e) { e.autoKeepAlive(interval); });
}

bool vudevirDefaultModule(vudevir_type *engine, const char *module) {
    // The text is converted inside the lambda, so a bad handle is refused before the module name
    // is read.
    return setting(engine, [&](quib::VudeVIR &e) { e.defaultModule(quib::xstring(module)); });
}

bool vudevirDisplayMode(vudevir_type *engine, uint32_t mode) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // The handle is checked first, so a call with both a bad handle and a bad mode reports the
        // handle. The bound must follow the enumeration if a value is added after json.
        e.displayMode(enumValue(mode, quib::displaymode::json));
    });
}

bool vudevirEchoNotifLogLevel(vudevir_type *engine, uint32_t level) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // Shares its upper bound with vudevirLogLevel, so a level added after debug4 means
        // changing both functions.
        e.echoNotifLogLevel(enumValue(level, quib::loglevel::debug4));
    });
}

bool vudevirIndent(vudevir_type *engine, uint32_t indent) {
    // Forwarded as given; unlike the enumerated settings, no range is tested on this side.
    return setting(engine, [&](quib::VudeVIR &e) { e.indent(indent); });
}

bool vudevirLogLevel(vudevir_type *engine, uint32_t level) {
    return setting(engine, [&](quib::VudeVIR &e) {
        e.logLevel(enumValue(level, quib::loglevel::debug4));
    });
}

bool vudevirMatchNames(vudevir_type *engine, uint32_t match) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // first_nocase must be the highest enumerator, since anything above it is refused with
        // 248.
        e.matchNames(enumValue(match, quib::matchnames::first_nocase));
    });
}

bool vudevirMessageIndent(vudevir_type *engine, int32_t indent) {
    // Signed, unlike vudevirIndent, so negative values reach the setter as they are.
    return setting(engine, [&](quib::VudeVIR &e) { e.messageIndent(indent); });
}

bool vudevirPromptType(vudevir_type *engine, uint32_t prompt) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // The bound is full, and a larger number throws before promptType is called, leaving the
        // setting untouched.
        e.promptType(enumValue(prompt, quib::prompttype::full));
    });
}

bool vudevirTimeRpcs(vudevir_type *engine, bool on, const char *statsFile) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // Here a null file name is allowed and becomes an empty string, whereas
        // vudevirUserVarsFile refuses it. The test is needed because std::string must not be built
        // from a null pointer.
        e.timeRpcs(on, statsFile == nullptr ? std::string() : std::string(statsFile));
    });
}

bool vudevirTimeout(vudevir_type *engine, uint32_t seconds) {
    // The whole uint32_t range, including 0, is passed on without a check.
    return setting(engine, [&](quib::VudeVIR &e) { e.timeout(seconds); });
}

bool vudevirUserVarsFile(vudevir_type *engine, const char *file) {
    return setting(engine, [&](quib::VudeVIR &e) {
        // A null name is refused like the standard library's own string from null.
        if (file == nullptr) {
            // Thrown rather than returned as false, so it leaves the lambda by the same path as an
            // exception from the setter.
            throw std::logic_error("basic_string: construction from null is not valid");
        }
        e.userVarsFile(std::string(file));
    });
}

}  // extern "C"
