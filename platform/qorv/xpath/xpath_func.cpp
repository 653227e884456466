// The XPath 1.0 core function library (section 4) and the YANG functions (RFC 7950
// section 10), plus the number and string conversions they share. String functions
// count characters, not bytes: texts are UTF-8.
#include <libxml/xmlregexp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "xpath/xpath_eval.h"

namespace qxp {

namespace {

// Longest pattern in bytes that re-match() hands to libxml2. One of exactly 4096 bytes still
// passes; a longer one ends in the "invalid pattern" error.
constexpr size_t kMaxPattern = 4096;

// Unlike isspace(), this takes no notice of the locale and leaves out form feed and vertical tab.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Byte offsets where each UTF-8 character starts, plus the end offset.
std::vector<size_t> char_starts(const std::string &s) {
    std::vector<size_t> v;
    for (size_t i = 0; i < s.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character and any other byte starts one, so "éa"
        // (bytes C3 A9 61) gives the offsets 0, 2 and, from the end, 3.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) v.push_back(i);
    }
    // The end offset lets callers take character i as the range st[i] to st[i + 1] without a
    // special case for the last one. The vector is therefore one longer than the character count,
    // and an empty string gives just {0}.
    v.push_back(s.size());
    return v;
}

std::vector<std::string> chars_of(const std::string &s) {
    std::vector<size_t> st = char_starts(s);
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < st.size(); ++i) out.push_back(s.substr(st[i], st[i + 1] - st[i]));
    return out;
}

// Strict UTF-8 check (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(const std::string &s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only begin overlong two-byte forms and F5 upwards would pass U+10FFFF,
        // so they are no lead bytes. They fall to the final else, as does a stray continuation
        // byte.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is malformed. Testing it here also keeps s[i +
        // k] in the loop below inside the string.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0 in three bytes, ED A0
        // 80 to the surrogate U+D800, and F4 90 80 80 to U+110000.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// round() of XPath: halves go up, -0.5 <= x < 0 gives -0, NaN and infinities stay.
double xround(double d) {
    if (std::isnan(d) || std::isinf(d)) return d;
    // Adding 0.5 and flooring would give +0 here. The sign matters later on, since 1 divided by -0
    // is negative infinity.
    if (d < 0 && d >= -0.5) return -0.0;
    if (d == 0) return d;
    // floor(d + 0.5) sends halves towards positive infinity: 2.5 becomes 3 and -2.5 becomes -2,
    // where std::round would give -3.
    return std::floor(d + 0.5);
}

}  // namespace

// Accepts an optional minus and digits with at most one point, with white space around the whole.
// Other text gives NaN instead of an error, among it "", "+5", "1e3" and "- 5".
double str_to_number(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    if (b == e) return NAN;
    size_t i = b;
    bool neg = false;
    if (s[i] == '-') {
        neg = true;
        ++i;
    }
    size_t digits_start = i;
    bool any = false;
    while (i < e && s[i] >= '0' && s[i] <= '9') { ++i; any = true; }
    if (i < e && s[i] == '.') {
        ++i;
        while (i < e && s[i] >= '0' && s[i] <= '9') { ++i; any = true; }
    }
    // At least one digit is required, so "." and "-" fail, and the scan must have reached the end,
    // so "12x" fails at the x. from_chars below would accept an exponent and ignore trailing text,
    // so this check is what keeps the format strict.
    if (!any || i != e) return NAN;
    std::string num = s.substr(digits_start, e - digits_start);
    // Both open-ended forms are brought to plain decimals: ".5" becomes "0.5", and "5." becomes
    // "5" on the next line.
    if (num[0] == '.') num.insert(num.begin(), '0');
    if (num.back() == '.') num.pop_back();
    double d = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), d);
    if (r.ec == std::errc::result_out_of_range) d = HUGE_VAL;
    // The sign is applied after the conversion, so "-0" yields negative zero.
    return neg ? -d : d;
}

