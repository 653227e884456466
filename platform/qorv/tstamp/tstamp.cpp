// UTC date-time stamps.
#include "qorv/tstamp.h"

#include <cstdio>

extern "C" {

void tstamp_time2datetime(time_t when, xmlChar *buff) {
    if (!buff) return;
    struct tm tm {};
    if (!gmtime_r(&when, &tm)) {
        buff[0] = 0;
        return;
    }
    // Years beyond 9999 would not fit; clamp rather than overrun the caller's buffer.
    int year = tm.tm_year + 1900;
    year = year < 0 ? 0 : (year > 9999 ? 9999 : year);
    char tmp[64];
    snprintf(tmp, sizeof tmp, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, (tm.tm_mon + 1) % 100,
             tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
    xml_strncpy(buff, reinterpret_cast<const xmlChar *>(tmp), TSTAMP_MIN_SIZE);
}

void tstamp_datetime(xmlChar *buff) { tstamp_time2datetime(time(nullptr), buff); }

}  // extern "C"
