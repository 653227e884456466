/*
 * Allocation counters and the core library's process-wide recursive lock.
 *
 * malloc_cnt and free_cnt are plain counters that the engine increments after each of
 * its allocations and frees (a leak check compares them); inside the management server
 * the increments are made while holding qorv_lock_recursive. The core library itself
 * does not count its own allocations.
 *
 * Not for: allocation (use malloc/free), general-purpose locking of engine data.
 */
#ifndef VELORIN_QORV_ALLOC_COUNT_H
#define VELORIN_QORV_ALLOC_COUNT_H

#include <stdint.h>

#include "qorv/qorv_export.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

QORV_EXPORT extern uint32_t malloc_cnt;
QORV_EXPORT extern uint32_t free_cnt;

/* Take / release the recursive lock; the same thread may take it again. 0 on success,
 * 15 ("internal mutex error") when the lock fails or is released by a non-owner. */
QORV_EXPORT status_t qorv_lock_recursive(void);
QORV_EXPORT status_t qorv_unlock_recursive(void);

#ifdef __cplusplus
}
#endif

#endif