std::string number_to_str(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Negative zero compares equal to 0 as well, so its sign does not show in the text.
    if (d == 0) return "0";
    // Shortest digits that read back as the same number, written without exponent.
    char buf[64];
    // The scientific form has one digit before its point, which makes digits and exponent easy to
    // separate: 1500 gives "1.5e+03", hence digits "15" and exp 3.
    auto r = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    size_t epos = sci.find('e');
    int exp = std::atoi(sci.c_str() + epos + 1);
    std::string digits;
    for (size_t i = 0; i < epos; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    int point = exp + 1;  // digits before the decimal point
    // The point is placed by padding or splitting the digits. 0.05 is 5e-02, so point is -1 and
    // one zero goes between "0." and "5". 1500 has point 4 and two digits, so two zeros follow.
    // 12.5 has point 2 and splits "125" after "12".
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." +
              digits.substr(static_cast<size_t>(point));
    }
    return neg ? "-" + out : out;
}

// Evaluates the arguments in the caller's context before choosing the function, so an error in an
// argument surfaces whatever the function does with it. The parser's resolve_function has already
// checked the argument count, which is why fn_core and fn_yang index args without testing its
// size.
Value Evaluator::eval_func(const Expr &e, const Ctx &c) {
    tick(e.pos);
    std::vector<Value> args;
    args.reserve(e.kids.size());
    for (const auto &k : e.kids) args.push_back(eval(*k, c));
    switch (e.fn) {
    case Fn::Current: case Fn::Deref: case Fn::ReMatch: case Fn::DerivedFrom:
    case Fn::DerivedFromOrSelf: case Fn::EnumValue: case Fn::BitIsSet:
        return fn_yang(e, c, args);
    default:
        return fn_core(e, c, args);
    }
}

// A node-set contributes the words of each node's string value; another type is converted to one
// string and split. Each word is then looked up from env_.root.
Value Evaluator::fn_id(const Value &arg) {
    std::vector<std::string> ids;
    auto split = [&](const std::string &s) {
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && is_ws(s[i])) ++i;
            size_t b = i;
            while (i < s.size() && !is_ws(s[i])) ++i;
            // White space at the end of the text leaves an empty word, which must not be looked
            // up.
            if (i > b) ids.push_back(s.substr(b, i - b));
        }
    };
    if (arg.t == Value::Nodes) {
        for (Node n : arg.nodes) split(string_value(n));
    } else {
        split(to_string(arg));
    }
    std::vector<Node> out;
    // find_id is an optional operation; without it the result is an empty node-set, not an error.
    if (env_.ops->find_id) {
        for (const auto &id : ids) {
            tick(0);
            Node n = env_.ops->find_id(env_.cookie, env_.root,
                                       reinterpret_cast<const xmlChar *>(id.c_str()));
            if (n.ptr) out.push_back(n);
        }
    }
    // Ids come in the order of the argument and may repeat, as in "b a b", while a node-set Value
    // has to be in document order without duplicates.
    sort_dedup(out);
    return Value::nodeset(std::move(out));
}

// The nearest xml:lang attribute, on the node itself or going up through its ancestors, decides
// alone: when it does not match, the search ends with false and does not go further up. Letter
// case is ignored.
bool Evaluator::fn_lang(Node n, const std::string &lang) {
    static const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";
    for (Node cur = n; cur.ptr; cur = parent(cur)) {
        if (kind(cur) != XPATH_NK_ELEMENT || !env_.ops->first_attr) continue;
        for (Node a = env_.ops->first_attr(env_.cookie, cur); a.ptr; a = next_sibling(a)) {
            tick(0);
            if (local_name(a) != "lang" || ns_uri(a) != kXmlNs) continue;
            std::string v = text_of(a);
            if (v.size() < lang.size()) return false;
            for (size_t i = 0; i < lang.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(v[i])) !=
                    std::tolower(static_cast<unsigned char>(lang[i])))
                    return false;
            }
            // The match must end at the end of the value or at a subtag: "en" matches "en" and
            // "en-US" but not "eng".
            return v.size() == lang.size() || v[lang.size()] == '-';
        }
    }
    return false;
}

