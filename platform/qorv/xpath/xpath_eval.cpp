// XPath 1.0 evaluation: location paths over the axes, node tests, predicates, document
// order, operators with the comparison and conversion rules of XPath 1.0 section 3.4.
// Every node visited and every function call costs one step of the work bound, so a
// hostile expression ends with 259 instead of running away; predicates that do not
// depend on their context are evaluated once per step, not once per node.
#include "xpath/xpath_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qxp {

namespace {

// Offsets that place namespace nodes before attributes, and attributes before children, among the
// nodes of one parent. Children count up from 0, attributes from -2^40 and namespaces from -2^41,
// so the ranges stay apart while a parent has fewer than 2^40 of either kind.
constexpr int64_t kNsBase = -(int64_t(1) << 41);
constexpr int64_t kAttrBase = -(int64_t(1) << 40);

}  // namespace

// A max_steps of 0 in the environment selects the default of 20000000 steps.
Evaluator::Evaluator(EvalEnv env) : env_(std::move(env)) {
    max_steps_ = env_.max_steps ? env_.max_steps : 20000000u;
}

// Charges one step and throws once the count passes the limit, so with a limit of 100 the 101st
// call throws. evaluate() does not reset the count, so repeated evaluations on one Evaluator share
// the budget.
void Evaluator::tick(uint32_t pos) {
    if (++steps_ > max_steps_) {
        throw EvalError{STATUS_TOO_BIG, pos, "evaluation exceeds its work limit"};
    }
}

// Tree access goes through the ops callbacks with the caller's cookie. A Node whose ptr is null
// means there is no such node, which is what ends the walking loops below.
Node Evaluator::parent(Node n) const { return env_.ops->parent(env_.cookie, n); }
Node Evaluator::first_child(Node n) const { return env_.ops->first_child(env_.cookie, n); }
Node Evaluator::next_sibling(Node n) const { return env_.ops->next_sibling(env_.cookie, n); }
Node Evaluator::prev_sibling(Node n) const { return env_.ops->prev_sibling(env_.cookie, n); }

std::string Evaluator::text_of(Node n) {
    xmlChar *tofree = nullptr;
    const xmlChar *t = env_.ops->text(env_.cookie, n, &tofree);
    std::string s = t ? reinterpret_cast<const char *>(t) : "";
    // The text may lie in the buffer handed back through tofree, so it is copied into s before
    // this free. When nothing was allocated tofree is still null and free does nothing.
    free(tofree);
    return s;
}

// Appends to out without clearing it. If the callback gives text for n itself, that is taken as
// the whole string value; otherwise the subtree is walked. For <a>x<b>y</b></a> with no text
// reported for a or b, the walk appends "x", then "y".
void Evaluator::append_string_value(Node n, std::string &out) {
    xmlChar *tofree = nullptr;
    const xmlChar *t = env_.ops->text(env_.cookie, n, &tofree);
    if (t) {
        out += reinterpret_cast<const char *>(t);
        free(tofree);
        return;
    }
    free(tofree);
    // Concatenate the text descendants in document order, without recursion so that
    // deep trees cannot exhaust the stack.
    Node stop = n;
    Node cur = first_child(n);
    while (cur.ptr) {
        tick(0);
        xpath_nodekind_t k = kind(cur);
        bool descend = false;
        if (k == XPATH_NK_TEXT) {
            out += text_of(cur);
        } else if (k == XPATH_NK_ELEMENT) {
            // An element that reports text of its own contributes it whole and its children are
            // skipped, since descending as well would add the same text twice. Comments and
            // processing instructions add nothing.
            tofree = nullptr;
            t = env_.ops->text(env_.cookie, cur, &tofree);
            if (t) out += reinterpret_cast<const char *>(t);
            else descend = true;
            free(tofree);
        }
        Node c = descend ? first_child(cur) : Node{};
        if (c.ptr) {
            cur = c;
            continue;
        }
        // No way down, so move to the next sibling, climbing until an ancestor has one. Reaching
        // the start node again means its subtree is done; without that check the walk would run on
        // into the siblings of the start node.
        for (;;) {
            if (same(cur, stop)) return;
            Node s = next_sibling(cur);
            if (s.ptr) {
                cur = s;
                break;
            }
            cur = parent(cur);
            if (!cur.ptr || same(cur, stop)) return;
        }
    }
}

