/*
 * Export macro of the manager library (libvelorin_mgr).
 *
 * Every function and variable other code may call carries MGR_EXPORT; everything else stays
 * hidden (-fvisibility=hidden). Not for anything but symbol visibility.
 */
#ifndef VELORIN_MGR_EXPORT_H
#define VELORIN_MGR_EXPORT_H

#define MGR_EXPORT __attribute__((visibility("default")))

#endif
