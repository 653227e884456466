// Inline XML and JSON values that span several typed lines. The line reader asks after
// each line whether a value is still open; the scanner follows the command-line
// tokenizer's rules (tk.h) so that it continues exactly the values the tokenizer will
// take as one token, and keeps its position inside the value in the caller's state.
#include "qorv/qorv_core.h"

#include <cstring>

namespace {

enum Kind : uint8_t { kNone = 0, kXml = 1, kJson = 2 };

// Where the XML scanner stands.
enum XmlStep : uint8_t {
    kText = 0,       // between markup
    kLt,             // just after '<'
    kTag,            // inside a start or end tag
    kBang,           // just after "<!"
    kBangDash,       // after "<!-"
    kBangCdata,      // inside "<![CDATA[", 'matched' characters of "[CDATA[" read
    kComment,        // inside <!-- -->
    kCdata,          // inside <![CDATA[ ]]>
    kDecl,           // inside <!...> or <?...?>, ends at the first '>'
};

constexpr const char kCdataOpen[] = "[CDATA[";
// Nesting beyond this cannot be a real value; the tokenizer refuses deep JSON too.
constexpr uint32_t kMaxDepth = 10000;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Result of scanning inside a value: the value ended before 'pos', or the line ran out
// with the value still open, or the value is broken beyond continuing.
enum class Scan { Ended, Open, Broken };

// An end mark "xx>" (comment "-->", CDATA "]]>"): count the run of 'ch' before '>'.
bool end_mark(qorv_inline_state_t *st, char c, char ch) {
    if (c == ch) {
        if (st->matched < 2) {
            st->matched++;
        }
        return false;
    }
    bool done = c == '>' && st->matched >= 2;
    st->matched = 0;
    return done;
}

Scan scan_xml(qorv_inline_state_t *st, const char *s, size_t n, size_t &pos) {
    while (pos < n) {
        char c = s[pos];
        switch (st->step) {
        case kText:
            if (c == '<') {
                st->step = kLt;
            } else if (st->depth == 0) {
                return Scan::Ended;   // only markup may follow a top-level comment
            }
            pos++;
            break;
        case kLt:
            st->flag = false;
            st->self_close = false;
            if (c == '!') {
                st->step = kBang;
                pos++;
            } else if (c == '?') {
                st->step = kDecl;
                pos++;
            } else {
                st->flag = c == '/';
                st->step = kTag;   // the character is part of the tag: no pos++
            }
            break;
        case kTag:
            pos++;
            if (st->quote) {
                if (st->escape) {
                    st->escape = false;
                } else if (c == static_cast<char>(st->quote)) {
                    st->quote = 0;
                } else if (st->quote == '"' && c == '\\') {
                    st->escape = true;
                }
                break;
            }
            if (c == '"' || c == '\'') {
                st->quote = static_cast<uint8_t>(c);
                break;
            }
            if (c != '>') {
                st->self_close = c == '/';
                break;
            }
            if (st->flag) {
                if (st->depth == 0) {
                    return Scan::Broken;   // an end tag that closes nothing
                }
                st->depth--;
            } else if (!st->self_close) {
                if (st->depth >= kMaxDepth) {
                    return Scan::Broken;
                }
                st->depth++;
            }
            st->step = kText;
            if (st->depth == 0) {
                return Scan::Ended;
            }
            break;
        case kBang:
            if (c == '-') {
                st->step = kBangDash;
                pos++;
            } else if (c == '[') {
                st->step = kBangCdata;
                st->matched = 1;
                pos++;
            } else {
                st->step = kDecl;   // re-read the character there
            }
            break;
        case kBangDash:
            if (c == '-') {
                // The two dashes of "<!--" count towards "-->", as the tokenizer's search
                // for the end starts at the '<'.
                st->step = kComment;
                st->matched = 2;
                pos++;
            } else {
                st->step = kDecl;
            }
            break;
        case kBangCdata:
            if (c == kCdataOpen[st->matched]) {
                pos++;
                if (++st->matched == sizeof kCdataOpen - 1) {
                    st->step = kCdata;
                    st->matched = 0;
                }
            } else {
                st->matched = 0;
                st->step = kDecl;
            }
            break;
        case kComment:
        case kCdata:
            pos++;
            if (end_mark(st, c, st->step == kComment ? '-' : ']')) {
                st->step = kText;
            }
            break;
        case kDecl:
            pos++;
            if (c == '>') {
                st->step = kText;
            }
            break;
        default:
            return Scan::Broken;
        }
    }
    // A top-level comment with nothing after it on the line is all the tokenizer takes.
    return (st->step == kText && st->depth == 0) ? Scan::Ended : Scan::Open;
}

Scan scan_json(qorv_inline_state_t *st, const char *s, size_t n, size_t &pos) {
    while (pos < n) {
        char c = s[pos++];
        if (st->quote) {
            if (st->escape) {
                st->escape = false;
            } else if (c == '\\') {
                st->escape = true;
            } else if (c == '"') {
                st->quote = 0;
            }
            continue;
        }
        if (c == '"') {
            st->quote = '"';
        } else if (c == '{' || c == '[') {
            if (st->depth >= kMaxDepth) {
                return Scan::Broken;
            }
            st->depth++;
        } else if (c == '}' || c == ']') {
            if (st->depth == 0) {
                return Scan::Broken;
            }
            if (--st->depth == 0) {
                return Scan::Ended;
            }
        }
    }
    return Scan::Open;
}

// Skip a quoted run starting at pos (the quote itself); false when the line ends first.
// Backslash escapes only count inside double quotes, as in the tokenizer.
bool skip_quoted(const char *s, size_t n, size_t &pos) {
    char q = s[pos++];
    while (pos < n) {
        char c = s[pos++];
        if (c == q) {
            return true;
        }
        if (q == '"' && c == '\\' && pos < n) {
            pos++;
        }
    }
    return false;
}

// A word of the command line (tk.h): ends at white space or '|', or at '=' unless it is
// a value; square brackets keep everything, quotes and '=' included.
bool skip_word(const char *s, size_t n, size_t &pos, bool is_value) {
    uint32_t brackets = 0;
    while (pos < n) {
        char c = s[pos];
        if (brackets > 0) {
            if (c == '\'' || c == '"') {
                if (!skip_quoted(s, n, pos)) {
                    return false;
                }
                continue;
            }
            if (c == '[') {
                brackets++;
            } else if (c == ']') {
                brackets--;
            }
            pos++;
            continue;
        }
        if (is_space(static_cast<unsigned char>(c)) || c == '|' || (c == '=' && !is_value)) {
            break;
        }
        if (c == '[') {
            brackets++;
        }
        pos++;
    }
    return true;
}

}  // namespace

