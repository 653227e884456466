// XPath 1.0 lexer and recursive-descent parser (XPath 1.0 sections 2-3.7), building
// the tree of xpath_ast.h. The lexer applies the section 3.7 disambiguation rules so
// the parser sees operator names, function names, node types and axis names as such.
// Nesting is limited so that hostile input cannot exhaust the stack.
#include "xpath/xpath_ast.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace qxp {
namespace {

// Limits the recursion of the parser itself, counted by DepthGuard. A pair of parentheses costs
// two levels, one in primary() and one in expr(), so 99 nested pairs pass and the 100th fails.
constexpr int kMaxDepth = 200;
// Limits the height of the finished tree, checked in seal(). kMaxDepth does not cover this:
// 1+1+1+... is parsed in a loop at constant depth, yet each operator adds a level to the tree.
constexpr uint32_t kMaxHeight = 1000;

// Oper covers symbols and the words and, or, mod and div alike; Tok::text tells them apart.
enum class T {
    End, LPar, RPar, LBra, RBra, Dot, DotDot, At, Comma, ColCol, NameTest, NodeType, Func,
    AxisName, Lit, Num, Var, Oper
};

// pos is the byte offset of the token's first character and ends up in the tree and in error
// messages.
struct Tok {
    T t = T::End;
    uint32_t pos = 0;
    std::string prefix;  // NameTest / Func / Var
    std::string text;    // local name, literal, operator, node type, axis
    double num = 0;
};

// Thrown by the lexer and the parser alike and turned into a ParseError in parse(), so it does not
// leave this file.
struct Fail {
    status_t res;
    uint32_t pos;
    std::string msg;
};

// Bytes from 0x80 up count as letters, which lets UTF-8 names through without decoding them. The
// colon is no name character, so a name scan stops between prefix and local part.
bool is_name_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

// As "-" and "." may continue a name, a-b is one name, while a - b is a subtraction.
bool is_name_char(unsigned char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const struct {
    const char *name;
    Axis axis;
} kAxes[] = {
    {"ancestor", Axis::Ancestor},
    {"ancestor-or-self", Axis::AncestorOrSelf},
    {"attribute", Axis::Attribute},
    {"child", Axis::Child},
    {"descendant", Axis::Descendant},
    {"descendant-or-self", Axis::DescendantOrSelf},
    {"following", Axis::Following},
    {"following-sibling", Axis::FollowingSibling},
    {"namespace", Axis::Namespace},
    {"parent", Axis::Parent},
    {"preceding", Axis::Preceding},
    {"preceding-sibling", Axis::PrecedingSibling},
    {"self", Axis::Self},
};

// Function table: name, id, minimum and maximum argument count (-1: unbounded).
const struct {
    const char *name;
    Fn fn;
    int minargs;
    int maxargs;
} kFuncs[] = {
    {"last", Fn::Last, 0, 0},
    {"position", Fn::Position, 0, 0},
    {"count", Fn::Count, 1, 1},
    {"id", Fn::Id, 1, 1},
    {"local-name", Fn::LocalName, 0, 1},
    {"namespace-uri", Fn::NamespaceUri, 0, 1},
    {"name", Fn::Name, 0, 1},
    {"string", Fn::String, 0, 1},
    {"concat", Fn::Concat, 2, -1},
    {"starts-with", Fn::StartsWith, 2, 2},
    {"contains", Fn::Contains, 2, 2},
    {"substring-before", Fn::SubstringBefore, 2, 2},
    {"substring-after", Fn::SubstringAfter, 2, 2},
    {"substring", Fn::Substring, 2, 3},
    {"string-length", Fn::StringLength, 0, 1},
    {"normalize-space", Fn::NormalizeSpace, 0, 1},
    {"translate", Fn::Translate, 3, 3},
    {"boolean", Fn::Boolean, 1, 1},
    {"not", Fn::Not, 1, 1},
    {"true", Fn::True, 0, 0},
    {"false", Fn::False, 0, 0},
    {"lang", Fn::Lang, 1, 1},
    {"number", Fn::Number, 0, 1},
    {"sum", Fn::Sum, 1, 1},
    {"floor", Fn::Floor, 1, 1},
    {"ceiling", Fn::Ceiling, 1, 1},
    {"round", Fn::Round, 1, 1},
    {"current", Fn::Current, 0, 0},
    {"deref", Fn::Deref, 1, 1},
    {"re-match", Fn::ReMatch, 2, 2},
    {"derived-from", Fn::DerivedFrom, 2, 2},
    {"derived-from-or-self", Fn::DerivedFromOrSelf, 2, 2},
    {"enum-value", Fn::EnumValue, 1, 1},
    {"bit-is-set", Fn::BitIsSet, 2, 2},
};

// Splits the whole text into tokens before parsing starts. Each token's class depends on the token
// before it and, for names, on the characters that follow.
class Lexer {
public:
    explicit Lexer(const std::string &s) : s_(s) {}

    // The list ends with an End token, so it is not empty even for empty text; Parser relies on
    // this.
    std::vector<Tok> run() {
        std::vector<Tok> out;
        for (;;) {
            skip_space();
            Tok tok;
            tok.pos = static_cast<uint32_t>(i_);
            if (i_ >= s_.size()) {
                out.push_back(tok);
                return out;
            }
            // Decides whether "*" and names are read as operators. In "* * *" the first has
            // nothing before it and is a name test, the second follows a name test and multiplies,
            // and the third follows an operator and is a name test again.
            bool opctx = !out.empty() && operator_may_follow(out.back());
            lex_one(tok, opctx);
            out.push_back(std::move(tok));
        }
    }

private:
    // Rule 1 of section 3.7: after these tokens '*' and names are not operators.
    static bool operator_may_follow(const Tok &prev) {
        // Since "/" and "//" are Oper tokens too, the name after a slash is a step even if it
        // reads "div" or "and".
        switch (prev.t) {
        case T::At: case T::ColCol: case T::LPar: case T::LBra: case T::Comma: case T::Oper:
            return false;
        default:
            return true;
        }
    }

    void skip_space() {
        while (i_ < s_.size() && is_space(static_cast<unsigned char>(s_[i_]))) ++i_;
    }

    // Gives NUL past the end, which fits none of the tests made on it, so callers can look ahead
    // without checking the length.
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    [[noreturn]] void fail(const std::string &msg, size_t at) {
        throw Fail{STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, static_cast<uint32_t>(at), msg};
    }

    std::string ncname() {
        size_t b = i_;
        while (i_ < s_.size() && is_name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
        return s_.substr(b, i_ - b);
    }

    void lex_one(Tok &tok, bool opctx) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        switch (c) {
        case '(': tok.t = T::LPar; ++i_; return;
        case ')': tok.t = T::RPar; ++i_; return;
        case '[': tok.t = T::LBra; ++i_; return;
        case ']': tok.t = T::RBra; ++i_; return;
        case ',': tok.t = T::Comma; ++i_; return;
        case '@': tok.t = T::At; ++i_; return;
        case '|': case '+': case '=':
            tok.t = T::Oper; tok.text = std::string(1, static_cast<char>(c)); ++i_; return;
        // Reached only for a minus outside a name, because ncname() takes the ones inside.
        case '-':
            tok.t = T::Oper; tok.text = "-"; ++i_; return;
        case '!':
            if (peek(1) != '=') fail("'!' without '='", i_);
            tok.t = T::Oper; tok.text = "!="; i_ += 2; return;
        case '<': case '>':
            tok.t = T::Oper;
            tok.text = std::string(1, static_cast<char>(c));
            ++i_;
            if (peek() == '=') { tok.text += '='; ++i_; }
            return;
        case '/':
            tok.t = T::Oper;
            if (peek(1) == '/') { tok.text = "//"; i_ += 2; } else { tok.text = "/"; ++i_; }
            return;
        case ':':
            if (peek(1) == ':') { tok.t = T::ColCol; i_ += 2; return; }
            // The colon of a qualified name is consumed together with the name, so a single one
            // met here belongs to nothing.
            fail("unexpected ':'", i_);
        case '*':
            ++i_;
            if (opctx) {
                tok.t = T::Oper; tok.text = "*";
            } else {
                tok.t = T::NameTest; tok.text = "*";
            }
            return;
        case '"': case '\'': {
            // The literal runs to the next quote of the same kind. There are no escapes, but the
            // other kind of quote may stand inside, and '' gives an empty text.
            size_t end = s_.find(static_cast<char>(c), i_ + 1);
            if (end == std::string::npos) fail("unterminated literal", i_);
            tok.t = T::Lit;
            tok.text = s_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
            return;
        }
        case '$': {
            size_t at = i_;
            ++i_;
            if (peek() >= '0' && peek() <= '9') {
                // A script's positional parameter ($1 .. $9) reads as a variable too.
                size_t b = i_;
                while (peek() >= '0' && peek() <= '9') ++i_;
                // Name characters include "-" and ".", so "$1a" and also "$1-2" are refused,
                // whereas "$1 - 2" is accepted.
                if (is_name_char(static_cast<unsigned char>(peek()))) fail("bad variable name", at);
                tok.t = T::Var;
                tok.text = s_.substr(b, i_ - b);
                return;
            }
            if (!is_name_start(static_cast<unsigned char>(peek()))) fail("bad variable name", at);
            tok.t = T::Var;
            tok.text = ncname();
            // The second test leaves a "::" alone, so that only a single colon splits prefix and
            // name.
            if (peek() == ':' && peek(1) != ':') {
                ++i_;
                if (!is_name_start(static_cast<unsigned char>(peek()))) fail("bad variable name", at);
                tok.prefix = tok.text;
                tok.text = ncname();
            }
            return;
        }
        case '.':
            // The order matters: ".." first, then a point followed by a digit, as in ".5", and
            // what remains is the context node.
            if (peek(1) == '.') { tok.t = T::DotDot; i_ += 2; return; }
            if (peek(1) >= '0' && peek(1) <= '9') { number(tok); return; }
            tok.t = T::Dot; ++i_; return;
        default:
            break;
        }
        if (c >= '0' && c <= '9') { number(tok); return; }
        if (!is_name_start(c)) fail("unexpected character", i_);
        name(tok, opctx);
    }

    // The callers make sure there is a digit, at the start or right after the point. Neither sign
    // nor exponent belongs to a number: "1e3" yields the number 1, and the name e3 then fails
    // because an operator is expected.
    void number(Tok &tok) {
        size_t b = i_;
        while (peek() >= '0' && peek() <= '9') ++i_;
        if (peek() == '.') {
            ++i_;
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        tok.t = T::Num;
        std::string digits = s_.substr(b, i_ - b);
        // "5." is converted as "5", and ".5" as "0.5" by the next line.
        if (digits.back() == '.') digits.pop_back();
        if (!digits.empty() && digits[0] == '.') digits.insert(digits.begin(), '0');
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), tok.num);
        if (r.ec == std::errc::result_out_of_range) tok.num = HUGE_VAL;
    }

    // In operator position the name must be an operator word. Elsewhere the same words are
    // ordinary names, so "div div div" reads as a name, an operator and a name.
    void name(Tok &tok, bool opctx) {
        size_t at = i_;
        std::string first = ncname();
        if (opctx) {
            // Only an operator name may stand here.
            if (first == "and" || first == "or" || first == "mod" || first == "div") {
                tok.t = T::Oper;
                tok.text = first;
                return;
            }
            fail("operator expected", at);
        }
        // A double colon belongs to an axis, so "child::x" does not take "child" for a prefix.
        if (peek() == ':' && peek(1) != ':') {
            ++i_;
            if (peek() == '*') {
                ++i_;
                tok.t = T::NameTest;
                tok.prefix = first;
                tok.text = "*";
                return;
            }
            if (!is_name_start(static_cast<unsigned char>(peek()))) fail("bad qualified name", at);
            tok.prefix = first;
            tok.text = ncname();
        } else {
            tok.text = first;
        }
        // Looks past white space at what follows, because "text ()" and "child :: x" are allowed.
        // Afterwards i_ goes back to the end of the name, and the following token is read in the
        // normal way.
        size_t save = i_;
        skip_space();
        if (peek() == '(') {
            // A node type has no prefix; "p:text(" becomes a function call and is refused later as
            // unknown.
            if (tok.prefix.empty() && (tok.text == "comment" || tok.text == "text" ||
                                       tok.text == "processing-instruction" ||
                                       tok.text == "node")) {
                tok.t = T::NodeType;
            } else {
                tok.t = T::Func;
            }
        } else if (peek() == ':' && peek(1) == ':') {
            if (!tok.prefix.empty()) fail("bad axis name", at);
            tok.t = T::AxisName;
        } else {
            tok.t = T::NameTest;
        }
        i_ = save;
    }

    // A reference, so the text must outlive the lexer. The tokens hold copies and do not depend on
    // it.
    const std::string &s_;
    size_t i_ = 0;
};

// Recursive descent with one method for each precedence level, from or_expr(), the loosest, down
// to primary(). Each method returns a finished subtree and leaves cur() on the first token it did
// not use.
class Parser {
public:
    explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