Value Evaluator::fn_core(const Expr &e, const Ctx &c, std::vector<Value> &args) {
    size_t n = args.size();
    auto str_arg = [&](size_t i) { return to_string(args[i]); };
    auto ctx_string = [&]() { return n ? str_arg(0) : string_value(c.node); };
    // Without an argument the context node stands in. A false result means an empty node-set, for
    // which the name functions return "". The lambda moves args[0] away, so it can serve a call
    // once.
    auto first_node = [&](Node &out) {
        if (n == 0) {
            out = c.node;
            return true;
        }
        std::vector<Node> v = need_nodes(std::move(args[0]), e.kids[0]->pos);
        if (v.empty()) return false;
        out = v[0];
        return true;
    };
    switch (e.fn) {
    case Fn::Last:
        return Value::number(static_cast<double>(c.size));
    case Fn::Position:
        return Value::number(static_cast<double>(c.pos));
    case Fn::Count:
        return Value::number(static_cast<double>(need_nodes(std::move(args[0]), e.kids[0]->pos).size()));
    case Fn::Id:
        return fn_id(args[0]);
    case Fn::LocalName: {
        Node x;
        if (!first_node(x)) return Value::string("");
        xpath_nodekind_t k = kind(x);
        // These kinds have no name. A processing instruction passes on to local_name().
        if (k == XPATH_NK_ROOT || k == XPATH_NK_TEXT || k == XPATH_NK_COMMENT) return Value::string("");
        return Value::string(local_name(x));
    }
    case Fn::NamespaceUri: {
        Node x;
        if (!first_node(x)) return Value::string("");
        xpath_nodekind_t k = kind(x);
        if (k != XPATH_NK_ELEMENT && k != XPATH_NK_ATTRIBUTE) return Value::string("");
        return Value::string(ns_uri(x));
    }
    case Fn::Name: {
        Node x;
        if (!first_node(x)) return Value::string("");
        xpath_nodekind_t k = kind(x);
        if (k == XPATH_NK_ROOT || k == XPATH_NK_TEXT || k == XPATH_NK_COMMENT) return Value::string("");
        return Value::string(qname(x));
    }
    case Fn::String:
        return Value::string(ctx_string());
    case Fn::Concat: {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += str_arg(i);
        return Value::string(std::move(s));
    }
    case Fn::StartsWith: {
        std::string a = str_arg(0), b = str_arg(1);
        return Value::boolean(a.compare(0, b.size(), b) == 0 && a.size() >= b.size());
    }
    case Fn::Contains:
        return Value::boolean(str_arg(0).find(str_arg(1)) != std::string::npos);
    case Fn::SubstringBefore: {
        std::string a = str_arg(0), b = str_arg(1);
        size_t p = a.find(b);
        return Value::string(p == std::string::npos ? std::string() : a.substr(0, p));
    }
    case Fn::SubstringAfter: {
        std::string a = str_arg(0), b = str_arg(1);
        // An empty second string is found at offset 0, so the whole text is returned here, while
        // substring-before gives "".
        size_t p = a.find(b);
        return Value::string(p == std::string::npos ? std::string() : a.substr(p + b.size()));
    }
    case Fn::Substring: {
        std::string s = str_arg(0);
        double start = xround(to_number(args[1]));
        double len = n > 2 ? xround(to_number(args[2])) : INFINITY;
        // Positions count from 1 and the end is exclusive. substring("12345", 1.5, 2.6) rounds to
        // start 2 and length 3, so end is 5 and "234" remains; start 0 with length 3 gives "12". A
        // NaN in either bound makes the comparisons below false, which yields "".
        double end = start + len;
        std::vector<size_t> st = char_starts(s);
        std::string out;
        for (size_t i = 0; i + 1 < st.size(); ++i) {
            double p = static_cast<double>(i + 1);
            if (p >= start && p < end) out.append(s, st[i], st[i + 1] - st[i]);
        }
        return Value::string(std::move(out));
    }
    case Fn::StringLength:
        // char_starts adds the end offset, hence the minus one.
        return Value::number(static_cast<double>(char_starts(ctx_string()).size() - 1));
    case Fn::NormalizeSpace: {
        std::string s = ctx_string(), out;
        bool pending = false;
        for (char ch : s) {
            if (is_ws(ch)) {
                // A gap counts only once something has been written, which drops leading white
                // space. It is written when the next character arrives, which drops trailing white
                // space: "  a  b " becomes "a b".
                pending = !out.empty();
                continue;
            }
            if (pending) out += ' ';
            pending = false;
            out += ch;
        }
        return Value::string(std::move(out));
    }
    case Fn::Translate: {
        std::vector<std::string> s = chars_of(str_arg(0));
        std::vector<std::string> from = chars_of(str_arg(1));
        std::vector<std::string> to = chars_of(str_arg(2));
        std::string out;
        for (const auto &ch : s) {
            auto it = std::find(from.begin(), from.end(), ch);
            if (it == from.end()) {
                out += ch;
                continue;
            }
            size_t idx = static_cast<size_t>(it - from.begin());
            // A character without a partner in the third argument is deleted: translate("bar",
            // "abr", "AB") gives "BA". When the second argument repeats a character, its first
            // place counts, as std::find stops there.
            if (idx < to.size()) out += to[idx];
        }
        return Value::string(std::move(out));
    }
    case Fn::Boolean:
        return Value::boolean(value_to_bool(args[0]));
    case Fn::Not:
        return Value::boolean(!value_to_bool(args[0]));
    case Fn::True:
        return Value::boolean(true);
    case Fn::False:
        return Value::boolean(false);
    case Fn::Lang:
        return Value::boolean(fn_lang(c.node, str_arg(0)));
    case Fn::Number:
        return Value::number(n ? to_number(args[0]) : str_to_number(string_value(c.node)));
    case Fn::Sum: {
        double sum = 0;
        for (Node x : need_nodes(std::move(args[0]), e.kids[0]->pos)) {
            tick(e.pos);
            // One node without a numeric text turns the whole sum into NaN; an empty node-set
            // gives 0.
            sum += str_to_number(string_value(x));
        }
        return Value::number(sum);
    }
    case Fn::Floor:
        return Value::number(std::floor(to_number(args[0])));
    case Fn::Ceiling:
        return Value::number(std::ceil(to_number(args[0])));
    case Fn::Round:
        return Value::number(xround(to_number(args[0])));
    default:
        break;
    }
    // Reached when a function is in the parser's table but has no case here, so a new core
    // function needs both.
    throw EvalError{STATUS_INTERNAL_VAL, e.pos, "function not handled"};
}