std::string Evaluator::string_value(Node n) {
    std::string out;
    xpath_nodekind_t k = kind(n);
    // Root and element values are gathered from their subtree; the other kinds carry their value
    // directly.
    if (k == XPATH_NK_ROOT || k == XPATH_NK_ELEMENT) append_string_value(n, out);
    else out = text_of(n);
    return out;
}

std::string Evaluator::local_name(Node n) {
    const xmlChar *s = env_.ops->local_name(env_.cookie, n);
    return s ? reinterpret_cast<const char *>(s) : "";
}

std::string Evaluator::ns_uri(Node n) {
    const xmlChar *s = env_.ops->ns_uri(env_.cookie, n);
    // A node without a namespace yields an empty string, which the unprefixed name tests in
    // test_node rely on.
    return s ? reinterpret_cast<const char *>(s) : "";
}

std::string Evaluator::qname(Node n) {
    std::string local = local_name(n);
    xpath_nodekind_t k = kind(n);
    // The prefix callback is optional. Without it, or when it gives no prefix, the name comes back
    // unprefixed.
    if ((k == XPATH_NK_ELEMENT || k == XPATH_NK_ATTRIBUTE) && env_.ops->prefix) {
        const xmlChar *p = env_.ops->prefix(env_.cookie, n);
        if (p && *p) return std::string(reinterpret_cast<const char *>(p)) + ":" + local;
    }
    return local;
}

// ---- document order ----

int64_t Evaluator::sibling_index(Node n) {
    auto it = sibidx_.find(n);
    if (it != sibidx_.end()) return it->second;
    Node p = parent(n);
    xpath_nodekind_t k = kind(n);
    int64_t base = 0;
    Node first{};
    if (k == XPATH_NK_ATTRIBUTE) {
        base = kAttrBase;
        if (p.ptr && env_.ops->first_attr) first = env_.ops->first_attr(env_.cookie, p);
    } else if (k == XPATH_NK_NAMESPACE) {
        base = kNsBase;
        if (p.ptr && env_.ops->first_ns) first = env_.ops->first_ns(env_.cookie, p);
    } else if (p.ptr) {
        first = first_child(p);
    }
    // Number all siblings at once: a big list is numbered in one pass, not per entry.
    int64_t i = 0;
    for (Node s = first; s.ptr; s = next_sibling(s), ++i) sibidx_[s] = base + i;
    it = sibidx_.find(n);
    if (it != sibidx_.end()) return it->second;
    sibidx_[n] = base + i;  // a node its parent does not list; keep it after the others
    return base + i;
}

// Builds the path of sibling ranks from the root down to n. Compared element by element, such keys
// give document order: an ancestor's key is a prefix of its descendants' keys and so sorts first,
// and [r, 0, 5] comes before [r, 1].
void Evaluator::order_key(Node n, std::vector<int64_t> &key) {
    key.clear();
    Node cur = n;
    for (;;) {
        Node p = parent(cur);
        if (!p.ptr) {
            // The top node has no rank, so its address stands in. Nodes of different trees thus
            // group by tree, in an order that is consistent but has no meaning of its own.
            key.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(cur.ptr)));
            break;
        }
        key.push_back(sibling_index(cur));
        cur = p;
    }
    // The ranks were collected from the node upwards, while the comparison needs the root first.
    std::reverse(key.begin(), key.end());
}