    ExprPtr run() {
        ExprPtr e = expr();
        // The grammar may be satisfied before the text ends: "a)" parses as the path a, and the
        // leftover parenthesis is reported here.
        if (cur().t != T::End) fail("unexpected token");
        return e;
    }

private:
    const Tok &cur() const { return toks_[k_]; }
    const Tok &ahead(size_t n) const {
        return toks_[k_ + n < toks_.size() ? k_ + n : toks_.size() - 1];
    }
    void next() {
        // Stays on the End token once there, so cur() remains in range however often next() is
        // called.
        if (k_ + 1 < toks_.size()) ++k_;
    }
    // The type is tested as well, so the literal 'and' is not taken for the operator.
    bool is_op(const char *op) const { return cur().t == T::Oper && cur().text == op; }

    [[noreturn]] void fail(const std::string &msg) {
        throw Fail{STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, cur().pos, msg};
    }

    void expect(T t, const char *what) {
        if (cur().t != t) fail(std::string("expected ") + what);
        next();
    }

    // Counts one level for as long as the enclosing method runs. When the limit is hit the
    // constructor throws, its destructor does not run and depth_ stays raised, which has no effect
    // because the exception ends the parse.
    struct DepthGuard {
        explicit DepthGuard(Parser &p) : p_(p) {
            if (++p_.depth_ > kMaxDepth) p_.fail("expression nested too deeply");
        }
        ~DepthGuard() { --p_.depth_; }
        Parser &p_;
    };

