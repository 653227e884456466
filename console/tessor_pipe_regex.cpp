// Pipe filter expressions on PCRE2: XML Schema syntax translated once, compiled with the
// JIT, matched per output line. libxml2 stays the judge: only constructs that mean the same
// in both engines are translated (anything else leaves the whole expression to libxml2),
// and lines where the engines could differ are handed back undecided.
//
// The translation, construct by construct (XML Schema -> PCRE2):
//   plain character       itself (ASCII other than letters and digits as \x{hh}, since
//                         '^', '$', '#' and blanks are plain in XML Schema)
//   .                     [^\n\r]
//   ( ... )               (?: ... )         no captures are needed
//   ? * + {n} {n,} {n,m}  the same, counts up to kMaxCount; {0} and {0,0} stay with
//                         libxml2, which reads an upper bound of 0 its own way
//   \n \r \t, \\ \| ...   the character
//   \s \S                 [ \t\n\r], [^ \t\n\r]
//   \d \D, \p{X} \P{X}    \p{Nd} \P{Nd}, \p{X} \P{X} for the general categories
//   \w \W                 [^\p{P}\p{Z}\p{C}], [\p{P}\p{Z}\p{C}]
//   \i \I \c \C           their ASCII members (XML name characters)
//   [ ... ]               the same class, members as above
// Unicode categories may differ between the two libraries' tables (and \i, \c are
// translated for ASCII only), so an expression that uses them decides ASCII lines only.
// Left to libxml2: class subtraction, a '-' inside a class other than first or last or
// as a plain range, ranges with escaped ends, '^' inside a class other than first, \S \w
// \W \I \C \D \P inside a class, block names
// (\p{IsBasicLatin}), '{' and '}' outside a quantity, and any escape not listed above.

#include "pemb/tessor_pipe_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct pipe_regex_t_ {
    pcre2_code *code;
    pcre2_match_data *match;
    bool tables;  // uses Unicode categories: decides ASCII lines only
};

namespace {

// Large counts unroll into large programs; libxml2 keeps those.
constexpr unsigned kMaxCount = 1000;

const char *const kCategories[] = {"L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc",
                                   "Me", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Ps",
                                   "Pe", "Pi", "Pf", "Po", "Z",  "Zs", "Zl", "Zp", "S",
                                   "Sm", "Sc", "Sk", "So", "C",  "Cc", "Cf", "Co", "Cn"};

bool is_category(const std::string &name) {
    for (const char *known : kCategories) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Length of the UTF-8 sequence that starts with 'lead'; 0 for a byte that cannot start one.
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

class Translator {
public:
    explicit Translator(const std::string &text) : in_(text) {}

    // False when the text holds a construct left to libxml2.
    bool run() {
        if (!alternatives() || pos_ != in_.size()) {
            return false;
        }
        return true;
    }

    const std::string &pattern() const { return out_; }
    bool tables() const { return tables_; }

private:
    char peek(size_t ahead = 0) const {
        return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0';
    }

    bool alternatives() {
        if (++depth_ > 64) {
            return false;
        }
        if (!branch()) {
            return false;
        }
        while (peek() == '|') {
            ++pos_;
            out_ += '|';
            if (!branch()) {
                return false;
            }
        }
        --depth_;
        return true;
    }

    bool branch() {
        while (pos_ < in_.size() && peek() != '|' && peek() != ')') {
            if (!atom() || !quantifier()) {
                return false;
            }
        }
        return true;
    }

    bool atom() {
        const char ch = peek();
        switch (ch) {
        case '(':
            ++pos_;
            out_ += "(?:";
            // libxml2 repeats an empty group its own way ("(){2}").
            if (peek() == ')' || !alternatives() || peek() != ')') {
                return false;
            }
            ++pos_;
            out_ += ')';
            return true;
        case '[':
            return char_class();
        case '\\':
            return escape();
        case '.':
            ++pos_;
            out_ += "[^\\n\\r]";
            return true;
        case '?':
        case '*':
        case '+':
        case '{':
        case '}':
        case ']':
            return false;
        default:
            return plain(&out_);
        }
    }

    bool quantifier() {
        const char ch = peek();
        if (ch == '?' || ch == '*' || ch == '+') {
            ++pos_;
            out_ += ch;
            return true;
        }
        if (ch != '{') {
            return true;
        }
        ++pos_;
        unsigned low = 0;
        unsigned high = 0;
        if (!count(&low)) {
            return false;
        }
        std::string q = "{" + std::to_string(low);
        if (peek() == ',') {
            ++pos_;
            q += ',';
            if (peek() != '}') {
                if (!count(&high) || high < low || high == 0) {
                    return false;
                }
                q += std::to_string(high);
            }
        } else if (low == 0) {
            return false;
        }
        if (peek() != '}') {
            return false;
        }
        ++pos_;
        out_ += q + '}';
        return true;
    }

    bool count(unsigned *value) {
        const size_t start = pos_;
        unsigned v = 0;
        while (peek() >= '0' && peek() <= '9') {
            v = v * 10 + static_cast<unsigned>(peek() - '0');
            if (v > kMaxCount) {
                return false;
            }
            ++pos_;
        }
        *value = v;
        return pos_ > start;
    }

    // One plain character (a whole UTF-8 sequence) into 'to'.
    bool plain(std::string *to) {
        const auto lead = static_cast<unsigned char>(peek());
        const size_t n = utf8_length(lead);
        if (n == 0 || pos_ + n > in_.size()) {
            return false;
        }
        if (n == 1) {
            literal(lead, to);
        } else {
            to->append(in_, pos_, n);
        }
        pos_ += n;
        return true;
    }

    static void literal(unsigned char ch, std::string *to) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
            *to += static_cast<char>(ch);
        } else {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x{%x}", ch);
            *to += buf;
        }
    }