namespace {

// Callback for the deref operation: acc is the result vector that fn_yang passes as an opaque
// pointer, and each call adds one target.
void deref_add(void *acc, xpath_node_t target) {
    static_cast<std::vector<Node> *>(acc)->push_back(target);
}

}  // namespace

Value Evaluator::fn_yang(const Expr &e, const Ctx &c, std::vector<Value> &args) {
    (void)c;
    switch (e.fn) {
    case Fn::Current: {
        std::vector<Node> v;
        // This is the node the whole evaluation started from, not c.node, so current() keeps its
        // meaning inside predicates. Without a context node the root is used.
        v.push_back(env_.context.ptr ? env_.context : env_.root);
        return Value::nodeset(std::move(v));
    }
    case Fn::Deref: {
        std::vector<Node> in = need_nodes(std::move(args[0]), e.kids[0]->pos);
        std::vector<Node> out;
        // Only the first node in document order is followed. An empty argument or a missing deref
        // operation gives an empty node-set, while a failing one ends the evaluation with its
        // status.
        if (!in.empty() && env_.ops->deref) {
            status_t res = env_.ops->deref(env_.cookie, in[0], deref_add, &out);
            if (res != STATUS_OK) throw EvalError{res, e.pos, "deref() failed"};
        }
        sort_dedup(out);
        return Value::nodeset(std::move(out));
    }
    case Fn::ReMatch: {
        std::string s = to_string(args[0]);
        std::string pat = to_string(args[1]);
        // libxml2's regular expressions misbehave on malformed UTF-8 (a class of
        // stray bytes made its automaton exhaust memory) and grow with the pattern,
        // so hostile patterns are refused before they reach it.
        if (!valid_utf8(pat) || pat.size() > kMaxPattern) {
            throw EvalError{STATUS_INVALID_VALUE, e.kids[1]->pos, "invalid pattern"};
        }
        // Malformed text simply does not match, whereas a malformed pattern is an error.
        if (!valid_utf8(s)) return Value::boolean(false);
        // YANG patterns are XML Schema regular expressions, matched against the whole
        // text; libxml2 implements exactly that dialect.
        xmlRegexpPtr re = xmlRegexpCompile(reinterpret_cast<const xmlChar *>(pat.c_str()));
        if (!re) throw EvalError{STATUS_INVALID_VALUE, e.kids[1]->pos, "invalid pattern"};
        // libxml2 returns 1 for a match, 0 for none and a negative value on failure, so a failed
        // run counts as no match.
        int rc = xmlRegexpExec(re, reinterpret_cast<const xmlChar *>(s.c_str()));
        xmlRegFreeRegexp(re);
        return Value::boolean(rc == 1);
    }
    case Fn::DerivedFrom: case Fn::DerivedFromOrSelf: {
        std::vector<Node> in = need_nodes(std::move(args[0]), e.kids[0]->pos);
        std::string ident = to_string(args[1]);
        bool or_self = e.fn == Fn::DerivedFromOrSelf;
        if (!env_.ops->derived_from) return Value::boolean(false);
        for (Node x : in) {
            tick(e.pos);
            // One matching node is enough. Results other than 1 count as no match, and the loop
            // goes on.
            if (env_.ops->derived_from(env_.cookie, x,
                                       reinterpret_cast<const xmlChar *>(ident.c_str()),
                                       or_self) == 1)
                return Value::boolean(true);
        }
        return Value::boolean(false);
    }
    case Fn::EnumValue: {
        std::vector<Node> in = need_nodes(std::move(args[0]), e.kids[0]->pos);
        int64_t v = 0;
        // NaN stands for "no enum value": an empty node-set, no enum_value operation, or one that
        // returns zero.
        if (in.empty() || !env_.ops->enum_value || !env_.ops->enum_value(env_.cookie, in[0], &v))
            return Value::number(NAN);
        return Value::number(static_cast<double>(v));
    }
    case Fn::BitIsSet: {
        std::vector<Node> in = need_nodes(std::move(args[0]), e.kids[0]->pos);
        std::string bit = to_string(args[1]);
        // An empty name has to be turned away here, because white space at the end of the value
        // makes the loop below produce an empty word, which would equal it.
        if (in.empty() || bit.empty()) return Value::boolean(false);
        std::string v = string_value(in[0]);
        size_t i = 0;
        while (i < v.size()) {
            while (i < v.size() && is_ws(v[i])) ++i;
            size_t b = i;
            while (i < v.size() && !is_ws(v[i])) ++i;
            // The whole word has to match, so "up" is not found in "upper down".
            if (v.compare(b, i - b, bit) == 0 && i - b == bit.size()) return Value::boolean(true);
        }
        return Value::boolean(false);
    }
    default:
        break;
    }
    throw EvalError{STATUS_INTERNAL_VAL, e.pos, "function not handled"};
}

}  // namespace qxp