    // Evaluation and freeing recurse over the tree, so its height is bounded: long
    // operator chains and nesting together may not exhaust the stack.
    ExprPtr seal(ExprPtr e) {
        // Works from the bottom up: the children's heights must be final before their parent is
        // sealed, so a node has to have its kids and steps in place by then. Predicates inside
        // steps count as well.
        uint32_t h = 0;
        for (const auto &k : e->kids) h = std::max(h, k->height);
        for (const auto &st : e->steps)
            for (const auto &p : st.preds) h = std::max(h, p->height);
        e->height = h + 1;
        if (e->height > kMaxHeight) {
            throw Fail{STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, e->pos, "expression too long"};
        }
        return e;
    }

    // ctxfree says that the value does not depend on the context node, position or size; an
    // operator has this property only if both operands do. pos is that of the operator, so errors
    // point at it and not at the left operand.
    ExprPtr binary(Op op, uint32_t pos, ExprPtr a, ExprPtr b) {
        auto e = std::make_unique<Expr>();
        e->op = op;
        e->pos = pos;
        e->ctxfree = a->ctxfree && b->ctxfree;
        e->kids.push_back(std::move(a));
        e->kids.push_back(std::move(b));
        return seal(std::move(e));
    }

    // Entry for a complete expression, also used inside parentheses, predicates and arguments, so
    // its guard counts each of these nestings.
    ExprPtr expr() {
        DepthGuard g(*this);
        return or_expr();
    }

