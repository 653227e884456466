// quib::detail::redirect_t: value dumps into a host's response file.
#include "quib/detail/redirect.h"

#include <cstdarg>

#include "qorv/val_dump.h"

namespace quib::detail {

// Sends value dumps to a session's response file through static functions passed to the core
// library's dump routine. Those functions take no file argument, so the target is shared state in
// mFile. response_dump_t locks the file, then mMutex, and only then sets mFile.
std::mutex redirect_t::mMutex;
FILE *redirect_t::mFile = nullptr;

namespace {

void write_to_file(const char *fmt, va_list ap) {
    if (redirect_t::mFile == nullptr || fmt == nullptr) return;
    std::vfprintf(redirect_t::mFile, fmt, ap);
}

}  // namespace

void redirect_t::dump(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_to_file(fmt, ap);
    va_end(ap);
}

void redirect_t::error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_to_file(fmt, ap);
    va_end(ap);
}

void redirect_t::indent(int32_t count) {
    if (mFile == nullptr || count < 0) return;
    std::fputc('\n', mFile);
    for (int32_t i = 0; i < count; ++i) std::fputc(' ', mFile);
}

response_dump_t::response_dump_t(Session &session) : file_(session._lockResponseFile(true)) {
    if (file_) {
        lock_ = std::unique_lock<std::mutex>(redirect_t::mMutex);
        redirect_t::mFile = file_.file();
    }
}

// The body runs before the members are destroyed, so mFile is cleared while mMutex is still held.
// lock_ then goes before file_, the reverse of the locking order.
response_dump_t::~response_dump_t() {
    if (file_) {
        redirect_t::mFile = nullptr;
    }
}

void response_dump_t::dump(const val_value_t *val, int32_t indent,
                           qorv_display_mode_t mode) const {
    if (active() && val != nullptr) {
        val_dump_value_full2(val, 0, indent, mode, false, false, false, redirect_t::dump,
                             redirect_t::error, redirect_t::indent);
    }
}

}  // namespace quib::detail
