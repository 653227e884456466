// Compiled form of an XPath expression: the tree the parser builds and the evaluator
// walks. Every node keeps the byte offset where it starts, for error messages.
// Internal to the core library.
#ifndef VELORIN_QORV_XPATH_AST_H
#define VELORIN_QORV_XPATH_AST_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "status/status.h"

namespace qxp {

enum class Axis {
    Ancestor, AncestorOrSelf, Attribute, Child, Descendant, DescendantOrSelf, Following,
    FollowingSibling, Namespace, Parent, Preceding, PrecedingSibling, Self
};

inline bool axis_is_reverse(Axis a) {
    return a == Axis::Ancestor || a == Axis::AncestorOrSelf || a == Axis::Preceding ||
           a == Axis::PrecedingSibling || a == Axis::Parent;
}

enum class Test { Name, AnyName, NsAny, Node, Text, Comment, PI };

enum class Op {
    Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod, Neg, Union,
    Literal, Number, Var, Func, Filter, Path
};

// Functions known to the evaluator; the parser resolves names to these.
enum class Fn {
    Last, Position, Count, Id, LocalName, NamespaceUri, Name, String, Concat, StartsWith,
    Contains, SubstringBefore, SubstringAfter, Substring, StringLength, NormalizeSpace,
    Translate, Boolean, Not, True, False, Lang, Number, Sum, Floor, Ceiling, Round,
    Current, Deref, ReMatch, DerivedFrom, DerivedFromOrSelf, EnumValue, BitIsSet
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Step {
    Axis axis = Axis::Child;
    Test test = Test::Node;
    std::string prefix;   // Name / NsAny
    std::string local;    // Name; PI: the literal target (may be empty)
    std::vector<ExprPtr> preds;
    uint32_t pos = 0;
};

struct Expr {
    Op op = Op::Literal;
    uint32_t pos = 0;
    std::vector<ExprPtr> kids;  // operands; Func: arguments; Filter: [primary, preds...];
                                // Path: [start] when has_start
    std::string str;            // Literal text; Var/Func local name
    std::string prefix;         // Var/Func prefix
    double num = 0;
    Fn fn = Fn::Last;
    bool absolute = false;      // Path starting at the root
    bool has_start = false;     // Path starting with a filter expression
    std::vector<Step> steps;
    // True when the value does not depend on the context node, position or size, so
    // one evaluation serves every context (keeps nested predicates linear).
    bool ctxfree = false;
    uint32_t height = 1;        // longest chain of operands below, bounded by the parser
};

struct ParseError {
    status_t res;
    uint32_t pos;
    std::string msg;
};

// Compile 'text'. On failure returns nullptr and fills 'err'.
ExprPtr parse(const std::string &text, ParseError &err);

// Every prefix used in names, functions or variables, in order of appearance.
void collect_prefixes(const Expr &e, std::vector<std::pair<std::string, uint32_t>> &out);

}  // namespace qxp

#endif