    ExprPtr or_expr() {
        ExprPtr e = and_expr();
        while (is_op("or")) {
            uint32_t pos = cur().pos;
            next();
            // The tree so far becomes the left operand, which makes chains group from the left: a
            // or b or c becomes (a or b) or c. The binary levels below use the same loop.
            e = binary(Op::Or, pos, std::move(e), and_expr());
        }
        return e;
    }

    ExprPtr and_expr() {
        ExprPtr e = eq_expr();
        while (is_op("and")) {
            uint32_t pos = cur().pos;
            next();
            e = binary(Op::And, pos, std::move(e), eq_expr());
        }
        return e;
    }

    ExprPtr eq_expr() {
        ExprPtr e = rel_expr();
        for (;;) {
            Op op;
            if (is_op("=")) op = Op::Eq;
            else if (is_op("!=")) op = Op::Ne;
            else return e;
            uint32_t pos = cur().pos;
            next();
            // "1 = 2 = 3" is legal and groups as (1 = 2) = 3.
            e = binary(op, pos, std::move(e), rel_expr());
        }
    }

    ExprPtr rel_expr() {
        ExprPtr e = add_expr();
        for (;;) {
            Op op;
            if (is_op("<")) op = Op::Lt;
            else if (is_op("<=")) op = Op::Le;
            else if (is_op(">")) op = Op::Gt;
            else if (is_op(">=")) op = Op::Ge;
            else return e;
            uint32_t pos = cur().pos;
            next();
            e = binary(op, pos, std::move(e), add_expr());
        }
    }

