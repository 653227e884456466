// Text forms of the settings' enumerations: one table per vocabulary.
#include "qorv/qorv_names.h"

#include <cstring>

namespace {

// Translates between enumeration numbers and their text forms. Each vocabulary is one constant
// table of these entries, and the two templates search it in either direction, with the array
// length deduced, so a new row needs no other change. The exported functions differ mainly in
// their table and in the fallback they pass for an unknown number or name. Returned names point at
// string literals, so callers must not free them.
struct NameEntry {
    uint32_t num;
    const char *name;
};

// A linear search that hands back the caller's fallback text when no row has the number, so the
// result is null only if that fallback is.
template <size_t N>
const xmlChar *name_of(const NameEntry (&table)[N], uint32_t num, const char *unknown) {
    for (const auto &e : table) {
        if (e.num == num) return reinterpret_cast<const xmlChar *>(e.name);
    }
    return reinterpret_cast<const xmlChar *>(unknown);
}

// Matching is exact and case-sensitive: "JSON" does not find "json". A null name gives the
// fallback as well, and the test has to come before strcmp, which needs a real string.
template <size_t N>
uint32_t num_of(const NameEntry (&table)[N], const xmlChar *name, uint32_t unknown) {
    if (!name) return unknown;
    for (const auto &e : table) {
        if (std::strcmp(e.name, reinterpret_cast<const char *>(name)) == 0) return e.num;
    }
    return unknown;
}

const NameEntry display_modes[] = {
    {QORV_DISPLAY_MODE_NONE, "none"},     {QORV_DISPLAY_MODE_PLAIN, "plain"},
    {QORV_DISPLAY_MODE_PREFIX, "prefix"}, {QORV_DISPLAY_MODE_MODULE, "module"},
    {QORV_DISPLAY_MODE_XML, "xml"},       {QORV_DISPLAY_MODE_XML_NONS, "xml-nons"},
    {QORV_DISPLAY_MODE_JSON, "json"},     {QORV_DISPLAY_MODE_CLI, "cli"},
};

const NameEntry withdefaults[] = {
    {QORV_WITHDEF_NONE, "none"},
    {QORV_WITHDEF_REPORT_ALL, "report-all"},
    {QORV_WITHDEF_REPORT_ALL_TAGGED, "report-all-tagged"},
    {QORV_WITHDEF_TRIM, "trim"},
    {QORV_WITHDEF_EXPLICIT, "explicit"},
};

const NameEntry encodings[] = {
    {QORV_ENC_NONE, "none"}, {QORV_ENC_XML, "xml"}, {QORV_ENC_JSON, "json"}, {QORV_ENC_CBOR, "cbor"},
};

const NameEntry baddata[] = {
    {QORV_BAD_DATA_IGNORE, "ignore"},
    {QORV_BAD_DATA_WARN, "warn"},
    {QORV_BAD_DATA_CHECK, "check"},
    {QORV_BAD_DATA_ERROR, "error"},
};

const NameEntry name_match[] = {
    {QORV_MATCH_EXACT, "exact"},   {QORV_MATCH_EXACT_NOCASE, "exact-nocase"},
    {QORV_MATCH_ONE, "one"},       {QORV_MATCH_ONE_NOCASE, "one-nocase"},
    {QORV_MATCH_FIRST, "first"},   {QORV_MATCH_FIRST_NOCASE, "first-nocase"},
};

const NameEntry badreply[] = {
    {QORV_BADREPLY_IGNORE, "ignore"},
    {QORV_BADREPLY_WARN, "warn"},
    {QORV_BADREPLY_ERROR, "error"},
};

const NameEntry datastores[] = {
    {QORV_DS_CANDIDATE, "candidate"}, {QORV_DS_RUNNING, "running"},
    {QORV_DS_STARTUP, "startup"},     {QORV_DS_INTENDED, "intended"},
    {QORV_DS_OPERATIONAL, "operational"},
};

// Holds the same datastores as the table above with a "ds:" prefix, so a datastore added to one
// table is needed in the other too.
const NameEntry full_datastores[] = {
    {QORV_DS_CANDIDATE, "ds:candidate"}, {QORV_DS_RUNNING, "ds:running"},
    {QORV_DS_STARTUP, "ds:startup"},     {QORV_DS_INTENDED, "ds:intended"},
    {QORV_DS_OPERATIONAL, "ds:operational"},
};

// Null matches neither text, so for null, or for a spelling such as "TRUE", both qorv_is_true and
// qorv_is_false return false. A false result from one does not imply the other.
bool text_is(const xmlChar *text, const char *a, const char *b) {
    if (!text) return false;
    const char *s = reinterpret_cast<const char *>(text);
    return std::strcmp(s, a) == 0 || std::strcmp(s, b) == 0;
}

}  // namespace

