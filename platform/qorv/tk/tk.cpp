// Command-line tokenizer: splits one line into typed tokens with their columns.
#include "qorv/tk.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/typ.h"

namespace {

// Turns one command line into a queue of typed tokens and lets callers walk it. A chain is
// created, given a private copy of the text by a setup call, tokenized, walked and freed, in that
// order. The scanner moves a single position from left to right, picks the token form from the
// first character, and types plain words afterwards by their spelling. Walking works either
// through the chain's cursor or from token to token without touching it. Token pointers last only
// until the next setup, tokenizing or freeing of the chain.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

void free_tokens(tk_chain_t *tkc) {
    while (auto *tk = static_cast<tk_token_t *>(dlq_deque(&tkc->tokenQ))) {
        free(tk->val);
        free(tk);
    }
    // The cursor pointed into the freed tokens, and add() checks count against the limit, so both
    // must restart with the queue. The text is kept, since tk_tokenize_input scans it right after
    // this call.
    tkc->cur = nullptr;
    tkc->count = 0;
}

bool valid_name(const std::string &s) {
    return qorv_valid_name(reinterpret_cast<const xmlChar *>(s.data()),
                           static_cast<uint32_t>(s.size()));
}

bool is_integer(const std::string &s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    // Rejects the empty string and a lone sign. There is no range check, so a digit run of any
    // length counts as an integer.
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
        if (!is_digit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Needs a dot or an exponent, so "42" is not real, while ".5" and "5." are. In "1.5e-3" the e
// clears digits, the minus is stepped over and 3 sets digits again. "1e" fails because no digit
// follows the exponent.
bool is_real(const std::string &s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digits = false, dot = false, exp = false;
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (is_digit(c)) {
            digits = true;
        } else if (c == '.' && !dot && !exp) {
            dot = true;
        } else if ((c == 'e' || c == 'E') && digits && !exp) {
            exp = true;
            digits = false;
            // Moves onto the sign; the loop's own increment then moves past it.
            if (i + 1 < s.size() && (s[i + 1] == '-' || s[i + 1] == '+')) ++i;
        } else {
            return false;
        }
    }
    return digits && (dot || exp);
}

tk_type_t classify_word(const std::string &w) {
    if (w == "*") return TK_TT_STAR;
    if (w.size() > 1 && w[0] == '$') {
        size_t n = (w[1] == '$') ? 2 : 1;
        std::string name = w.substr(n);
        // is_integer accepts a leading sign, so the sign is ruled out separately: "$12" is a
        // variable by its digits alone, but "$-1" is not. One or two dollar signs are stripped
        // before the test.
        bool all_digits = !name.empty() && is_integer(name) && name[0] != '-' && name[0] != '+';
        if (all_digits || valid_name(name)) return TK_TT_VARBIND;
        return TK_TT_TSTRING;
    }
    if (valid_name(w)) return TK_TT_ID;
    size_t colon = w.find(':');
    // Exactly one colon, not in first place, with a valid name on each side. "if:eth0" passes; a
    // second colon rules this type out.
    if (colon != std::string::npos && colon > 0 && w.find(':', colon + 1) == std::string::npos &&
        valid_name(w.substr(0, colon)) && valid_name(w.substr(colon + 1))) {
        return TK_TT_MSTRING;
    }
    if (is_integer(w)) return TK_TT_DNUM;
    if (is_real(w)) return TK_TT_RNUM;
    return TK_TT_TSTRING;
}

// Scans the chain's text in place and appends tokens to the chain it was given. It owns neither,
// so the text must not be replaced while run() is working. Tokens found before an error stay
// queued, and tk_tokenize_input removes them.
class Tokenizer {
public:
    explicit Tokenizer(tk_chain_t *tkc)
        : tkc_(tkc), s_(reinterpret_cast<const char *>(tkc->text)), n_(std::strlen(s_)) {}

    status_t run() {
        bool after_equal = false;
        while (true) {
            // Saved before blanks are skipped, so comparing it with pos_ later shows whether there
            // was a gap. In "a={1}" the brace opens inline JSON; in "a= {1}" it starts an ordinary
            // word.
            size_t before = pos_;
            while (pos_ < n_ && is_space(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (pos_ >= n_) return STATUS_OK;
            size_t start = pos_;
            char c = s_[pos_];
            status_t res = STATUS_OK;
            // A value belongs to "=" only when it follows it directly.
            bool was_equal = after_equal && before == pos_;
            // Cleared for each token and set again only by the equals branch, so the effect
            // reaches no further than the next token.
            after_equal = false;
            if (c == '|') {
                ++pos_;
                res = add(TK_TT_BAR, start, "|");
            } else if (c == '=') {
                ++pos_;
                res = add(TK_TT_EQUAL, start, "=");
                after_equal = true;
            } else if (c == '"' || c == '\'') {
                std::string val;
                res = quoted(val);
                if (res == STATUS_OK) res = add(c == '"' ? TK_TT_QSTRING : TK_TT_SQSTRING, start, val);
            } else if (was_equal && c == '<') {
                res = skip_xml();
                // Inline XML and JSON are stored exactly as written, whereas quoted() hands back
                // text without its quotes and with escapes decoded.
                if (res == STATUS_OK) res = add(TK_TT_XMLSTRING, start, std::string(s_ + start, pos_ - start));
            } else if (was_equal && (c == '{' || c == '[')) {
                res = skip_json();
                if (res == STATUS_OK) res = add(TK_TT_JSONSTRING, start, std::string(s_ + start, pos_ - start));
            } else {
                // A word directly after "=" may itself contain "=", so "a=b=c" becomes the three
                // tokens "a", "=" and "b=c".
                res = word(was_equal);
                if (res == STATUS_OK) {
                    std::string w(s_ + start, pos_ - start);
                    res = add(classify_word(w), start, w);
                }
            }
            if (res != STATUS_OK) return res;
        }
    }

private:
    status_t add(tk_type_t typ, size_t start, const std::string &val) {
        if (tkc_->count >= TK_MAX_TOKENS) return STATUS_TOO_BIG;
        auto *tk = static_cast<tk_token_t *>(calloc(1, sizeof(tk_token_t)));
        if (!tk) return STATUS_INTERNAL_MEM;
        // One extra byte holds the terminator, so even an empty quoted string gets a non-null
        // value.
        tk->val = static_cast<xmlChar *>(malloc(val.size() + 1));
        if (!tk->val) {
            free(tk);
            return STATUS_INTERNAL_MEM;
        }
        std::memcpy(tk->val, val.data(), val.size());
        tk->val[val.size()] = 0;
        tk->typ = typ;
        tk->linenum = 1;
        tk->linepos = static_cast<uint32_t>(start + 1);
        // Length covers the source text, not the stored value. For "ab" in double quotes at the
        // start of the line, linepos is 1 and len is 4, while val holds two characters. This
        // relies on pos_ already standing past the token when add() is called.
        tk->len = static_cast<uint32_t>(pos_ - start);
        dlq_enque(tk, &tkc_->tokenQ);
        ++tkc_->count;
        return STATUS_OK;
    }

    // A quoted string starting at pos_; leaves pos_ after the closing quote.
    status_t quoted(std::string &val) {
        char q = s_[pos_++];
        while (pos_ < n_) {
            char c = s_[pos_++];
            if (c == q) return STATUS_OK;
            // Only double quotes know escapes; in single quotes a backslash is plain text and the
            // next single quote closes the string. A backslash as the last character is kept as
            // text, and the string then ends as unended.
            if (q == '"' && c == '\\' && pos_ < n_) {
                char e = s_[pos_++];
                switch (e) {
                case 'n': val += '\n'; break;
                case 't': val += '\t'; break;
                case '"': val += '"'; break;
                case '\\': val += '\\'; break;
                default:
                    // Unknown escapes stay as written, so Windows paths survive.
                    val += '\\';
                    val += e;
                    break;
                }
                continue;
            }
            val += c;
        }
        return STATUS_UNENDED_QUOTED_STRING;
    }

    // Skip a quoted run inside a word or a value; false when it never closes.
    bool skip_quote() {
        char q = s_[pos_++];
        while (pos_ < n_) {
            char c = s_[pos_++];
            if (c == q) return true;
            // Steps over the escaped character, so an escaped double quote does not end the run.
            // The rule must match quoted(), but here nothing is decoded.
            if (q == '"' && c == '\\' && pos_ < n_) ++pos_;
        }
        return false;
    }

    // Reads up to a blank, a bar or, outside a value, an equals sign. Inside square brackets none
    // of these ends the word, so /if[name = 'a b']/mtu stays whole. Outside brackets a quote is an
    // ordinary character. The caller has already ruled out blanks, bars and equals signs as first
    // character, so at least one character is consumed and run() moves forward.
    status_t word(bool is_value) {
        uint32_t brackets = 0;
        while (pos_ < n_) {
            char c = s_[pos_];
            if (brackets > 0) {
                // Quoted text is skipped as a unit, so a bracket inside it does not change the
                // count.
                if ((c == '\'' || c == '"')) {
                    if (!skip_quote()) return STATUS_UNENDED_QUOTED_STRING;
                    continue;
                }
                if (c == '[') ++brackets;
                if (c == ']') --brackets;
                ++pos_;
                continue;
            }
            if (is_space(static_cast<unsigned char>(c)) || c == '|') break;
            if (c == '=' && !is_value) break;
            if (c == '[') ++brackets;
            ++pos_;
        }
        return STATUS_OK;
    }

    // Inline XML: runs to the end of the element that starts at pos_.
    status_t skip_xml() {
        // Counts open elements without comparing their names. For <a><b/></a> the depth goes 1,
        // stays 1 at the self-closing tag, and returns to 0 at the end tag, where the scan stops.
        uint32_t depth = 0;
        while (pos_ < n_) {
            if (s_[pos_] != '<') {
                // Depth can be 0 here only after a leading comment, declaration or processing
                // instruction. Text at that point, even a blank, is an error.
                if (depth == 0) return STATUS_INVALID_TOKEN;
                ++pos_;
                continue;
            }
            const char *p = s_ + pos_;
            size_t left = n_ - pos_;
            const char *end_mark = nullptr;
            // Comments and CDATA must be tested before the general "<!" case, because a ">" inside
            // them does not end them.
            if (left >= 4 && std::strncmp(p, "<!--", 4) == 0) {
                end_mark = "-->";
            } else if (left >= 9 && std::strncmp(p, "<![CDATA[", 9) == 0) {
                end_mark = "]]>";
            } else if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
                end_mark = ">";
            }
            if (end_mark) {
                // The search relies on the text's zero terminator to stop. These sections leave
                // depth unchanged.
                const char *e = std::strstr(p, end_mark);
                if (!e) return STATUS_INVALID_TOKEN;
                pos_ = static_cast<size_t>(e - s_) + std::strlen(end_mark);
                continue;
            }
            bool closing = left >= 2 && p[1] == '/';
            ++pos_;
            bool self_close = false;
            while (pos_ < n_ && s_[pos_] != '>') {
                // Attribute values are skipped whole, so a ">" or "/" inside quotes neither ends
                // the tag nor marks it as self-closing.
                if (s_[pos_] == '"' || s_[pos_] == '\'') {
                    if (!skip_quote()) return STATUS_INVALID_TOKEN;
                    continue;
                }
                // Overwritten at each unquoted character, so a slash earlier in the tag does not
                // count once another character follows it.
                self_close = s_[pos_] == '/';
                ++pos_;
            }
            if (pos_ >= n_) return STATUS_INVALID_TOKEN;
            ++pos_;  // '>'
            if (closing) {
                if (depth == 0) return STATUS_INVALID_TOKEN;
                --depth;
            } else if (!self_close) {
                ++depth;
            }
            // Reached when the outermost end tag closes, or at once when the first element closes
            // itself, as in <a/>.
            if (depth == 0) return STATUS_OK;
        }
        return STATUS_INVALID_TOKEN;
    }

    // Inline JSON: runs to the bracket that matches the one at pos_.
    status_t skip_json() {
        // Holds the brackets still open, innermost last, so each closer is checked against its own
        // kind. For {"a":[1]} it grows to "{[", shrinks to "{" and then empties, which ends the
        // value. In {[} the brace meets "[" and fails.
        std::string stack;
        while (pos_ < n_) {
            char c = s_[pos_];
            // Strings are skipped whole, so brackets inside them do not reach the stack.
            if (c == '"') {
                if (!skip_quote()) return STATUS_INVALID_TOKEN;
                continue;
            }
            ++pos_;
            if (c == '{' || c == '[') {
                // Caps nesting, and with it the size of the stack, at 10000 open brackets.
                if (stack.size() >= 10000) return STATUS_INVALID_TOKEN;
                stack += c;
            } else if (c == '}' || c == ']') {
                if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) {
                    return STATUS_INVALID_TOKEN;
                }
                stack.pop_back();
                if (stack.empty()) return STATUS_OK;
            }
        }
        return STATUS_INVALID_TOKEN;
    }

    tk_chain_t *tkc_;
    const char *s_;
    size_t n_;
    size_t pos_ = 0;
};

status_t setup(tk_chain_t *tkc, const xmlChar *text, bool is_line) {
    if (!tkc || !text) return STATUS_INTERNAL_PTR;
    size_t len = std::strlen(reinterpret_cast<const char *>(text));
    if (len > TK_MAX_TEXT) return STATUS_MAX_LENGTH_EXCEEDED;
    // Everything that can fail comes before the old tokens and text are released, so on an error
    // the chain keeps its earlier contents. Copying first also allows text to point into the
    // chain's own buffer.
    xmlChar *copy = xml_strdup(text);
    if (!copy) return STATUS_INTERNAL_MEM;
    // Old tokens describe the old text, so they go with it. The chain stays empty until
    // tk_tokenize_input runs.
    free_tokens(tkc);
    free(tkc->text);
    tkc->text = copy;
    tkc->is_line = is_line;
    return STATUS_OK;
}

}  // namespace

extern "C" {

tk_chain_t *tk_new_chain(void) {
    auto *tkc = static_cast<tk_chain_t *>(calloc(1, sizeof(tk_chain_t)));
    if (tkc) dlq_createSQue(&tkc->tokenQ);
    return tkc;
}

void tk_free_chain(tk_chain_t *tkc) {
    if (!tkc) return;
    free_tokens(tkc);
    free(tkc->text);
    free(tkc);
}

status_t tk_setup_chain_cli(tk_chain_t *tkc, const xmlChar *text) { return setup(tkc, text, false); }

status_t tk_setup_chain_cli_line(tk_chain_t *tkc, const xmlChar *text) {
    return setup(tkc, text, true);
}

// Can be repeated on the same text, since earlier tokens are dropped first. The module argument is
// not used. After a failure the chain is empty, so callers do not see a partial line.
status_t tk_tokenize_input(tk_chain_t *tkc, struct qorv_module_t_ * /*mod*/) {
    if (!tkc || !tkc->text) return STATUS_INTERNAL_PTR;
    free_tokens(tkc);
    status_t res = Tokenizer(tkc).run();
    if (res != STATUS_OK) free_tokens(tkc);
    return res;
}

void tk_reset_chain(tk_chain_t *tkc) {
    // A null cursor means "before the first token", so the next tk_advance lands on the first one.
    // The tokens themselves stay.
    if (tkc) tkc->cur = nullptr;
}

status_t tk_advance(tk_chain_t *tkc) {
    if (!tkc) return STATUS_INTERNAL_PTR;
    tk_token_t *next = tk_next_token(tkc);
    // The cursor stays on the last token at the end, so further calls keep returning this status
    // and tk_cur_token still works.
    if (!next) return STATUS_EOF_REACHED;
    tkc->cur = next;
    return STATUS_OK;
}

tk_token_t *tk_cur_token(const tk_chain_t *tkc) { return tkc ? tkc->cur : nullptr; }

// Looks ahead without moving the cursor; tk_advance, tk_next_typ and tk_next_val all build on it.
// With no current token the next one is the head of the queue, which is null for an empty chain.
tk_token_t *tk_next_token(const tk_chain_t *tkc) {
    if (!tkc) return nullptr;
    return static_cast<tk_token_t *>(tkc->cur ? dlq_nextEntry(tkc->cur)
                                              : dlq_firstEntry(&tkc->tokenQ));
}

tk_type_t tk_next_typ(const tk_chain_t *tkc) {
    tk_token_t *tk = tk_next_token(tkc);
    return tk ? tk->typ : TK_TT_NONE;
}

const xmlChar *tk_next_val(const tk_chain_t *tkc) {
    tk_token_t *tk = tk_next_token(tkc);
    // The string belongs to the token, so callers must not free it or keep it beyond the token's
    // life.
    return tk ? tk->val : nullptr;
}

tk_token_t *tk_first_token(const tk_chain_t *tkc) {
    return tkc ? static_cast<tk_token_t *>(dlq_firstEntry(&tkc->tokenQ)) : nullptr;
}

tk_token_t *tk_next_token_of(const tk_token_t *tk) {
    return tk ? static_cast<tk_token_t *>(dlq_nextEntry(tk)) : nullptr;
}

uint32_t tk_token_count(const tk_chain_t *tkc) { return tkc ? tkc->count : 0; }

tk_type_t tk_get_token_type(const tk_token_t *tk) { return tk ? tk->typ : TK_TT_NONE; }
const xmlChar *tk_get_token_val(const tk_token_t *tk) { return tk ? tk->val : nullptr; }
uint32_t tk_get_token_linepos(const tk_token_t *tk) { return tk ? tk->linepos : 0; }
uint32_t tk_get_token_len(const tk_token_t *tk) { return tk ? tk->len : 0; }

// Depends on the order of tk_type_t: a type inserted between these two values counts as a string,
// and moving either end changes the answer.
bool tk_type_is_string(tk_type_t typ) { return typ >= TK_TT_TSTRING && typ <= TK_TT_JSONSTRING; }

const char *tk_get_token_name(tk_type_t typ) {
    // Covers more than Tokenizer produces: braces, parentheses and comparison signs have names
    // here, but the scanner leaves such characters inside words.
    switch (typ) {
    case TK_TT_LBRACE: return "left brace";
    case TK_TT_RBRACE: return "right brace";
    case TK_TT_SEMICOL: return "semicolon";
    case TK_TT_LPAREN: return "left paren";
    case TK_TT_RPAREN: return "right paren";
    case TK_TT_LBRACK: return "left bracket";
    case TK_TT_RBRACK: return "right bracket";
    case TK_TT_COMMA: return "comma";
    case TK_TT_EQUAL: return "equals sign";
    case TK_TT_BAR: return "bar";
    case TK_TT_FSLASH: return "forward slash";
    case TK_TT_PERIOD: return "period";
    case TK_TT_RANGESEP: return "range separator";
    case TK_TT_COLON: return "colon";
    case TK_TT_DBLCOLON: return "double colon";
    case TK_TT_ATSIGN: return "at sign";
    case TK_TT_PLUS: return "plus sign";
    case TK_TT_MINUS: return "minus sign";
    case TK_TT_LT: return "less than";
    case TK_TT_GT: return "greater than";
    case TK_TT_LEQUAL: return "less than or equal";
    case TK_TT_GEQUAL: return "greater than or equal";
    case TK_TT_NOTEQUAL: return "not equal";
    case TK_TT_DBLFSLASH: return "double forward slash";
    case TK_TT_QMARK: return "question mark";
    case TK_TT_STAR: return "asterisk";
    case TK_TT_TSTRING: return "token string";
    case TK_TT_MSTRING: return "prefixed string";
    case TK_TT_ID: return "identifier string";
    case TK_TT_QSTRING: return "double quoted string";
    case TK_TT_SQSTRING: return "single quoted string";
    case TK_TT_VARBIND: return "variable binding";
    case TK_TT_DNUM: return "decimal number";
    case TK_TT_RNUM: return "real number";
    case TK_TT_XMLSTRING: return "inline XML";
    case TK_TT_JSONSTRING: return "inline JSON";
    case TK_TT_NONE:
    default: return "none";
    }
}

void tk_dump_chain(const tk_chain_t *tkc) {
    // Checked first so that the token walk costs nothing at lower log levels.
    if (!tkc || log_get_system_log_level() < LOG_LEVEL_DEBUG3) return;
    for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
        log_debug3("\n%s: col %u len %u '%s'", tk_get_token_name(tk->typ), tk->linepos, tk->len,
                   reinterpret_cast<const char *>(tk->val));
    }
}

const xmlChar *tk_get_btype_sym(qorv_btype_t btyp) {
    const char *s = nullptr;
    switch (btyp) {
    case QORV_BT_SLIST: s = "slist"; break;
    case QORV_BT_CONTAINER: s = "container"; break;
    case QORV_BT_CHOICE: s = "choice"; break;
    case QORV_BT_CASE: s = "case"; break;
    case QORV_BT_LIST: s = "list"; break;
    case QORV_BT_EXTERN: s = "external"; break;
    case QORV_BT_INTERN: s = "internal"; break;
    case QORV_BT_LEAF_LIST: s = "leaf-list"; break;
    case QORV_BT_ANYDATA: s = "anydata"; break;
    default:
        // The names above take precedence even for a type inside this range. Other data types get
        // their name from typ_get_btype_name, and values outside the range give "none", so this
        // switch itself adds no null result.
        if (btyp >= QORV_FIRST_DATATYPE && btyp <= QORV_LAST_DATATYPE) {
            return typ_get_btype_name(btyp);
        }
        s = "none";
        break;
    }
    return reinterpret_cast<const xmlChar *>(s);
}

}  // extern "C"