    ExprPtr add_expr() {
        ExprPtr e = mul_expr();
        for (;;) {
            Op op;
            if (is_op("+")) op = Op::Add;
            else if (is_op("-")) op = Op::Sub;
            else return e;
            uint32_t pos = cur().pos;
            next();
            // Left grouping affects the result here: 5 - 2 - 1 is (5 - 2) - 1, thus 2 and not 4.
            // The right operand comes from mul_expr(), so 1 + 2 * 3 multiplies first.
            e = binary(op, pos, std::move(e), mul_expr());
        }
    }

    ExprPtr mul_expr() {
        ExprPtr e = unary_expr();
        for (;;) {
            Op op;
            if (is_op("*")) op = Op::Mul;
            else if (is_op("div")) op = Op::Div;
            else if (is_op("mod")) op = Op::Mod;
            else return e;
            uint32_t pos = cur().pos;
            next();
            e = binary(op, pos, std::move(e), unary_expr());
        }
    }

    ExprPtr unary_expr() {
        if (is_op("-")) {
            // A row of minus signs such as "----1" recurses here without passing through expr(),
            // so it needs a guard of its own.
            DepthGuard g(*this);
            auto e = std::make_unique<Expr>();
            e->op = Op::Neg;
            e->pos = cur().pos;
            next();
            // The operand is a union or a further minus, so -a|b means -(a|b), while -a * b
            // negates a first.
            e->kids.push_back(unary_expr());
            e->ctxfree = e->kids[0]->ctxfree;
            return seal(std::move(e));
        }
        return union_expr();
    }

    // The parser does not check that the operands are node-sets: "1 | 2" gets a tree like any
    // other union.
    ExprPtr union_expr() {
        ExprPtr e = path_expr();
        while (is_op("|")) {
            uint32_t pos = cur().pos;
            next();
            e = binary(Op::Union, pos, std::move(e), path_expr());
        }
        return e;
    }