// Puts v in document order and drops repeated nodes. Keys are computed once per node rather than
// inside the comparison, which would climb the tree again for every pair compared.
void Evaluator::sort_dedup(std::vector<Node> &v) {
    if (v.size() < 2) return;
    std::vector<std::pair<std::vector<int64_t>, Node>> keyed;
    keyed.reserve(v.size());
    for (Node n : v) {
        keyed.emplace_back();
        order_key(n, keyed.back().first);
        keyed.back().second = n;
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    v.clear();
    for (auto &k : keyed) {
        // Copies of one node have equal keys and end up adjacent after the sort, so comparing with
        // the last node kept is enough.
        if (v.empty() || !same(v.back(), k.second)) v.push_back(k.second);
    }
}

// ---- axes ----

bool Evaluator::test_node(Node n, Axis axis, const Step &st) {
    xpath_nodekind_t k = kind(n);
    // A name or * matches just the principal kind of the axis: attributes on the attribute axis,
    // namespace nodes on the namespace axis, elements elsewhere. So child::* skips text nodes.
    xpath_nodekind_t principal = axis == Axis::Attribute ? XPATH_NK_ATTRIBUTE
                                 : axis == Axis::Namespace ? XPATH_NK_NAMESPACE
                                                           : XPATH_NK_ELEMENT;
    switch (st.test) {
    case Test::Node:
        return true;
    case Test::Text:
        return k == XPATH_NK_TEXT;
    case Test::Comment:
        return k == XPATH_NK_COMMENT;
    case Test::PI:
        // An empty target accepts any processing instruction.
        return k == XPATH_NK_PI && (st.local.empty() || local_name(n) == st.local);
    case Test::AnyName:
        return k == principal;
    case Test::NsAny:
        // Names are compared by URI, not by prefix, so the document may use another prefix than
        // the expression. evaluate() must have filled prefixes_ first, because operator[] would
        // add an empty URI for an unknown prefix.
        return k == principal && ns_uri(n) == prefixes_[st.prefix];
    case Test::Name:
        if (k != principal || local_name(n) != st.local) return false;
        if (!st.prefix.empty()) return ns_uri(n) == prefixes_[st.prefix];
        if (k == XPATH_NK_NAMESPACE) return true;
        // Unprefixed attribute names never take a default namespace.
        if (k == XPATH_NK_ATTRIBUTE && env_.name_mode != NameMode::AnyNs) return ns_uri(n).empty();
        // Unprefixed names reach this point for elements, and for attributes in AnyNs mode. Xml
        // mode wants no namespace, DefaultNs wants the configured one, and AnyNs compares local
        // names alone.
        switch (env_.name_mode) {
        case NameMode::Xml: return ns_uri(n).empty();
        case NameMode::AnyNs: return true;
        case NameMode::DefaultNs: return ns_uri(n) == env_.default_ns;
        }
        return false;
    }
    return false;
}

// Appends the matching nodes below n in document order, leaving out n itself. It walks with a
// cursor instead of recursion, so the depth of the tree does not use up the stack.
void Evaluator::descendants(Node n, const Step &st, std::vector<Node> &out) {
    Node cur = first_child(n);
    while (cur.ptr) {
        tick(st.pos);
        if (test_node(cur, Axis::Descendant, st)) out.push_back(cur);
        Node c = first_child(cur);
        if (c.ptr) {
            cur = c;
            continue;
        }
        for (;;) {
            // Climb to the nearest ancestor with a next sibling, stopping at n so that nodes
            // outside its subtree are not collected.
            if (same(cur, n)) return;
            Node s = next_sibling(cur);
            if (s.ptr) {
                cur = s;
                break;
            }
            cur = parent(cur);
            if (!cur.ptr || same(cur, n)) return;
        }
    }
}

// Appends the nodes of one axis in axis order: document order for forward axes, nearest first for
// reverse ones. apply_step counts predicate positions in this order, so preceding-sibling::*[1] is
// the closest one before n.
void Evaluator::axis_nodes(Node n, Axis axis, const Step &st, std::vector<Node> &out) {
    auto consider = [&](Node x) {
        // The step is charged before the test, so nodes that fail the test count against the limit
        // too.
        tick(st.pos);
        if (test_node(x, axis, st)) out.push_back(x);
    };
    xpath_nodekind_t k = kind(n);
    bool attr_like = k == XPATH_NK_ATTRIBUTE || k == XPATH_NK_NAMESPACE;
    switch (axis) {
    case Axis::Self:
        consider(n);
        return;
    case Axis::Child:
        if (attr_like) return;
        for (Node c = first_child(n); c.ptr; c = next_sibling(c)) consider(c);
        return;
    case Axis::DescendantOrSelf:
        consider(n);
        [[fallthrough]];
    case Axis::Descendant:
        // An attribute or namespace node has nothing below it, so descendant-or-self ends with the
        // node itself.
        if (attr_like) return;
        descendants(n, st, out);
        return;
    case Axis::Parent: {
        Node p = parent(n);
        if (p.ptr) consider(p);
        return;
    }
    case Axis::AncestorOrSelf:
        consider(n);
        [[fallthrough]];
    case Axis::Ancestor:
        for (Node p = parent(n); p.ptr; p = parent(p)) consider(p);
        return;
    case Axis::FollowingSibling:
        // next_sibling on an attribute leads to the next attribute, as the attribute axis below
        // uses it, but XPath gives attributes and namespace nodes no siblings.
        if (attr_like) return;
        for (Node s = next_sibling(n); s.ptr; s = next_sibling(s)) consider(s);
        return;
    case Axis::PrecedingSibling:
        if (attr_like) return;
        for (Node s = prev_sibling(n); s.ptr; s = prev_sibling(s)) consider(s);
        return;
    case Axis::Attribute:
        // Just elements have attributes, and the callback is optional; without it the axis is
        // empty.
        if (k != XPATH_NK_ELEMENT || !env_.ops->first_attr) return;
        for (Node a = env_.ops->first_attr(env_.cookie, n); a.ptr; a = next_sibling(a)) consider(a);
        return;
    case Axis::Namespace:
        if (k != XPATH_NK_ELEMENT || !env_.ops->first_ns) return;
        for (Node a = env_.ops->first_ns(env_.cookie, n); a.ptr; a = next_sibling(a)) consider(a);
        return;
    case Axis::Following: {
        Node cur = n;
        if (attr_like) {
            // The owner's descendants follow its attributes in document order.
            cur = parent(n);
            if (!cur.ptr) return;
            Step any;
            any.test = Test::Node;
            std::vector<Node> tmp;
            descendants(cur, any, tmp);
            for (Node x : tmp) consider(x);
        }
        // At each level take the later siblings with their whole subtrees, then move up to the
        // parent. The ancestors themselves are not added, as XPath keeps them out of this axis.
        for (; cur.ptr; cur = parent(cur)) {
            for (Node s = next_sibling(cur); s.ptr; s = next_sibling(s)) {
                consider(s);
                Step any;
                // Every node is collected here and the real test is left to consider(). Each such
                // descendant therefore costs two steps, one in descendants() and one in
                // consider().
                any.test = Test::Node;
                std::vector<Node> tmp;
                descendants(s, any, tmp);
                for (Node x : tmp) consider(x);
            }
        }
        return;
    }
    case Axis::Preceding: {
        Node cur = attr_like ? parent(n) : n;
        for (; cur.ptr; cur = parent(cur)) {
            for (Node s = prev_sibling(cur); s.ptr; s = prev_sibling(s)) {
                Step any;
                any.test = Test::Node;
                std::vector<Node> tmp;
                descendants(s, any, tmp);
                // Reverse axis: a subtree's last node comes first and its top node last, which is
                // why s is considered after its descendants.
                for (auto it = tmp.rbegin(); it != tmp.rend(); ++it) consider(*it);
                consider(s);
            }
        }
        return;
    }
    }
}

// Keeps the nodes of list for which pred holds. Order is preserved, and position is the 1-based
// index in list, so a following predicate counts among the survivors: [position() > 1][1] picks
// the second node.
std::vector<Node> Evaluator::apply_predicate(const std::vector<Node> &list, const Expr &pred) {
    std::vector<Node> out;
    if (list.empty()) return out;
    if (pred.ctxfree) {
        // One value for every node: a number selects one position, else all or none.
        Ctx c{list[0], 1, list.size()};
        Value v = eval(pred, c);
        if (v.t == Value::Num) {
            // The range is checked before the cast, since converting NaN or an out-of-range double
            // to size_t is undefined. With three nodes [2] picks list[1], while [0], [2.5] and [4]
            // pick nothing.
            if (v.n >= 1 && v.n <= static_cast<double>(list.size()) && v.n == std::floor(v.n))
                out.push_back(list[static_cast<size_t>(v.n) - 1]);
            return out;
        }
        if (value_to_bool(v)) out = list;
        return out;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        Ctx c{list[i], i + 1, list.size()};
        Value v = eval(pred, c);
        // A numeric value is a position test, not a truth value: a predicate giving 2 keeps just
        // the second node, though 2 converts to true.
        bool keep = v.t == Value::Num ? v.n == static_cast<double>(i + 1) : value_to_bool(v);
        if (keep) out.push_back(list[i]);
    }
    return out;
}

// Runs one location step from each node of in and returns the result in document order without
// duplicates. With fold_descendant the step's own axis is replaced by descendant; eval_path uses
// this for "//".
std::vector<Node> Evaluator::apply_step(const std::vector<Node> &in, const Step &st,
                                        bool fold_descendant) {
    Axis axis = fold_descendant ? Axis::Descendant : st.axis;
    std::vector<Node> out;
    std::vector<Node> list;
    for (Node n : in) {
        list.clear();
        axis_nodes(n, axis, st, list);
        // Predicates run per input node, before the results are merged, so /list/entry[1] gives
        // the first entry of each list rather than one entry overall.
        for (const auto &p : st.preds) list = apply_predicate(list, *p);
        out.insert(out.end(), list.begin(), list.end());
    }
    // Several inputs can reach the same node or interleave, so their results need sorting. A
    // single input yields no duplicates, and turning a reverse axis round is enough, which saves
    // building the keys.
    if (in.size() > 1) {
        sort_dedup(out);
    } else if (axis_is_reverse(axis)) {
        std::reverse(out.begin(), out.end());
    }
    return out;
}

// Starts from the filter expression's nodes, the root or the context node, and feeds the result of
// each step to the next. With no steps the start set is the result, so "/" gives the root.
Value Evaluator::eval_path(const Expr &e, const Ctx &c) {
    std::vector<Node> cur;
    if (e.has_start) {
        cur = need_nodes(eval(*e.kids[0], c), e.pos);
    } else if (e.absolute) {
        cur.push_back(env_.root);
    } else {
        cur.push_back(c.node);
    }
    for (size_t i = 0; i < e.steps.size(); ++i) {
        if (cur.empty()) break;
        const Step &st = e.steps[i];
        // "//name" is descendant-or-self::node()/child::name; without predicates on the
        // child step that is descendant::name, which needs no per-node child walks.
        if (st.axis == Axis::DescendantOrSelf && st.test == Test::Node && st.preds.empty() &&
            i + 1 < e.steps.size() && e.steps[i + 1].axis == Axis::Child &&
            e.steps[i + 1].preds.empty()) {
            cur = apply_step(cur, e.steps[i + 1], true);
            ++i;
            continue;
        }
        cur = apply_step(cur, st, false);
    }
    return Value::nodeset(std::move(cur));
}

// ---- conversions ----

bool value_to_bool(const Value &v) {
    switch (v.t) {
    case Value::Nodes: return !v.nodes.empty();
    case Value::Bool: return v.b;
    case Value::Num: return v.n != 0 && !std::isnan(v.n);
    case Value::Str: return !v.s.empty();
    }
    return false;
}

double Evaluator::to_number(const Value &v) {
    switch (v.t) {
    // The first node decides the value of a node-set. That is the first in document order, since
    // paths and unions return their nodes sorted. An empty set is NaN here and an empty string in
    // to_string.
    case Value::Nodes: return v.nodes.empty() ? NAN : str_to_number(string_value(v.nodes[0]));
    case Value::Bool: return v.b ? 1 : 0;
    case Value::Num: return v.n;
    case Value::Str: return str_to_number(v.s);
    }
    return NAN;
}

std::string Evaluator::to_string(const Value &v) {
    switch (v.t) {
    case Value::Nodes: return v.nodes.empty() ? std::string() : string_value(v.nodes[0]);
    case Value::Bool: return v.b ? "true" : "false";
    case Value::Num: return number_to_str(v.n);
    case Value::Str: return v.s;
    }
    return std::string();
}

// Takes the value by copy so that the node list can be moved out of it. pos is the offset reported
// when the value is of another type.
std::vector<Node> Evaluator::need_nodes(Value v, uint32_t pos) {
    if (v.t != Value::Nodes) {
        throw EvalError{STATUS_XPATH_RESULT_NOT_A_NODESET, pos, "node-set expected"};
    }
    return std::move(v.nodes);
}

// ---- operators ----

namespace {

// With NaN on either side every comparison is false except Ne, which is true.
bool cmp_num(Op op, double a, double b) {
    switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    default: return false;
    }
}

// Mirrors a comparison for exchanged operands: 3 < x is the same as x > 3. Eq and Ne are symmetric
// and stay as they are.
Op swap_op(Op op) {
    switch (op) {
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default: return op;
    }
}

}  // namespace

