// Reading the head of a module file for the library scan. Only the first statement (YANG)
// or the root element (YIN) is read, and at most kHeadLimit bytes of it, so a large file
// that is no module costs little.
#include "api_library_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <streambuf>

namespace quib::detail {

namespace {

constexpr size_t kHeadLimit = 1u << 20;

// Reads characters with a byte budget; -1 at the end or when the budget is spent.
class reader_t {
public:
    explicit reader_t(std::istream &in) : in_(in) {}
    int get() {
        if (used_ >= kHeadLimit) return -1;
        int c = in_.get();
        if (c == std::char_traits<char>::eof()) return -1;
        ++used_;
        return c;
    }
    int peek() {
        if (used_ >= kHeadLimit) return -1;
        int c = in_.peek();
        return c == std::char_traits<char>::eof() ? -1 : c;
    }

private:
    std::istream &in_;
    size_t used_ = 0;
};

// After a '/' whose next character starts a comment: skips the comment.
void skipComment(reader_t &r) {
    int c = r.get();
    if (c == '/') {
        while ((c = r.get()) >= 0 && c != '\n') {
        }
        return;
    }
    int prev = 0;
    while ((c = r.get()) >= 0 && !(prev == '*' && c == '/')) prev = c;
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One YANG token: comments and white space skipped, "{", "}" and ";" on their own, a
// quoted string without its quotes. Empty at the end.
std::string yangToken(reader_t &r) {
    for (;;) {
        int c = r.get();
        if (c < 0) return {};
        if (isSpace(c)) continue;
        if (c == '/' && (r.peek() == '/' || r.peek() == '*')) {
            skipComment(r);
            continue;
        }
        if (c == '{' || c == '}' || c == ';') return std::string(1, static_cast<char>(c));
        std::string word;
        if (c == '"' || c == '\'') {
            const int quote = c;
            while ((c = r.get()) >= 0 && c != quote) {
                if (quote == '"' && c == '\\') {
                    c = r.get();
                    if (c < 0) break;
                }
                word.push_back(static_cast<char>(c));
            }
            // An empty quoted string is still a token; keep it distinguishable from the end.
            return word.empty() ? std::string("\"\"") : word;
        }
        word.push_back(static_cast<char>(c));
        for (;;) {
            int n = r.peek();
            if (n < 0 || isSpace(n) || n == '{' || n == '}' || n == ';' || n == '"' || n == '\'') break;
            if ((n == '/' || n == '*') && word.back() == '/') break;
            word.push_back(static_cast<char>(r.get()));
        }
        // A comment glued to a word ("foo//x") ends it; drop the slash already taken.
        if (word.size() > 1 && word.back() == '/' && (r.peek() == '/' || r.peek() == '*')) {
            word.pop_back();
            skipComment(r);
        }
        return word;
    }
}

bool isHeadKeyword(const std::string &w) { return w == "module" || w == "submodule"; }

// Reads an open file descriptor (of a regular file) a block at a time, as the head
// readers take it: a few words, not the whole file.
class fd_buf_t : public std::streambuf {
public:
    explicit fd_buf_t(int fd) : fd_(fd) {}
    ~fd_buf_t() override { ::close(fd_); }
    fd_buf_t(const fd_buf_t &) = delete;
    fd_buf_t &operator=(const fd_buf_t &) = delete;

protected:
    int_type underflow() override {
        ssize_t n;
        do {
            n = ::read(fd_, block_, sizeof(block_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return traits_type::eof();
        setg(block_, block_, block_ + n);
        return traits_type::to_int_type(block_[0]);
    }
    // Only the return to the start that the YANG reader makes past a false byte order mark.
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return pos_type(off_type(-1));
        setg(block_, block_, block_);
        return pos;
    }

private:
    int fd_;
    char block_[4096];
};

}  // namespace

head_read_t readModuleHead(const std::string &path, bool yang, module_head_t *head) {
    // Not blocking on the open itself: a FIFO without a writer would wait there for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return head_read_t::unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return head_read_t::not_regular;
    }
    fd_buf_t buf(fd);
    std::istream in(&buf);
    *head = yang ? readYangHead(in) : readYinHead(in);
    return head_read_t::read;
}

module_head_t readYangHead(std::istream &in) {
    // A UTF-8 byte order mark some editors write is not part of the first word.
    if (in.peek() == 0xEF) {
        char bom[3] = {};
        in.read(bom, 3);
        if (!in || bom[1] != '\xBB' || bom[2] != '\xBF') {
            in.clear();
            in.seekg(0);
        }
    }
    reader_t r(in);
    std::string keyword = yangToken(r);
    std::string name = yangToken(r);
    std::string brace = yangToken(r);
    if (!isHeadKeyword(keyword) || brace != "{" || name.empty() || name == "{" || name == "}" ||
        name == ";") {
        return {};
    }
    return {keyword, name};
}

module_head_t readYinHead(std::istream &in) {
    reader_t r(in);
    auto skipPast = [&r](const std::string &end) {
        size_t matched = 0;
        int c;
        while (matched < end.size() && (c = r.get()) >= 0) {
            matched = (c == end[matched]) ? matched + 1 : (c == end[0] ? 1 : 0);
        }
        return matched == end.size();
    };
    for (;;) {
        int c;
        while ((c = r.get()) >= 0 && c != '<') {
        }
        if (c < 0) return {};
        int n = r.peek();
        if (n == '?') {
            if (!skipPast("?>")) return {};
            continue;
        }
        if (n == '!') {
            r.get();
            bool comment = r.peek() == '-';
            if (!skipPast(comment ? "-->" : ">")) return {};
            continue;
        }
        break;
    }
    // The root element: its name (any namespace prefix dropped), then its attributes.
    std::string element;
    int c;
    while ((c = r.peek()) >= 0 && !isSpace(c) && c != '>' && c != '/') {
        element.push_back(static_cast<char>(r.get()));
    }
    if (size_t colon = element.rfind(':'); colon != std::string::npos) element.erase(0, colon + 1);
    if (!isHeadKeyword(element)) return {};
    for (;;) {
        while ((c = r.peek()) >= 0 && isSpace(c)) r.get();
        if (c < 0 || c == '>' || c == '/') return {};
        std::string attr;
        while ((c = r.peek()) >= 0 && !isSpace(c) && c != '=' && c != '>' && c != '/') {
            attr.push_back(static_cast<char>(r.get()));
        }
        while ((c = r.peek()) >= 0 && isSpace(c)) r.get();
        if (c != '=') return {};
        r.get();
        while ((c = r.peek()) >= 0 && isSpace(c)) r.get();
        int quote = r.get();
        if (quote != '"' && quote != '\'') return {};
        std::string value;
        while ((c = r.get()) >= 0 && c != quote) value.push_back(static_cast<char>(c));
        if (c < 0) return {};
        if (attr == "name") {
            if (value.empty()) return {};
            return {element, value};
        }
    }
}

}  // namespace quib::detail