    // The tokens listed here and in starts_step() do not overlap, so a single token tells
    // path_expr() which kind of path begins.
    bool starts_filter() const {
        switch (cur().t) {
        case T::Var: case T::LPar: case T::Lit: case T::Num: case T::Func:
            return true;
        default:
            return false;
        }
    }

    bool starts_step() const {
        switch (cur().t) {
        case T::NameTest: case T::NodeType: case T::AxisName: case T::At: case T::Dot:
        case T::DotDot:
            return true;
        default:
            return false;
        }
    }

    ExprPtr path_expr() {
        uint32_t pos = cur().pos;
        if (starts_filter()) {
            ExprPtr f = filter_expr();
            // Without a slash behind it the filter is the whole expression and is returned
            // unwrapped, so a plain number or call gets no Path node.
            if (!is_op("/") && !is_op("//")) return f;
            auto p = std::make_unique<Expr>();
            p->op = Op::Path;
            p->pos = pos;
            p->has_start = true;
            // Only the start matters for ctxfree, since the steps work on the nodes it delivers
            // and not on the outer context node.
            p->ctxfree = f->ctxfree;
            p->kids.push_back(std::move(f));
            // "//" is short for a descendant-or-self::node() step between two slashes, so it
            // becomes a step of its own and the evaluator needs no separate operator.
            if (is_op("//")) p->steps.push_back(desc_or_self(cur().pos));
            next();
            rel_path(*p);
            return seal(std::move(p));
        }
        auto p = std::make_unique<Expr>();
        p->op = Op::Path;
        p->pos = pos;
        if (is_op("/")) {
            p->absolute = true;
            // The path begins at the root, wherever it is evaluated.
            p->ctxfree = true;
            next();
            // "/" may stand alone, as in "/ = 'x'", and is then a path without steps. "//" below
            // has no such form: rel_path() fails if no step follows.
            if (starts_step()) rel_path(*p);
            return seal(std::move(p));
        }
        if (is_op("//")) {
            p->absolute = true;
            p->ctxfree = true;
            p->steps.push_back(desc_or_self(pos));
            next();
            rel_path(*p);
            return seal(std::move(p));
        }
        if (!starts_step()) fail("expression expected");
        rel_path(*p);
        return seal(std::move(p));
    }

    static Step desc_or_self(uint32_t pos) {
        Step s;
        s.axis = Axis::DescendantOrSelf;
        s.test = Test::Node;
        s.pos = pos;
        return s;
    }

    // Appends to the steps already in p. "a//b" adds three: a, the descendant-or-self::node()
    // step, and b.
    void rel_path(Expr &p) {
        p.steps.push_back(step());
        for (;;) {
            if (is_op("/")) {
                next();
            } else if (is_op("//")) {
                p.steps.push_back(desc_or_self(cur().pos));
                next();
            } else {
                return;
            }
            p.steps.push_back(step());
        }
    }

    Step step() {
        Step s;
        s.pos = cur().pos;
        // "." and ".." are complete steps and return before the predicate loop, so ".[1]" is
        // refused, while "self::node()[1]" is accepted.
        if (cur().t == T::Dot) {
            s.axis = Axis::Self;
            s.test = Test::Node;
            next();
            return s;
        }
        if (cur().t == T::DotDot) {
            s.axis = Axis::Parent;
            s.test = Test::Node;
            next();
            return s;
        }
        if (cur().t == T::At) {
            s.axis = Axis::Attribute;
            next();
        } else if (cur().t == T::AxisName) {
            bool found = false;
            for (const auto &a : kAxes) {
                if (cur().text == a.name) {
                    s.axis = a.axis;
                    found = true;
                }
            }
            // The lexer marks any name before "::" as an axis; whether it exists is settled here.
            if (!found) fail("unknown axis '" + cur().text + "'");
            next();
            expect(T::ColCol, "'::'");
        }
        node_test(s);
        while (cur().t == T::LBra) s.preds.push_back(predicate());
        return s;
    }