// A node-set operand makes the comparison existential: one matching node or pair is enough. For
// nodes "a" and "b" both x = 'a' and x != 'a' are true, and for an empty set both are false. So !=
// must not be computed as the negation of =.
Value Evaluator::eval_compare(Op op, const Value &a, const Value &b) {
    bool eq_op = op == Op::Eq || op == Op::Ne;
    if (a.t == Value::Nodes && b.t == Value::Nodes) {
        // True when some pair of nodes compares true.
        std::vector<std::string> bs;
        bs.reserve(b.nodes.size());
        for (Node n : b.nodes) bs.push_back(string_value(n));
        if (eq_op) {
            for (Node n : a.nodes) {
                std::string as = string_value(n);
                for (const auto &x : bs) {
                    tick(0);
                    if ((as == x) == (op == Op::Eq)) return Value::boolean(true);
                }
            }
            return Value::boolean(false);
        }
        std::vector<double> bn;
        for (const auto &x : bs) bn.push_back(str_to_number(x));
        for (Node n : a.nodes) {
            double an = str_to_number(string_value(n));
            for (double x : bn) {
                tick(0);
                if (cmp_num(op, an, x)) return Value::boolean(true);
            }
        }
        return Value::boolean(false);
    }
    if (a.t == Value::Nodes || b.t == Value::Nodes) {
        const Value &ns = a.t == Value::Nodes ? a : b;
        const Value &other = a.t == Value::Nodes ? b : a;
        Op sop = a.t == Value::Nodes ? op : swap_op(op);  // node-set on the left
        // Against a boolean the set is converted as a whole instead of node by node, so an empty
        // node-set equals false().
        if (other.t == Value::Bool) {
            bool nb = !ns.nodes.empty();
            if (eq_op) return Value::boolean((nb == other.b) == (op == Op::Eq));
            return Value::boolean(cmp_num(sop, nb ? 1 : 0, other.b ? 1 : 0));
        }
        // Relational operators compare numbers even when the other side is a string; = and != with
        // a string compare text.
        if (other.t == Value::Num || !eq_op) {
            double x = to_number(other);
            for (Node n : ns.nodes) {
                tick(0);
                if (cmp_num(sop, str_to_number(string_value(n)), x)) return Value::boolean(true);
            }
            return Value::boolean(false);
        }
        for (Node n : ns.nodes) {
            tick(0);
            if ((string_value(n) == other.s) == (op == Op::Eq)) return Value::boolean(true);
        }
        return Value::boolean(false);
    }
    if (eq_op) {
        bool r;
        // Without node-sets, a boolean on either side makes both boolean, otherwise a number makes
        // both numeric, otherwise the text is compared. So true() = 'x' is true, and 1 = '1.0' is
        // true as well.
        if (a.t == Value::Bool || b.t == Value::Bool) r = value_to_bool(a) == value_to_bool(b);
        else if (a.t == Value::Num || b.t == Value::Num) r = to_number(a) == to_number(b);
        else r = a.s == b.s;
        return Value::boolean(op == Op::Eq ? r : !r);
    }
    // Strings are converted to numbers too, so 'a' < 'b' compares NaN with NaN and is false.
    return Value::boolean(cmp_num(op, to_number(a), to_number(b)));
}

