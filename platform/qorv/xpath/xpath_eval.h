// The XPath evaluator: values, the evaluation environment and the evaluator that walks
// a compiled expression over a tree given as an xpath_node_ops_t table.
// Internal to the core library.
#ifndef VELORIN_QORV_XPATH_EVAL_H
#define VELORIN_QORV_XPATH_EVAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorv/xpath_node.h"
#include "xpath/xpath_ast.h"

namespace qxp {

using Node = xpath_node_t;

inline bool same(Node a, Node b) { return a.ptr == b.ptr && a.sub == b.sub; }

struct NodeHash {
    size_t operator()(Node n) const {
        return std::hash<const void *>()(n.ptr) ^ (std::hash<uintptr_t>()(n.sub) * 31u);
    }
};
struct NodeEq {
    bool operator()(Node a, Node b) const { return same(a, b); }
};

struct Value {
    enum Type { Nodes, Bool, Num, Str } t = Bool;
    std::vector<Node> nodes;   // Nodes: document order, no duplicates
    bool b = false;
    double n = 0;
    std::string s;

    static Value boolean(bool v) { Value r; r.t = Bool; r.b = v; return r; }
    static Value number(double v) { Value r; r.t = Num; r.n = v; return r; }
    static Value string(std::string v) { Value r; r.t = Str; r.s = std::move(v); return r; }
    static Value nodeset(std::vector<Node> v) { Value r; r.t = Nodes; r.nodes = std::move(v); return r; }
};

struct EvalError {
    status_t res;
    uint32_t pos;
    std::string msg;
};

// How unprefixed names in node tests match.
enum class NameMode { Xml, AnyNs, DefaultNs };

struct EvalEnv {
    const xpath_node_ops_t *ops = nullptr;
    void *cookie = nullptr;
    Node root{};
    Node context{};
    NameMode name_mode = NameMode::AnyNs;
    std::string default_ns;
    // Namespace URI of a prefix; false when the prefix is unknown.
    std::function<bool(const std::string &prefix, std::string &uri)> resolve_prefix;
    // Value of variable $name: 0, or a status (unknown variable, bad value).
    std::function<status_t(const std::string &name, Value &out)> get_var;
    uint64_t max_steps = 0;
};

// Conversions and text helpers shared by the evaluator and the result functions.
double str_to_number(const std::string &s);
std::string number_to_str(double d);
bool value_to_bool(const Value &v);

class Evaluator {
public:
    explicit Evaluator(EvalEnv env);

    // Throws EvalError.
    Value evaluate(const Expr &e);

    std::string string_value(Node n);
    xpath_nodekind_t kind(Node n) const { return env_.ops->kind(env_.cookie, n); }
    Node parent(Node n) const;

private:
    struct Ctx {
        Node node;
        size_t pos;
        size_t size;
    };

    Value eval(const Expr &e, const Ctx &c);
    Value eval_uncached(const Expr &e, const Ctx &c);
    Value eval_path(const Expr &e, const Ctx &c);
    Value eval_func(const Expr &e, const Ctx &c);
    Value eval_compare(Op op, const Value &a, const Value &b);
    Value eval_var(const Expr &e);

    std::vector<Node> apply_step(const std::vector<Node> &in, const Step &st, bool fold_descendant);
    void axis_nodes(Node n, Axis axis, const Step &st, std::vector<Node> &out);
    bool test_node(Node n, Axis axis, const Step &st);
    // 'list' is in axis order: positions count along the axis.
    std::vector<Node> apply_predicate(const std::vector<Node> &list, const Expr &pred);
    void sort_dedup(std::vector<Node> &v);
    void order_key(Node n, std::vector<int64_t> &key);
    int64_t sibling_index(Node n);

    void descendants(Node n, const Step &st, std::vector<Node> &out);
    Node first_child(Node n) const;
    Node next_sibling(Node n) const;
    Node prev_sibling(Node n) const;
    std::string text_of(Node n);
    void append_string_value(Node n, std::string &out);
    std::string local_name(Node n);
    std::string ns_uri(Node n);
    std::string qname(Node n);

    double to_number(const Value &v);
    std::string to_string(const Value &v);
    std::vector<Node> need_nodes(Value v, uint32_t pos);
    void tick(uint32_t pos);

    // Functions (xpath_func.cpp).
    Value fn_core(const Expr &e, const Ctx &c, std::vector<Value> &args);
    Value fn_yang(const Expr &e, const Ctx &c, std::vector<Value> &args);
    Value fn_id(const Value &arg);
    bool fn_lang(Node n, const std::string &lang);

    EvalEnv env_;
    uint64_t steps_ = 0;
    uint64_t max_steps_;
    std::unordered_map<std::string, std::string> prefixes_;
    std::unordered_map<Node, int64_t, NodeHash, NodeEq> sibidx_;
    std::unordered_map<const Expr *, Value> cache_;
};

}  // namespace qxp

#endif
