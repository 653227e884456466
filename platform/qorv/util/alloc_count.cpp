// Allocation counters and the core library's recursive lock.
#include "qorv/alloc_count.h"

#include <pthread.h>

namespace {
// A pthread mutex rather than std::recursive_mutex: unlocking by a non-owner must be a
// reported error, not undefined behaviour.
pthread_mutex_t g_rlock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
constexpr status_t kMutexError = 15;
}  // namespace

extern "C" {

QORV_EXPORT uint32_t malloc_cnt = 0;
QORV_EXPORT uint32_t free_cnt = 0;

QORV_EXPORT status_t qorv_lock_recursive(void) {
    return pthread_mutex_lock(&g_rlock) == 0 ? 0 : kMutexError;
}

QORV_EXPORT status_t qorv_unlock_recursive(void) {
    return pthread_mutex_unlock(&g_rlock) == 0 ? 0 : kMutexError;
}

}  // extern "C"