    // A prefix is stored as written and not looked up, so parsing needs no namespace information;
    // collect_prefixes() lists the prefixes afterwards.
    void node_test(Step &s) {
        if (cur().t == T::NameTest) {
            if (cur().text == "*") {
                s.test = cur().prefix.empty() ? Test::AnyName : Test::NsAny;
            } else {
                s.test = Test::Name;
                s.local = cur().text;
            }
            s.prefix = cur().prefix;
            next();
            return;
        }
        if (cur().t == T::NodeType) {
            std::string type = cur().text;
            next();
            expect(T::LPar, "'('");
            if (type == "processing-instruction") {
                s.test = Test::PI;
                // Only processing-instruction() takes a literal, the target name. In the other
                // tests a literal fails at the check for the closing parenthesis.
                if (cur().t == T::Lit) {
                    s.local = cur().text;
                    next();
                }
            } else if (type == "comment") {
                s.test = Test::Comment;
            } else if (type == "text") {
                s.test = Test::Text;
            } else {
                // This can only be "node", the last of the four names that the lexer marks as
                // NodeType.
                s.test = Test::Node;
            }
            expect(T::RPar, "')'");
            return;
        }
        fail("node test expected");
    }

    // The caller must have seen the "[", which is skipped without a check.
    ExprPtr predicate() {
        DepthGuard g(*this);
        next();  // '['
        ExprPtr e = expr();
        expect(T::RBra, "']'");
        return e;
    }

    ExprPtr filter_expr() {
        // kids[0] becomes the filtered expression and the predicates follow in source order. Since
        // a parenthesised path arrives here as one primary, (//a)[1] selects from the whole set,
        // whereas in //a[1] the predicate belongs to the step and counts anew for each parent.
        ExprPtr prim = primary();
        if (cur().t != T::LBra) return prim;
        auto f = std::make_unique<Expr>();
        f->op = Op::Filter;
        f->pos = prim->pos;
        // The predicates are left out on purpose: each has its own context inside the filter, so
        // they do not tie the result to the outer one.
        f->ctxfree = prim->ctxfree;
        f->kids.push_back(std::move(prim));
        while (cur().t == T::LBra) f->kids.push_back(predicate());
        return seal(std::move(f));
    }

    ExprPtr primary() {
        auto e = std::make_unique<Expr>();
        e->pos = cur().pos;
        switch (cur().t) {
        case T::Var:
            e->op = Op::Var;
            e->prefix = cur().prefix;
            e->str = cur().text;
            // A variable's value is found by its name, independent of the context node.
            e->ctxfree = true;
            next();
            return e;
        case T::Lit:
            e->op = Op::Literal;
            e->str = cur().text;
            e->ctxfree = true;
            next();
            return e;
        case T::Num:
            e->op = Op::Number;
            e->num = cur().num;
            e->ctxfree = true;
            next();
            return e;
        case T::LPar: {
            DepthGuard g(*this);
            next();
            ExprPtr inner = expr();
            expect(T::RPar, "')'");
            // Parentheses leave no node of their own; the grouping is already in the shape of the
            // tree.
            return inner;
        }
        case T::Func:
            return function_call();
        default:
            fail("expression expected");
        }
    }

    ExprPtr function_call() {
        DepthGuard g(*this);
        auto e = std::make_unique<Expr>();
        e->op = Op::Func;
        e->pos = cur().pos;
        e->prefix = cur().prefix;
        e->str = cur().text;
        next();
        expect(T::LPar, "'('");
        if (cur().t != T::RPar) {
            e->kids.push_back(expr());
            while (cur().t == T::Comma) {
                next();
                e->kids.push_back(expr());
            }
        }
        expect(T::RPar, "')'");
        // The name is looked up after the arguments are parsed, so a syntax error inside them is
        // reported before an unknown function. It has to come before seal() returns the node, as
        // it sets fn and ctxfree.
        resolve_function(*e);
        return seal(std::move(e));
    }

