// Mapping of the C library's errno (Linux numbering) to a status code.

#include "status/status.h"

#include <array>
#include <cerrno>

namespace {

constexpr int highest_errno = 105;

constexpr std::array<status_t, highest_errno> build_errno_table() {
    std::array<status_t, highest_errno> table{};
    for (status_t &s : table) {
        s = STATUS_OPERATION_FAILED;
    }
    struct mapping {
        int err;
        status_t status;
    };
    // Only the errors a caller can act on get a status of their own.
    constexpr mapping known[] = {
        {1, STATUS_ACCESS_DENIED},           // EPERM
        {2, STATUS_NOT_FOUND},               // ENOENT
        {12, STATUS_INTERNAL_MEM},               // ENOMEM
        {13, STATUS_ACCESS_DENIED},          // EACCES
        {14, STATUS_INVALID_VALUE},          // EFAULT
        {16, STATUS_RESOURCE_DENIED},        // EBUSY
        {17, STATUS_ENTRY_EXISTS},           // EEXIST
        {22, STATUS_INVALID_VALUE},          // EINVAL
        {23, STATUS_RESOURCE_DENIED},        // ENFILE
        {28, STATUS_SYS_CANNOT_WRITE_FILE},      // ENOSPC
        {30, STATUS_ACCESS_DENIED},          // EROFS
        {32, STATUS_SYS_CANNOT_WRITE_FILE},      // EPIPE
        {93, STATUS_OPERATION_NOT_SUPPORTED},// EPROTONOSUPPORT
        {97, STATUS_OPERATION_NOT_SUPPORTED},// EAFNOSUPPORT
        {105, STATUS_INTERNAL_MEM},              // ENOBUFS
    };
    for (const mapping &m : known) {
        table[m.err - 1] = m.status;
    }
    return table;
}

constexpr auto errno_table = build_errno_table();

}  // namespace

extern "C" STATUS_EXPORT status_t errno_to_status(void) {
    const int err = errno;
    if (err < 1 || err > highest_errno) {
        return STATUS_OPERATION_FAILED;
    }
    return errno_table[err - 1];
}
