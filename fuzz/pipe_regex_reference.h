// A second opinion for the pipe-filter fuzz target: a plain search for an expression of XML
// Schema syntax within a line, slow but simple, for the cases where the filter and
// libxml2's whole-expression matcher disagree. libxml2's matcher takes some expressions
// for deterministic when two repeated character classes overlap ("\c+\p{P}" on "A.")
// and then misses matches; its answer for one character against one atom is sound. So
// this reference asks libxml2 only whether one character belongs to one atom, and walks
// sequences, alternatives and repetitions itself (sets of end positions per start).
// It reads what the filter's translation reads; anything else makes it give up.
#pragma once

#include <libxml/xmlregexp.h>
#include <libxml/xmlstring.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pipe_regex_reference {

struct Node {
    enum Kind { kAtom, kSeq, kAlt } kind = kAtom;
    std::string atom;                 // kAtom: the atom's text, one character's worth
    std::vector<Node> children;       // kSeq: pieces; kAlt: branches (each a kSeq)
    unsigned min = 1, max = 1;        // repetition of this node; max 0: no bound
};

class Parser {
public:
    explicit Parser(const std::string &text) : s_(text) {}

    bool parse(Node *root) { return alternatives(root) && i_ == s_.size(); }

private:
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    bool alternatives(Node *alt) {
        alt->kind = Node::kAlt;
        for (bool first = true; first || peek() == '|'; first = false) {
            if (!first) {
                ++i_;
            }
            Node seq;
            seq.kind = Node::kSeq;
            while (i_ < s_.size() && peek() != '|' && peek() != ')') {
                Node piece;
                if (!atom(&piece) || !quantifier(&piece)) {
                    return false;
                }
                seq.children.push_back(std::move(piece));
            }
            alt->children.push_back(std::move(seq));
        }
        return true;
    }

