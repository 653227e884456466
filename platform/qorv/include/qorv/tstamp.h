/*
 * Time stamps in the text forms the client writes: date-time stamps for logs, test-suite
 * records, gateway events and session creation times.
 *
 * All stamps are UTC in the RFC 3339 form "YYYY-MM-DDTHH:MM:SSZ". The buffer must hold at
 * least TSTAMP_MIN_SIZE bytes; the functions write nothing into a NULL buffer.
 *
 * Not for: parsing time stamps, time zones, monotonic timing (timers measure with
 * clock_gettime themselves).
 */
#ifndef VELORIN_QORV_TSTAMP_H
#define VELORIN_QORV_TSTAMP_H

#include <stdint.h>
#include <time.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSTAMP_MIN_SIZE 22

/* The current date-time. */
QORV_EXPORT void tstamp_datetime(xmlChar *buff);
/* The date-time of 'when'. */
QORV_EXPORT void tstamp_time2datetime(time_t when, xmlChar *buff);

#ifdef __cplusplus
}
#endif

#endif
