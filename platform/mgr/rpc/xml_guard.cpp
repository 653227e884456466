// Markup counting in front of the XML parser: a state machine over start tags.

#include "rpc/xml_guard.h"

namespace mgr {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr char kXmlns[] = "xmlns:";

}  // namespace

// Keeps only the first failure. Returns false each time so that callers can fail and return in one
// statement.
bool XmlGuard::fail(std::string why, bool limit) {
    if (error_.empty()) {
        error_ = std::move(why);
        limit_ = limit;
    }
    return false;
}

bool XmlGuard::end_attr_name() {
    // "xmlns" (5 characters) and "xmlns:a" count as declarations. "xml" is too short and "xmlnsa"
    // fails at its sixth character, so both count as plain attributes.
    if (name_xmlns_ && name_len_ >= 5) {
        if (++ns_ > lim_.max_ns) {
            return fail("more than " + std::to_string(lim_.max_ns) +
                        " namespace declarations on one element");
        }
        // Counted as each declaration is read, not at the end of the tag, so the limit stops the
        // scan inside the tag that passes it.
        if (++scope_ > lim_.max_ns_scope) {
            return fail("more than " + std::to_string(lim_.max_ns_scope) +
                        " namespace declarations in scope");
        }
    } else if (++attrs_ > lim_.max_attrs) {
        return fail("more than " + std::to_string(lim_.max_attrs) + " attributes on one element");
    }
    return true;
}

// An empty element goes out of scope at once, so its declarations are taken back. Any other pushes
// its count, even 0, so that each end tag pops the entry of its own element.
void XmlGuard::end_start_tag(bool empty) {
    if (empty) {
        scope_ -= ns_;
    } else {
        open_ns_.push_back(ns_);
    }
    st_ = St::Text;
}

// All state is kept in members, so a tag, comment or value may be split between two calls at any
// byte. After a failure no more bytes are looked at.
bool XmlGuard::scan(const char *p, size_t n) {
    if (!error_.empty()) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        switch (st_) {
        case St::Text:
            if (c == '<') st_ = St::Lt;
            continue;
        case St::Lt:
            if (c == '/') {
                st_ = St::EndTag;
                // An end tag with no open element is let through without a count; the parser
                // reports it.
                if (!open_ns_.empty()) {
                    scope_ -= open_ns_.back();
                    open_ns_.pop_back();
                }
            } else if (c == '!') {
                st_ = St::Bang;
                bang_.clear();
            } else if (c == '?') {
                st_ = St::Pi;
                run_ = 0;
            } else {
                st_ = St::Name;
                // The '<' and this first character of the name are already read.
                tag_bytes_ = 2;
                attrs_ = 0;
                ns_ = 0;
            }
            continue;
        case St::Bang:
            bang_ += c;
            if (bang_ == "--") {
                st_ = St::Comment;
                run_ = 0;
            } else if (bang_ == "[CDATA[") {
                st_ = St::CData;
                run_ = 0;
            } else if (std::string("--").compare(0, bang_.size(), bang_) != 0 &&
                       std::string("[CDATA[").compare(0, bang_.size(), bang_) != 0) {
                return fail("document type declarations are not accepted", false);
            }
            continue;
        case St::Comment:
        case St::CData:  // both end with two of a kind and '>': "-->", "]]>"
            if (c == (st_ == St::Comment ? '-' : ']')) {
                ++run_;
            } else {
                // Two or more in a row will do, so "--->" also ends a comment. The count starts at
                // 0 after the opening mark, so the dashes of "<!--" do not help to close it.
                if (c == '>' && run_ >= 2) st_ = St::Text;
                run_ = 0;
            }
            continue;
        case St::Pi:
            if (c == '>' && run_ > 0) st_ = St::Text;
            // Only a '?' directly in front of '>' ends the instruction.
            run_ = c == '?' ? 1 : 0;
            continue;
        case St::EndTag:
            if (c == '>') st_ = St::Text;
            continue;
        default:
            break;
        }
        // Inside a start tag.
        if (++tag_bytes_ > lim_.max_tag) {
            return fail("a start tag longer than " + std::to_string(lim_.max_tag) + " bytes");
        }
        switch (st_) {
        case St::Name:
            if (c == '>') {
                end_start_tag(false);
            } else if (c == '/') {
                st_ = St::Slash;
            } else if (is_ws(c)) {
                st_ = St::Attrs;
            }
            break;
        case St::Slash:
            if (c == '>') {
                end_start_tag(true);
            } else if (!is_ws(c)) {
                st_ = St::Attrs;
            }
            break;
        case St::Attrs:
            if (c == '>') {
                end_start_tag(false);
            } else if (c == '/') {
                st_ = St::Slash;
            } else if (!is_ws(c)) {
                st_ = St::AttrName;
                name_len_ = 1;
                name_xmlns_ = c == kXmlns[0];
                if (c == '=') {  // malformed; the parser will say so
                    if (!end_attr_name()) return false;
                    st_ = St::AfterEq;
                }
            }
            break;
        case St::AttrName:
            if (is_ws(c) || c == '=' || c == '>' || c == '/') {
                // The name must be counted before end_start_tag runs, because that call stores or
                // takes back ns_.
                if (!end_attr_name()) return false;
                st_ = c == '=' ? St::AfterEq : is_ws(c) ? St::AfterName : St::Attrs;
                if (c == '>') end_start_tag(false);
                if (c == '/') st_ = St::Slash;
            } else {
                // Compares only the six characters of "xmlns:"; whatever prefix follows the colon
                // leaves the flag as it is.
                if (name_len_ < 6 && c != kXmlns[name_len_]) name_xmlns_ = false;
                ++name_len_;
            }
            break;
        case St::AfterName:
            if (c == '=') {
                st_ = St::AfterEq;
            } else if (!is_ws(c)) {
                st_ = St::Attrs;
                // At the first byte of a call the index wraps below zero and the loop's ++i brings
                // it back to 0, which is well defined for size_t. The byte count is lowered too,
                // so the byte is not counted twice.
                --i;  // read it again as the start of the next name
                --tag_bytes_;
            }
            break;
        case St::AfterEq:
            if (c == '"' || c == '\'') {
                quote_ = c;
                st_ = St::Value;
            } else if (!is_ws(c)) {
                // A value without quotes is malformed, but its bytes are read again as a name, so
                // they still count against the limits, and a '>' still ends the tag.
                st_ = St::Attrs;
                --i;
                --tag_bytes_;
            }
            break;
        case St::Value:
            // Only the quote that opened the value closes it, so '>' , '/' and the other quote
            // inside do not end the tag.
            if (c == quote_) st_ = St::Attrs;
            break;
        default:
            break;
        }
    }
    return true;
}

}  // namespace mgr