    bool atom(Node *n) {
        const size_t start = i_;
        const char ch = peek();
        if (ch == '(') {
            ++i_;
            if (!alternatives(n) || peek() != ')') {
                return false;
            }
            ++i_;
            return true;
        }
        if (ch == '[') {
            int depth = 0;
            for (; i_ < s_.size(); ++i_) {
                if (s_[i_] == '\\') {
                    ++i_;
                } else if (s_[i_] == '[') {
                    ++depth;
                } else if (s_[i_] == ']' && --depth == 0) {
                    break;
                }
            }
            if (i_ >= s_.size()) {
                return false;
            }
            ++i_;
        } else if (ch == '\\') {
            i_ += 2;
            if ((s_[start + 1] == 'p' || s_[start + 1] == 'P') && peek() == '{') {
                const size_t close = s_.find('}', i_);
                if (close == std::string::npos) {
                    return false;
                }
                i_ = close + 1;
            }
        } else {
            const auto lead = static_cast<unsigned char>(ch);
            i_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        if (i_ > s_.size()) {
            return false;
        }
        n->kind = Node::kAtom;
        n->atom = s_.substr(start, i_ - start);
        return true;
    }

    bool number(unsigned *v) {
        const size_t start = i_;
        *v = 0;
        while (peek() >= '0' && peek() <= '9' && *v < 100000) {
            *v = *v * 10 + static_cast<unsigned>(peek() - '0');
            ++i_;
        }
        return i_ > start;
    }

    bool quantifier(Node *n) {
        const char ch = peek();
        if (ch == '?' || ch == '*' || ch == '+') {
            ++i_;
            n->min = ch == '+' ? 1 : 0;
            n->max = ch == '?' ? 1 : 0;
            return true;
        }
        if (ch != '{') {
            return true;
        }
        ++i_;
        if (!number(&n->min)) {
            return false;
        }
        n->max = n->min;
        if (peek() == ',') {
            ++i_;
            n->max = 0;
            if (peek() != '}' && !number(&n->max)) {
                return false;
            }
        }
        if (peek() != '}') {
            return false;
        }
        ++i_;
        return true;
    }

    const std::string &s_;
    size_t i_ = 0;
};

class Matcher {
public:
    Matcher(const Node &root, const std::string &line) : root_(root) {
        // Code points and their UTF-8 texts (the line is valid UTF-8).
        for (size_t k = 0; k < line.size();) {
            const auto lead = static_cast<unsigned char>(line[k]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            chars_.push_back(line.substr(k, n));
            k += n;
        }
    }

    ~Matcher() {
        for (auto &entry : compiled_) {
            xmlRegFreeRegexp(entry.second);
        }
    }

    // ".*(expression).*": '.' takes any character but CR and LF (and no control character
    // other than TAB, none of which is an XML character).
    bool search() {
        const size_t n = chars_.size();
        std::vector<bool> suffix_ok(n + 1, true);
        for (size_t k = n; k-- > 0;) {
            suffix_ok[k] = suffix_ok[k + 1] && any_char(chars_[k]);
        }
        for (size_t start = 0; start <= n; ++start) {
            for (size_t end : ends(root_, start)) {
                if (suffix_ok[end]) {
                    return true;
                }
            }
            if (start < n && !any_char(chars_[start])) {
                return false;
            }
        }
        return false;
    }

private:
    static bool any_char(const std::string &ch) {
        const auto c = static_cast<unsigned char>(ch[0]);
        return c >= 0x20 || c == '\t';
    }

    bool in_atom(const std::string &atom, const std::string &ch) {
        auto key = std::make_pair(atom, ch);
        auto found = member_.find(key);
        if (found != member_.end()) {
            return found->second;
        }
        auto &regex = compiled_[atom];
        if (regex == nullptr) {
            regex = xmlRegexpCompile(reinterpret_cast<const xmlChar *>(atom.c_str()));
        }
        const bool yes =
            regex != nullptr && xmlRegexpExec(regex, reinterpret_cast<const xmlChar *>(ch.c_str())) == 1;
        member_[key] = yes;
        return yes;
    }

    // End positions of one pass through 'node' (its repetition aside) from 'start'.
    std::vector<size_t> once(const Node &node, size_t start) {
        std::vector<size_t> out;
        if (node.kind == Node::kAtom) {
            if (start < chars_.size() && in_atom(node.atom, chars_[start])) {
                out.push_back(start + 1);
            }
        } else if (node.kind == Node::kAlt) {
            std::vector<bool> seen(chars_.size() + 1, false);
            for (const Node &branch : node.children) {
                for (size_t e : ends(branch, start)) {
                    if (!seen[e]) {
                        seen[e] = true;
                        out.push_back(e);
                    }
                }
            }
        } else {
            std::vector<size_t> at{start};
            for (const Node &piece : node.children) {
                std::vector<bool> seen(chars_.size() + 1, false);
                std::vector<size_t> next;
                for (size_t p : at) {
                    for (size_t e : ends(piece, p)) {
                        if (!seen[e]) {
                            seen[e] = true;
                            next.push_back(e);
                        }
                    }
                }
                at.swap(next);
            }
            out = at;
        }
        return out;
    }

    // End positions of 'node' with its repetition, from 'start'.
    std::vector<size_t> ends(const Node &node, size_t start) {
        auto key = std::make_pair(&node, start);
        auto found = memo_.find(key);
        if (found != memo_.end()) {
            return found->second;
        }
        std::vector<bool> reached(chars_.size() + 1, false);
        std::vector<size_t> out;
        std::vector<size_t> at{start};
        if (node.min == 0) {
            reached[start] = true;
            out.push_back(start);
        }
        // Round r holds the positions after r passes; past the lower bound, a position
        // seen before adds nothing new.
        for (unsigned round = 1; !at.empty() && (node.max == 0 || round <= node.max); ++round) {
            std::vector<bool> seen(chars_.size() + 1, false);
            std::vector<size_t> next;
            for (size_t p : at) {
                for (size_t e : once(node, p)) {
                    if (!seen[e]) {
                        seen[e] = true;
                        next.push_back(e);
                    }
                }
            }
            if (round >= node.min) {
                std::vector<size_t> fresh;
                for (size_t e : next) {
                    if (!reached[e]) {
                        reached[e] = true;
                        out.push_back(e);
                        fresh.push_back(e);
                    }
                }
                if (node.max == 0) {
                    next.swap(fresh);
                }
            }
            at.swap(next);
        }
        memo_[key] = out;
        return out;
    }

    const Node &root_;
    std::vector<std::string> chars_;
    std::map<std::pair<const Node *, size_t>, std::vector<size_t>> memo_;
    std::map<std::pair<std::string, std::string>, bool> member_;
    std::map<std::string, xmlRegexpPtr> compiled_;
};

// 1: the expression occurs in the line, 0: it does not, -1: not read here.
inline int search(const std::string &expression, const std::string &line) {
    Node root;
    Parser parser(expression);
    if (!parser.parse(&root)) {
        return -1;
    }
    Matcher matcher(root, line);
    return matcher.search() ? 1 : 0;
}

}  // namespace pipe_regex_reference
