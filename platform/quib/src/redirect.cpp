// quib::detail::redirect_t: value dumps into a host's response file.
#include "quib/detail/redirect.h"

#include <cstdarg>

namespace quib::detail {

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

}  // namespace quib::detail