extern "C" bool qorv_check_inline_data_state(const xmlChar *line, qorv_inline_state_t *state) {
    if (!state) {
        return false;
    }
    if (!line) {
        *state = qorv_inline_state_t{};
        return false;
    }
    const char *s = reinterpret_cast<const char *>(line);
    const size_t n = std::strlen(s);
    size_t pos = 0;
    bool after_equal = false;
    while (true) {
        if (state->kind != kNone) {
            Scan r = state->kind == kXml ? scan_xml(state, s, n, pos) : scan_json(state, s, n, pos);
            if (r == Scan::Open) {
                return true;
            }
            *state = qorv_inline_state_t{};
            if (r == Scan::Broken) {
                return false;   // the tokenizer will refuse it; no point reading on
            }
            after_equal = false;
        }
        size_t before = pos;
        while (pos < n && is_space(static_cast<unsigned char>(s[pos]))) {
            pos++;
        }
        if (pos >= n) {
            return false;
        }
        bool was_equal = after_equal && before == pos;
        after_equal = false;
        char c = s[pos];
        if (c == '|') {
            pos++;
        } else if (c == '=') {
            pos++;
            after_equal = true;
        } else if (c == '"' || c == '\'') {
            if (!skip_quoted(s, n, pos)) {
                return false;   // an open quote is an error, never a continuation
            }
        } else if (was_equal && c == '<') {
            pos++;
            state->kind = kXml;
            state->step = kLt;
        } else if (was_equal && (c == '{' || c == '[')) {
            pos++;
            state->kind = kJson;
            state->depth = 1;
        } else if (!skip_word(s, n, pos, was_equal)) {
            return false;
        }
    }
}