extern "C" {

// An unknown or null name falls back to plain, so callers cannot tell a misspelt mode from
// "plain".
qorv_display_mode_t qorv_get_display_mode_enum(const xmlChar *name) {
    return static_cast<qorv_display_mode_t>(num_of(display_modes, name, QORV_DISPLAY_MODE_PLAIN));
}

const xmlChar *qorv_get_display_mode_str(qorv_display_mode_t mode) {
    return name_of(display_modes, mode, "");
}

const xmlChar *qorv_get_withdefaults_string(qorv_withdefaults_t mode) {
    return name_of(withdefaults, mode, "");
}

// The fallback is also the number of "none", so an unknown name and "none" look the same to the
// caller.
qorv_withdefaults_t qorv_get_withdefaults_enum(const xmlChar *name) {
    return static_cast<qorv_withdefaults_t>(num_of(withdefaults, name, QORV_WITHDEF_NONE));
}

qorv_encoding_t qorv_cvt_encoding_str(const xmlChar *name) {
    // Null means the default encoding, XML, while an unknown name such as "yaml" gives
    // QORV_ENC_NONE. Without this test num_of would return QORV_ENC_NONE for null too.
    if (!name) return QORV_ENC_XML;
    return static_cast<qorv_encoding_t>(num_of(encodings, name, QORV_ENC_NONE));
}

const xmlChar *qorv_cvt_encoding_enum(qorv_encoding_t enc) { return name_of(encodings, enc, "none"); }

// QORV_BAD_DATA_NONE has no row in the table, so it marks an unknown or null name; the reverse
// function turns it into an empty string.
qorv_baddata_t qorv_get_baddata_enum(const xmlChar *name) {
    return static_cast<qorv_baddata_t>(num_of(baddata, name, QORV_BAD_DATA_NONE));
}

const xmlChar *qorv_get_baddata_string(qorv_baddata_t mode) { return name_of(baddata, mode, ""); }

// QORV_MATCH_INVALID is not in the table and stands for an unknown or null name.
qorv_name_match_t qorv_get_name_match_enum(const xmlChar *name) {
    return static_cast<qorv_name_match_t>(num_of(name_match, name, QORV_MATCH_INVALID));
}

const xmlChar *qorv_get_name_match_string(qorv_name_match_t match) {
    return name_of(name_match, match, "");
}

// As with the bad-data setting, the fallback QORV_BADREPLY_NONE has no row of its own.
qorv_badreply_t qorv_get_handle_badreply_enum(const xmlChar *name) {
    return static_cast<qorv_badreply_t>(num_of(badreply, name, QORV_BADREPLY_NONE));
}

const xmlChar *qorv_get_handle_badreply_string(qorv_badreply_t mode) {
    return name_of(badreply, mode, "");
}

const xmlChar *qorv_nmda_get_ds_str(qorv_datastore_t ds) {
    const xmlChar *s = name_of(datastores, ds, "");
    // The empty fallback becomes null here, so unlike the other name functions this one, and the
    // "ds:" form below, need a null check by the caller.
    return *s ? s : nullptr;
}

const xmlChar *qorv_nmda_get_full_ds_str(qorv_datastore_t ds) {
    const xmlChar *s = name_of(full_datastores, ds, "");
    return *s ? s : nullptr;
}

const xmlChar *cfg_get_config_name(qorv_datastore_t ds) {
    // A range test, so it depends on how the enumeration is ordered: only values from candidate
    // through startup get a name, and a datastore outside that span gives null even though the
    // table knows it.
    if (ds < QORV_DS_CANDIDATE || ds > QORV_DS_STARTUP) return nullptr;
    return qorv_nmda_get_ds_str(ds);
}

bool qorv_is_true(const xmlChar *text) { return text_is(text, "true", "1"); }
bool qorv_is_false(const xmlChar *text) { return text_is(text, "false", "0"); }

}  // extern "C"