    // The character of a single-character escape (after the '\'), else 0.
    static char single_escape(char esc) {
        switch (esc) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case '\\':
        case '|':
        case '.':
        case '^':
        case '?':
        case '*':
        case '+':
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
            return esc;
        default:
            return 0;
        }
    }

    // "\p{Name}" or "\P{Name}" at pos_ (on the 'p'): the category name, else "".
    std::string category() {
        if (peek(1) != '{') {
            return "";
        }
        const size_t close = in_.find('}', pos_ + 2);
        if (close == std::string::npos) {
            return "";
        }
        std::string name = in_.substr(pos_ + 2, close - pos_ - 2);
        if (!is_category(name)) {
            return "";
        }
        pos_ = close + 1;
        return name;
    }

    // "\p{X}" at pos_ (on the 'p') into 'to', for a general category X.
    bool property(std::string *to) {
        const std::string name = category();
        if (name.empty()) {
            return false;
        }
        tables_ = true;
        *to += "\\p{" + name + "}";
        return true;
    }

    // An escape outside a class.
    bool escape() {
        ++pos_;
        const char esc = peek();
        if (const char ch = single_escape(esc); ch != 0) {
            ++pos_;
            literal(static_cast<unsigned char>(ch), &out_);
            return true;
        }
        const char *set = nullptr;
        switch (esc) {
        case 's':
            set = "[\\x{20}\\t\\n\\r]";
            break;
        case 'S':
            set = "[^\\x{20}\\t\\n\\r]";
            break;
        case 'd':
            set = "\\p{Nd}";
            break;
        case 'D':
            set = "\\P{Nd}";
            break;
        case 'w':
            set = "[^\\p{P}\\p{Z}\\p{C}]";
            break;
        case 'W':
            set = "[\\p{P}\\p{Z}\\p{C}]";
            break;
        case 'i':
            set = "[A-Za-z_:]";
            break;
        case 'I':
            set = "[^A-Za-z_:]";
            break;
        case 'c':
            set = "[A-Za-z0-9._:\\-]";
            break;
        case 'C':
            set = "[^A-Za-z0-9._:\\-]";
            break;
        case 'p':
            return property(&out_);
        default:
            return false;  // \P{X}: libxml2 loses the negation when it repeats the atom
        }
        tables_ = tables_ || (esc != 's' && esc != 'S');
        ++pos_;
        out_ += set;
        return true;
    }

    // A member escape inside a class into 'to'; false for one left to libxml2.
    bool class_escape(std::string *to) {
        ++pos_;
        const char esc = peek();
        if (const char ch = single_escape(esc); ch != 0) {
            ++pos_;
            literal(static_cast<unsigned char>(ch), to);
            return true;
        }
        switch (esc) {
        case 's':
            *to += "\\x{20}\\t\\n\\r";
            break;
        case 'd':
            *to += "\\p{Nd}";
            break;
        case 'i':
            *to += "A-Za-z_:";
            break;
        case 'c':
            *to += "A-Za-z0-9._:\\-";
            break;
        case 'p':
            return property(to);
        default:
            return false;  // libxml2 reads \P{X} and \D inside a class as \p{X} and \d
        }
        tables_ = tables_ || esc != 's';
        ++pos_;
        return true;
    }

    // The code point of the plain character at pos_ (valid UTF-8 assumed checked).
    uint32_t code_point() const {
        const auto lead = static_cast<unsigned char>(peek());
        const size_t n = utf8_length(lead);
        if (n <= 1 || pos_ + n > in_.size()) {
            return lead;
        }
        uint32_t cp = lead & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(in_[pos_ + k]) & 0x3F);
        }
        return cp;
    }

    bool char_class() {
        ++pos_;
        std::string cls = "[";
        if (peek() == '^') {
            ++pos_;
            cls += '^';
        }
        for (bool first = true;; first = false) {
            const char ch = peek();
            if (pos_ >= in_.size() || ch == '[') {
                return false;
            }
            if (ch == ']') {
                if (first) {
                    return false;
                }
                ++pos_;
                break;
            }
            // The range sign after this character (a whole UTF-8 sequence), not the last.
            const size_t width = std::max<size_t>(utf8_length(static_cast<unsigned char>(ch)), 1);
            const bool range_ahead =
                peek(width) == '-' && peek(width + 1) != ']' && peek(width + 1) != '\0';
            if (ch == '-') {
                // Plain only first or last; a '-' first must not start a range.
                if ((!first && peek(1) != ']') || (first && range_ahead)) {
                    return false;
                }
                ++pos_;
                cls += "\\-";
                continue;
            }
            if (ch == '\\') {
                if (!class_escape(&cls) || (peek() == '-' && peek(1) != ']')) {
                    return false;
                }
                continue;
            }
            if (ch == '^') {
                return false;  // plain in XML Schema here, but libxml2's class loop stops on it
            }
            if (!range_ahead) {
                if (!plain(&cls)) {
                    return false;
                }
                continue;
            }
            const uint32_t low = code_point();
            if (!plain(&cls)) {
                return false;
            }
            ++pos_;  // the '-'
            const char end = peek();
            if (end == '\\' || end == '-' || end == '[' || end == '^' || code_point() < low) {
                return false;
            }
            cls += '-';
            if (!plain(&cls)) {
                return false;
            }
            if (peek() == '-' && peek(1) != ']') {
                return false;
            }
        }
        out_ += cls + ']';
        return true;
    }

    const std::string &in_;
    size_t pos_ = 0;
    int depth_ = 0;
    std::string out_;
    bool tables_ = false;
};