    void resolve_function(Expr &e) {
        // The core and YANG function names are unprefixed; a prefixed name is an
        // extension function, and none are known.
        int minargs = 0, maxargs = 0;
        bool found = false;
        if (e.prefix.empty()) {
            for (const auto &f : kFuncs) {
                if (e.str == f.name) {
                    e.fn = f.fn;
                    minargs = f.minargs;
                    maxargs = f.maxargs;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            std::string full = e.prefix.empty() ? e.str : e.prefix + ":" + e.str;
            // Uses a different status from syntax errors, so callers can tell an unknown function
            // from a malformed expression.
            throw Fail{STATUS_DEFINITION_NOT_FOUND, e.pos, "unknown function '" + full + "'"};
        }
        int n = static_cast<int>(e.kids.size());
        // The evaluator indexes its argument list on the strength of this check. A negative
        // maxargs lifts the upper limit: concat() with five arguments passes, with one it fails.
        if (n < minargs || (maxargs >= 0 && n > maxargs)) {
            throw Fail{STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, e.pos,
                       "wrong number of arguments for '" + e.str + "()'"};
        }
        // A call is free of the context if its arguments are and the function does not read the
        // context itself. The switch handles the functions that do; one added to the table that
        // reads the context needs a case here too. current() needs none, as its node is fixed for
        // the whole evaluation.
        bool ctxfree = true;
        for (const auto &k : e.kids) ctxfree = ctxfree && k->ctxfree;
        switch (e.fn) {
        case Fn::Last: case Fn::Position:
            ctxfree = false;
            break;
        case Fn::LocalName: case Fn::NamespaceUri: case Fn::Name: case Fn::String:
        case Fn::StringLength: case Fn::NormalizeSpace: case Fn::Number:
            // Without an argument these work on the context node; with one, the argument's own
            // flag decides.
            if (n == 0) ctxfree = false;
            break;
        case Fn::Lang:
            // lang() looks at the context node even though it has an argument.
            ctxfree = false;
            break;
        default:
            break;
        }
        e.ctxfree = ctxfree;
    }

    std::vector<Tok> toks_;
    size_t k_ = 0;
    int depth_ = 0;
};

void collect_step_prefixes(const Step &s, std::vector<std::pair<std::string, uint32_t>> &out) {
    // Other tests carry no prefix to resolve, and an unprefixed name has nothing to look up.
    if ((s.test == Test::Name || s.test == Test::NsAny) && !s.prefix.empty())
        out.emplace_back(s.prefix, s.pos);
    for (const auto &p : s.preds) collect_prefixes(*p, out);
}

}  // namespace

// Returns the tree, or null with err filled in; on success err is left untouched. The lexer
// finishes before the parser starts, so its errors come first: "a) #" reports the "#" at offset 3,
// not the stray parenthesis at 1.
ExprPtr parse(const std::string &text, ParseError &err) {
    try {
        Lexer lx(text);
        Parser ps(lx.run());
        return ps.run();
    } catch (const Fail &f) {
        err.res = f.res;
        err.pos = f.pos;
        err.msg = f.msg;
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported like any other failure, with position 0 because no
        // place in the text is to blame.
        err.res = STATUS_INTERNAL_MEM;
        err.pos = 0;
        err.msg = "out of memory";
    }
    return nullptr;
}

// Lists each use of a prefix with its position, repeats included, so that an unknown one can be
// reported where it stands. Function prefixes need no entry because resolve_function() refuses
// prefixed calls.
void collect_prefixes(const Expr &e, std::vector<std::pair<std::string, uint32_t>> &out) {
    if (e.op == Op::Var && !e.prefix.empty()) out.emplace_back(e.prefix, e.pos);
    for (const auto &k : e.kids) collect_prefixes(*k, out);
    for (const auto &s : e.steps) collect_step_prefixes(s, out);
}

}  // namespace qxp