// Without a get_var callback every variable counts as not found. A failing status from the
// callback is passed on in the error.
Value Evaluator::eval_var(const Expr &e) {
    Value v;
    status_t res = STATUS_VARIABLE_NOT_FOUND;
    if (env_.get_var) res = env_.get_var(e.str, v);
    if (res != STATUS_OK) {
        throw EvalError{res, e.pos, "unknown variable '$" + e.str + "'"};
    }
    return v;
}

Value Evaluator::eval(const Expr &e, const Ctx &c) {
    // Context-free parts of a predicate give the same value for every node: keep it.
    if (e.ctxfree && (e.op == Op::Path || e.op == Op::Filter || e.op == Op::Func ||
                      e.op == Op::Union || e.op == Op::Var)) {
        auto it = cache_.find(&e);
        if (it != cache_.end()) return it->second;
        Value v = eval_uncached(e, c);
        cache_.emplace(&e, v);
        return v;
    }
    return eval_uncached(e, c);
}

Value Evaluator::eval_uncached(const Expr &e, const Ctx &c) {
    tick(e.pos);
    switch (e.op) {
    // The right operand is evaluated just when the left one does not settle the result, so an
    // error on the right does not surface in true() or $missing.
    case Op::Or:
        if (value_to_bool(eval(*e.kids[0], c))) return Value::boolean(true);
        return Value::boolean(value_to_bool(eval(*e.kids[1], c)));
    case Op::And:
        if (!value_to_bool(eval(*e.kids[0], c))) return Value::boolean(false);
        return Value::boolean(value_to_bool(eval(*e.kids[1], c)));
    case Op::Eq: case Op::Ne: case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge: {
        Value a = eval(*e.kids[0], c);
        Value b = eval(*e.kids[1], c);
        return eval_compare(e.op, a, b);
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Mod: {
        double a = to_number(eval(*e.kids[0], c));
        double b = to_number(eval(*e.kids[1], c));
        switch (e.op) {
        case Op::Add: return Value::number(a + b);
        case Op::Sub: return Value::number(a - b);
        case Op::Mul: return Value::number(a * b);
        case Op::Div: return Value::number(a / b);
        // fmod takes the sign of the dividend, as XPath's mod does: -5 mod 2 is -1. Division by
        // zero above gives infinity or NaN under IEEE arithmetic rather than an error.
        default: return Value::number(std::fmod(a, b));
        }
    }
    case Op::Neg:
        return Value::number(-to_number(eval(*e.kids[0], c)));
    case Op::Union: {
        std::vector<Node> a = need_nodes(eval(*e.kids[0], c), e.kids[0]->pos);
        std::vector<Node> b = need_nodes(eval(*e.kids[1], c), e.kids[1]->pos);
        a.insert(a.end(), b.begin(), b.end());
        // The operands may overlap or interleave, and users of a node-set take its first node as
        // the first in document order.
        sort_dedup(a);
        return Value::nodeset(std::move(a));
    }
    case Op::Literal:
        return Value::string(e.str);
    case Op::Number:
        return Value::number(e.num);
    case Op::Var:
        return eval_var(e);
    case Op::Func:
        return eval_func(e, c);
    case Op::Filter: {
        std::vector<Node> list = need_nodes(eval(*e.kids[0], c), e.pos);
        // kids[0] is the filtered expression and the rest are predicates. They apply to the whole
        // list, so (//a)[1] is a single node, unlike //a[1].
        for (size_t i = 1; i < e.kids.size(); ++i) list = apply_predicate(list, *e.kids[i]);
        return Value::nodeset(std::move(list));
    }
    case Op::Path:
        return eval_path(e, c);
    }
    return Value();
}

// Resolves the prefixes of the whole expression before evaluating it, so an unknown prefix fails
// even in a branch that would not run. Resolved prefixes are kept, and a repeated one is looked up
// once.
Value Evaluator::evaluate(const Expr &e) {
    std::vector<std::pair<std::string, uint32_t>> used;
    collect_prefixes(e, used);
    for (const auto &p : used) {
        if (prefixes_.count(p.first)) continue;
        std::string uri;
        if (!env_.resolve_prefix || !env_.resolve_prefix(p.first, uri)) {
            throw EvalError{STATUS_UNDEFINED_PREFIX, p.second,
                            "unknown prefix '" + p.first + "'"};
        }
        prefixes_[p.first] = uri;
    }
    // Without a context node evaluation starts at the root. Position and size are both 1 at the
    // top level.
    Ctx c{env_.context.ptr ? env_.context : env_.root, 1, 1};
    return eval(e, c);
}

}  // namespace qxp