// Whether the UTF-8 text holds no U+FFFE or U+FFFF (no XML characters either); what is
// not UTF-8 at all PCRE2 reports itself.
bool xml_chars(const char *text, size_t len) {
    for (size_t k = 0; k + 2 < len; ++k) {
        if (static_cast<unsigned char>(text[k]) == 0xEF &&
            static_cast<unsigned char>(text[k + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[k + 2]) & 0xFE) == 0xBE) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

pipe_regex_t *tessor_pipe_regex_compile(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::string source(text);
    Translator t(source);
    if (!t.run()) {
        return nullptr;
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::string &pattern = t.pattern();
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_NO_AUTO_CAPTURE, &error, &offset, nullptr);
    if (code == nullptr) {
        return nullptr;
    }
    // Without the JIT (a platform PCRE2 was built without) the interpreter answers the same.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data *match = pcre2_match_data_create(1, nullptr);
    auto *regex = static_cast<pipe_regex_t *>(calloc(1, sizeof(pipe_regex_t)));
    if (match == nullptr || regex == nullptr) {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
        free(regex);
        return nullptr;
    }
    regex->code = code;
    regex->match = match;
    regex->tables = t.tables();
    return regex;
}

int tessor_pipe_regex_match(pipe_regex_t *regex, const char *line, size_t len) {
    if (regex == nullptr || line == nullptr) {
        return -1;
    }
    unsigned char seen = 0;
    for (size_t k = 0; k < len; ++k) {
        const auto ch = static_cast<unsigned char>(line[k]);
        // libxml2's '.' stops at CR and LF, so ".*(x).*" cannot reach across them, and
        // the other control characters are no XML characters: it matches none of them.
        if (ch < 0x20 && ch != '\t') {
            return -1;
        }
        seen |= ch;
    }
    const bool ascii = (seen & 0x80) == 0;
    if (!ascii && (regex->tables || !xml_chars(line, len))) {
        return -1;
    }
    // Non-ASCII text is checked by PCRE2 (an error for text outside UTF-8).
    const int rc = pcre2_match(regex->code, reinterpret_cast<PCRE2_SPTR>(line), len, 0,
                               ascii ? PCRE2_NO_UTF_CHECK : 0, regex->match, nullptr);
    if (rc >= 0) {
        return 1;
    }
    return rc == PCRE2_ERROR_NOMATCH ? 0 : -1;
}

void tessor_pipe_regex_free(pipe_regex_t *regex) {
    if (regex == nullptr) {
        return;
    }
    pcre2_match_data_free(regex->match);
    pcre2_code_free(regex->code);
    free(regex);
}

}  // extern "C"
