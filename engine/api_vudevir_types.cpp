// The engine settings' value types and the engine object's typed settings: every
// setter writes the "$$" variable through the session handle, every getter reads it
// back as plain text and converts it.
#include "pemb/api_vudevir_types.h"

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pemb/api_vudevir.h"

namespace quib {

namespace {

// Each table is indexed by the numeric value of its enumeration, so the order of entries must
// follow the enumerators' numbering. Here 0 gives "plain" and 5 gives "json"; inserting a name in
// the middle would shift every later one.
const char *const kDisplayModes[] = {"plain", "prefix", "module", "xml", "xml-nons", "json"};
const char *const kLogLevels[] = {"off",   "error",  "warn",   "info",
                                  "debug", "debug2", "debug3", "debug4"};
const char *const kMatchNames[] = {"exact", "exact-nocase", "one",
                                   "one-nocase", "first", "first-nocase"};
const char *const kPromptTypes[] = {"brief", "normal", "full"};

// N is deduced from the table itself, so the bound follows when an entry is added. A value outside
// 0 to N-1 gives an empty string instead of a read past the end: with the three prompt types, 2
// gives "full" and 3 gives empty text.
template <size_t N> xstring table_text(const char *const (&table)[N], int value) {
    if (value < 0 || static_cast<size_t>(value) >= N) return xstring();
    return xstring(table[value]);
}

// There is no fallback value: a text that is not a key throws std::invalid_argument, which passes
// through val() to the getter's caller.
template <typename E> E lookup(const std::map<xstring, E> &map, const xstring &text) {
    auto it = map.find(text);
    if (it == map.end()) throw std::invalid_argument("invalid string");
    return it->second;
}

// Starts from the plain names of initVal and adds further keys for the same modes, so one lookup
// accepts both the bare and the wrapped text.
std::map<xstring, displaymode::type_t> display_mode_map() {
    std::map<xstring, displaymode::type_t> m = initVal<displaymode::type_t>();
    // The wrapped forms a read gives in the xml and json display modes.
    m["<display-mode>xml</display-mode>"] = displaymode::xml;
    m["<display-mode>xml-nons</display-mode>"] = displaymode::xml_nons;
    m["{\n\"display-mode\":\"json\"\n}"] = displaymode::json;
    return m;
}

// Being noreturn lets val<bool> end with this call and still have no path that lacks a return
// value.
[[noreturn]] void cannot_interpret() {
    throw std::invalid_argument("val() can't interpret the provided string");
}

// Decimal number, leading blanks only, nothing after it.
template <typename T> T read_number(const xstring &text) {
    const std::string &s = text.str();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // The stream would wrap "-1" into the largest unsigned value.
    if (std::is_unsigned<T>::value && i < s.size() && s[i] == '-') cannot_interpret();
    // Extraction skips leading blanks too, which is why the sign test above had to step over them
    // before looking for '-'.
    std::istringstream in(s);
    T value{};
    // Fails on empty text, on text without a leading number and on a number too large for T:
    // "70000" read as an unsigned short throws rather than being cut down.
    if (!(in >> value)) cannot_interpret();
    // The whole text must be used up: "12" leaves the stream at its end, while "12x" and "12 "
    // leave a character behind and throw.
    if (in.peek() != std::char_traits<char>::eof()) cannot_interpret();
    return value;
}

}  // namespace

template <> xstring str<displaymode::type_t>(displaymode::type_t value) {
    return table_text(kDisplayModes, value);
}
template <> xstring str<loglevel::type_t>(loglevel::type_t value) {
    return table_text(kLogLevels, value);
}
template <> xstring str<matchnames::type_t>(matchnames::type_t value) {
    return table_text(kMatchNames, value);
}
template <> xstring str<prompttype::type_t>(prompttype::type_t value) {
    return table_text(kPromptTypes, value);
}

template <> displaymode::type_t val<displaymode::type_t>(const xstring &text) {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe when several threads arrive together.
    static const std::map<xstring, displaymode::type_t> map = display_mode_map();
    return lookup(map, text);
}
template <> loglevel::type_t val<loglevel::type_t>(const xstring &text) {
    static const std::map<xstring, loglevel::type_t> map = initVal<loglevel::type_t>();
    return lookup(map, text);
}
template <> matchnames::type_t val<matchnames::type_t>(const xstring &text) {
    static const std::map<xstring, matchnames::type_t> map = initVal<matchnames::type_t>();
    return lookup(map, text);
}
template <> prompttype::type_t val<prompttype::type_t>(const xstring &text) {
    static const std::map<xstring, prompttype::type_t> map = initVal<prompttype::type_t>();
    return lookup(map, text);
}
// Accepts just these four spellings. Anything else, empty text included, throws instead of
// counting as false.
template <> bool val<bool>(const xstring &text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    cannot_interpret();
}
template <> unsigned short val<unsigned short>(const xstring &text) {
    return read_number<unsigned short>(text);
}
template <> unsigned int val<unsigned int>(const xstring &text) {
    return read_number<unsigned int>(text);
}
// The minus sign is turned away for unsigned types only, so "-1" reads as -1 here, as the
// messageIndent getter needs.
template <> int val<int>(const xstring &text) { return read_number<int>(text); }

// ---- the typed settings of the engine object ----

namespace {
const char *bool_text(bool on) { return on ? "true" : "false"; }
constexpr status_t kInvalidRange = STATUS_INVALID_RANGE;

// Writes one setting; a value the engine refuses (it logs why) is thrown with the
// engine's status, so that a host never takes a refused value for a written one.
void write(VudeVIR &engine, const char *variable, const xstring &text) {
    // The two-argument overload writes and reports a status; the getters use the one-argument
    // overload, which returns the text.
    const status_t res = engine.global(xstring(variable), text);
    if (res != STATUS_OK) {
        throw StatusFailure(std::string("setting '") + variable + "' not written", res);
    }
}
}  // namespace

// Expands once per row of the settings list in the header, so a new row there gets its
// declarations and both bodies. The row autoComp, "autocomp" becomes a setter that writes "true"
// or "false" and a getter that parses the text read back.
#define PEMB_VUDEVIR_DEFINE_BOOL(method, var)                                  \
    void VudeVIR::method(bool on) { write(*this, var, bool_text(on)); }       \
    bool VudeVIR::method() const { return val<bool>(global(var)); }
PEMB_VUDEVIR_BOOL_SETTINGS(PEMB_VUDEVIR_DEFINE_BOOL)
#undef PEMB_VUDEVIR_DEFINE_BOOL

#define PEMB_VUDEVIR_DEFINE_ENUM(method, textMethod, var, type)               \
    void VudeVIR::method(type value) { write(*this, var, str<type>(value)); } \
    void VudeVIR::textMethod(const xstring &text) { write(*this, var, text); } \
    type VudeVIR::method() const { return val<type>(global(var)); }
PEMB_VUDEVIR_ENUM_SETTINGS(PEMB_VUDEVIR_DEFINE_ENUM)
#undef PEMB_VUDEVIR_DEFINE_ENUM

void VudeVIR::defaultModule(const xstring &name) { write(*this, "default-module", name); }
xstring VudeVIR::defaultModule() const { return global("default-module"); }

void VudeVIR::displayMode(displaymode::type_t mode) {
    write(*this, "display-mode", str<displaymode::type_t>(mode));
    // Reached only when the write did not throw, so a refused mode leaves the remembered one
    // unchanged.
    displayMode_ = mode;
}
void VudeVIR::_displayMode(const xstring &text) { write(*this, "display-mode", text); }
displaymode::type_t VudeVIR::displayMode() const {
    // Plain text whatever the mode: the getters never switch the mode.
    return val<displaymode::type_t>(global("display-mode"));
}

// The level first: a refused level leaves the notifications as they were.
void VudeVIR::echoNotifLogLevel(loglevel::type_t level) {
    // Goes through the text form so that both setters make the same two writes. Even the level
    // "off" leaves "echo-notifs" set to "true".
    _echoNotifLogLevel(str<loglevel::type_t>(level));
}
void VudeVIR::_echoNotifLogLevel(const xstring &text) {
    write(*this, "echo-notif-loglevel", text);
    write(*this, "echo-notifs", "true");
}
loglevel::type_t VudeVIR::echoNotifLogLevel() const {
    return val<loglevel::type_t>(global("echo-notif-loglevel"));
}

// The file first: it is the one value the engine may refuse, and a refused file leaves
// the timing and the statistics as they were.
void VudeVIR::timeRpcs(bool on, const std::string &statsFile) {
    if (!statsFile.empty()) {
        write(*this, "time-rpcs-stats-file", statsFile);
        write(*this, "time-rpcs-stats", "true");
    } else {
        // An empty name only switches the statistics off; the file variable keeps its earlier
        // text.
        write(*this, "time-rpcs-stats", "false");
    }
    // The file and statistics settings are written even when on is false, so timeRpcs(false, "f")
    // stores both and leaves the timing itself off.
    write(*this, "time-rpcs", bool_text(on));
}
std::pair<bool, std::string> VudeVIR::timeRpcs() const {
    if (!val<bool>(global("time-rpcs"))) return {false, std::string()};
    // The statistics switch is tested before the file is read, so a name left over from an earlier
    // call is not reported while statistics are off.
    if (val<bool>(global("time-rpcs-stats"))) return {true, global("time-rpcs-stats-file")};
    return {true, std::string()};
}

void VudeVIR::userVarsFile(const std::string &file) { write(*this, "uservars-file", file); }
std::string VudeVIR::userVarsFile() const { return global("uservars-file"); }

void VudeVIR::autoKeepAlive(unsigned short interval) {
    // Checked before either write, so a bad interval changes nothing. 0 is refused as well and
    // does not serve to switch keep-alive off.
    if (interval < 1 || interval > 3600) {
        throw StatusFailure("invalid keep-alive interval", kInvalidRange);
    }
    write(*this, "auto-keepalive", "true");
    write(*this, "keepalive-interval", std::to_string(interval));
}
std::pair<bool, unsigned short> VudeVIR::autoKeepAlive() const {
    // The 0 lies outside the range the setter accepts, and the stored interval is not read at all
    // while keep-alive is off.
    if (!val<bool>(global("auto-keepalive"))) return {false, 0};
    return {true, val<unsigned short>(global("keepalive-interval"))};
}

void VudeVIR::messageIndent(int indent) {
    if (indent < -1 || indent > 9) throw StatusFailure("invalid indent parameter", kInvalidRange);
    write(*this, "message-indent", std::to_string(indent));
}
int VudeVIR::messageIndent() const {
    try {
        return val<int>(global("message-indent"));
    } catch (const std::invalid_argument &) {
        // -1 is also a value the setter accepts, so a caller cannot tell a stored -1 from text
        // that did not parse.
        return -1;
    }
}

void VudeVIR::indent(unsigned int indent) {
    if (indent < 1 || indent > 9) throw StatusFailure("invalid indent parameter", kInvalidRange);
    write(*this, "indent", std::to_string(indent));
}
unsigned int VudeVIR::indent() const {
    try {
        return val<unsigned int>(global("indent"));
    } catch (const std::invalid_argument &) {
        // 0 lies outside the setter's 1 to 9, so it can stand for unreadable text; "-1" ends here
        // too, since read_number rejects a minus sign for unsigned types.
        return 0;
    }
}

// No range is checked here: 0 is passed on as "0", and a refusal by the engine surfaces as the
// StatusFailure from write.
void VudeVIR::timeout(unsigned int seconds) { write(*this, "timeout", std::to_string(seconds)); }
// Unlike the indent getters, this one lets std::invalid_argument reach the caller when the text is
// not a number.
unsigned int VudeVIR::timeout() const { return val<unsigned int>(global("timeout")); }

}  // namespace quib
